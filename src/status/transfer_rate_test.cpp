#include "status/transfer_rate.h"

#include <gtest/gtest.h>

namespace tovren {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint64_t kMB = 1'000'000;

class TransferRateTest : public ::testing::Test {
 protected:
  // Notes done bytes at ms milliseconds after the start.
  void At(int ms, std::uint64_t done) { rate_.Note(start_ + milliseconds(ms), done); }

  TransferRate rate_;
  const TransferRate::Clock::time_point start_{seconds(1000)};
};

TEST_F(TransferRateTest, NothingIsSaidUntilASecondIsNotedOrWhileNothingMoves) {
  EXPECT_EQ(rate_.BytesPerSecond(), 0);
  EXPECT_EQ(rate_.SecondsLeft(100 * kMB), -1);
  At(0, 0);
  At(900, 9 * kMB);
  EXPECT_EQ(rate_.BytesPerSecond(), 0) << "less than a second noted";
  EXPECT_EQ(rate_.SecondsLeft(100 * kMB), -1);
  At(1000, 10 * kMB);
  EXPECT_DOUBLE_EQ(rate_.BytesPerSecond(), 10e6);
  EXPECT_EQ(rate_.SecondsLeft(100 * kMB), 9);

  // A device that takes nothing for a whole span has no pace to tell.
  TransferRate stalled;
  for (int ms = 0; ms <= 6000; ms += 250) stalled.Note(start_ + milliseconds(ms), 5 * kMB);
  EXPECT_EQ(stalled.BytesPerSecond(), 0);
  EXPECT_EQ(stalled.SecondsLeft(100 * kMB), -1);
}

// 20 MB/s for ten seconds, then 2 MB/s: the pace follows the last five
// seconds, not the average since the start.
TEST_F(TransferRateTest, ThePaceIsThatOfTheLastSeconds) {
  std::uint64_t done = 0;
  int ms = 0;
  for (; ms <= 10000; ms += 250, done += 5 * kMB) At(ms, done);
  EXPECT_NEAR(rate_.BytesPerSecond(), 20e6, 1);
  for (; ms <= 16000; ms += 250, done += kMB / 2) At(ms, done);
  EXPECT_NEAR(rate_.BytesPerSecond(), 2e6, 0.2e6);
  const std::uint64_t last = done - kMB / 2;
  EXPECT_EQ(rate_.SecondsLeft(last + 10 * kMB), 5);
  EXPECT_EQ(rate_.SecondsLeft(last), 0);
}

TEST_F(TransferRateTest, FewerBytesOrAnEarlierTimeStartTheCountAnew) {
  At(0, 0);
  At(2000, 40 * kMB);
  At(2500, 1 * kMB);  // the read-back starts from nothing
  EXPECT_EQ(rate_.BytesPerSecond(), 0);
  At(3500, 3 * kMB);
  EXPECT_DOUBLE_EQ(rate_.BytesPerSecond(), 2e6);
  rate_.Reset();
  EXPECT_EQ(rate_.BytesPerSecond(), 0);
}

// An installation of many small files notes its count tens of thousands of
// times a second: what is kept stays a few notes a span, and the pace is as
// if each were kept.
TEST_F(TransferRateTest, KeepsAFewNotesHoweverManyAreMade) {
  for (int ms = 0; ms <= 10'000; ++ms) {
    for (int i = 0; i < 20; ++i) At(ms, static_cast<std::uint64_t>(ms) * 3 * kMB / 1000 + i);
  }
  EXPECT_LE(rate_.NotesKept(), 60u);
  EXPECT_NEAR(rate_.BytesPerSecond(), 3e6, 3e3);
  EXPECT_EQ(rate_.SecondsLeft(60 * kMB), 10);
}

}  // namespace
}  // namespace tovren
