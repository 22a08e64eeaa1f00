#include "payload/read_back_check.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "payload/bar_position.h"
#include "platform/entry_folders.h"
#include "platform/failure_reason.h"
#include "platform/files.h"

namespace tovren {

namespace {

// Large enough that a device reads at its full pace, small enough to stay a
// fraction of the memory the whole update takes.
constexpr std::size_t kReadBackBlockSize = 1 << 20;
static_assert(kReadBackBlockSize % kDirectReadAlignment == 0);

struct FreeAligned {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

Text Hex(std::uint32_t value) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", value);
  return Widen(digits);
}

class ReadBack {
 public:
  ReadBack(const HeldFolder& device, std::uint64_t totalBytes, InstallationProgress& progress)
      : folders_(device),
        progress_(progress),
        totalBytes_(totalBytes),
        buffer_(static_cast<std::uint8_t*>(
            std::aligned_alloc(kDirectReadAlignment, kReadBackBlockSize))) {}

  bool ready() const { return buffer_ != nullptr; }

  // Nothing when the file holds what was written; otherwise how it fails.
  std::optional<Text> Check(const WrittenFile& written) {
    std::optional<File> file = OpenAgain(written.relative);
    if (!file) return u"it cannot be opened again: " + ErrorText(errno);
    // The check reads the file as nobody uses it: its access time stays the
    // one the installation gave it. A device that will not take that time
    // back still holds the bytes, so that is no failure of the check.
    file->KeepAccessTime();
    std::optional<Text> problem = CheckBytes(*file, written);
    file->RestoreAccessTime();
    return problem;
  }

  void Begin(const Text& target) {
    target_ = target;
    Tell();
  }

 private:
  std::optional<Text> CheckBytes(File& file, const WrittenFile& written) {
    const std::optional<std::uint64_t> size = file.Size();
    if (!size) return u"its size cannot be read: " + ErrorText(errno);
    if (*size != written.size) {
      return u"it is " + Widen(std::to_string(*size)) + u" bytes long, not " +
             Widen(std::to_string(written.size));
    }
    std::uint64_t read = 0;
    std::uint32_t crc = 0;
    while (read < written.size) {
      // Whole blocks, the last one too: a direct read takes no other size,
      // and the file's end makes it short.
      const std::optional<std::size_t> got = file.Read(buffer_.get(), kReadBackBlockSize);
      if (!got) return u"reading it back failed: " + ErrorText(errno);
      if (*got == 0) {
        return u"it reads back " + Widen(std::to_string(read)) + u" of its " +
               Widen(std::to_string(written.size)) + u" bytes";
      }
      const std::size_t counted =
          static_cast<std::size_t>(std::min<std::uint64_t>(*got, written.size - read));
      crc = crc32_gzip_refl(crc, buffer_.get(), counted);
      read += counted;
      Advance(counted);
    }
    if (crc != written.crc) {
      return u"it reads back other bytes than were written (CRC-32 " + Hex(crc) + u", not " +
             Hex(written.crc) + u")";
    }
    return std::nullopt;
  }

  // The files were written folder by folder, so each folder is opened
  // once, beneath the device, for the files in it.
  std::optional<File> OpenAgain(const Text& relative) {
    const EntryFolders::Place place = folders_.Of(relative);
    if (!place.folder) return std::nullopt;
    return place.folder->OpenForReadingBack(place.name);
  }

  void Advance(std::uint64_t bytes) {
    done_ += bytes;
    if (BarPosition(done_, totalBytes_) != told_) Tell();
  }

  void Tell() {
    told_ = BarPosition(done_, totalBytes_);
    progress_.Checking(target_, told_, {done_, totalBytes_});
  }

  EntryFolders folders_;  // the folder of the files last read, held
  InstallationProgress& progress_;
  std::uint64_t totalBytes_;
  std::unique_ptr<std::uint8_t, FreeAligned> buffer_;
  Text target_;
  std::uint64_t done_ = 0;
  std::int32_t told_ = -1;
};

}  // namespace

ReadBackReport ReadBackWrittenFiles(const HeldFolder& device, const WrittenFiles& files,
                                    InstallationProgress& progress) {
  ReadBackReport report;
  // A file that a later one replaced holds that one's bytes: only the last
  // at each place is read back, and not when the device was just seen to
  // give back its bytes.
  std::vector<bool> toRead = files.LastAtTheirPlace();
  for (std::size_t i = 0; i < files.Count(); ++i) {
    if (files.ReadBackAt(i)) toRead[i] = false;
  }
  std::uint64_t totalBytes = 0;
  for (std::size_t i = 0; i < files.Count(); ++i) {
    if (toRead[i]) totalBytes += files.SizeAt(i);
  }
  ReadBack readBack(device, totalBytes, progress);
  for (std::size_t i = 0; i < files.Count(); ++i) {
    if (!toRead[i]) continue;
    const WrittenFile written = files.At(i);
    const Text target = device.ShownPathOf(written.relative);
    readBack.Begin(target);
    std::optional<Text> problem =
        readBack.ready() ? readBack.Check(written) : std::optional<Text>(u"no memory to read it");
    if (problem) {
      report.held = false;
      report.failedTarget = target;
      report.problem = std::move(*problem);
      return report;
    }
  }
  return report;
}

}  // namespace tovren
