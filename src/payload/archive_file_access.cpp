#include "payload/archive_file_access.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace tovren {

namespace {

constexpr std::size_t kWindowSize = 64 * 1024;

struct Window {
  std::uint64_t start = 0;
  // Counts the valid bytes, fewer than kWindowSize near the end of the file; at 0 the window holds
  // no position.
  std::size_t length = 0;
  std::uint64_t lastUse = 0;
  std::unique_ptr<std::uint8_t[]> bytes = std::make_unique<std::uint8_t[]>(kWindowSize);

  bool Holds(std::uint64_t position) const {
    return length > 0 && position >= start && position < start + length;
  }
};

// The archive as minizip reads it: positions count from its first byte.
struct WindowedFile {
  WindowedFile(const File& holder, ArchiveSpan where) : file(holder), span(where) {}
  const File& file;
  ArchiveSpan span;
  std::uint64_t position = 0;
  bool failed = false;
  std::uint64_t uses = 0;
  Window windows[2];

  // Up to size bytes of the archive from its position at, never past its
  // end: how many; nothing on a read error.
  std::optional<std::size_t> ReadAt(std::uint8_t* bytes, std::size_t size, std::uint64_t at) const {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, span.size - at));
    return file.ReadAt(bytes, wanted, span.start + at);
  }
};

// minizip names a file to open; the one it reads is the archive already
// open, given as the functions' opaque value.
voidpf Open(voidpf opaque, const void* /*filename*/, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  const auto& archive = *static_cast<const ArchiveInFile*>(opaque);
  return new WindowedFile(archive.file, archive.span);
}

uLong Read(voidpf /*opaque*/, voidpf stream, void* buffer, uLong size) {
  auto& file = *static_cast<WindowedFile*>(stream);
  auto* out = static_cast<std::uint8_t*>(buffer);
  uLong done = 0;
  while (done < size && file.position < file.span.size) {
    // A large read goes straight to the file.
    if (size - done >= kWindowSize) {
      const std::optional<std::size_t> read = file.ReadAt(out + done, size - done, file.position);
      if (!read) file.failed = true;
      if (!read || *read == 0) break;
      done += *read;
      file.position += *read;
      continue;
    }
    Window* window = std::find_if(std::begin(file.windows), std::end(file.windows),
                                  [&](const Window& w) { return w.Holds(file.position); });
    if (window == std::end(file.windows)) {
      const auto byUse = [](const Window& a, const Window& b) { return a.lastUse < b.lastUse; };
      const Window& latest =
          *std::max_element(std::begin(file.windows), std::end(file.windows), byUse);
      // A read that begins before the latest window and ends within it is
      // one of minizip's steps back in its search for the directory's end,
      // each a little further from the file's end: its window ends where
      // the read does, so that the steps after it find their bytes there.
      std::uint64_t start = file.position;
      const std::uint64_t end = file.position + (size - done);
      if (latest.length > 0 && file.position < latest.start && end > latest.start) {
        start = end > kWindowSize ? end - kWindowSize : 0;
      }
      window = std::min_element(std::begin(file.windows), std::end(file.windows), byUse);
      const std::optional<std::size_t> read = file.ReadAt(window->bytes.get(), kWindowSize, start);
      if (!read) file.failed = true;
      window->start = start;
      window->length = read.value_or(0);
      if (!window->Holds(file.position)) break;
    }
    window->lastUse = ++file.uses;
    const std::size_t offset = static_cast<std::size_t>(file.position - window->start);
    const std::size_t step = std::min<std::size_t>(size - done, window->length - offset);
    std::memcpy(out + done, window->bytes.get() + offset, step);
    done += step;
    file.position += step;
  }
  return done;
}

uLong Write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T Tell(voidpf /*opaque*/, voidpf stream) {
  return static_cast<WindowedFile*>(stream)->position;
}

long Seek(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
  auto& file = *static_cast<WindowedFile*>(stream);
  std::uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = file.position;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = file.span.size;
      break;
    default:
      return -1;
  }
  file.position = base + offset;
  return 0;
}

int Close(voidpf /*opaque*/, voidpf stream) {
  delete static_cast<WindowedFile*>(stream);
  return 0;
}

int Error(voidpf /*opaque*/, voidpf stream) {
  return static_cast<WindowedFile*>(stream)->failed ? 1 : 0;
}

}  // namespace

zlib_filefunc64_def WindowedArchiveAccess(const ArchiveInFile& archive) {
  return zlib_filefunc64_def{Open, Read,  Write, Tell,
                             Seek, Close, Error, const_cast<ArchiveInFile*>(&archive)};
}

}  // namespace tovren
