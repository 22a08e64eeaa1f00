// The status board: the one shared record through which a run tells the
// window what to show. The run posts from the user-interface thread and
// from its worker; the dialog reads the board and takes its posts on every
// tick.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace tovren {

// Passed as the progress of a post: the board's progress stays as it was.
inline constexpr std::int32_t KeepProgress = -1;

// The progress bar's scale: 0..1024, 1024 is complete.
inline constexpr std::int32_t kProgressComplete = 1024;

// The figures beside the bar while bytes go to the device or are read back
// from it: how much of how much, how fast, how long still. No total: none
// to show.
struct TransferFigures {
  bool checking = false;  // read back; otherwise taken by the device
  std::uint64_t doneBytes = 0;
  std::uint64_t totalBytes = 0;
  double bytesPerSecond = 0;      // 0 while not known
  std::int64_t secondsLeft = -1;  // -1 while not known

  bool operator==(const TransferFigures&) const = default;
};

struct BoardSnapshot {
  BoardSnapshot() = default;
  BoardSnapshot(Text title, Text message, std::int32_t progress, bool finished,
                Text reason = Text(), TransferFigures figures = {})
      : title(std::move(title)),
        message(std::move(message)),
        progress(progress),
        finished(finished),
        reason(std::move(reason)),
        figures(figures) {}

  Text title;
  Text message;
  std::int32_t progress = 0;
  bool finished = false;
  // Why the run failed, in the system's own words ("not enough space on
  // /media/anna/KESTRIN: ..."): set only by a post that ends the run in
  // failure, shown beside its message.
  Text reason;
  // Set only by the posts of the installation and the read-back; any other
  // post clears them.
  TransferFigures figures;

  bool operator==(const BoardSnapshot&) const = default;
};

class StatusBoard {
 public:
  // The most posts that wait to be taken. Beyond them a post waits until
  // they are taken, as long as the thread that takes them takes them in
  // time: a run that writes or reads back a hundred thousand small files
  // posts faster than a front end that takes the posts every tick, and each
  // waiting post costs memory twice over when taken. A taker that takes
  // them every 10 ms (app/dialog_loop.h) takes 400,000 a second within it.
  static constexpr std::size_t kMostWaitingPosts = 4096;
  // How long a post waits for them to be taken before it takes nobody to
  // be taking them any more.
  static constexpr std::chrono::milliseconds kTakeWait{500};

  // A post's title, message and reason are kept, whatever waits: every
  // post is taken.
  void Post(Text title, Text message, std::int32_t progress, bool finished, Text reason = Text(),
            TransferFigures figures = {});
  // The board as the last post left it.
  BoardSnapshot Read() const;
  // Every post made since the last call, in order, each as it left the
  // board: how the posts reach the front end, however quickly they come.
  std::vector<BoardSnapshot> TakePosts();
  // The board as it starts: empty, and no posts waiting.
  void Reset();

 private:
  // The posts waiting for TakePosts, kept compact: a run that writes a
  // hundred thousand small files posts thousands of titles between two
  // ticks, each mostly the one before it. A title is kept as the length it
  // shares with the title before it and the rest; the rest, the message and
  // the reason lie one after another in texts.
  struct WaitingPost {
    std::uint32_t sharedTitle;  // units of the title before it
    std::uint32_t titleEnd;     // in texts, of the rest of the title
    std::uint32_t messageEnd;
    std::uint32_t reasonEnd;
    std::int32_t progress;
    bool finished;
    TransferFigures figures;
  };
  struct WaitingPosts {
    std::deque<WaitingPost> posts;
    Text texts;
  };
  static std::vector<BoardSnapshot> Unpack(const WaitingPosts& waiting);

  mutable std::mutex lock_;
  BoardSnapshot state_;
  WaitingPosts waiting_;  // made since the last TakePosts
  std::condition_variable taken_;
  // The thread that takes the posts, while it takes them in time.
  std::optional<std::thread::id> taker_;
};

}  // namespace tovren
