// What an operation of the archive reader gives: one value at a time, never
// combined. The installation reports the first failing one.
#pragma once

#include <cstdint>

namespace tovren {

enum class ArchiveResult : std::uint32_t {
  Ok = 0,
  CannotOpenFile = 0x200,        // the output file of an extraction cannot be created
  WriteFailed = 0x400,           // writing to the output file failed
  LocalHeaderMismatch = 0x700,   // the entry's local header cannot be read or disagrees
  ExtraFieldUnreadable = 0x800,  // the entry's local extra field cannot be read
  EncryptionCheckFailed = 0x1000,
  BadArgument = 0x10000,  // no handle, or an entry index out of range
  WrongHandleKind = 0x80000,
  EntryDataFailed = 0x5000000,  // reading, inflating or checking the entry's data failed
};

}  // namespace tovren
