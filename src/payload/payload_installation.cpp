#include "payload/payload_installation.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "payload/archive_paths.h"
#include "payload/entry_inflater.h"
#include "payload/entry_placement.h"
#include "payload/inflation_pipeline.h"
#include "payload/read_back_ranges.h"
#include "payload/read_back_while_written.h"
#include "payload/stream_written_ahead.h"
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
// The same, told by the entry's record alone, without its name decoded.
bool GoesToTheThreads(const ArchiveDirectory& entries, std::size_t index) {
  return !entries.IsFolder(index) && entries.SizeOf(index) >= kInlineEntriesBelow;
}

// An entry that is one deflate stream of at least this many bytes is begun
// early, written ahead by a thread of its own: one thread inflates it at
// some 650 MB/s, so a smaller one gains little over its turn in order.
constexpr std::uint64_t kAheadFrom = 4 << 20;
// The pace's bytes that call for a file written ahead: its half must hold a
// few steps and blocks, or the thread would only wait.
constexpr std::uint64_t kAheadUnderAPaceOf = 8 * kInstallationBlockSize;

bool IsLongStream(const ArchiveEntry& entry) {
  return !entry.folder && entry.deflated && !entry.encrypted && entry.segments.empty() &&
         entry.size >= kAheadFrom;
}
// The same, the entry decoded only when its record tells that it may be.
bool IsLongStream(const ArchiveDirectory& entries, std::size_t index) {
  return !entries.IsFolder(index) && entries.SizeOf(index) >= kAheadFrom &&
         IsLongStream(entries[index]);
}

// Written files wait for their targets' names in a batch: once it is full,
// the device is flushed once and every file of it renamed in. A power cut
// then leaves each target the old file or the complete new one, at the cost
// of one flush a batch rather than one a file. Each waiting file holds its
// descriptors, and its bytes are not yet the device's for sure, so a batch
// is bounded by files and by bytes.
constexpr std::size_t kBatchFiles = 64;
constexpr std::uint64_t kBatchBytes = 8 << 20;
// A file an earlier run left half-written beside its target is gone on with
// when it is at least this large, for an entry inflated on the threads: its
// bytes are compared with the entry's as they come, and only those from the
// first that differs are written. Smaller ones are removed, as are those no
// entry went on with, and those past the few a folder may spare.
constexpr std::uint64_t kContinuedFrom = kInstallationBlockSize;
constexpr std::size_t kSparedInAFolder = kBatchFiles + 1;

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
               const InstallationPace& pace, SegmentWrites segmentWrites, StreamWrites streamWrites,
               StreamReadBack streamReadBack, InstallationReport& report)
      : archive_(archive),
        entries_(archive.entries()),
        device_(device),
        report_(report),
        folders_(device),
        progress_(device, archive.TotalSize(), pace, progress),
        holesKept_(device.KeepsHoles()),
        // A pace that holds less than a block would leave the threads no
        // room to write in.
        inPlace_(segmentWrites == SegmentWrites::InPlaceWhereHolesKept &&
                 pace.unconfirmedBytes >= kInstallationBlockSize && holesKept_),
        aheadAllowed_(streamWrites == StreamWrites::AheadWhereHolesKept &&
                      pace.unconfirmedBytes >= kAheadUnderAPaceOf && holesKept_),
        // The buffers serve the entries written in order, as many as three
        // threads fill however many there are.
        pipeline_(archive.file(), inPlace_ ? PlacingThreads() : InflationThreads(),
                  2 * static_cast<std::size_t>(InflationThreads()) + 2,
                  inPlace_ ? kPlacingBlockSize : kInstallationBlockSize, InflationThreads()),
        inline_(archive.file()),
        inlineBuffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kInstallationBlockSize)),
        // On one core the check reads every file alone, from its start; a
        // file system held in memory is read back as fast as it is
        // written, and the reads would only take cores from the writing.
        readBackWhileWritten_(streamReadBack == StreamReadBack::WhileWritten &&
                              RangeReadingThreads(device) > 0 && !device.HeldInMemory()) {
    batch_.reserve(kBatchFiles);
  }

  void Run() {
    std::size_t nextToQueue = 0;
    for (std::size_t i = 0; i < entries_.size() && !Stopped(); ++i) {
      QueueAhead(nextToQueue, i);
      FollowAhead();
      const ArchiveEntry entry = entries_[i];
      const Text target = device_.ShownPathOf(entry.name);
      progress_.BeginEntry(target);
      Failed(Place(i, entry), target);
    }
    if (Stopped()) return;
    PutBatchInPlace();
    if (Stopped()) return;
    RemoveSparedLeftovers();
    progress_.Complete();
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

  // Queues the entries that come within reach of the threads while the one
  // at placing is placed, from nextToQueue on. Of them, the largest long
  // stream after placing is begun early, when no file is written ahead.
  void QueueAhead(std::size_t& nextToQueue, std::size_t placing) {
    const std::size_t end = std::min(entries_.size(), placing + kEntriesAhead);
    std::optional<std::size_t> early;
    if (aheadAllowed_ && !ahead_) {
      for (std::size_t k = std::max(nextToQueue, placing + 1); k < end; ++k) {
        if (IsLongStream(entries_, k) && (!early || entries_.SizeOf(k) > entries_.SizeOf(*early))) {
          early = k;
        }
      }
    }
    for (; nextToQueue < end; ++nextToQueue) {
      const std::size_t k = nextToQueue;
      if (!GoesToTheThreads(entries_, k) || KeptAhead(k, placing)) continue;
      if (early == k && BeginAhead(k)) continue;
      pipeline_.Queue(entries_[k]);
    }
  }

  // Begins the entry at index early, written ahead by a thread of its own
  // into its file: only where its place was looked at and holds nothing to
  // keep (KeptAhead), no leftover of an earlier run waits for it, and its
  // file can be begun. Otherwise it goes the ordinary road, and whatever
  // failed fails again in its turn.
  bool BeginAhead(std::size_t index) {
    const auto looked = lookedAhead_.find(index);
    if (looked == lookedAhead_.end()) return false;
    const ArchiveEntry& entry = entries_[index];
    const Text name = WithSlashes(entry.name);
    const EntryFolders::Place place = folders_.Of(name, /*makeFolders=*/true);
    if (!place.folder) return false;
    const Text folder = FolderOf(name);
    RemoveLeftoversOnce(*place.folder, name);
    // Its file takes its name out of turn: the places of the folder are
    // looked at from now on.
    nothingPlacedFrom_.reset();
    std::vector<Leftover>& spared = spared_[folder];
    if (LeftoverFor(spared, entry.size) != spared.end()) return false;
    std::optional<FileReplacement> output;
    std::optional<File> kept;
    if (BeginFileEntry(*place.folder, place.name, entry, Contents::Looked, output, kept) !=
            ArchiveResult::Ok ||
        !output) {
      return false;
    }
    auto ahead = std::make_unique<Ahead>(Ahead{std::move(*output), nullptr, nullptr, index});
    progress_.BeginAhead();
    try {
      ahead->writer = std::make_unique<StreamWrittenAhead>(
          archive_.file(), entry, ahead->output.file(), progress_.AheadRoomEnd());
    } catch (const std::system_error&) {
      // No thread to write it: nothing of it was written, and its file goes.
      progress_.TakeOverAhead();
      return false;
    }
    // The bytes the device holds are read back as it takes them, where the
    // check will follow and the calling thread has cores to spare for it.
    if (readBackWhileWritten_) {
      if (std::optional<File> reading = ahead->output.OpenForReadingBack()) {
        ahead->readBack = ReadBackWhileWritten::Begin(std::move(*reading));
      }
    }
    lookedAhead_.erase(looked);
    ahead_ = std::move(ahead);
    return true;
  }

  // Tells the bar of the file written ahead, and lets its thread write on
  // as far as the device's pace allows.
  void FollowAhead() {
    if (!ahead_) return;
    progress_.FollowAhead(ahead_->output.file(), ahead_->writer->Now().written);
    ahead_->writer->SetRoom(progress_.AheadRoomEnd());
    if (ahead_->readBack) ahead_->readBack->SetHeld(progress_.AheadHeld());
  }

  // Whether the file at the place of the entry at index, to be queued for
  // the threads while the one at placing is placed, already holds its bytes:
  // the directory gives the size and the CRC-32 before anything is
  // inflated, so a file kept costs one read of it and no inflation. The
  // file, kept or not, is looked at only while no entry before it and not
  // yet placed goes to the same place; otherwise it is looked at in its turn.
  bool KeptAhead(std::size_t index, std::size_t placing) {
    const Text name = WithSlashes(entries_[index].name);
    for (std::size_t k = placing; k < index; ++k) {
      if (entries_.SameNames(k, index)) return false;
    }
    std::optional<File> kept = OpenIfItHolds(device_, name, entries_[index]);
    const bool found = kept.has_value();
    lookedAhead_.emplace(index, std::move(kept));
    return found;
  }

  ArchiveResult Place(std::size_t index, const ArchiveEntry& entry) {
    errorNumber_ = 0;
    if (entry.folder) {
      // A folder made inside the folder being written takes a place there.
      nothingPlacedFrom_.reset();
      return PlaceFolderEntry(device_, entry.name);
    }
    if (ahead_ && ahead_->index == index) return WriteAhead();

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
    if (!queued) return WriteInline(index, entry, std::move(output));
    // A file an earlier run left is gone on with in order, its bytes
    // compared as they come.
    if (inPlace_ && !continued_ && entry.segments.size() > 1) {
      return WritePlaced(index, entry, std::move(output));
    }
    return WriteInflated(index, entry, std::move(output));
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
          if (auto part = readBackParts_.extract(waiting.entry)) {
            report_.placed.AddReadBackPart(part.mapped());
          }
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
    continued_.reset();
    const EntryFolders::Place place = folders_.Of(name, /*makeFolders=*/true);
    if (!place.folder) return BeginFileEntry(device_, name, entry, contents, output, kept);
    RemoveLeftoversOnce(*place.folder, name);
    if (contents == Contents::Look && NothingStandsAt(place.name)) contents = Contents::Nothing;
    // Only an entry for the threads goes on in a leftover: the others are
    // written to files of no name where the device makes them, which a run
    // cut short leaves nothing of.
    if (!GoesToTheThreads(entry)) {
      return BeginFileEntry(*place.folder, place.name, entry, contents, output, kept,
                            Interim::Unnamed);
    }
    std::optional<Text> leftover;
    std::vector<Leftover>& spared = spared_[FolderOf(name)];
    const auto chosen = LeftoverFor(spared, entry.size);
    if (chosen != spared.end()) leftover = chosen->name;
    const ArchiveResult result =
        BeginFileEntry(*place.folder, place.name, entry, contents, output, kept, leftover);
    if (output && leftover) {
      continued_ = chosen->size;
      spared.erase(chosen);
    }
    return result;
  }

  // Whether nothing stands at the place of the name in the folder being
  // written, which held nothing when the installation came to it: its
  // entries' names come in the order of their places, each after the one
  // before, and none is one the file system could take for another's (a
  // name of a temporary file, or one a FAT file system cuts a dot or a
  // space from). Once one does not, the places are looked at again until
  // the next folder.
  bool NothingStandsAt(const Text& name) {
    if (!nothingPlacedFrom_) return false;
    if (name.empty() || name.back() == u'.' || name.back() == u' ' || MayNameAReplacement(name) ||
        (!nothingPlacedFrom_->empty() &&
         CompareIgnoringAsciiCase(*nothingPlacedFrom_, name) >= 0)) {
      nothingPlacedFrom_.reset();
      return false;
    }
    *nothingPlacedFrom_ = name;
    return true;
  }

  static Text FolderOf(const Text& name) {
    const std::size_t lastSeparator = name.find_last_of(u'/');
    return lastSeparator == Text::npos ? Text() : name.substr(0, lastSeparator);
  }

  // The leftover to go on in for an entry of size bytes: one of its size (a
  // whole file that waited for its name), or else the largest below it (the
  // file being written when the run was cut short).
  struct Leftover {
    Text name;
    std::uint64_t size = 0;
  };
  static std::vector<Leftover>::iterator LeftoverFor(std::vector<Leftover>& spared,
                                                     std::uint64_t size) {
    auto chosen = spared.end();
    for (auto it = spared.begin(); it != spared.end(); ++it) {
      if (it->size == size) return it;
      if (it->size < size && (chosen == spared.end() || it->size > chosen->size)) chosen = it;
    }
    return chosen;
  }

  // The leftovers of the folder of a file kept without BeginFile.
  void RemoveLeftoversIn(const ArchiveEntry& entry) {
    const Text name = WithSlashes(entry.name);
    const EntryFolders::Place place = folders_.Of(name, /*makeFolders=*/false);
    if (place.folder) RemoveLeftoversOnce(*place.folder, name);
    // The kept file's place is taken.
    nothingPlacedFrom_.reset();
  }

  // A run cut short mid-file leaves its temporary file beside the target;
  // the first time this run writes into a folder, such files of earlier
  // runs go, so that crashes do not pile them up. The large ones stay for
  // the entries of the folder to go on in, until the end of the run.
  // The folder's listing also tells whether it held nothing: then the
  // places of its files need not be looked at (NothingStandsAt). relative
  // is the path below the device of the file to be written there.
  void RemoveLeftoversOnce(const HeldFolder& folder, const Text& relative) {
    // The files of one folder follow one another: most look at the last.
    if (folder.shownPath() == lastCleaned_) return;
    lastCleaned_ = folder.shownPath();
    nothingPlacedFrom_.reset();
    if (!cleanedFolders_.insert(folder.shownPath()).second) return;
    std::vector<Leftover>& spared = spared_[FolderOf(relative)];
    bool heldNothing = false;
    folder.RemoveLeftoverReplacements(
        [&](const Text& leftover, const EntryInfo& info) {
          if (info.size < kContinuedFrom || (info.attributes & kAttributeReadOnly) ||
              spared.size() >= kSparedInAFolder) {
            return false;
          }
          spared.push_back({leftover, info.size});
          return true;
        },
        &heldNothing);
    if (heldNothing) nothingPlacedFrom_.emplace();
  }

  // The leftovers no entry went on in go too, once every file is in place.
  void RemoveSparedLeftovers() {
    for (const auto& [relative, spared] : spared_) {
      if (spared.empty()) continue;
      const std::optional<HeldFolder> folder =
          device_.OpenFolder(relative.empty() ? Text(u".") : relative);
      if (folder) {
        folder->RemoveLeftoverReplacements();
      }
    }
    spared_.clear();
  }

  // A failure of a call on the device, its system reason (errno) kept for
  // the report.
  ArchiveResult OfTheDevice(ArchiveResult result) {
    if (result != ArchiveResult::Ok) errorNumber_ = errno;
    return result;
  }

  // A small entry's bytes, inflated here in one go, into a file (of no name
  // where the device makes one) that takes the target's place once whole,
  // checked and on the device.
  ArchiveResult WriteInline(std::size_t index, const ArchiveEntry& entry,
                            std::optional<FileReplacement> output) {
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
    if (result == ArchiveResult::Ok) Finish(std::move(output), index, entry);
    return result;
  }

  // The entry's bytes, as the threads give them, into a file beside the
  // target that takes its place once whole, checked and on the device. In
  // a file an earlier run left, the bytes the device holds already as they
  // should be stay, and the writes begin at the first that differs.
  ArchiveResult WriteInflated(std::size_t index, const ArchiveEntry& entry,
                              std::optional<FileReplacement> output) {
    ArchiveResult result = ArchiveResult::Ok;
    std::uint64_t written = 0;
    std::optional<File> earlier;
    if (continued_) earlier = output->OpenForReadingBack();
    if (continued_ && !earlier && !output->KeepOnly(0)) {
      result = OfTheDevice(ArchiveResult::WriteFailed);
    }
    while (result == ArchiveResult::Ok) {
      const InflationPipeline::Piece piece = pipeline_.Next();
      if (piece.end) {
        result = piece.result;
        break;
      }
      std::size_t held = 0;
      if (earlier) {
        held = HeldAlready(*earlier, written, piece);
        progress_.Held(held);
        if (held < piece.size) {
          earlier.reset();
          if (!output->KeepOnly(written + held)) result = OfTheDevice(ArchiveResult::WriteFailed);
        }
      }
      const bool wrote = result == ArchiveResult::Ok &&
                         output->file().TryWrite(piece.bytes + held, piece.size - held);
      if (!wrote && result == ArchiveResult::Ok) result = OfTheDevice(ArchiveResult::WriteFailed);
      pipeline_.Release(piece);
      if (!wrote) break;
      written += piece.size;
      progress_.Wrote(output->file(), piece.size - held);
      FollowAhead();
    }
    // A leftover longer than the entry loses its tail.
    if (earlier && result == ArchiveResult::Ok && !output->KeepOnly(written)) {
      result = OfTheDevice(ArchiveResult::WriteFailed);
    }
    pipeline_.Finish();
    progress_.EndFile(output->file());
    progress_.Settle(entry.size - std::min(written, entry.size));
    if (result == ArchiveResult::Ok) Finish(std::move(output), index, entry);
    return result;
  }

  // The segments' bytes, written in place by the threads (those inflated
  // before the file was begun by the writer, at their offsets), into a
  // file beside the target that takes its place once whole, checked and
  // on the device. The writer tells the bar of the bytes written in order
  // and lets the threads write as far ahead as the device's pace allows.
  ArchiveResult WritePlaced(std::size_t index, const ArchiveEntry& entry,
                            std::optional<FileReplacement> output) {
    File& file = output->file();
    ArchiveResult result = ArchiveResult::Ok;
    std::uint64_t through = 0;
    pipeline_.PlaceInFile(file, progress_.RoomEnd());
    for (;;) {
      const InflationPipeline::Placed placed =
          pipeline_.NextPlaced(through, progress_.CanMakeRoom());
      if (placed.end) {
        // The last bytes written in order, the device asked for them too.
        if (placed.through > through) {
          progress_.Wrote(file, placed.through - through);
          through = placed.through;
        }
        result = placed.result;
        errorNumber_ = placed.errorNumber;
        break;
      }
      if (placed.size > 0) {
        while (placed.offset + placed.size > progress_.RoomEnd() && progress_.MakeRoom(file)) {
        }
        const bool wrote = file.TryWriteAt(placed.bytes, placed.size, placed.offset);
        if (!wrote) result = OfTheDevice(ArchiveResult::WriteFailed);
        pipeline_.Release(
            InflationPipeline::Piece{placed.bytes, placed.size, false, ArchiveResult::Ok});
        if (!wrote) break;
        progress_.Wrote(file, placed.size);
        through += placed.size;
      } else if (placed.through > through) {
        progress_.Wrote(file, placed.through - through);
        through = placed.through;
      }
      if (placed.waitsForRoom) progress_.MakeRoom(file);
      pipeline_.SetRoom(progress_.RoomEnd());
      FollowAhead();
    }
    // Once no thread writes into the file.
    pipeline_.Finish();
    progress_.EndFile(file);
    progress_.Settle(entry.size - std::min(through, entry.size));
    if (result == ArchiveResult::Ok) Finish(std::move(output), index, entry);
    return result;
  }

  // The entry written ahead, in its turn: the writer takes its file over,
  // follows its thread's writes to their end as it follows the segments
  // written in place, and puts the file in the batch once whole and
  // checked; a failed one's file goes.
  ArchiveResult WriteAhead() {
    const std::unique_ptr<Ahead> ahead = std::move(ahead_);
    const ArchiveEntry& entry = entries_[ahead->index];
    File& file = ahead->output.file();
    progress_.FollowAhead(file, ahead->writer->Now().written);
    std::uint64_t through = progress_.TakeOverAhead();
    ahead->writer->SetRoom(progress_.RoomEnd());
    StreamWrittenAhead::State state;
    for (;;) {
      state = ahead->writer->Wait(through, progress_.CanMakeRoom());
      if (state.written > through) {
        progress_.Wrote(file, state.written - through);
        through = state.written;
      }
      if (state.end) break;
      if (state.waitsForRoom) progress_.MakeRoom(file);
      ahead->writer->SetRoom(progress_.RoomEnd());
      if (ahead->readBack) ahead->readBack->SetHeld(progress_.FileHeld());
    }
    ahead->writer->Stop();
    errorNumber_ = state.errorNumber;
    progress_.EndFile(file);
    progress_.Settle(entry.size - std::min(through, entry.size));
    // Before the file's times are set; the rest is the check's.
    const WrittenFiles::ReadBackPart part =
        ahead->readBack ? ahead->readBack->Stop() : WrittenFiles::ReadBackPart{};
    if (state.result == ArchiveResult::Ok) {
      if (part.bytes > 0) readBackParts_.emplace(ahead->index, part);
      Finish(std::optional<FileReplacement>(std::move(ahead->output)), ahead->index, entry);
    }
    return state.result;
  }

  // How many of the piece's first bytes the earlier file, read on from
  // offset, holds as they are. A direct read takes aligned blocks only: a
  // piece that is not a whole number of them ends the comparison.
  std::size_t HeldAlready(File& earlier, std::uint64_t offset,
                          const InflationPipeline::Piece& piece) {
    if (!compared_) {
      compared_.reset(static_cast<std::uint8_t*>(
          std::aligned_alloc(kDirectReadAlignment, kInstallationBlockSize)));
    }
    if (!compared_ || offset % kDirectReadAlignment != 0 || piece.size > kInstallationBlockSize) {
      return 0;
    }
    const std::size_t wanted =
        (piece.size + kDirectReadAlignment - 1) / kDirectReadAlignment * kDirectReadAlignment;
    std::size_t got = 0;
    while (got < wanted) {
      const std::optional<std::size_t> read = earlier.Read(compared_.get() + got, wanted - got);
      if (!read || *read == 0) break;
      got += *read;
    }
    const std::size_t compared = std::min(got, piece.size);
    const std::uint8_t* differs =
        std::mismatch(piece.bytes, piece.bytes + compared, compared_.get()).first;
    return static_cast<std::size_t>(differs - piece.bytes);
  }

  // The whole file given the entry's times and put in the batch.
  void Finish(std::optional<FileReplacement> output, std::size_t index, const ArchiveEntry& entry) {
    FinishFileEntry(*output, entry);
    Wait(std::move(output), index);
  }

  struct Waiting {
    std::optional<FileReplacement> replacement;  // none: the file there was kept
    std::size_t entry;                           // its index in entries_
  };

  // The entry written ahead: its file, and the thread that writes it, which
  // goes before the file does.
  struct Ahead {
    FileReplacement output;
    std::unique_ptr<StreamWrittenAhead> writer;
    std::unique_ptr<ReadBackWhileWritten> readBack;  // what the device holds of it, read back
    std::size_t index;                               // in entries_
  };

  const Archive& archive_;
  const ArchiveDirectory& entries_;
  const HeldFolder& device_;
  InstallationReport& report_;
  EntryFolders folders_;           // the folder of the files last written, held
  std::set<Text> cleanedFolders_;  // the folders written into, by their shown path
  Text lastCleaned_;               // of them, the one looked at last
  // While the folder looked at last held nothing when it was first looked
  // at, and nothing but the files placed in order since stands in it: the
  // own name of the last of them (empty before the first).
  std::optional<Text> nothingPlacedFrom_;
  DeviceProgress progress_;
  const bool holesKept_;     // the device's file system writes files side by side
  const bool inPlace_;       // segments written in place
  const bool aheadAllowed_;  // long streams written ahead
  InflationPipeline pipeline_;
  EntryInflater inline_;
  std::unique_ptr<std::uint8_t[]> inlineBuffer_;
  std::vector<Waiting> batch_;    // written files not yet in place, in archive order
  std::size_t batchWritten_ = 0;  // how many of them were written
  std::uint64_t batchBytes_ = 0;  // their sizes
  // The entries queued ahead whose place was looked at (KeptAhead), with
  // the file when it was kept.
  std::map<std::size_t, std::optional<File>> lookedAhead_;
  // Where the check follows, the file written ahead is read back while it is
  // written: the part read back of each such entry whose file waits in the
  // batch, by its index.
  const bool readBackWhileWritten_;
  std::map<std::size_t, WrittenFiles::ReadBackPart> readBackParts_;
  // The large leftovers of earlier runs in each folder written into, by
  // its path below the device, until an entry goes on in one.
  std::map<Text, std::vector<Leftover>> spared_;
  // The entry being begun goes on in a leftover of this many bytes.
  std::optional<std::uint64_t> continued_;
  struct FreeAligned {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<std::uint8_t, FreeAligned> compared_;  // the earlier file's bytes, once needed
  int errorNumber_ = 0;  // the system's reason for the entry being placed failing, or 0
  // The entry written ahead, until the writer has placed it; its thread
  // stops before anything else goes.
  std::unique_ptr<Ahead> ahead_;
};

}  // namespace

InstallationReport InstallPayload(const Archive& archive, const HeldFolder& device,
                                  InstallationProgress& progress, const InstallationPace& pace,
                                  SegmentWrites segmentWrites, StreamWrites streamWrites,
                                  StreamReadBack streamReadBack) {
  InstallationReport report;
  if (archive.entries().empty()) return report;
  Installation installation(archive, device, progress, pace, segmentWrites, streamWrites,
                            streamReadBack, report);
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
