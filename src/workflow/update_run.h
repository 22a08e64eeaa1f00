// One run: everything one update of one device needs, owned in one place.
// The program's wiring makes it with its settings and the volumes it looks
// at, and hands it to the start sequence and the update worker; the front
// end reads its board and, once the worker has been waited for, its
// outcome. A run may be asked to stop until the device is being changed;
// from then on it goes on to its end. Two runs in one process share
// nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "payload/archive_span.h"
#include "platform/held_device.h"
#include "platform/text.h"
#include "platform/volumes.h"
#include "platform/worker_thread.h"
#include "status/status_board.h"
#include "workflow/run_outcome.h"
#include "workflow/spill_under_way.h"

namespace tovren {

struct RunSettings {
  // Whether the worker reads back what the installation wrote before it
  // tells success.
  bool readBackWanted = true;
  // Where the payload is spilled: the file, and the folder a relative one
  // is taken in (the current directory).
  Text spillFile;
  Text spillFolder = u".";
};

// The settings of a run as users start it: the release's spill file in the
// current directory, read back.
RunSettings DefaultRunSettings();

class UpdateRun {
 public:
  // volumes: where the device search looks (the machine's mount table, or
  // only the volume the command line names, or a test's folders).
  UpdateRun(RunSettings settings, VolumeSource volumes);
  // Waits for the worker, if one was started: nothing the worker uses goes
  // while it runs.
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  const RunSettings& settings() const { return settings_; }
  const VolumeSource& volumes() const { return volumes_; }
  StatusBoard& board() { return board_; }
  WorkerThread& worker() { return worker_; }

  // The spill file as the run opens it: the file within the spill folder.
  Text SpillPath() const;

  // The worker reads the payload's archive from the spill file, unless the
  // start sequence has it read from the executable's own file, where it
  // lies at span, while the spill file is written beside the update
  // (spill, shared by every run that reads it so). Set before the worker
  // starts, and only read afterwards.
  void ReadPayloadFromExecutable(ArchiveSpan span, std::shared_ptr<SpillUnderWay> spill);
  // Where the payload lies in the executable's file; nothing when it is
  // read from the spill file.
  const std::optional<ArchiveSpan>& payloadInExecutable() const { return payloadInExecutable_; }
  // Waits for the spill file written beside the run, if there is one (its
  // failure told on standard error); the run ends only afterwards.
  void WaitForSpill();

  // The one device found, held with its update lock, and the map release
  // folder found on it: taken by the start sequence before the worker
  // starts, and only read afterwards.
  void TakeDevice(HeldDevice device, Text mapFolder);
  const HeldDevice& device() const { return *device_; }
  const Text& mapFolder() const { return mapFolder_; }

  // The run ends: the outcome is recorded, then the post that makes OK
  // available is made.
  void End(RunOutcome outcome, const char* titleKey, const char* messageKey, std::int32_t progress);
  // The run ends in error: the reason goes to standard error first, then
  // it is posted with the error, for the front end to show beside it.
  void Fail(RunOutcome outcome, const char* messageKey, const Text& reason);
  // The run ends in an error whose reason its caller has told already (one
  // told for many runs): the outcome is recorded and the error posted.
  void FailTold(RunOutcome outcome, const char* messageKey, const Text& reason);
  // The run ends in an error that its caller reports in a box of its own:
  // the reason goes to standard error and the outcome is recorded, with
  // nothing posted.
  void FailUnposted(RunOutcome outcome, const Text& reason);

  // Asks the run to stop before it changes the device, as a close does.
  // True when it stops so: nothing on the device has been changed, and the
  // start sequence or the worker ends the run at its next step. False once
  // the device is being changed: the update goes on to its end.
  bool AskToStop();
  // Whether the run has been asked to stop in time.
  bool StopAsked() const { return stage_ == DeviceStage::StopAsked; }
  // Taken by the worker just before it changes the device: true when it
  // may; false when the run was asked to stop first.
  bool BeginChangingDevice();

  // Pending until the start sequence or the worker has ended the run;
  // Cancelled when a stop asked for in time ended it.
  RunOutcome outcome() const;

 private:
  enum class DeviceStage { Untouched, StopAsked, BeingChanged };

  RunSettings settings_;
  VolumeSource volumes_;
  StatusBoard board_;
  std::optional<HeldDevice> device_;
  Text mapFolder_;
  std::atomic<RunOutcome> outcome_{RunOutcome::Pending};
  std::atomic<DeviceStage> stage_{DeviceStage::Untouched};
  std::optional<ArchiveSpan> payloadInExecutable_;
  // Waited for once the worker has been: a spill of this run's alone is
  // never left behind by it.
  std::shared_ptr<SpillUnderWay> spill_;
  // Last: made after everything the worker uses, and waited for before any
  // of it goes.
  WorkerThread worker_;
};

}  // namespace tovren
