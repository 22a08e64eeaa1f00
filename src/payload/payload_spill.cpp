#include "payload/payload_spill.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "payload/mapped_block.h"
#include "payload/payload_digest.h"
#include "platform/file_error.h"
#include "platform/little_endian.h"
#include "platform/resources.h"
#include "release/release.h"

namespace tovren {

namespace {

const Text kSpillCaption = u"Application Upgrade";
// The payload's digest, as the build embeds it (cmake/updater.cmake).
const Text kDigestResourceType = u"DIGEST";
constexpr std::uint32_t kDigestSize = 4;

// Where the kernel can neither copy nor send between the two files, the
// copy reads and writes blocks of this size: few calls, and little memory
// beside the update's.
constexpr std::size_t kCopyBlockSize = 64 << 10;
// What one copy or send inside the kernel is asked for at most.
constexpr std::size_t kLargestKernelCopy = 1 << 30;

// The CRC-32 of the whole payload that the build took; nothing when the
// executable carries none.
std::optional<std::uint32_t> CarriedDigest() {
  const ResourceRecord* found = FindResource(kDigestResourceType, release::kPayloadResourceId);
  const void* bytes = LockResource(LoadResource(found));
  if (bytes == nullptr || SizeofResource(found) != kDigestSize) return std::nullopt;
  return static_cast<std::uint32_t>(
      ReadLittleEndian(static_cast<const unsigned char*>(bytes), kDigestSize));
}

// A replacement of the spill file at place, beside an earlier one. Only a
// plain file of one name is ever replaced: anything else in its place (a
// link, a FIFO, a device, a file with another name elsewhere) is not the
// spill file of an earlier run. Nothing, with errno set, when it cannot be
// begun.
std::optional<FileReplacement> BeginSpillFile(const Text& place) {
  const std::size_t slash = place.find_last_of(u'/');
  const Text folderPath =
      slash == Text::npos ? Text(u".") : place.substr(0, std::max<std::size_t>(slash, 1));
  const Text name = slash == Text::npos ? place : place.substr(slash + 1);
  std::optional<HeldFolder> folder = HeldFolder::Open(folderPath);
  if (!folder) return std::nullopt;
  if (const std::optional<EntryInfo> present = folder->Inspect(name)) {
    if (present->kind != EntryKind::Regular || present->links != 1) {
      errno = present->kind == EntryKind::Regular ? EMLINK : EINVAL;
      return std::nullopt;
    }
  }
  return folder->BeginReplacement(name);
}

// Writes the spill file beside an earlier one and renames it over it once
// whole, with fill writing the bytes and telling whether they are the
// payload as built; a file whose bytes are not is dropped, never renamed.
// place is where the file is opened, path how it was given.
template <typename Fill>
SpillResult ReplaceSpillFile(const Text& place, const Text& path, Fill fill) {
  std::optional<FileReplacement> spill = BeginSpillFile(place);
  if (!spill) return SpillResult::Failed;
  // A failed write raises FileError, and the replacement dropped on the way
  // out leaves an earlier spill file as it was; so does a damaged payload.
  if (!fill(spill->file())) return SpillResult::ProgramDamaged;
  // A close can be the first to report that written data did not reach the
  // file (a delayed write error), so it is a failed write too.
  if (!spill->Commit()) throw FileError(path, errno);
  return SpillResult::Written;
}

// How the bytes of a copy go from one file to the other: each way is tried
// in turn, and the next taken once the kernel tells that it does not copy
// between the two files that way.
enum class CopyWay {
  InKernel,  // within one file system, where it may share the blocks
  Sent,      // between two, through the cache's pages, once
  Block,     // read into a block and written from it
};

bool RefusesTheWay(int errorNumber) {
  return errorNumber == EXDEV || errorNumber == EINVAL || errorNumber == EOPNOTSUPP ||
         errorNumber == ENOSYS;
}

// Copies count bytes of source from offset to the position of target: inside
// the kernel where the two files allow it, else through a block read and
// written. 0 once all are written; otherwise the error number of the
// failure (EIO for a source that ends first).
int CopyBytes(const File& source, std::uint64_t offset, std::uint64_t count, File& target) {
  std::uint64_t done = 0;
  CopyWay way = CopyWay::InKernel;
  std::optional<MappedBlock> block;
  while (done < count) {
    const std::uint64_t left = count - done;
    const auto asked = static_cast<std::size_t>(std::min<std::uint64_t>(left, kLargestKernelCopy));
    std::optional<std::size_t> moved;
    if (way != CopyWay::Block) {
      moved = way == CopyWay::InKernel ? target.CopyFrom(source, offset + done, asked)
                                       : target.SendFrom(source, offset + done, asked);
      // Nothing is copied by a refused call: the next way begins where it
      // would have.
      if (!moved && RefusesTheWay(errno)) {
        way = way == CopyWay::InKernel ? CopyWay::Sent : CopyWay::Block;
        if (way == CopyWay::Block) {
          block.emplace(kCopyBlockSize);
          if (block->bytes() == nullptr) return ENOMEM;
        }
        continue;
      }
    } else {
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, block->size()));
      moved = source.ReadAt(block->bytes(), wanted, offset + done);
      if (moved && *moved > 0 && !target.TryWrite(block->bytes(), *moved)) return errno;
    }
    if (!moved) return errno;
    if (*moved == 0) return EIO;
    done += *moved;
  }
  return 0;
}

// The mapped payload written to the spill file, its CRC-32 taken from the
// mapped bytes: the road where its place in the executable's file is not
// known.
SpillResult WriteMappedPayload(const Text& place, const Text& path, const void* bytes,
                               std::uint32_t size, std::uint32_t digest) {
  return ReplaceSpillFile(place, path, [&](File& spill) {
    spill.Write(bytes, size);
    return crc32_gzip_refl(0, static_cast<const unsigned char*>(bytes), size) == digest;
  });
}

// The spill begun from the executable's file, whose payload of size bytes
// lies at offset: the spill file's place and room made sure of, the digest
// checked against the bytes there, then the copy started.
BegunSpill BeginCopy(File executable, std::uint64_t offset, std::uint32_t size,
                     std::uint32_t digest, const Text& place, const Text& path) {
  std::optional<FileReplacement> spill = BeginSpillFile(place);
  if (!spill) return BegunSpill{SpillResult::Failed, std::nullopt, nullptr};
  // No room is told as the write that would run out of it, before any of
  // it is tried.
  if (!spill->file().EnsureRoom(size)) throw FileError(path, errno);
  errno = 0;
  const std::optional<std::uint32_t> crc = CrcOfFileSpan(executable, offset, size);
  // The executable's file that cannot be read is a failed write of the
  // spill, as the copy would fail.
  if (!crc) throw FileError(path, errno != 0 ? errno : EIO);
  if (*crc != digest) return BegunSpill{SpillResult::ProgramDamaged, std::nullopt, nullptr};
  return BegunSpill{SpillResult::Written, ArchiveSpan{offset, size},
                    SpillCopy::Start(std::move(executable), offset, size, std::move(*spill))};
}

// Whether earlier holds exactly the count bytes of source from offset, each
// block of it read from what the machine holds in memory: one that would
// have to be read from a disk is taken for other bytes, since reading it
// there would take longer than writing it.
bool HoldsTheBytes(const File& earlier, const File& source, std::uint64_t offset,
                   std::uint64_t count) {
  if (earlier.Size() != count) return false;
  const bool inMemory = earlier.HeldInMemory();
  const MappedBlock theirs(kCopyBlockSize);
  const MappedBlock ours(kCopyBlockSize);
  if (theirs.bytes() == nullptr || ours.bytes() == nullptr) return false;
  for (std::uint64_t done = 0; done < count;) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kCopyBlockSize));
    const std::optional<std::size_t> held =
        inMemory ? earlier.ReadAt(theirs.bytes(), wanted, done)
                 : earlier.ReadCachedAt(theirs.bytes(), wanted, done);
    if (!held || *held != wanted) return false;
    const std::optional<std::size_t> read = source.ReadAt(ours.bytes(), wanted, offset + done);
    if (!read || *read != wanted || std::memcmp(theirs.bytes(), ours.bytes(), wanted) != 0) {
      return false;
    }
    done += wanted;
  }
  return true;
}

}  // namespace

SpillCopy::SpillCopy(File executable, std::uint64_t offset, std::uint32_t size,
                     FileReplacement spill)
    : executable_(std::move(executable)), offset_(offset), size_(size), spill_(std::move(spill)) {}

std::unique_ptr<SpillCopy> SpillCopy::Start(File executable, std::uint64_t offset,
                                            std::uint32_t size, FileReplacement spill) {
  std::unique_ptr<SpillCopy> copy(
      new SpillCopy(std::move(executable), offset, size, std::move(spill)));
  try {
    copy->thread_ = std::thread([raw = copy.get()] {
      raw->Run();
      raw->WaitUntilLetGo();
    });
  } catch (const std::system_error&) {
    copy->Run();
  }
  return copy;
}

SpillCopy::~SpillCopy() {
  {
    const std::lock_guard lock(mutex_);
    released_ = true;
  }
  ended_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SpillCopy::Run() {
  int error = 0;
  const File* earlier = spill_->replaced();
  if (earlier != nullptr && HoldsTheBytes(*earlier, executable_, offset_, size_)) {
    // The run before left the payload there: it is kept as it is, and
    // nothing is written twice.
    spill_->Abandon();
  } else {
    error = CopyBytes(executable_, offset_, size_, spill_->file());
    // A close can be the first to report that written data did not reach
    // the file (a delayed write error), so it fails the copy too.
    if (error == 0 && !spill_->Commit()) error = errno != 0 ? errno : EIO;
  }
  // A copy that failed removes the file it wrote; one committed lets go of
  // the earlier file it replaced.
  spill_.reset();
  executable_.Close();
  const std::lock_guard lock(mutex_);
  errorNumber_ = error;
  done_ = true;
  ended_.notify_all();
}

void SpillCopy::WaitUntilLetGo() {
  // The thread ends only once the copy is let go, as the run ends, rather
  // than in the midst of the update, the process's busiest moment.
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return released_; });
}

int SpillCopy::WaitForEnd() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return done_; });
  return errorNumber_;
}

Text SpillFilePlace(const Text& path, const Text& folder) {
  return folder == u"." || path.starts_with(u'/') ? path : folder + u"/" + path;
}

BegunSpill BeginSpill(const Text& path, const Text& folder,
                      const MessageBoxPresenter& showMessageBox) {
  const ResourceRecord* found =
      FindResource(Widen(release::kPayloadResourceType), release::kPayloadResourceId);
  const ResourceRecord* loaded = LoadResource(found);
  const void* bytes = LockResource(loaded);
  const std::uint32_t size = SizeofResource(found);
  if (bytes == nullptr || size == 0) {
    showMessageBox(u"Cannot access resources for " + path, kSpillCaption);
    errno = 0;  // no system call failed
    return BegunSpill{SpillResult::Failed, std::nullopt, nullptr};
  }
  // Without the digest the bytes cannot be told from damaged ones; a payload
  // is never embedded without one.
  const std::optional<std::uint32_t> digest = CarriedDigest();
  const Text place = SpillFilePlace(path, folder);
  BegunSpill begun;
  if (!digest) {
    begun.result = SpillResult::ProgramDamaged;
  } else {
    const std::optional<std::uint64_t> offset = ResourceFileOffset(found);
    std::optional<File> executable;
    if (offset) executable = File::OpenForReading(kExecutableFilePath, Sharing::Readers);
    begun = executable ? BeginCopy(std::move(*executable), *offset, size, *digest, place, path)
                       : BegunSpill{WriteMappedPayload(place, path, bytes, size, *digest),
                                    std::nullopt, nullptr};
  }
  if (begun.result != SpillResult::Written) {
    // The box must not take the system's reason of a failed open with it.
    const int reason = errno;
    showMessageBox(u"Error retriving file " + path, kSpillCaption);
    errno = begun.result == SpillResult::Failed ? reason : 0;
  }
  return begun;
}

SpillResult SpillPayload(const Text& path, const Text& folder,
                         const MessageBoxPresenter& showMessageBox) {
  BegunSpill begun = BeginSpill(path, folder, showMessageBox);
  if (begun.copy) {
    if (const int error = begun.copy->WaitForEnd(); error != 0) throw FileError(path, error);
  }
  return begun.result;
}

bool WriteFileBytes(const Text& path, const void* bytes, std::uint32_t count) {
  // One request for the whole view; the layer continues a partial write.
  return ReplaceSpillFile(path, path, [&](File& spill) {
           spill.Write(bytes, count);
           return true;
         }) == SpillResult::Written;
}

}  // namespace tovren
