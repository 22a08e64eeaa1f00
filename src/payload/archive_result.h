// What the installation of an entry gives: one value at a time, never
// combined. The installation reports the first failing one.
#pragma once

#include <cstdint>

namespace tovren {

enum class ArchiveResult : std::uint32_t {
  Ok = 0,
  CannotOpenFile = 0x200,  // the entry's file cannot be created in its place
  WriteFailed = 0x400,     // writing the entry's file failed
  EncryptionCheckFailed = 0x1000,
  EntryDataFailed = 0x5000000,  // reading, inflating or checking the entry's data failed
};

}  // namespace tovren
