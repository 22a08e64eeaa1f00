#include "status/status_board.h"

#include <utility>

namespace tovren {

void StatusBoard::Post(Text title, Text message, std::int32_t progress, bool finished) {
  // The Texts were copied by the caller; under the lock they are only moved
  // in, and the old ones are released after the lock is given back.
  Text oldTitle;
  Text oldMessage;
  BoardSnapshot afterPost;
  {
    std::lock_guard guard(lock_);
    oldTitle = std::exchange(state_.title, std::move(title));
    oldMessage = std::exchange(state_.message, std::move(message));
    if (progress != KeepProgress) state_.progress = progress;
    state_.finished = finished;
    if (observer_) afterPost = state_;
  }
  if (observer_) observer_(afterPost);
}

void StatusBoard::SetPostObserver(PostObserver observer) { observer_ = std::move(observer); }

BoardSnapshot StatusBoard::Read() const {
  std::lock_guard guard(lock_);
  return state_;
}

void StatusBoard::Reset() {
  BoardSnapshot old;
  {
    std::lock_guard guard(lock_);
    old = std::exchange(state_, BoardSnapshot{});
  }
}

StatusBoard& TheStatusBoard() {
  static StatusBoard board;
  return board;
}

void PostStatus(Text title, Text message, std::int32_t progress, bool finished) {
  TheStatusBoard().Post(std::move(title), std::move(message), progress, finished);
}

BoardSnapshot ReadBoard() { return TheStatusBoard().Read(); }

void ResetBoard() { TheStatusBoard().Reset(); }

void WatchPosts(PostObserver observer) { TheStatusBoard().SetPostObserver(std::move(observer)); }

}  // namespace tovren
