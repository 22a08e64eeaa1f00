/*
 * Keeps the last post as the board's state and queues every post until it is taken, all under one
 * lock. Post stores a title as the length it shares with the one before it plus the rest;
 * TakePosts swaps the queue out and Unpack rebuilds the titles in order. With the queue full, Post
 * waits only while another thread is registered as the taker.
 */
#include "status/status_board.h"

#include <algorithm>
#include <utility>

namespace tovren {

namespace {

std::uint32_t Offset(std::size_t size) { return static_cast<std::uint32_t>(size); }

// Comparing only the shorter length keeps b from being read past its end; "Updating a" and
// "Updating b" share 9.
std::size_t SharedBeginning(const Text& a, const Text& b) {
  return static_cast<std::size_t>(
      std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first -
      a.begin());
}

}  // namespace

void StatusBoard::Post(Text title, Text message, std::int32_t progress, bool finished, Text reason,
                       TransferFigures figures) {
  // The Texts were copied by the caller; under the lock they are only moved
  // in, and the old ones are released after the lock is given back.
  Text oldTitle;
  Text oldMessage;
  Text oldReason;
  std::unique_lock guard(lock_);
  std::deque<WaitingPost>& posts = waiting_.posts;
  // The taker's own posts never wait: they would wait for themselves.
  if (posts.size() >= kMostWaitingPosts && taker_ && *taker_ != std::this_thread::get_id() &&
      !taken_.wait_for(guard, kTakeWait,
                       [&] { return posts.size() < kMostWaitingPosts || !taker_; })) {
    // The wait timed out: later posts queue past the limit without waiting until TakePosts
    // registers a taker again.
    taker_.reset();
  }
  Text& texts = waiting_.texts;
  // A waiting title shares its beginning with the one before it only.
  const std::size_t shared = posts.empty() ? 0 : SharedBeginning(title, state_.title);
  texts.append(title, shared);
  const std::uint32_t titleEnd = Offset(texts.size());
  texts += message;
  const std::uint32_t messageEnd = Offset(texts.size());
  texts += reason;
  // The old title is replaced only after the shared length was measured against it.
  oldTitle = std::exchange(state_.title, std::move(title));
  oldMessage = std::exchange(state_.message, std::move(message));
  oldReason = std::exchange(state_.reason, std::move(reason));
  if (progress != KeepProgress) state_.progress = progress;
  state_.finished = finished;
  state_.figures = figures;
  // After a lone "Updating a", "Updating b" with message "m" is kept as shared 9 and ends 11, 12,
  // 12. KeepProgress is already resolved in state_.progress.
  posts.push_back(WaitingPost{Offset(shared), titleEnd, messageEnd, Offset(texts.size()),
                              state_.progress, finished, figures});
}

BoardSnapshot StatusBoard::Read() const {
  std::lock_guard guard(lock_);
  return state_;
}

std::vector<BoardSnapshot> StatusBoard::TakePosts() {
  WaitingPosts taken;
  {
    std::lock_guard guard(lock_);
    std::swap(taken, waiting_);
    taker_ = std::this_thread::get_id();
  }
  taken_.notify_all();
  return Unpack(taken);
}

std::vector<BoardSnapshot> StatusBoard::Unpack(const WaitingPosts& waiting) {
  std::vector<BoardSnapshot> posts;
  posts.reserve(waiting.posts.size());
  const std::u16string_view texts(waiting.texts);
  Text title;
  std::size_t at = 0;
  for (const WaitingPost& post : waiting.posts) {
    // title still holds the previous post's title, so posts must be unpacked in order from the
    // first, which shares 0.
    title.resize(post.sharedTitle);
    title += texts.substr(at, post.titleEnd - at);
    posts.emplace_back(title, Text(texts.substr(post.titleEnd, post.messageEnd - post.titleEnd)),
                       post.progress, post.finished,
                       Text(texts.substr(post.messageEnd, post.reasonEnd - post.messageEnd)),
                       post.figures);
    at = post.reasonEnd;
  }
  return posts;
}

void StatusBoard::Reset() {
  BoardSnapshot oldState;
  WaitingPosts oldPosts;
  {
    std::lock_guard guard(lock_);
    oldState = std::exchange(state_, BoardSnapshot{});
    std::swap(oldPosts, waiting_);
  }
  // An emptied queue has room, so a waiting Post can go on.
  taken_.notify_all();
}

}  // namespace tovren
