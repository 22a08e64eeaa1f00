// Opens arbitrary bytes as an archive, as the updater would its payload.
//
// First the reader alone: every entry is described and extracted below a
// scratch folder; a cleaned name that could climb out of the target root
// stops the run. Then the check and the installation: an archive that
// passes the check is installed as a whole into a fresh folder held the way
// the device is, and the run stops when the installation wrote the version
// marker, wrote anything beside that folder, or wrote more than the checked
// entries hold. Besides these, every sanitizer finding stops the run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "payload/archive_check.h"
#include "payload/archive_paths.h"
#include "payload/archive_reader.h"
#include "payload/payload_installation.h"
#include "platform/held_folder.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

// Nobody follows the installation's progress here.
class NoProgress : public tovren::InstallationProgress {
 public:
  void Installing(const tovren::Text&, std::int32_t) override {}
  void Checking(const tovren::Text&, std::int32_t) override {}
};

// Entries larger than this are described but not extracted by the reader
// pass: many entries may share one well-compressed data stream, and the
// fuzzer's disk is small. The check refuses such sharing, so the
// installation pass only has a limit on the whole.
constexpr std::uint64_t kLargestExtraction = 1 << 20;
constexpr std::uint64_t kLargestInstallation = 1 << 23;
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

bool ClimbsOrIsAbsolute(const tovren::Text& name) {
  if (!name.empty() && tovren::IsPathSeparator(name[0])) return true;
  if (name.size() >= 2 && name[1] == u':') return true;
  if (name == u".." ||
      (name.size() >= 3 && name.starts_with(u"..") && tovren::IsPathSeparator(name[2]))) {
    return true;
  }
  for (std::size_t i = 0; i + 3 < name.size(); ++i) {
    if (tovren::IsPathSeparator(name[i]) && name[i + 1] == u'.' && name[i + 2] == u'.' &&
        tovren::IsPathSeparator(name[i + 3])) {
      return true;
    }
  }
  return false;
}

tovren::Text TextOf(const fs::path& path) { return tovren::DecodeUtf8(path.string()); }

// A fresh, empty folder below the scratch folder, held as the device is.
std::optional<tovren::HeldFolder> FreshFolder(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
  if (!fs::create_directory(path, ignored)) std::abort();
  return tovren::HeldFolder::Open(TextOf(path));
}

void ExtractWithTheReader(const fs::path& archive, const fs::path& device) {
  const std::optional<tovren::HeldFolder> destination = FreshFolder(device);
  if (!destination) std::abort();
  tovren::ArchiveHandle* handle = tovren::OpenArchive(TextOf(archive));
  if (handle == nullptr) return;
  tovren::ArchiveEntry entry;
  tovren::GetArchiveEntry(handle, -1, entry);
  const std::int32_t count = entry.index < kMostEntries ? entry.index : kMostEntries;
  for (std::int32_t i = 0; i < count; ++i) {
    if (tovren::GetArchiveEntry(handle, i, entry) != tovren::ArchiveResult::Ok) continue;
    if (ClimbsOrIsAbsolute(entry.name)) std::abort();
    if (entry.uncompressedSize > kLargestExtraction) continue;
    tovren::ExtractArchiveEntry(handle, i, *destination, entry.name);
  }
  tovren::CloseArchive(handle);
}

bool IsVersionMarker(const std::string& name) {
  if (name.size() != 11) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c =
        name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != "version.log"[i]) return false;
  }
  return true;
}

// The bytes of the regular files below the folder; links are not followed.
std::uint64_t BytesBelow(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error) && !it->is_symlink(error)) total += it->file_size(error);
  }
  return total;
}

void InstallWhenSound(const fs::path& archive, const fs::path& device) {
  const tovren::ArchiveCheck check = tovren::CheckArchive(TextOf(archive));
  if (!check.sound) return;
  std::uint64_t declared = 0;
  for (const tovren::CheckedEntry& entry : check.entries) declared += entry.size;
  if (declared > kLargestInstallation) return;

  {
    const std::optional<tovren::HeldFolder> held = FreshFolder(device);
    if (!held) std::abort();
    NoProgress progress;
    tovren::InstallPayload(TextOf(archive), *held, progress);
  }
  std::error_code error;
  for (const fs::directory_entry& placed : fs::directory_iterator(device, error)) {
    if (IsVersionMarker(placed.path().filename().string())) std::abort();
  }
  if (BytesBelow(device) > declared) std::abort();
  for (const fs::directory_entry& beside : fs::directory_iterator(ScratchFolder(), error)) {
    const std::string name = beside.path().filename().string();
    if (name != "input.zip" && name != "reader" && name != "device") std::abort();
  }
  fs::remove_all(device, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path archive = ScratchFolder() / "input.zip";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ExtractWithTheReader(archive, ScratchFolder() / "reader");
  InstallWhenSound(archive, ScratchFolder() / "device");
  return 0;
}
