#include "payload/payload_installation.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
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
// Kept files wait behind the written ones before them, for the files placed
// to stay in archive order; they hold nothing, but are bounded too.
constexpr std::size_t kBatchEntries = 1024;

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
        inlineBuffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kInstallationBlockSize)) {
    batch_.reserve(kBatchFiles);
  }

  void Run() {
    std::size_t nextToQueue = 0;
    for (std::size_t i = 0; i < entries_.size() && !Stopped(); ++i) {
      for (; nextToQueue < entries_.size() && nextToQueue < i + kEntriesAhead; ++nextToQueue) {
        if (GoesToTheThreads(entries_[nextToQueue]) && !KeptAhead(nextToQueue, i)) {
          pipeline_.Queue(entries_[nextToQueue]);
        }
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

  // Whether the file at the place of the entry at index, to be queued for
  // the threads while the one at placing is placed, already holds its bytes:
  // the directory gives the size and the CRC-32 before anything is
  // inflated, so a file kept costs one read of it and no inflation. The
  // file, kept or not, is looked at only while no entry before it and not
  // yet placed goes to the same place; otherwise it is looked at in its turn.
  bool KeptAhead(std::size_t index, std::size_t placing) {
    const Text name = WithSlashes(entries_[index].name);
    for (std::size_t k = placing; k < index; ++k) {
      if (WithSlashes(entries_[k].name) == name) return false;
    }
    std::optional<File> kept = OpenIfItHolds(device_, name, entries_[index]);
    const bool found = kept.has_value();
    lookedAhead_.emplace(index, std::move(kept));
    return found;
  }

  ArchiveResult Place(std::size_t index) {
    const ArchiveEntry& entry = entries_[index];
    errorNumber_ = 0;
    if (entry.folder) return PlaceFolderEntry(device_, entry.name);

    bool queued = GoesToTheThreads(entry);
    Contents contents = Contents::Look;
    std::optional<File> kept;
    if (const auto looked = lookedAhead_.find(index); looked != lookedAhead_.end()) {
      kept = std::move(looked->second);
      lookedAhead_.erase(looked);
      contents = Contents::Looked;
      queued = queued && !kept;
      if (kept) RemoveLeftoversIn(entry);
    }
    std::optional<FileReplacement> output;
    const ArchiveResult result =
        kept ? ArchiveResult::Ok : OfTheDevice(BeginFile(entry, contents, output, kept));
    if (!output) {
      // Nothing to write: the file there was kept, or the entry failed.
      if (queued) pipeline_.Finish();
      if (kept) KeepFileEntry(*kept, entry);
      progress_.Settle(entry.size);
      if (result == ArchiveResult::Ok) Wait(std::nullopt, index);
      return result;
    }
    return queued ? WriteInflated(index, std::move(output)) : WriteInline(index, std::move(output));
  }

  // A written file joins the batch, which goes in place once full. The
  // batch keeps archive order, so that the files placed are listed in it: a
  // kept file (none) waits behind the written ones before it, or is listed
  // at once when none wait.
  void Wait(std::optional<FileReplacement> output, std::size_t index) {
    // A kept file's bytes were just read past the cache: the device gave
    // them back, and the read-back need not read them again.
    if (!output && batch_.empty()) {
      report_.placed.Add(entries_, index, /*readBack=*/true);
      return;
    }
    if (output) {
      ++batchWritten_;
      batchBytes_ += entries_.SizeOf(index);
    }
    batch_.push_back({std::move(output), index});
    if (batchWritten_ >= kBatchFiles || batchBytes_ >= kBatchBytes ||
        batch_.size() >= kBatchEntries) {
      PutBatchInPlace();
    }
  }

  // The batch as the user reads it: its first file, and how many follow.
  Text BatchShown() const {
    Text files = device_.ShownPathOf(entries_.NameOf(batch_.front().entry));
    if (batchWritten_ > 1) {
      files += u" (and the " + Widen(std::to_string(batchWritten_ - 1)) + u" written after it)";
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
          report_.placed.Add(entries_, waiting.entry, /*readBack=*/!waiting.replacement);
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
    batchWritten_ = 0;
    batchBytes_ = 0;
  }

  // Readies the file's place. Files of one folder follow one another in a
  // release, so the folder is made and opened once and held (beneath the
  // device, as every folder is) for the files after it; a folder that
  // cannot be held leaves the failure to the device's own resolution. A
  // place the batch still holds is tried again once the batch is in place.
  ArchiveResult BeginFile(const ArchiveEntry& entry, Contents contents,
                          std::optional<FileReplacement>& output, std::optional<File>& kept) {
    ArchiveResult result = BeginFileOnce(entry, contents, output, kept);
    if (result != ArchiveResult::Ok && WaitsForTheBatch(errno) && !batch_.empty()) {
      PutBatchInPlace();
      if (!Stopped()) result = BeginFileOnce(entry, contents, output, kept);
    }
    return result;
  }

  ArchiveResult BeginFileOnce(const ArchiveEntry& entry, Contents contents,
                              std::optional<FileReplacement>& output, std::optional<File>& kept) {
    const Text name = WithSlashes(entry.name);
    const EntryFolders::Place place = folders_.Of(name, /*makeFolders=*/true);
    if (!place.folder) return BeginFileEntry(device_, name, entry, contents, output, kept);
    RemoveLeftoversOnce(*place.folder);
    return BeginFileEntry(*place.folder, place.name, entry, contents, output, kept);
  }

  // The leftovers of the folder of a file kept without BeginFile.
  void RemoveLeftoversIn(const ArchiveEntry& entry) {
    const EntryFolders::Place place = folders_.Of(WithSlashes(entry.name), /*makeFolders=*/false);
    if (place.folder) RemoveLeftoversOnce(*place.folder);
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
  ArchiveResult WriteInline(std::size_t index, std::optional<FileReplacement> output) {
    const ArchiveEntry& entry = entries_[index];
    std::uint64_t written = 0;
    inline_.Start(entry);
    std::size_t produced = 0;
    bool finished = false;
    ArchiveResult result =
        inline_.Produce(inlineBuffer_.get(), kInstallationBlockSize, produced, finished);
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
    progress_.Settle(entry.size - std::min(written, entry.size));
    if (result == ArchiveResult::Ok) Finish(std::move(output), index);
    return result;
  }

  // The entry's bytes, as the threads give them, into a file beside the
  // target that takes its place once whole, checked and on the device.
  ArchiveResult WriteInflated(std::size_t index, std::optional<FileReplacement> output) {
    const ArchiveEntry& entry = entries_[index];
    ArchiveResult result = ArchiveResult::Ok;
    std::uint64_t written = 0;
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
    pipeline_.Finish();
    progress_.EndFile(output->file());
    progress_.Settle(entry.size - std::min(written, entry.size));
    if (result == ArchiveResult::Ok) Finish(std::move(output), index);
    return result;
  }

  // The whole file given the entry's times and put in the batch.
  void Finish(std::optional<FileReplacement> output, std::size_t index) {
    FinishFileEntry(*output, entries_[index]);
    Wait(std::move(output), index);
  }

  struct Waiting {
    std::optional<FileReplacement> replacement;  // none: the file there was kept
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
  std::size_t batchWritten_ = 0;  // how many of them were written
  std::uint64_t batchBytes_ = 0;  // their sizes
  // The entries queued ahead whose place was looked at (KeptAhead), with
  // the file when it was kept.
  std::map<std::size_t, std::optional<File>> lookedAhead_;
  int errorNumber_ = 0;  // the system's reason for the entry being placed failing, or 0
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
