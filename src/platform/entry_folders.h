// The folder of the entry last looked at beneath a held folder, kept open
// for the entries after it: a release lists the entries of one folder one
// after another, so each folder is opened (and, when asked, made) once.
#pragma once

#include <optional>

#include "platform/held_folder.h"
#include "platform/text.h"

namespace tovren {

class EntryFolders {
 public:
  explicit EntryFolders(const HeldFolder& root) : root_(root) {}

  // Where an entry stands: the folder that holds it and its own name there.
  // A name without a folder stands in the root. folder is null when the
  // entry's folder cannot be opened beneath the root (missing, a link,
  // another mount), with errno as the open left it.
  struct Place {
    const HeldFolder* folder = nullptr;
    Text name;
  };
  // relative has "/" between names; a trailing "/" (a folder entry's) is
  // dropped. With makeFolders, the entry's missing folders are made first.
  Place Of(const Text& relative, bool makeFolders = false);

 private:
  const HeldFolder& root_;
  bool looked_ = false;
  Text path_;                         // of the folder last looked at
  std::optional<HeldFolder> folder_;  // that folder, when it could be opened
  int error_ = 0;                     // otherwise why not
};

}  // namespace tovren
