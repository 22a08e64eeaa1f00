// Opens arbitrary bytes as an archive, describes every entry and extracts it
// below a scratch folder, as the installation does. Besides the sanitizers'
// findings, a cleaned name that could climb out of the target root stops the
// run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "payload/archive_reader.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

// Entries larger than this are described but not extracted: many entries may
// share one well-compressed data stream, and the fuzzer's disk is small.
constexpr std::uint64_t kLargestExtraction = 1 << 20;
constexpr std::int32_t kMostEntries = 64;

// Made once, removed at exit; never destroyed before the removal runs.
const fs::path& ScratchFolder() {
  static const fs::path* const folder = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "tovren-archive-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return new fs::path(pattern);
  }();
  static const bool removedAtExit = std::atexit([] {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
  }) == 0;
  (void)removedAtExit;
  return *folder;
}

bool IsSeparator(char16_t unit) { return unit == u'/' || unit == u'\\'; }

bool ClimbsOrIsAbsolute(const tovren::Text& name) {
  if (!name.empty() && IsSeparator(name[0])) return true;
  if (name.size() >= 2 && name[1] == u':') return true;
  if (name == u".." || (name.size() >= 3 && name.starts_with(u"..") && IsSeparator(name[2]))) {
    return true;
  }
  for (std::size_t i = 0; i + 3 < name.size(); ++i) {
    if (IsSeparator(name[i]) && name[i + 1] == u'.' && name[i + 2] == u'.' &&
        IsSeparator(name[i + 3])) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path archive = ScratchFolder() / "input.zip";
  const fs::path device = ScratchFolder() / "device";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::error_code ignored;
  fs::remove_all(device, ignored);
  fs::create_directory(device, ignored);

  tovren::ArchiveHandle* handle = tovren::OpenArchive(tovren::DecodeUtf8(archive.string()));
  if (handle == nullptr) return 0;
  tovren::ArchiveEntry entry;
  tovren::GetArchiveEntry(handle, -1, entry);
  const std::int32_t count = entry.index < kMostEntries ? entry.index : kMostEntries;
  const tovren::Text root = tovren::DecodeUtf8(device.string());
  for (std::int32_t i = 0; i < count; ++i) {
    if (tovren::GetArchiveEntry(handle, i, entry) != tovren::ArchiveResult::Ok) continue;
    if (ClimbsOrIsAbsolute(entry.name)) std::abort();
    if (entry.uncompressedSize > kLargestExtraction) continue;
    tovren::ExtractArchiveEntry(handle, i, root + u"/" + entry.name);
  }
  tovren::CloseArchive(handle);
  return 0;
}
