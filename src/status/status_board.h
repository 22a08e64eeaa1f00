// The status board: the one shared record through which the workflow tells
// the window what to show. The workflow posts from the user-interface thread
// and from the worker; the dialog reads a snapshot on every tick.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/text.h"

namespace tovren {

// Passed as the progress of a post: the board's progress stays as it was.
inline constexpr std::int32_t KeepProgress = -1;

// The progress bar's scale: 0..1024, 1024 is complete.
inline constexpr std::int32_t kProgressComplete = 1024;

struct BoardSnapshot {
  Text title;
  Text message;
  std::int32_t progress = 0;
  bool finished = false;

  bool operator==(const BoardSnapshot&) const = default;
};

// Told of the board as every post left it, outside the board's lock; for
// tests that follow a run post by post. Set it before the posters start.
using PostObserver = std::function<void(const BoardSnapshot& afterPost)>;

class StatusBoard {
 public:
  void Post(Text title, Text message, std::int32_t progress, bool finished);
  BoardSnapshot Read() const;
  void Reset();
  void SetPostObserver(PostObserver observer);

 private:
  mutable std::mutex lock_;
  BoardSnapshot state_;
  PostObserver observer_;
};

// The process-wide board.
StatusBoard& TheStatusBoard();

// The workflow's calls on the process-wide board. Texts pass by value: the
// board keeps its own copies, and a snapshot stays valid however the board
// changes afterwards.
void PostStatus(Text title, Text message, std::int32_t progress, bool finished);
BoardSnapshot ReadBoard();
void ResetBoard();
void WatchPosts(PostObserver observer);

}  // namespace tovren
