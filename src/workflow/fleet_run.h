// A run over every connected device at once: one UpdateRun per device found,
// each held, locked, prepared, installed, read back, recorded and ended on
// its own, beside a board of the whole run's own (the search, the spill,
// and its end once every device's run has ended). The payload is spilled
// once, after every device is held: each device's worker reads the payload
// from the executable's own file while the one spill file is written beside
// them (where that cannot be, from the spill file written first), and waits
// for the spill before its run ends. A device that cannot be held, is
// locked by another update, is up to date or fails ends its own run only. Devices connected while
// the run goes are not taken into it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/message_box.h"
#include "platform/text.h"
#include "platform/volumes.h"
#include "status/status_board.h"
#include "workflow/run_outcome.h"
#include "workflow/start_sequence.h"
#include "workflow/update_run.h"

namespace tovren {

class FleetRun {
 public:
  // One device's run and the volume it updates.
  struct Device {
    Text drive;  // the DriveRoot, as found
    std::unique_ptr<UpdateRun> run;
  };

  // settings: those of every device's run (the one spill file among them);
  // volumes: where the search looks.
  FleetRun(RunSettings settings, VolumeSource volumes);
  // Waits for every device's worker: they tell the whole run of their end.
  ~FleetRun();
  FleetRun(const FleetRun&) = delete;
  FleetRun& operator=(const FleetRun&) = delete;

  const RunSettings& settings() const { return settings_; }
  const VolumeSource& volumes() const { return volumes_; }
  // The whole run's board.
  StatusBoard& board() { return board_; }
  // The devices' runs, in the order they were found: added by the start
  // sequence before any worker starts, and only read afterwards.
  const std::vector<Device>& devices() const { return devices_; }

  // The start sequence found this many devices: their runs' ends are
  // counted up to it.
  void ExpectDevices(std::size_t count);
  // Adds the run of a device found at drive.
  UpdateRun& AddDevice(const Text& drive);
  // A device's run has ended (its outcome recorded, its last post made):
  // once every one has, the whole run's end is posted.
  void DeviceRunEnded();

  // The whole run fails before its devices' runs could go on: the reason
  // is told once and posted on the whole run's board.
  void Fail(RunOutcome outcome, const char* messageKey, const Text& reason);
  // The same, for a failure its caller reports in a box of its own: the
  // reason is told once and the outcome recorded, with nothing posted.
  void FailUnposted(RunOutcome outcome, const Text& reason);

  // Asks every device's run to stop before it changes its device, as a
  // close does; true when every one stops so.
  bool AskToStop();
  bool StopAsked() const { return stopAsked_; }

  bool AnyWorkerRunning() const;
  // Waits until every device's worker has ended or the deadline has
  // passed; true when none runs.
  bool WaitForEveryWorker(std::chrono::steady_clock::time_point deadline);
  void JoinWorkers();

  // Pending while a device's run goes on; then Updated when every device
  // ended updated or up to date (UpToDate when all were), Failed when any
  // failed, Cancelled when a close stopped any and none failed; or the
  // whole run's own failure (no device, volumes that cannot be read).
  RunOutcome outcome() const;

 private:
  // Posts the whole run's end on its board.
  void Conclude();

  RunSettings settings_;
  VolumeSource volumes_;
  StatusBoard board_;
  std::atomic<RunOutcome> failure_{RunOutcome::Pending};
  std::atomic<bool> stopAsked_{false};
  std::size_t expected_ = 0;
  std::atomic<std::size_t> ended_{0};
  // Last: every device's run waits for its worker before anything above
  // goes.
  std::vector<Device> devices_;
};

// The start sequence of a run over every device, on the dialog's first
// tick: searches, holds every device found, begins the payload's one spill,
// and starts a worker for every device that needs the update, each held to
// its share of the cores. A close asked for by the time the spill is begun
// stops every run there. A FileError raised by the spill's beginning fails
// every device's run (the reason told once) and passes on to the caller,
// who reports it in a box.
void FleetStartSequence(FleetRun& fleet, const MessageBoxPresenter& showMessageBox,
                        const CloseProbe& closeAsked);

}  // namespace tovren
