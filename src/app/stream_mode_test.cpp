// The status dialog on the stream front end: a line for every post, however
// quickly the posts come, boxes in their place among them, and the end the
// run comes to by itself once the start sequence has returned and no worker
// runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/dialog_loop.h"
#include "app/status_dialog.h"
#include "app/status_dialog_layout.h"
#include "platform/message_box.h"
#include "platform/worker_thread.h"
#include "status/status_board.h"
#include "ui/close_request.h"
#include "ui/stream_front_end.h"

namespace tovren {
namespace {

// Where the stream's lines go: one memory stream for the log, one for the
// alerts.
class Captured {
 public:
  Captured() : file_(open_memstream(&buffer_, &size_)) {}
  ~Captured() {
    std::fclose(file_);
    std::free(buffer_);
  }
  std::FILE* file() { return file_; }
  std::string Text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// A stream front end that notes the most posts it was handed between two
// views.
class ViewCountingStream : public StreamFrontEnd {
 public:
  using StreamFrontEnd::StreamFrontEnd;
  void Posted(const StatusPost& post) override {
    ++postedSinceShown_;
    ++posted;
    StreamFrontEnd::Posted(post);
  }
  void Show(const StatusView& view) override {
    mostPostedBetweenViews = std::max(mostPostedBetweenViews, postedSinceShown_);
    postedSinceShown_ = 0;
    StreamFrontEnd::Show(view);
  }

  std::size_t mostPostedBetweenViews = 0;
  std::atomic<std::size_t> posted = 0;

 private:
  std::size_t postedSinceShown_ = 0;
};

class StreamModeTest : public ::testing::Test {
 protected:
  // Runs the dialog on a stream front end, with the board and the worker
  // as a run has them.
  DialogResult Run(std::function<void()> startSequence) {
    ViewCountingStream frontEnd(log_.file(), alerts_.file());
    StatusDialog dialog(
        StatusDialogLayout(),
        StatusDialogSeams{
            .board = &board_,
            .startSequence = std::move(startSequence),
            .workerRunning = [this] { return worker_.Running(); },
            // The worker here stands for one changing the device.
            .askToStop = [] { return false; },
            .showMessageBox = [this](const Text& text,
                                     const Text& caption) { ShowMessageBox(text, caption); },
            .applicationName = u"tovren",
        });
    EXPECT_TRUE(frontEnd.Open(dialog.View()));
    DialogLoop loop(dialog, frontEnd, [this](FrontEnd::Clock::time_point deadline) {
      return worker_.WaitForEnd(deadline);
    });
    presentInLoop_ = [&loop](const Text& text, const Text& caption) {
      loop.PresentMessageBox(text, caption);
    };
    frontEnd_ = &frontEnd;
    const DialogResult result = loop.Run();
    presentInLoop_ = nullptr;
    worker_.Join();
    frontEnd.Close(dialog.View(), "updated");
    mostPostedBetweenViews_ = frontEnd.mostPostedBetweenViews;
    frontEnd_ = nullptr;
    return result;
  }

  // A message box, as the start sequence asks for one: presented by the
  // dialog's loop.
  void ShowMessageBox(const Text& text, const Text& caption) { presentInLoop_(text, caption); }
  void StartWorkerThread(std::function<void()> body) { worker_.Start(std::move(body)); }

  StatusBoard board_;
  Captured log_;
  Captured alerts_;
  MessageBoxPresenter presentInLoop_;
  ViewCountingStream* frontEnd_ = nullptr;  // while Run runs
  std::size_t mostPostedBetweenViews_ = 0;
  WorkerThread worker_;  // last: waited for before what it uses goes
};

TEST_F(StreamModeTest, EveryPostHasItsLineEvenWhenPostsComeFasterThanTicks) {
  Run([this] {
    board_.Post(u"Searching devices ...", u"", KeepProgress, false);
    board_.Post(u"Found device on /mnt/a", u"", KeepProgress, false);
    StartWorkerThread([this] {
      for (int entry = 0; entry < 11; ++entry) {
        board_.Post(u"Updating /mnt/a/" + Widen(std::to_string(entry)) + u"\n", u"", entry * 90,
                    false);
      }
      // The bar moving while the last entry is written: its title once.
      board_.Post(u"Updating /mnt/a/10\n", u"", 950, false);
      board_.Post(u"INFORMATION", u"Update successful", 1024, true);
      // Work after the last post still holds the run open.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
  });
  std::string expected =
      "dialog: Kestrin PND Update v120831\n"
      "title: Searching devices ...\n"
      "progress: 0/1024\n"
      "title: Found device on /mnt/a\n";
  for (int entry = 0; entry < 11; ++entry) {
    expected += "title: Updating /mnt/a/" + std::to_string(entry) + "?\n";
    if (entry > 0) expected += "progress: " + std::to_string(entry * 90) + "/1024\n";
  }
  expected += "progress: 950/1024\n";
  expected +=
      "title: INFORMATION\n"
      "message: Update successful\n"
      "progress: 1024/1024\n"
      "ok: enabled\n"
      "end: updated\n";
  EXPECT_EQ(log_.Text(), expected);
  EXPECT_EQ(alerts_.Text(), "");
}

// A worker that posts far more than the board lets wait is not held to
// the ticks: its posts are taken between them, every one in order.
TEST_F(StreamModeTest, PostsBeyondWhatTheBoardLetsWaitAreTakenBetweenTicks) {
  constexpr int kPosts = 3 * static_cast<int>(StatusBoard::kMostWaitingPosts);
  Run([this] {
    board_.Post(u"Found device on /mnt/a", u"", KeepProgress, false);
    StartWorkerThread([this] {
      // Once the loop takes the posts, the board holds those beyond what
      // may wait until it takes them again.
      while (frontEnd_->posted == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (int post = 0; post < kPosts; ++post) {
        board_.Post(u"Checking /mnt/a/" + Widen(std::to_string(post)), u"", KeepProgress, false);
      }
      board_.Post(u"INFORMATION", u"Update successful", 1024, true);
    });
  });
  EXPECT_GT(mostPostedBetweenViews_, StatusBoard::kMostWaitingPosts);
  const std::string log = log_.Text();
  std::size_t at = 0;
  for (int post = 0; post < kPosts; ++post) {
    const std::string line = "title: Checking /mnt/a/" + std::to_string(post) + "\n";
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line;
  }
  EXPECT_NE(log.find("title: INFORMATION", at), std::string::npos);
}

TEST_F(StreamModeTest, ABoxComesAfterThePostsBeforeItAndGoesToTheAlertsToo) {
  Run([this] {
    board_.Post(u"Found device on /mnt/a", u"", KeepProgress, false);
    ShowMessageBox(u"Error retriving file upd@.zip", u"Application Upgrade");
    board_.Post(u"ERROR", u"Update error, please retry !", KeepProgress, true);
  });
  EXPECT_EQ(log_.Text(),
            "dialog: Kestrin PND Update v120831\n"
            "title: Found device on /mnt/a\n"
            "progress: 0/1024\n"
            "box: Application Upgrade: Error retriving file upd@.zip\n"
            "title: ERROR\n"
            "message: Update error, please retry !\n"
            "ok: enabled\n"
            "end: updated\n");
  EXPECT_EQ(alerts_.Text(), "box: Application Upgrade: Error retriving file upd@.zip\n");
}

TEST_F(StreamModeTest, ACloseAskedForWhileTheWorkerRunsIsHeldWithOneLine) {
  Run([this] {
    board_.Post(u"Found device on /mnt/a", u"", KeepProgress, false);
    StartWorkerThread([this] {
      RequestClose();  // as a signal would
      // Several ticks see the close held before the worker ends.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      board_.Post(u"INFORMATION", u"Update successful", 1024, true);
    });
  });
  const std::string log = log_.Text();
  const std::string held = "close: Closing once the update has finished\n";
  const auto at = log.find(held);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(held, at + 1), std::string::npos) << log;
  EXPECT_LT(at, log.find("title: INFORMATION")) << log;
}

// While several devices are updated, each device's lines carry its mount
// point and follow its own posts alone: a title another device posted in
// between is not taken for a change of this device's, and the end is one
// line per device and the count of their outcomes.
TEST(StreamFrontEndTest, DevicesLinesArePrefixedAndFollowEachDevicesOwnPosts) {
  Captured log;
  StreamFrontEnd frontEnd(log.file(), log.file());
  StatusView view = StatusDialogLayout();
  ASSERT_TRUE(frontEnd.Open(view));
  const auto post = [&frontEnd](const char16_t* device, const char16_t* title, int progress,
                                bool finished = false) {
    StatusPost post;
    post.title = title;
    post.progress = progress;
    post.finished = finished;
    post.device = device;
    frontEnd.Posted(post);
  };
  post(u"", u"Searching devices ...", 0);
  post(u"/m/a", u"Found device on /m/a", 0);
  post(u"/m/b\n", u"Found device on /m/b", 0);
  post(u"", u"Updating 2 devices", 0);
  post(u"/m/a", u"Updating /m/a/x", 100);
  post(u"/m/b\n", u"Updating /m/b/x", 0);
  post(u"/m/a", u"Updating /m/a/x", 200);
  post(u"/m/b\n", u"ERROR", 0, true);
  post(u"/m/a", u"INFORMATION", 1024, true);
  view.devices.resize(2);
  view.devices[0].device = u"/m/a";
  view.devices[0].outcome = "updated";
  view.devices[1].device = u"/m/b\n";
  view.devices[1].outcome = "failed";
  view.summary = u"1 updated, 1 failed";
  frontEnd.Close(view, "failed");
  EXPECT_EQ(log.Text(),
            "dialog: Kestrin PND Update v120831\n"
            "title: Searching devices ...\n"
            "progress: 0/1024\n"
            "/m/a: title: Found device on /m/a\n"
            "/m/a: progress: 0/1024\n"
            "/m/b?: title: Found device on /m/b\n"
            "/m/b?: progress: 0/1024\n"
            "title: Updating 2 devices\n"
            "/m/a: title: Updating /m/a/x\n"
            "/m/a: progress: 100/1024\n"
            "/m/b?: title: Updating /m/b/x\n"
            "/m/a: progress: 200/1024\n"
            "/m/b?: title: ERROR\n"
            "/m/b?: ok: enabled\n"
            "/m/a: title: INFORMATION\n"
            "/m/a: progress: 1024/1024\n"
            "/m/a: ok: enabled\n"
            "/m/a: end: updated\n"
            "/m/b?: end: failed\n"
            "summary: 1 updated, 1 failed\n");
}

}  // namespace
}  // namespace tovren
