// The status dialog on the stream front end: the lines it prints, and the
// end it comes to by itself once the start sequence has returned and no
// worker runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/start_sequence_stand_in.h"
#include "app/tovren_dlg.h"
#include "platform/message_box.h"
#include "platform/worker_thread.h"
#include "status/status_board.h"
#include "ui/stream_front_end.h"

namespace tovren {
namespace {

// Runs the dialog on a stream front end and gives what it printed.
std::string PrintedRun(int* result) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* output = open_memstream(&buffer, &size);
  {
    StreamFrontEnd frontEnd(output, WorkerRunning);
    SetFrontEnd(&frontEnd);
    CTovrenDlg dialog;
    *result = dialog.DoModal();
    SetFrontEnd(nullptr);
  }
  JoinWorkerThread();
  std::fclose(output);
  std::string printed(buffer, size);
  std::free(buffer);
  return printed;
}

TEST(StreamModeTest, WaitsForTheWorkerAndShowsItsLastPostBeforeEnding) {
  ResetBoard();
  testing::SetStartSequenceBody([] {
    PostStatus(u"Found device on /mnt/a", u"", KeepProgress, false);
    StartWorkerThread([]() -> unsigned {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      PostStatus(u"Updating /mnt/a/x\n", u"", 512, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      PostStatus(u"INFORMATION", u"Update successful", 1024, true);
      // Work after the last post still holds the run open.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return 0;
    });
  });
  int result = 0;
  const std::string printed = PrintedRun(&result);
  EXPECT_EQ(result, IDOK);
  // The worker's middle post shows when a tick sees it; its last one always
  // shows, and only then does the run end.
  const std::string start =
      "dialog: Kestrin PND Update v120831\n"
      "title: Found device on /mnt/a\n"
      "progress: 0/1024\n";
  const std::string end =
      "title: INFORMATION\n"
      "message: Update successful\n"
      "progress: 1024/1024\n"
      "ok: enabled\n"
      "end: ok\n";
  ASSERT_GE(printed.size(), start.size() + end.size()) << printed;
  EXPECT_EQ(printed.substr(0, start.size()), start) << printed;
  EXPECT_EQ(printed.substr(printed.size() - end.size()), end) << printed;
  const std::string middle = printed.substr(start.size(), printed.size() - start.size() - end.size());
  EXPECT_TRUE(middle.empty() || middle == "title: Updating /mnt/a/x?\nprogress: 512/1024\n") << printed;
  testing::SetStartSequenceBody({});
}

TEST(StreamModeTest, ABoxIsALineAndARunThatStoppedEndsWithOkDisabled) {
  ResetBoard();
  testing::SetStartSequenceBody([] {
    PostStatus(u"Found device on /mnt/a", u"", KeepProgress, false);
    ShowMessageBox(u"Error retriving file upd@.zip", u"Application Upgrade");
  });
  int result = 0;
  const std::string printed = PrintedRun(&result);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(printed,
            "dialog: Kestrin PND Update v120831\n"
            "box: Application Upgrade: Error retriving file upd@.zip\n"
            "title: Found device on /mnt/a\n"
            "progress: 0/1024\n"
            "end: ok\n");
  EXPECT_EQ(testing::StartSequenceCalls(), 1);
  testing::SetStartSequenceBody({});
}

}  // namespace
}  // namespace tovren
