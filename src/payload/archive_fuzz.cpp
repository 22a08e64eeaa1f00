// Opens arbitrary bytes as an archive, as the updater would its payload.
//
// An archive that passes the check must hold no name that could climb out
// of the target root; it is installed as a whole into a fresh folder held
// the way the device is, and the run stops when the installation wrote the
// version marker, wrote anything beside that folder, or wrote more than the
// checked entries hold. Besides these, every sanitizer finding stops the
// run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "payload/archive.h"
#include "payload/archive_paths.h"
#include "payload/installation_progress.h"
#include "payload/payload_installation.h"
#include "platform/held_folder.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

// The fuzzer's disk is small; the check refuses entries that share their
// data, so a limit on the whole is enough.
constexpr std::uint64_t kLargestInstallation = 1 << 23;

class NoProgress : public tovren::InstallationProgress {
 public:
  void Installing(const tovren::Text&, std::int32_t, tovren::ByteProgress) override {}
  void Checking(const tovren::Text&, std::int32_t, tovren::ByteProgress) override {}
};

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
  const tovren::OpenedArchive opened = tovren::Archive::Open(TextOf(archive));
  if (!opened.archive) return;
  for (const tovren::ArchiveEntry& entry : opened.archive->entries()) {
    if (ClimbsOrIsAbsolute(entry.name)) std::abort();
  }
  const std::uint64_t declared = opened.archive->TotalSize();
  if (declared > kLargestInstallation) return;

  {
    const std::optional<tovren::HeldFolder> held = FreshFolder(device);
    if (!held) std::abort();
    NoProgress progress;
    tovren::InstallPayload(*opened.archive, *held, progress);
  }
  std::error_code error;
  for (const fs::directory_entry& placed : fs::directory_iterator(device, error)) {
    if (IsVersionMarker(placed.path().filename().string())) std::abort();
  }
  if (BytesBelow(device) > declared) std::abort();
  for (const fs::directory_entry& beside : fs::directory_iterator(ScratchFolder(), error)) {
    const std::string name = beside.path().filename().string();
    if (name != "input.zip" && name != "device") std::abort();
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
  InstallWhenSound(archive, ScratchFolder() / "device");
  return 0;
}
