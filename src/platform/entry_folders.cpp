/*
 * Splits an entry's name into its open folder and last part, reusing the folder while the names
 * stay in it. A returned pointer to that folder holds only until another folder is asked for.
 */
#include "platform/entry_folders.h"

#include <cerrno>

namespace tovren {

EntryFolders::Place EntryFolders::Of(const Text& relative, bool makeFolders) {
  Text place = relative;
  while (!place.empty() && place.back() == u'/') place.pop_back();
  const std::size_t slash = place.find_last_of(u'/');
  if (slash == Text::npos) return Place{&root_, place};
  const Text folder = place.substr(0, slash);
  if (!looked_ || folder != path_) {
    folder_.reset();
    if (makeFolders) root_.MakeFolders(folder);
    folder_ = root_.OpenFolder(folder);
    error_ = errno;
    path_ = folder;
    looked_ = true;
  }
  // A repeated request for a folder that failed reports the first error without opening again.
  if (!folder_) errno = error_;
  return Place{folder_ ? &*folder_ : nullptr, place.substr(slash + 1)};
}

}  // namespace tovren
