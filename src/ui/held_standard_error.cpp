#include "ui/held_standard_error.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tovren {

namespace {

// Writes all of the bytes, taking up a write a signal cut short.
void WriteAll(int to, const char* bytes, ssize_t size) {
  while (size > 0) {
    const ssize_t written = write(to, bytes, static_cast<std::size_t>(size));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    size -= written;
  }
}

}  // namespace

bool HeldStandardError::HoldIfTerminal() {
  if (held_ >= 0) return true;
  if (!isatty(STDERR_FILENO)) return false;
  // A memory file, not a pipe: a pipe that filled up would stop the thread
  // that writes to it.
  const int held = memfd_create("tovren-held-standard-error", MFD_CLOEXEC);
  if (held < 0) return false;
  const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  std::fflush(stderr);
  if (saved < 0 || dup2(held, STDERR_FILENO) < 0) {
    if (saved >= 0) close(saved);
    close(held);
    return false;
  }
  saved_ = saved;
  held_ = held;
  return true;
}

void HeldStandardError::Release() {
  if (held_ < 0) return;
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t got = pread(held_, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    WriteAll(STDERR_FILENO, buffer, got);
    at += got;
  }
  close(held_);
  saved_ = -1;
  held_ = -1;
}

}  // namespace tovren
