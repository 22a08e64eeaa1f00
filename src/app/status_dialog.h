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
#pragma once

#include <functional>
#include <vector>

#include "platform/text.h"
#include "status/status_board.h"
#include "ui/status_view.h"

namespace tovren {

enum class DialogResult { Ok, Cancel };

// A transfer's figures on the board as the front ends show them.
ProgressFigures ShownFigures(const TransferFigures& figures);

enum class DialogKey { Enter, Escape };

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
};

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
  // The posts made on the board since the last call, for the front end.
  std::vector<BoardSnapshot> TakePosts() { return seams_.board->TakePosts(); }

 private:
  void ApplyBoard(const BoardSnapshot& snapshot);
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
