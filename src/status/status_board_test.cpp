#include "status/status_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tovren {
namespace {

TEST(StatusBoardTest, StartsEmpty) {
  StatusBoard board;
  EXPECT_EQ(board.Read(), (BoardSnapshot{Text(), Text(), 0, false}));
}

TEST(StatusBoardTest, KeepProgressAloneLeavesTheProgress) {
  StatusBoard board;
  board.Post(u"a", u"b", 512, false);
  board.Post(u"c", u"d", KeepProgress, true);
  EXPECT_EQ(board.Read(), (BoardSnapshot{u"c", u"d", 512, true}));
  board.Post(u"e", u"", 0, true);
  EXPECT_EQ(board.Read().progress, 0);
  board.Post(u"f", u"", 1024, true);
  board.Post(u"g", u"", -2, true);  // any other value is stored as it is
  EXPECT_EQ(board.Read().progress, -2);
}

TEST(StatusBoardTest, FinishedFollowsEveryPostAndResetRestoresTheStart) {
  StatusBoard board;
  board.Post(u"t", u"m", 10, true);
  board.Post(u"t", u"m", KeepProgress, false);
  EXPECT_FALSE(board.Read().finished);
  board.Post(u"t", u"m", 10, true);
  board.Reset();
  EXPECT_EQ(board.Read(), BoardSnapshot{});
}

TEST(StatusBoardTest, SnapshotsStayValidAfterLaterPosts) {
  StatusBoard board;
  board.Post(u"first", u"one", 1, false);
  const BoardSnapshot snapshot = board.Read();
  board.Post(u"second", u"two", 2, true);
  EXPECT_EQ(snapshot, (BoardSnapshot{u"first", u"one", 1, false}));
}

TEST(StatusBoardTest, PostsAreTakenInOrderEachAsItLeftTheBoard) {
  StatusBoard board;
  board.Post(u"Updating a", u"", 7, false);
  board.Post(u"Updating a", u"", KeepProgress, false);
  board.Post(u"INFORMATION", u"Update successful", 1024, true);
  EXPECT_EQ(board.TakePosts(), (std::vector<BoardSnapshot>{
                                   {u"Updating a", u"", 7, false},
                                   {u"Updating a", u"", 7, false},
                                   {u"INFORMATION", u"Update successful", 1024, true},
                               }));
  EXPECT_TRUE(board.TakePosts().empty()) << "each post is taken once";
  board.Post(u"t", u"", 1, false);
  board.Reset();
  EXPECT_TRUE(board.TakePosts().empty()) << "a reset drops the posts not yet taken";
}

// Waiting titles are kept by what they share with the one before them: each
// comes back whole, whatever it shares, its message, reason and figures
// with it, before a take and after it.
TEST(StatusBoardTest, TitlesComeBackWholeWhateverTheyShare) {
  const TransferFigures figures{true, 1'000, 9'000, 2e3, 4};
  const std::vector<BoardSnapshot> posted{
      {u"Updating /d/tiles/000/000001.bin", u"", 1, false},
      {u"Updating /d/tiles/000/000002.bin", u"", 2, false, Text(), figures},
      {u"Updating /d/tiles/001/", u"", 3, false},
      {u"Updating /d", u"", 4, false},
      {u"Updating /d/tiles/001/000003.bin", u"m", 5, false},
      {u"", u"", 6, false},
      {u"Checking /d/tiles/000/000001.bin", u"", 7, false, u"r"},
      {u"Checking /d/tiles/000/000001.bin", u"", 7, false, u"r"},
      {u"Checking /d/tiles/000/000001.bin\u00e9", u"\u00e9", 8, true},
  };
  StatusBoard board;
  for (std::size_t i = 0; i < posted.size(); ++i) {
    const BoardSnapshot& post = posted[i];
    board.Post(post.title, post.message, post.progress, post.finished, post.reason, post.figures);
    if (i == 3) {
      EXPECT_EQ(board.TakePosts(), std::vector<BoardSnapshot>(posted.begin(), posted.begin() + 4));
    }
  }
  EXPECT_EQ(board.TakePosts(), std::vector<BoardSnapshot>(posted.begin() + 4, posted.end()));
}

// Posts made faster than they are taken wait for the taker once the most
// waiting posts are there, and every one of them is taken, in order; posts
// that nobody takes, or that the taker makes itself, never wait.
TEST(StatusBoardTest, PostsBeyondTheMostWaitingWaitForTheTakerAndAllAreTaken) {
  constexpr int kPosts = 3 * static_cast<int>(StatusBoard::kMostWaitingPosts);
  const auto title = [](int i) { return u"Checking /d/" + Widen(std::to_string(i)); };
  StatusBoard board;
  for (int i = 0; i < kPosts; ++i) board.Post(title(i), u"", i % 1024, false);
  std::vector<BoardSnapshot> posts = board.TakePosts();
  ASSERT_EQ(posts.size(), static_cast<std::size_t>(kPosts)) << "nobody took them: none waited";
  for (int i = 0; i < kPosts; ++i) board.Post(title(i), u"", i % 1024, false);
  posts = board.TakePosts();
  ASSERT_EQ(posts.size(), static_cast<std::size_t>(kPosts)) << "the taker's own posts";

  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) board.Post(title(i), u"", i % 1024, i + 1 == kPosts);
  });
  std::vector<Text> taken;
  std::size_t mostTakenAtOnce = 0;
  while (taken.size() < static_cast<std::size_t>(kPosts)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::vector<BoardSnapshot> some = board.TakePosts();
    mostTakenAtOnce = std::max(mostTakenAtOnce, some.size());
    for (const BoardSnapshot& post : some) taken.push_back(post.title);
  }
  poster.join();
  EXPECT_LE(mostTakenAtOnce, StatusBoard::kMostWaitingPosts);
  for (int i = 0; i < kPosts; ++i) ASSERT_EQ(taken[i], title(i));
}

// A failure's reason and a transfer's figures are their post's alone: the
// next post has none, so a run's end clears the figures.
TEST(StatusBoardTest, AReasonAndFiguresGoWithTheirPostOnly) {
  StatusBoard board;
  const TransferFigures figures{false, 43'000'000, 159'000'000, 12e6, 10};
  board.Post(u"Updating /d/a", u"", 280, false, Text(), figures);
  EXPECT_EQ(board.Read().figures, figures);
  board.Post(u"ERROR", u"Update error, please retry !", KeepProgress, true, u"no room");
  EXPECT_EQ(board.Read().reason, u"no room");
  EXPECT_EQ(board.Read().figures, TransferFigures{});
  board.Post(u"t", u"m", KeepProgress, true);
  EXPECT_EQ(board.Read().reason, u"");
  const std::vector<BoardSnapshot> posts = board.TakePosts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].figures, figures);
  EXPECT_EQ(posts[1].reason, u"no room");
  EXPECT_EQ(posts[2].reason, u"");
}

// A writer posts numbered pairs while a reader checks that every snapshot's
// title and message come from the same post.
TEST(StatusBoardTest, EverySnapshotShowsOnePostWhole) {
  StatusBoard board;
  constexpr int kPosts = 20000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= kPosts; ++i) {
      const std::u16string number = Widen(std::to_string(i));
      // Lengths change from post to post, so a torn read would show.
      board.Post(u"Updating /media/KESTRIN/" + number + Text(i % 37, u'x'), u"detail " + number,
                 i % 1025, i == kPosts);
    }
    done = true;
  });
  int torn = 0;
  int reads = 0;
  // At least one read, however quickly the writer is done.
  do {
    const BoardSnapshot snapshot = board.Read();
    ++reads;
    if (snapshot.title.empty()) continue;
    const Text number = snapshot.message.substr(7);
    const Text expectedTitle =
        u"Updating /media/KESTRIN/" + number + Text(std::stoi(EncodeUtf8Text(number)) % 37, u'x');
    if (snapshot.title != expectedTitle) ++torn;
  } while (!done || !board.Read().finished);
  writer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace tovren
