#include "app/status_dialog.h"

#include <utility>

#include "platform/file_error.h"

namespace tovren {

namespace {
constexpr std::u16string_view kCloseHeldNotice = u"Closing once the update has finished";
}  // namespace

ProgressFigures ShownFigures(const TransferFigures& figures) {
  return {figures.checking, figures.doneBytes, figures.totalBytes, figures.bytesPerSecond,
          figures.secondsLeft};
}

StatusDialog::StatusDialog(StatusView layout, StatusDialogSeams seams)
    : view_(std::move(layout)), seams_(std::move(seams)) {}

void StatusDialog::OnInitDialog() {
  view_.title.clear();
  view_.message.clear();
  view_.reason.clear();
  view_.progressShown = false;
  view_.progress = 0;
  view_.figures = {};
  view_.okEnabled = false;
  view_.closeHeldNotice.clear();
  firstTick_ = true;
  started_ = false;
  closeHeld_ = false;
  ended_ = false;
}

void StatusDialog::OnTimer() {
  if (firstTick_) {
    seams_.board->Reset();
    // Cleared first: a tick that comes while the start sequence has a
    // message box open only refreshes the view.
    firstTick_ = false;
    try {
      seams_.startSequence();
    } catch (const FileError& error) {
      started_ = true;
      seams_.showMessageBox(DecodeUtf8(error.what()), seams_.applicationName);
      return;
    }
    started_ = true;
  }
  // Asked before the board is read: a worker that has ended made its last
  // post before, so a held close shows it.
  const bool workerEnded = !seams_.workerRunning();
  ShowBoard();
  if (closeHeld_ && workerEnded) EndHeldClose();
}

void StatusDialog::EndHeldClose() {
  closeHeld_ = false;
  view_.closeHeldNotice.clear();
  // A failure is not closed over: it stays on screen, with its reason,
  // until the user has read it and answers OK.
  if (view_.reason.empty()) End(DialogResult::Cancel);
}

void StatusDialog::ShowBoard() { ApplyBoard(seams_.board->Read()); }

void StatusDialog::ApplyBoard(const BoardSnapshot& snapshot) {
  view_.title = snapshot.title;
  view_.message = snapshot.message;
  view_.reason = snapshot.reason;
  view_.figures = ShownFigures(snapshot.figures);
  view_.progress = snapshot.progress;
  view_.progressShown = true;
  // Once the run has ended OK stays available, whatever is posted later.
  if (snapshot.finished) view_.okEnabled = true;
}

void StatusDialog::OnKey(DialogKey key) {
  if (!view_.okEnabled) return;
  End(key == DialogKey::Enter ? DialogResult::Ok : DialogResult::Cancel);
}

void StatusDialog::OnOkClicked() {
  if (view_.okEnabled) End(DialogResult::Ok);
}

void StatusDialog::OnClose() {
  // A worker that stops before the device changes returns at once; only one
  // changing the device keeps the dialog for a while.
  const bool stopsUnchanged = seams_.askToStop();
  if (seams_.workerRunning()) {
    closeHeld_ = true;
    if (!stopsUnchanged) view_.closeHeldNotice = Text(kCloseHeldNotice);
    return;
  }
  End(DialogResult::Cancel);
}

void StatusDialog::Finish() { End(DialogResult::Ok); }

bool StatusDialog::Settled() const { return started_ && !seams_.workerRunning(); }

void StatusDialog::End(DialogResult result) {
  ended_ = true;
  result_ = result;
}

}  // namespace tovren
