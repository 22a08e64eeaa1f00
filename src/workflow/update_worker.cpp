#include "workflow/update_worker.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "payload/archive.h"
#include "payload/installation_progress.h"
#include "payload/payload_installation.h"
#include "payload/read_back_check.h"
#include "platform/failure_reason.h"
#include "platform/resources.h"
#include "release/release.h"
#include "status/message_catalog.h"
#include "status/transfer_rate.h"
#include "workflow/device_preparation.h"
#include "workflow/update_space.h"
#include "workflow/version_marker.h"

namespace tovren {

namespace {

// The marker was removed before the device changed, so the next run
// updates the device again; the reason goes to standard error. Like every
// end of the run, it comes once a spill written beside the update has
// ended.
void Fail(UpdateRun& run, const Text& reason) {
  run.WaitForSpill();
  run.Fail(RunOutcome::Failed, "update.error", reason);
}

// The installation's and the read-back's progress, posted on the run's
// board: "Updating <target>" and "Checking <target>" with the bar, and
// beside them the bytes, the pace and the time left, each phase at its own
// pace.
class PostedProgress : public InstallationProgress {
 public:
  explicit PostedProgress(StatusBoard& board)
      : board_(board), updating_(LookupMessage("updating")), checking_(LookupMessage("checking")) {}

  void Installing(const Text& target, std::int32_t position, ByteProgress bytes) override {
    Post(FormatText(updating_, target), position, Figures(false, bytes));
  }
  void Checking(const Text& target, std::int32_t position, ByteProgress bytes) override {
    Post(FormatText(checking_, target), position, Figures(true, bytes));
  }

 private:
  void Post(Text title, std::int32_t position, const TransferFigures& figures) {
    board_.Post(std::move(title), Text(), position, false, Text(), figures);
  }

  TransferFigures Figures(bool checking, ByteProgress bytes) {
    if (checking != checkingPhase_) rate_.Reset();
    checkingPhase_ = checking;
    rate_.Note(TransferRate::Clock::now(), bytes.done);
    return {checking, bytes.done, bytes.total, rate_.BytesPerSecond(),
            rate_.SecondsLeft(bytes.total)};
  }

  StatusBoard& board_;
  const Text updating_;
  const Text checking_;
  TransferRate rate_;
  bool checkingPhase_ = false;
};

const Text kUnchanged = u"; the device was not changed";

Text MarkerShownPath(const HeldDevice& device) {
  return device.ShownPathOf(Widen(release::kVersionMarkerName));
}

// The payload's archive, opened where the run reads it: in the executable's
// own file, or the spill file. The problem, with the file named, when it is
// not sound.
OpenedArchive OpenPayload(const UpdateRun& run) {
  const std::optional<ArchiveSpan>& span = run.payloadInExecutable();
  OpenedArchive opened =
      span ? Archive::OpenWithin(kExecutableFilePath, *span) : Archive::Open(run.SpillPath());
  if (!opened.archive) {
    opened.problem = u"the payload in " + (span ? ExecutableFileShown() : run.SpillPath()) +
                     u" is damaged: " + opened.problem;
  }
  return opened;
}

// What must hold before the device is changed at all: the release folders
// are the device's own, the payload is sound (archive: the payload, opened
// once and checked), and the device has room for it. The reason when one
// does not hold.
std::optional<Text> WhyNotToStart(const UpdateRun& run, std::optional<Archive>& archive) {
  const HeldDevice& device = run.device();
  const Text& folder = run.mapFolder();
  if (const std::optional<Text> link = LinkAmongReleaseFolders(device, folder)) {
    return device.ShownPathOf(*link) + u" is a link" + kUnchanged;
  }
  OpenedArchive opened = OpenPayload(run);
  if (!opened.archive) return opened.problem + kUnchanged;
  archive = std::move(opened.archive);
  const std::optional<HeldDevice::Space> space = device.FreeSpace();
  if (!space) {
    return u"the free space of " + device.shownPath() + u" cannot be read: " + ErrorText(errno) +
           kUnchanged;
  }
  // Nothing can be written to a write-protected stick, which the kernel
  // mounts read-only: told as such, before any file is tried.
  if (space->readOnly) {
    return device.shownPath() + u" is mounted read-only (a write-protected device)" + kUnchanged;
  }
  const std::uint64_t needed =
      SpaceNeeded(device, folder, archive->entries(), space->allocationUnit);
  if (needed > space->freeBytes) {
    return u"not enough space on " + device.shownPath() + u": " + SizeText(needed) + u" needed, " +
           SizeText(space->freeBytes) + u" free" + kUnchanged;
  }
  return std::nullopt;
}

// What the reason adds when the installation stopped because the device
// itself went away: the entries after the failed one were not tried.
Text StoppedBecauseGone(const HeldDevice& device, const InstallationReport& installation) {
  if (installation.goneErrorNumber == 0) return Text();
  Text told = u"; the update stopped there, as " + device.shownPath() + u" is gone";
  if (installation.goneErrorNumber != installation.failureErrorNumber) {
    told += u" (" + ErrorText(installation.goneErrorNumber) + u")";
  }
  return told;
}

}  // namespace

void UpdateWorker(UpdateRun& run) {
  // A run stopped before its worker began has only its spill to wait for.
  if (run.StopAsked()) return run.WaitForSpill();
  const Text& folder = run.mapFolder();
  const HeldDevice& device = run.device();

  std::optional<Archive> archive;
  if (const std::optional<Text> reason = WhyNotToStart(run, archive)) return Fail(run, *reason);
  // From here on the device changes, and a close waits for the end; one
  // asked for before ends the run with the device as it was.
  if (!run.BeginChangingDevice()) return run.WaitForSpill();
  // An interrupted run must never leave a claim that the device is up to
  // date: the marker goes before anything else changes, or nothing does.
  if (!RemoveReleaseMarker(device)) {
    return Fail(run, u"the version marker " + MarkerShownPath(device) + u" cannot be removed: " +
                         ErrorText(errno) + kUnchanged);
  }
  if (const std::optional<Text> reason = PrepareDevice(device, folder)) {
    return Fail(run, *reason + u"; no file was written");
  }
  PostedProgress progress(run.board());
  const InstallationReport installation = InstallPayload(
      *archive, device, progress, {}, SegmentWrites::InPlaceWhereHolesKept,
      StreamWrites::AheadWhereHolesKept,
      run.settings().readBackWanted ? StreamReadBack::WhileWritten : StreamReadBack::AfterAll);
  if (!installation.Completed()) {
    return Fail(
        run, u"cannot install " + installation.failedTarget + u": " +
                 DescribeArchiveResult(installation.firstFailure, installation.failureErrorNumber) +
                 StoppedBecauseGone(device, installation));
  }
  // Success is told only once everything written is on the device itself,
  // and the device is still the one the user connected: a device pulled out
  // or unmounted meanwhile must not hold a claim of a complete release.
  if (!device.Flush()) {
    return Fail(
        run, u"cannot flush what was written to " + device.shownPath() + u": " + ErrorText(errno));
  }
  // Flash that holds less than it claims, or gives back other bytes than it
  // took, is caught by reading the release back from the device itself.
  if (run.settings().readBackWanted) {
    const ReadBackReport readBack = ReadBackWrittenFiles(device, installation.placed, progress);
    if (!readBack.held) {
      return Fail(run, u"the device does not hold what was written to " + readBack.failedTarget +
                           u": " + readBack.problem);
    }
  }
  if (!device.StillMounted()) {
    return Fail(run, u"the device at " + device.shownPath() + u" went away during the update");
  }
  run.WaitForSpill();
  run.End(RunOutcome::Updated, "info", "update.success", kProgressComplete);
  // The release is on the device and checked, so the success stands; only
  // the record of it is missing.
  if (!WriteReleaseMarker(device)) {
    TellFailureReason(u"the version marker " + MarkerShownPath(device) + u" cannot be written: " +
                      ErrorText(errno) +
                      u"; the release is on the device, and the next run will update it again");
  }
}

void EndUpToDate(UpdateRun& run) {
  run.WaitForSpill();
  // A close taken up meanwhile stops the run, as it would have before the
  // device was looked at.
  if (run.StopAsked()) return;
  run.End(RunOutcome::UpToDate, "info", "maps.uptodate", kProgressComplete);
}

}  // namespace tovren
