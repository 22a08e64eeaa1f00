// The status dialog's logic. A 100 ms tick drives it: the first tick clears
// the status board and runs the start sequence; every tick, the first
// included, copies the board into the view (title, message, progress, and
// OK, enabled once the board's finished flag is seen and never disabled
// again). Enter and Escape do nothing until OK is enabled. A close asks the
// run to stop: one that stops before the device is changed ends the dialog
// once its worker, if any, has returned; one asked for while the worker
// changes the device is held, and said so, until the worker has ended, so
// that an update and its marker write are never cut short. A held close
// ends the dialog only when the run did not fail: a failure stays on
// screen, with its reason, until OK.
//
// While several devices are updated in one run, the board is the whole
// run's (the search, the spill, its end, which enables OK once every
// device's run has ended), and each device's run has a board of its own,
// which the dialog copies into that device's row; the summary counts the
// rows' outcomes, and the whole run's bar is the share of the devices' work
// done. A close asks every device's run to stop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "status/status_board.h"
#include "ui/front_end.h"
#include "ui/status_view.h"

namespace tovren {

enum class DialogResult { Ok, Cancel };

// A transfer's figures on the board as the front ends show them.
ProgressFigures ShownFigures(const TransferFigures& figures);

enum class DialogKey { Enter, Escape };

// One device's run, while several devices are updated in one run.
struct DeviceRunSeams {
  Text device;  // its mount point, shown
  StatusBoard* board = nullptr;
  // The word its run ended with ("updated", "failed", ...); empty while it
  // goes on.
  std::function<std::string()> outcome;
};

// What the dialog works with, passed in.
struct StatusDialogSeams {
  StatusBoard* board = nullptr;
  // Runs once, on the first tick; may open message boxes and raise a
  // FileError.
  std::function<void()> startSequence;
  // Whether the update worker is still running.
  std::function<bool()> workerRunning;
  // Asks the run to stop before the device is changed; true when it stops
  // so, false once the device is being changed.
  std::function<bool()> askToStop;
  // Presents a message box and returns once it has been dismissed.
  std::function<void(const Text& text, const Text& caption)> showMessageBox;
  // The caption of the standard error box.
  Text applicationName;
  // In a run of several devices, their runs, in the order found: none
  // until the start sequence has found them. Unset in a run of one device.
  std::function<std::vector<DeviceRunSeams>()> deviceRuns = {};
};

// The count of the rows' outcomes, in the order of the outcome words, those
// still going last: "2 updated, 1 failed, 1 running".
Text SummaryOf(const std::vector<DeviceRowView>& rows);

class StatusDialog {
 public:
  // layout is the view as the dialog is made: its fixed parts.
  StatusDialog(StatusView layout, StatusDialogSeams seams);

  // The dialog is made: nothing shown yet, OK disabled, the first tick due.
  void OnInitDialog();
  // One tick of the dialog's timer. A FileError raised by the start sequence
  // is reported in the standard error box and ends the tick before the board
  // is shown.
  void OnTimer();
  void OnKey(DialogKey key);
  void OnOkClicked();
  // The close box: carried out at once, or once the worker has returned.
  void OnClose();
  // A front end nobody answers ends the dialog this way, as OK would.
  void Finish();
  // Copies the board into the view, as a tick does.
  void ShowBoard();

  const StatusView& View() const { return view_; }
  bool Ended() const { return ended_; }
  DialogResult Result() const { return result_; }
  // The start sequence has returned and no worker runs: nothing more will
  // be posted.
  bool Settled() const;
  // Hands the posts made on the boards since the last call to handOn, for
  // the front end: the whole run's, then each device's, named by its
  // device, then the whole run's end. One at a time: at 100,000 files the
  // posts of one tick are thousands, and a second list of them would be a
  // good part of the run's memory.
  void HandOnPosts(const std::function<void(const StatusPost&)>& handOn);

 private:
  void ApplyBoard(const BoardSnapshot& snapshot);
  // Copies each device's board into its row, and the rows into the summary
  // and the whole run's bar.
  void ApplyDeviceRuns(const std::vector<DeviceRunSeams>& runs);
  // The worker of a run whose close was held has ended.
  void EndHeldClose();
  void End(DialogResult result);

  StatusView view_;
  StatusDialogSeams seams_;
  bool firstTick_ = false;
  bool started_ = false;
  bool closeHeld_ = false;
  bool ended_ = false;
  DialogResult result_ = DialogResult::Cancel;
};

}  // namespace tovren
