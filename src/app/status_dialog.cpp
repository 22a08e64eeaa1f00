#include "app/status_dialog.h"

#include <string>
#include <utility>

#include "app/outcome_word.h"
#include "platform/file_error.h"

namespace tovren {

namespace {
constexpr std::u16string_view kCloseHeldNotice = u"Closing once the update has finished";
}  // namespace

ProgressFigures ShownFigures(const TransferFigures& figures) {
  return {figures.checking, figures.doneBytes, figures.totalBytes, figures.bytesPerSecond,
          figures.secondsLeft};
}

namespace {

StatusPost PostOf(BoardSnapshot snapshot, const Text& device) {
  return StatusPost{std::move(snapshot.title),
                    std::move(snapshot.message),
                    snapshot.progress,
                    snapshot.finished,
                    std::move(snapshot.reason),
                    ShownFigures(snapshot.figures),
                    device};
}

}  // namespace

Text SummaryOf(const std::vector<DeviceRowView>& rows) {
  Text summary;
  const auto count = [&rows, &summary](std::string_view word, std::string_view as) {
    std::size_t n = 0;
    for (const DeviceRowView& row : rows) n += row.outcome == word ? 1 : 0;
    if (n == 0) return;
    if (!summary.empty()) summary += u", ";
    summary += Widen(std::to_string(n) + " " + std::string(as));
  };
  for (const OutcomeWordMeaning& outcome : OutcomeWords()) count(outcome.word, outcome.word);
  count("", "running");
  return summary;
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
  view_.devices.clear();
  view_.summary.clear();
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

void StatusDialog::ShowBoard() {
  ApplyBoard(seams_.board->Read());
  if (seams_.deviceRuns) ApplyDeviceRuns(seams_.deviceRuns());
}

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

void StatusDialog::ApplyDeviceRuns(const std::vector<DeviceRunSeams>& runs) {
  view_.devices.resize(runs.size());
  long long done = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // A run records its outcome just before its last post: read after the
    // outcome, the board shows that post from the tick after at the latest.
    std::string outcome = runs[i].outcome();
    const BoardSnapshot snapshot = runs[i].board->Read();
    DeviceRowView& row = view_.devices[i];
    row.device = runs[i].device;
    row.title = snapshot.title;
    row.message = snapshot.message;
    row.reason = snapshot.reason;
    row.progress = snapshot.progress;
    row.figures = ShownFigures(snapshot.figures);
    row.outcome = std::move(outcome);
    done += row.outcome.empty() ? row.progress : view_.progressEnd;
  }
  view_.summary = SummaryOf(view_.devices);
  if (!runs.empty()) view_.progress = static_cast<int>(done / static_cast<long long>(runs.size()));
}

void StatusDialog::HandOnPosts(const std::function<void(const StatusPost&)>& handOn) {
  std::vector<BoardSnapshot> runPosts = seams_.board->TakePosts();
  // The whole run's end comes after every device's run has ended: it goes
  // after the devices' posts taken with it.
  std::vector<BoardSnapshot> ends;
  for (BoardSnapshot& post : runPosts) {
    if (post.finished && seams_.deviceRuns) {
      ends.push_back(std::move(post));
    } else {
      handOn(PostOf(std::move(post), {}));
    }
  }
  runPosts = {};
  if (seams_.deviceRuns) {
    for (const DeviceRunSeams& run : seams_.deviceRuns()) {
      for (BoardSnapshot& post : run.board->TakePosts())
        handOn(PostOf(std::move(post), run.device));
    }
  }
  for (BoardSnapshot& post : ends) handOn(PostOf(std::move(post), {}));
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
