// Small rules about open descriptors that the files and the held folders
// share: closing on a failure path without losing its error, and the
// advisory locks that stand for "without sharing".
#pragma once

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace tovren {

// Closes the descriptor and keeps errno as the failure before it set it.
inline int CloseKeepingErrno(int descriptor) {
  const int saved = errno;
  const int result = ::close(descriptor);
  errno = saved;
  return result;
}

// Takes the lock without waiting (LOCK_EX or LOCK_SH); false, with errno
// EWOULDBLOCK, while another opener holds one that excludes it.
inline bool TryLock(int descriptor, int operation) {
  int result;
  do {
    result = flock(descriptor, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// The lock an opener takes: exclusive without sharing, shared for readers.
inline int LockFor(Sharing sharing) { return sharing == Sharing::None ? LOCK_EX : LOCK_SH; }

}  // namespace tovren
