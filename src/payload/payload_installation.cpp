#include "payload/payload_installation.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "payload/archive_paths.h"
#include "payload/entry_inflater.h"
#include "payload/inflation_pipeline.h"
#include "platform/entry_folders.h"
#include "platform/files.h"

namespace tovren {

namespace {

// Entries whose records are read ahead of the one being written, so that
// the inflation threads always have the next ones at hand.
constexpr std::size_t kEntriesAhead = 32;

// An entry that unpacks to less than one block is inflated by the writer
// itself, in far less time than handing it to a thread and back would take.
constexpr std::uint64_t kInlineEntriesBelow = kInstallationBlockSize;

void NoteFailure(InstallationReport& report, ArchiveResult result, const Text& target) {
  if (result != ArchiveResult::Ok && report.firstFailure == ArchiveResult::Ok) {
    report.firstFailure = result;
    report.failedTarget = target;
  }
}

// One entry's record, read ahead, and whether its data went to the threads.
struct EntryAhead {
  std::int32_t index = 0;
  ArchiveResult read = ArchiveResult::Ok;
  ArchiveEntry entry;
  EntryData data;
  bool inflated = false;  // by the threads
};

bool IsFolder(const ArchiveEntry& entry) { return (entry.attributes & kAttributeDirectory) != 0; }

class Installation {
 public:
  Installation(ArchiveHandle* handle, const std::vector<CheckedEntry>* checked, const File* archive,
               const HeldFolder& device, const InstallationPace& pace,
               InstallationProgress& progress)
      : handle_(handle),
        checked_(checked),
        device_(device),
        folders_(device),
        progress_(device, checked ? CheckedSize(*checked) : TotalUncompressedSize(handle), pace,
                  progress) {
    if (archive != nullptr) {
      const int threads = InflationThreads();
      pipeline_.emplace(*archive, threads, 2 * static_cast<std::size_t>(threads) + 2);
      inline_.emplace(*archive);
      inlineBuffer_ = std::make_unique<std::uint8_t[]>(kInstallationBlockSize);
    }
  }

  void Run(std::int32_t count, InstallationReport& report) {
    std::int32_t nextToRead = 0;
    std::deque<EntryAhead> ahead;
    for (std::int32_t i = 0; i < count; ++i) {
      while (nextToRead < count && ahead.size() < kEntriesAhead)
        ahead.push_back(ReadAhead(nextToRead++));
      const EntryAhead current = std::move(ahead.front());
      ahead.pop_front();
      const Text target = device_.ShownPathOf(current.entry.name);
      NoteFailure(report, current.read, target);
      progress_.BeginEntry(target);
      // An entry without a record has no name: extracting it would aim at
      // the device's root itself. It is passed over.
      if (current.read != ArchiveResult::Ok) continue;
      const ArchiveResult placed = Place(current);
      NoteFailure(report, placed, target);
      if (placed == ArchiveResult::Ok && !IsFolder(current.entry)) {
        report.placed.Add(WithSlashes(current.entry.name), current.data.uncompressedSize,
                          current.data.crc);
      }
    }
    progress_.Complete();
  }

 private:
  static std::uint64_t CheckedSize(const std::vector<CheckedEntry>& checked) {
    std::uint64_t total = 0;
    for (const CheckedEntry& entry : checked) total += entry.size;
    return total;
  }

  EntryAhead ReadAhead(std::int32_t index) {
    EntryAhead ahead;
    ahead.index = index;
    if (checked_) {
      const CheckedEntry& checked = (*checked_)[static_cast<std::size_t>(index)];
      ahead.entry.index = index;
      ahead.entry.name = checked.name;
      ahead.entry.attributes = checked.attributes;
      ahead.entry.lastAccessTime = checked.times.lastAccessTime;
      ahead.entry.creationTime = checked.times.creationTime;
      ahead.entry.lastWriteTime = checked.times.lastWriteTime;
      ahead.entry.compressedSize = checked.data.compressedSize;
      ahead.entry.uncompressedSize = checked.size;
      ahead.data = checked.data;
    } else {
      ahead.read = GetArchiveEntry(handle_, index, ahead.entry);
      if (ahead.read == ArchiveResult::Ok && !IsFolder(ahead.entry)) {
        ahead.read = LocateEntryData(handle_, index, ahead.data);
      }
    }
    if (ahead.read == ArchiveResult::Ok && !IsFolder(ahead.entry) && !ahead.data.encrypted &&
        pipeline_ && ahead.data.uncompressedSize >= kInlineEntriesBelow) {
      pipeline_->Queue(ahead.data);
      ahead.inflated = true;
    }
    return ahead;
  }

  ArchiveResult Place(const EntryAhead& current) {
    const ArchiveEntry& entry = current.entry;
    if (IsFolder(entry)) return PlaceFolderEntry(device_, entry.name);
    if (!current.inflated && !current.data.encrypted && inline_) {
      return WriteInline(current);
    }
    if (!current.inflated) {
      // Encrypted entries, and every file when the archive could not be
      // opened for reading a second time, take the reader's own road.
      const ArchiveResult result = ExtractArchiveEntry(handle_, current.index, device_, entry.name);
      progress_.WroteClosedFile(entry.uncompressedSize);
      return result;
    }
    return WriteInflated(current);
  }

  // Readies the file's place. Files of one folder follow one another in a
  // release, so the folder is made and opened once and held (beneath the
  // device, as every folder is) for the files after it; a folder that
  // cannot be held leaves the failure to the device's own resolution.
  ArchiveResult BeginFile(const EntryAhead& current, std::optional<FileReplacement>& output) {
    const ArchiveEntry& entry = current.entry;
    const Text name = WithSlashes(entry.name);
    const EntryFolders::Place place = folders_.Of(name, /*makeFolders=*/true);
    if (place.folder) return BeginFileEntry(*place.folder, place.name, entry, current.data, output);
    return BeginFileEntry(device_, name, entry, current.data, output);
  }

  // A small entry's bytes, inflated here in one go, into a file beside the
  // target that takes its place once whole and checked.
  ArchiveResult WriteInline(const EntryAhead& current) {
    const ArchiveEntry& entry = current.entry;
    std::optional<FileReplacement> output;
    ArchiveResult result = BeginFile(current, output);
    std::uint64_t written = 0;
    if (result == ArchiveResult::Ok && output) {
      inline_->Start(current.data);
      std::size_t produced = 0;
      bool finished = false;
      result = inline_->Produce(inlineBuffer_.get(), kInstallationBlockSize, produced, finished);
      if (result == ArchiveResult::Ok && !finished) result = ArchiveResult::EntryDataFailed;
      if (result == ArchiveResult::Ok) {
        if (output->file().TryWrite(inlineBuffer_.get(), produced)) {
          written = produced;
          progress_.Wrote(output->file(), produced);
        } else {
          result = ArchiveResult::WriteFailed;
        }
      }
      progress_.EndFile(output->file());
      if (result == ArchiveResult::Ok) result = CompleteFileEntry(*output, entry);
    }
    progress_.Settle(entry.uncompressedSize - std::min(written, entry.uncompressedSize));
    return result;
  }

  // The entry's bytes, as the threads give them, into a file beside the
  // target that takes its place once whole and checked.
  ArchiveResult WriteInflated(const EntryAhead& current) {
    const ArchiveEntry& entry = current.entry;
    std::optional<FileReplacement> output;
    ArchiveResult result = BeginFile(current, output);
    std::uint64_t written = 0;
    if (result == ArchiveResult::Ok && output) {
      for (;;) {
        const InflationPipeline::Piece piece = pipeline_->Next();
        if (piece.end) {
          result = piece.result;
          break;
        }
        const bool wrote = output->file().TryWrite(piece.bytes, piece.size);
        pipeline_->Release(piece);
        if (!wrote) {
          result = ArchiveResult::WriteFailed;
          break;
        }
        written += piece.size;
        progress_.Wrote(output->file(), piece.size);
      }
    }
    pipeline_->Finish();
    if (output) {
      progress_.EndFile(output->file());
      if (result == ArchiveResult::Ok) result = CompleteFileEntry(*output, entry);
    }
    progress_.Settle(entry.uncompressedSize - std::min(written, entry.uncompressedSize));
    return result;
  }

  ArchiveHandle* handle_;
  const std::vector<CheckedEntry>* checked_;  // the records, when the check read them
  const HeldFolder& device_;
  EntryFolders folders_;  // the folder of the files last written, held
  DeviceProgress progress_;
  std::optional<InflationPipeline> pipeline_;
  std::optional<EntryInflater> inline_;
  std::unique_ptr<std::uint8_t[]> inlineBuffer_;
};

}  // namespace

std::optional<std::uint64_t> ProbeFileSize(const Text& path) { return FileSizeOf(path); }

namespace {

InstallationReport Install(const Text& archivePath, const HeldFolder& device,
                           const std::vector<CheckedEntry>* checked, InstallationProgress& progress,
                           const InstallationPace& pace) {
  InstallationReport report;
  ArchiveHandle* handle = OpenArchive(archivePath);
  report.archiveOpened = handle != nullptr;

  ArchiveEntry countQuery;
  GetArchiveEntry(handle, -1, countQuery);
  const std::int32_t count = countQuery.index;
  // Records that are not this archive's are not taken for it.
  if (checked && checked->size() != static_cast<std::size_t>(std::max(count, 0))) {
    checked = nullptr;
  }
  if (count > 0) {
    // The entries' data is read beside the reader's own handle, by every
    // inflation thread at once.
    const std::optional<File> archive = File::OpenForReading(archivePath, Sharing::Readers);
    Installation installation(handle, checked, archive ? &*archive : nullptr, device, pace,
                              progress);
    installation.Run(count, report);
  }
  CloseArchive(handle);
  return report;
}

}  // namespace

InstallationReport InstallPayload(const Text& archivePath, const HeldFolder& device,
                                  InstallationProgress& progress, const InstallationPace& pace) {
  return Install(archivePath, device, nullptr, progress, pace);
}

InstallationReport InstallPayload(const Text& archivePath, const HeldFolder& device,
                                  const std::vector<CheckedEntry>& checked,
                                  InstallationProgress& progress, const InstallationPace& pace) {
  return Install(archivePath, device, &checked, progress, pace);
}

Text DescribeArchiveResult(ArchiveResult result) {
  switch (result) {
    case ArchiveResult::Ok:
      return u"done";
    case ArchiveResult::CannotOpenFile:
      return u"the file cannot be created there (a folder, a link, a special or read-only "
             u"file in its place, or a folder that cannot be made)";
    case ArchiveResult::WriteFailed:
      return u"writing it failed";
    case ArchiveResult::LocalHeaderMismatch:
      return u"its record in the payload is damaged";
    case ArchiveResult::ExtraFieldUnreadable:
      return u"its record's extra field cannot be read";
    case ArchiveResult::EncryptionCheckFailed:
      return u"it is encrypted";
    case ArchiveResult::BadArgument:
      return u"the payload has no such entry";
    case ArchiveResult::WrongHandleKind:
      return u"the payload is not open";
    case ArchiveResult::EntryDataFailed:
      return u"its data in the payload is damaged";
  }
  return u"it failed";
}

}  // namespace tovren
