// The front end for scripts and logs: no window; one line on standard
// output for every status the run posts, and one for every other thing the
// dialog shows. Message boxes are written to
// standard error as well. Nobody answers it: the run ends by itself once
// nothing more can happen.
//
// The lines, each "<what>: <value>":
//   dialog: Kestrin PND Update v120831      the dialog opened, its caption
//   title: Found device on /mnt/dev         a post: its title, every time
//   message: Updating /mnt/dev/a.txt        the post changed the message
//   progress: 512/1024                      the post moved the bar (the
//                                           first post always shows it)
//   progress: 512/1024 79/159 MB            and, while bytes go to the
//                                           device or are read back, how
//                                           many of how many (MB: 10^6)
//   ok: enabled                             the post ended the run
//   box: Application Upgrade: Error retriving file upd@.zip
//                                           a message box: caption, text
//   close: Closing once the update has finished
//                                           a close is held meanwhile
//   end: updated                            the dialog ended; how the run
//                                           ended ("up-to-date", "failed")
// A line cleared to nothing reads "message:". Control characters in a text
// are written as "?", so that every line stays one.
//
// While several devices are updated in one run, what the run as a whole
// posts (the search, the spill) is written as above, and every line of a
// device's own posts begins with the device's mount point:
//   /media/shop/KESTRIN2: title: Updating /media/shop/KESTRIN2/a.txt
//   /media/shop/KESTRIN2: progress: 512/1024 79/159 MB
//   /media/shop/KESTRIN2: ok: enabled     that device's run ended
// and the dialog's end is one line per device, in the order they were
// found, then the count of their outcomes:
//   /media/shop/KESTRIN2: end: updated
//   summary: 1 updated, 1 failed
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "ui/front_end.h"

namespace tovren {

class StreamFrontEnd : public FrontEnd {
 public:
  // Lines go to output; message boxes to alerts too.
  StreamFrontEnd(std::FILE* output, std::FILE* alerts);

  bool Open(const StatusView& view) override;
  void Show(const StatusView& view) override;
  void Posted(const StatusPost& post) override;
  UserAction WaitForAction(Clock::time_point deadline) override;
  bool OpenMessageBox(const Text& text, const Text& caption) override;
  void Close(const StatusView& last, std::string_view outcome) override;
  bool Attended() const override { return false; }

 private:
  // What the lines of one run's posts last told: the whole run's, or one
  // device's.
  struct Told {
    bool posted = false;
    Text title;
    Text message;
    int progress = 0;
    bool finished = false;
  };

  // prefix: the device the line is about, "" for the whole run.
  void PrintLine(std::FILE* to, const Text& prefix, std::string_view what, const Text& value);

  std::FILE* output_;
  std::FILE* alerts_;
  int progressEnd_ = 0;
  Told run_;
  std::map<Text, Told> devices_;
  bool closeHeld_ = false;
};

}  // namespace tovren
