#include "status/status_board.h"

#include <utility>

namespace tovren {

void StatusBoard::Post(Text title, Text message, std::int32_t progress, bool finished, Text reason,
                       TransferFigures figures) {
  // The Texts were copied by the caller; under the lock they are only moved
  // in, and the old ones are released after the lock is given back.
  Text oldTitle;
  Text oldMessage;
  Text oldReason;
  std::lock_guard guard(lock_);
  oldTitle = std::exchange(state_.title, std::move(title));
  oldMessage = std::exchange(state_.message, std::move(message));
  oldReason = std::exchange(state_.reason, std::move(reason));
  if (progress != KeepProgress) state_.progress = progress;
  state_.finished = finished;
  state_.figures = figures;
  posts_.push_back(state_);
}

BoardSnapshot StatusBoard::Read() const {
  std::lock_guard guard(lock_);
  return state_;
}

std::vector<BoardSnapshot> StatusBoard::TakePosts() {
  std::vector<BoardSnapshot> posts;
  std::lock_guard guard(lock_);
  posts.swap(posts_);
  return posts;
}

void StatusBoard::Reset() {
  BoardSnapshot oldState;
  std::vector<BoardSnapshot> oldPosts;
  std::lock_guard guard(lock_);
  oldState = std::exchange(state_, BoardSnapshot{});
  oldPosts.swap(posts_);
}

}  // namespace tovren
