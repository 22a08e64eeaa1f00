// Small ZIP archives for tests, made the way the release payload is made:
// host 0, external attributes 0x30 for folders and 0x20 for files, no extra
// fields; deflated unless an entry asks to be stored.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tovren::testing {

struct ZipEntrySpec {
  std::string name;  // a folder's name ends in "/"
  std::string data;
  bool stored = false;

  bool folder() const { return !name.empty() && name.back() == '/'; }
};

void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries);

// Bytes that compress like map data: neither all zeros nor all random.
std::string SampleBytes(std::size_t size, unsigned seed);

}  // namespace tovren::testing
