#include "payload/payload_installation.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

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

// Written files wait for their targets' names in a batch: once it is full,
// the device is flushed once and every file of it renamed in. A power cut
// then leaves each target the old file or the complete new one, at the cost
// of one flush a batch rather than one a file. Each waiting file holds its
// descriptors, and its bytes are not yet the device's for sure, so a batch
// is bounded by files and by bytes.
constexpr std::size_t kBatchFiles = 64;
constexpr std::uint64_t kBatchBytes = 8 << 20;

void NoteFailure(InstallationReport& report, ArchiveResult result, int errorNumber,
                 const Text& target) {
  if (result != ArchiveResult::Ok && report.firstFailure == ArchiveResult::Ok) {
    report.firstFailure = result;
    report.failureErrorNumber = errorNumber;
    report.failedTarget = target;
  }
}

// Errors of a replacement begun while the batch holds what it needs: the
// target locked by a waiting file of the same name, or the descriptors the
// waiting files hold.
bool WaitsForTheBatch(int errorNumber) {
  return errorNumber == EWOULDBLOCK || errorNumber == EMFILE || errorNumber == ENFILE;
}

class Installation {
 public:
  Installation(const Archive& archive, const HeldFolder& device, InstallationProgress& progress,
               const InstallationPace& pace, InstallationReport& report)
      : entries_(archive.entries()),
        device_(device),
        report_(report),
        folders_(device),
        progress_(device, archive.TotalSize(), pace, progress),
        pipeline_(archive.file(), InflationThreads(),
                  2 * static_cast<std::size_t>(InflationThreads()) + 2),
        inline_(archive.file()),
        inlineBuffer_(std::make_unique<std::uint8_t[]>(kInstallationBlockSize)) {
    batch_.reserve(kBatchFiles);
  }

  void Run() {
    std::size_t nextToQueue = 0;
    for (std::size_t i = 0; i < entries_.size() && !Stopped(); ++i) {
      for (; nextToQueue < entries_.size() && nextToQueue < i + kEntriesAhead; ++nextToQueue) {
        if (GoesToTheThreads(entries_[nextToQueue])) pipeline_.Queue(entries_[nextToQueue]);
      }
      const ArchiveEntry& entry = entries_[i];
      const Text target = device_.ShownPathOf(entry.name);
      progress_.BeginEntry(target);
      Failed(Place(i), target);
    }
    if (Stopped()) return;
    PutBatchInPlace();
    if (!Stopped()) progress_.Complete();
  }

 private:
  // Notes a failure of the entry at target, and whether the device went
  // with it.
  void Failed(ArchiveResult result, const Text& target) {
    if (result == ArchiveResult::Ok) return;
    NoteFailure(report_, result, errorNumber_, target);
    if (report_.goneErrorNumber == 0) report_.goneErrorNumber = device_.WhyGone(errorNumber_);
  }
  bool Stopped() const { return report_.goneErrorNumber != 0; }

  ArchiveResult Place(std::size_t index) {
    const ArchiveEntry& entry = entries_[index];
    errorNumber_ = 0;
    if (entry.folder) return PlaceFolderEntry(device_, entry.name);
    return GoesToTheThreads(entry) ? WriteInflated(index) : WriteInline(index);
  }

  // A written file (none: a read-only file there already held the bytes)
  // joins the batch, which goes in place once full. The batch keeps archive
  // order, so that the files placed are listed in it.
  void Wait(std::optional<FileReplacement> output, std::size_t index) {
    batch_.push_back({std::move(output), index});
    batchBytes_ += entries_.SizeOf(index);
    if (batch_.size() >= kBatchFiles || batchBytes_ >= kBatchBytes) PutBatchInPlace();
  }

  // The batch as the user reads it: its first file, and how many follow.
  Text BatchShown() const {
    Text files = device_.ShownPathOf(entries_.NameOf(batch_.front().entry));
    if (batch_.size() > 1) {
      files += u" (and the " + Widen(std::to_string(batch_.size() - 1)) + u" written after it)";
    }
    return files;
  }

  // Flushes the device, renames every waiting file over its target, and
  // flushes again before the replaced files are let go. A failed first flush
  // fails the whole batch, told by its first file and how many followed it
  // (the device does not say whose bytes it lost), and no file of the batch
  // takes its target's name: their temporary files are removed.
  void PutBatchInPlace() {
    if (batch_.empty()) return;
    errorNumber_ = 0;
    if (!device_.FlushFileSystem()) {
      errorNumber_ = errno;
      Failed(ArchiveResult::WriteFailed, BatchShown());
    } else {
      for (Waiting& waiting : batch_) {
        errorNumber_ = 0;
        const ArchiveResult placed = waiting.replacement
                                         ? OfTheDevice(PutFileEntryInPlace(*waiting.replacement))
                                         : ArchiveResult::Ok;
        if (placed == ArchiveResult::Ok) {
          report_.placed.Add(entries_, waiting.entry);
        } else {
          Failed(placed, device_.ShownPathOf(entries_.NameOf(waiting.entry)));
          if (Stopped()) break;
        }
      }
      // The renames go to the device before the replaced files are let go
      // (and their room freed), so that a cut leaves each old file whole
      // wherever its rename did not land.
      errorNumber_ = 0;
      if (!Stopped() && !device_.FlushFileSystem()) {
        errorNumber_ = errno;
        Failed(ArchiveResult::WriteFailed, BatchShown());
      }
    }
    batch_.clear();
    batchBytes_ = 0;
  }

  // Readies the file's place. Files of one folder follow one another in a
  // release, so the folder is made and opened once and held (beneath the
  // device, as every folder is) for the files after it; a folder that
  // cannot be held leaves the failure to the device's own resolution. A
  // place the batch still holds is tried again once the batch is in place.
  ArchiveResult BeginFile(const ArchiveEntry& entry, std::optional<FileReplacement>& output) {
    ArchiveResult result = BeginFileOnce(entry, output);
    if (result != ArchiveResult::Ok && WaitsForTheBatch(errno) && !batch_.empty()) {
      PutBatchInPlace();
      if (!Stopped()) result = BeginFileOnce(entry, output);
    }
    return result;
  }

  ArchiveResult BeginFileOnce(const ArchiveEntry& entry, std::optional<FileReplacement>& output) {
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
  // target that takes its place once whole, checked and on the device.
  ArchiveResult WriteInline(std::size_t index) {
    const ArchiveEntry& entry = entries_[index];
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
    }
    progress_.Settle(entry.size - std::min(written, entry.size));
    if (result == ArchiveResult::Ok) Finish(std::move(output), index);
    return result;
  }

  // The entry's bytes, as the threads give them, into a file beside the
  // target that takes its place once whole, checked and on the device.
  ArchiveResult WriteInflated(std::size_t index) {
    const ArchiveEntry& entry = entries_[index];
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
    if (output) progress_.EndFile(output->file());
    progress_.Settle(entry.size - std::min(written, entry.size));
    if (result == ArchiveResult::Ok) Finish(std::move(output), index);
    return result;
  }

  // The whole file given the entry's times and put in the batch.
  void Finish(std::optional<FileReplacement> output, std::size_t index) {
    if (output) FinishFileEntry(*output, entries_[index]);
    Wait(std::move(output), index);
  }

  struct Waiting {
    std::optional<FileReplacement> replacement;  // none: the read-only file held the bytes
    std::size_t entry;                           // its index in entries_
  };

  const ArchiveDirectory& entries_;
  const HeldFolder& device_;
  InstallationReport& report_;
  EntryFolders folders_;           // the folder of the files last written, held
  std::set<Text> cleanedFolders_;  // the folders written into, by their shown path
  DeviceProgress progress_;
  InflationPipeline pipeline_;
  EntryInflater inline_;
  std::unique_ptr<std::uint8_t[]> inlineBuffer_;
  std::vector<Waiting> batch_;    // written files not yet in place, in archive order
  std::uint64_t batchBytes_ = 0;  // their sizes
  int errorNumber_ = 0;           // the system's reason for the entry being placed failing, or 0
};

}  // namespace

InstallationReport InstallPayload(const Archive& archive, const HeldFolder& device,
                                  InstallationProgress& progress, const InstallationPace& pace) {
  InstallationReport report;
  if (archive.entries().empty()) return report;
  Installation installation(archive, device, progress, pace, report);
  installation.Run();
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
