#include "temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tovren::test {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "tovren-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  // mkdtemp needs a writable, null-terminated buffer: it puts the chosen name in place of the six
  // X's.
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Give every entry its write bit back so the removal cannot be refused.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Changing permissions follows a symbolic link, so links are skipped to leave their targets,
    // perhaps outside the folder, untouched. A folder gets its bits here before the increment
    // descends into it.
    if (!it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

Text TempFolder::text() const { return DecodeUtf8(path_.string()); }

Text TempFolder::text(std::string_view relative) const {
  // An absolute argument would replace the scratch folder instead of being joined to it.
  return DecodeUtf8((path_ / relative).string());
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void FlushFile(const fs::path& path) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool flushed = descriptor >= 0 && fdatasync(descriptor) == 0;
  if (descriptor >= 0) close(descriptor);
  if (!flushed) throw std::runtime_error("cannot flush " + path.string());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void MakeReadOnly(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

bool IsReadOnly(const fs::path& path) {
  // Looks at a link itself, not its target; a missing path counts as not read-only.
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && (info.st_mode & 0222) == 0;
}

}  // namespace tovren::test
