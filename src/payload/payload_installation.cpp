#include "payload/payload_installation.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "payload/archive_paths.h"
#include "payload/entry_inflater.h"
#include "payload/entry_placement.h"
#include "payload/inflation_pipeline.h"
#include "platform/entry_folders.h"
#include "platform/failure_reason.h"
#include "platform/files.h"

namespace tovren {

namespace {

// Entries queued for the inflation threads ahead of the one being written,
// so that they always have the next ones at hand.
constexpr std::size_t kEntriesAhead = 32;

// An entry that unpacks to less than one block is inflated by the writer
// itself, in far less time than handing it to a thread and back would take.
constexpr std::uint64_t kInlineEntriesBelow = kInstallationBlockSize;

bool GoesToTheThreads(const ArchiveEntry& entry) {
  return !entry.folder && entry.size >= kInlineEntriesBelow;
}

void NoteFailure(InstallationReport& report, ArchiveResult result, int errorNumber,
                 const Text& target) {
  if (result != ArchiveResult::Ok && report.firstFailure == ArchiveResult::Ok) {
    report.firstFailure = result;
    report.failureErrorNumber = errorNumber;
    report.failedTarget = target;
  }
}

class Installation {
 public:
  Installation(const Archive& archive, const HeldFolder& device, InstallationProgress& progress,
               const InstallationPace& pace)
      : entries_(archive.entries()),
        device_(device),
        folders_(device),
        progress_(device, archive.TotalSize(), pace, progress),
        pipeline_(archive.file(), InflationThreads(),
                  2 * static_cast<std::size_t>(InflationThreads()) + 2),
        inline_(archive.file()),
        inlineBuffer_(std::make_unique<std::uint8_t[]>(kInstallationBlockSize)) {}

  void Run(InstallationReport& report) {
    std::size_t nextToQueue = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      for (; nextToQueue < entries_.size() && nextToQueue < i + kEntriesAhead; ++nextToQueue) {
        if (GoesToTheThreads(entries_[nextToQueue])) pipeline_.Queue(entries_[nextToQueue]);
      }
      const ArchiveEntry& entry = entries_[i];
      const Text target = device_.ShownPathOf(entry.name);
      progress_.BeginEntry(target);
      const ArchiveResult placed = Place(entry);
      NoteFailure(report, placed, errorNumber_, target);
      if (placed == ArchiveResult::Ok && !entry.folder) {
        report.placed.Add(entries_, i);
      }
    }
    progress_.Complete();
  }

 private:
  ArchiveResult Place(const ArchiveEntry& entry) {
    errorNumber_ = 0;
    if (entry.folder) return PlaceFolderEntry(device_, entry.name);
    return GoesToTheThreads(entry) ? WriteInflated(entry) : WriteInline(entry);
  }

  // Readies the file's place. Files of one folder follow one another in a
  // release, so the folder is made and opened once and held (beneath the
  // device, as every folder is) for the files after it; a folder that
  // cannot be held leaves the failure to the device's own resolution.
  ArchiveResult BeginFile(const ArchiveEntry& entry, std::optional<FileReplacement>& output) {
    const Text name = WithSlashes(entry.name);
    const EntryFolders::Place place = folders_.Of(name, /*makeFolders=*/true);
    if (!place.folder) return BeginFileEntry(device_, name, entry, output);
    RemoveLeftoversOnce(*place.folder);
    return BeginFileEntry(*place.folder, place.name, entry, output);
  }

  // A run cut short mid-file leaves its temporary file beside the target;
  // the first time this run writes into a folder, such files of earlier
  // runs go, so that crashes do not pile them up.
  void RemoveLeftoversOnce(const HeldFolder& folder) {
    if (cleanedFolders_.insert(folder.shownPath()).second) folder.RemoveLeftoverReplacements();
  }

  // A failure of a call on the device, its system reason (errno) kept for
  // the report.
  ArchiveResult OfTheDevice(ArchiveResult result) {
    if (result != ArchiveResult::Ok) errorNumber_ = errno;
    return result;
  }

  // A small entry's bytes, inflated here in one go, into a file beside the
  // target that takes its place once whole and checked.
  ArchiveResult WriteInline(const ArchiveEntry& entry) {
    std::optional<FileReplacement> output;
    ArchiveResult result = OfTheDevice(BeginFile(entry, output));
    std::uint64_t written = 0;
    if (result == ArchiveResult::Ok && output) {
      inline_.Start(entry);
      std::size_t produced = 0;
      bool finished = false;
      result = inline_.Produce(inlineBuffer_.get(), kInstallationBlockSize, produced, finished);
      if (result == ArchiveResult::Ok && !finished) result = ArchiveResult::EntryDataFailed;
      if (result == ArchiveResult::Ok) {
        if (output->file().TryWrite(inlineBuffer_.get(), produced)) {
          written = produced;
          progress_.Wrote(output->file(), produced);
        } else {
          result = OfTheDevice(ArchiveResult::WriteFailed);
        }
      }
      progress_.EndFile(output->file());
      if (result == ArchiveResult::Ok) result = OfTheDevice(CompleteFileEntry(*output, entry));
    }
    progress_.Settle(entry.size - std::min(written, entry.size));
    return result;
  }

  // The entry's bytes, as the threads give them, into a file beside the
  // target that takes its place once whole and checked.
  ArchiveResult WriteInflated(const ArchiveEntry& entry) {
    std::optional<FileReplacement> output;
    ArchiveResult result = OfTheDevice(BeginFile(entry, output));
    std::uint64_t written = 0;
    if (result == ArchiveResult::Ok && output) {
      for (;;) {
        const InflationPipeline::Piece piece = pipeline_.Next();
        if (piece.end) {
          result = piece.result;
          break;
        }
        const bool wrote = output->file().TryWrite(piece.bytes, piece.size);
        if (!wrote) result = OfTheDevice(ArchiveResult::WriteFailed);
        pipeline_.Release(piece);
        if (!wrote) break;
        written += piece.size;
        progress_.Wrote(output->file(), piece.size);
      }
    }
    pipeline_.Finish();
    if (output) {
      progress_.EndFile(output->file());
      if (result == ArchiveResult::Ok) result = OfTheDevice(CompleteFileEntry(*output, entry));
    }
    progress_.Settle(entry.size - std::min(written, entry.size));
    return result;
  }

  const ArchiveDirectory& entries_;
  const HeldFolder& device_;
  EntryFolders folders_;           // the folder of the files last written, held
  std::set<Text> cleanedFolders_;  // the folders written into, by their shown path
  DeviceProgress progress_;
  InflationPipeline pipeline_;
  EntryInflater inline_;
  std::unique_ptr<std::uint8_t[]> inlineBuffer_;
  int errorNumber_ = 0;  // the system's reason for the entry being placed failing, or 0
};

}  // namespace

InstallationReport InstallPayload(const Archive& archive, const HeldFolder& device,
                                  InstallationProgress& progress, const InstallationPace& pace) {
  InstallationReport report;
  if (archive.entries().empty()) return report;
  Installation installation(archive, device, progress, pace);
  installation.Run(report);
  return report;
}

Text DescribeArchiveResult(ArchiveResult result, int errorNumber) {
  const Text systemReason = errorNumber != 0 ? u": " + ErrorText(errorNumber) : Text();
  switch (result) {
    case ArchiveResult::Ok:
      return u"done";
    case ArchiveResult::CannotOpenFile:
      // The system's reason says which of them it was.
      if (errorNumber != 0) return u"the file cannot be created there" + systemReason;
      return u"the file cannot be created there (a folder, a link, a special or read-only "
             u"file in its place, or a folder that cannot be made)";
    case ArchiveResult::WriteFailed:
      return u"writing it failed" + systemReason;
    case ArchiveResult::EncryptionCheckFailed:
      return u"it is encrypted";
    case ArchiveResult::EntryDataFailed:
      return u"its data in the payload is damaged";
  }
  return u"it failed";
}

}  // namespace tovren
