#include "payload/device_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "payload/bar_position.h"
#include "recorded_progress.h"
#include "temp_folder.h"

namespace tovren::test {
namespace {

using Clock = std::chrono::steady_clock;

Clock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A stick that takes rate bytes a second, the ranges handed to it one after
// another, on a clock of its own: written bytes reach the page cache at a
// gigabyte a second, and a wait moves the clock on to when the stick holds
// what is waited for. One that fails confirms nothing.
class SimulatedStick : public WritebackDevice {
 public:
  SimulatedStick(double rate, bool failing = false) : rate_(rate), failing_(failing) {}

  void Write(File& file, std::uint64_t size) {
    files_[&file].written += size;
    written_ += size;
    now_ += Seconds(static_cast<double>(size) / 1e9);
  }
  void Start(File& file, std::uint64_t offset, std::uint64_t length) override {
    Hand(file, offset + length);
  }
  bool WaitHeld(File& file, std::uint64_t offset, std::uint64_t length) override {
    Hand(file, offset + length);
    for (const Range& range : files_[&file].ranges) {
      if (range.end >= offset + length) {
        now_ = std::max(now_, range.heldAt);
        break;
      }
    }
    return !failing_;
  }
  bool HoldEverything() override {
    for (auto& [file, state] : files_) Hand(*file, state.written);
    now_ = std::max(now_, busyUntil_);
    return !failing_;
  }
  Clock::time_point Now() const override { return now_; }

  std::uint64_t Written() const { return written_; }
  // The bytes the stick holds by now.
  std::uint64_t Taken() const {
    std::uint64_t taken = 0;
    for (const auto& [file, state] : files_) {
      for (const Range& range : state.ranges) {
        if (range.heldAt <= now_) taken += range.end - range.begin;
      }
    }
    return taken;
  }

 private:
  struct Range {
    std::uint64_t begin, end;
    Clock::time_point heldAt;
  };
  struct FileState {
    std::uint64_t written = 0, started = 0;
    std::vector<Range> ranges;
  };

  void Hand(File& file, std::uint64_t upTo) {
    FileState& state = files_[&file];
    upTo = std::min(upTo, state.written);
    if (upTo <= state.started) return;
    busyUntil_ =
        std::max(now_, busyUntil_) + Seconds(static_cast<double>(upTo - state.started) / rate_);
    state.ranges.push_back({state.started, upTo, busyUntil_});
    state.started = upTo;
  }

  double rate_;
  bool failing_;
  Clock::time_point now_{};
  Clock::time_point busyUntil_{};
  std::uint64_t written_ = 0;
  std::map<File*, FileState> files_;
};

// Every post, with the stick's time and what the stick held then.
class TimedProgress : public InstallationProgress {
 public:
  struct Post {
    Clock::time_point at;
    Text target;
    std::int32_t position;
    ByteProgress bytes;
    std::uint64_t taken;
  };
  explicit TimedProgress(const SimulatedStick& stick) : stick_(stick) {}
  void Installing(const Text& target, std::int32_t position, ByteProgress bytes) override {
    posts.push_back({stick_.Now(), target, position, bytes, stick_.Taken()});
  }
  void Checking(const Text&, std::int32_t, ByteProgress) override {
    ADD_FAILURE() << "the check told of";
  }

  std::vector<Post> posts;

 private:
  const SimulatedStick& stick_;
};

constexpr std::uint64_t kPiece = 256 * 1024;  // what the writer hands on at once

// A release as the device suite's stick gets it: a small file, a big one, a
// small one again.
const std::vector<std::uint64_t> kRelease = {16 * 1024, 24 << 20, 4096};

class DeviceProgressTest : public ::testing::Test {
 protected:
  // Writes the files' bytes through the progress in pieces, as the
  // installation does; settled, the entry's bytes are never written.
  void Install(SimulatedStick& stick, DeviceProgress& progress,
               std::optional<std::size_t> settled = {}) {
    for (std::size_t i = 0; i < kRelease.size(); ++i) {
      progress.BeginEntry(Widen(std::to_string(i)));
      if (settled == i) {
        progress.Settle(kRelease[i]);
        continue;
      }
      std::optional<File> created =
          File::CreateForWriting(temp_.text(std::to_string(files_.size())));
      ASSERT_TRUE(created);
      files_.push_back(std::move(*created));
      File& file = files_.back();
      for (std::uint64_t left = kRelease[i]; left > 0;) {
        const std::uint64_t piece = std::min(left, kPiece);
        stick.Write(file, piece);
        progress.Wrote(file, piece);
        left -= piece;
        EXPECT_LT(stick.Written() - stick.Taken(), pace_.unconfirmedBytes)
            << "the writer ran ahead of the stick";
      }
      progress.EndFile(file);
    }
    progress.Complete();
  }

  TempFolder temp_;
  std::deque<File> files_;
  InstallationPace pace_;
  const std::uint64_t total_ = kRelease[0] + kRelease[1] + kRelease[2];
};

// The bar never shows bytes the stick does not hold, and on a stick of 2
// MB/s or faster never stands still for longer than the pace's period while
// bytes are written, whether the stick or the writer is the slower; once
// complete, the stick holds everything.
TEST_F(DeviceProgressTest, TheBarMovesAsTheStickTakesTheBytes) {
  for (const double rate : {2e6, 10e6, 100e6, 10e9}) {
    SCOPED_TRACE(rate);
    SimulatedStick stick(rate);
    TimedProgress told(stick);
    DeviceProgress progress(stick, total_, pace_, told);
    Install(stick, progress);
    const Clock::time_point completed = stick.Now();

    Clock::duration stillest{};
    Clock::time_point moved = told.posts.front().at;
    std::int32_t position = -1;
    for (const TimedProgress::Post& post : told.posts) {
      EXPECT_LE(post.position, BarPosition(post.taken, total_)) << "ahead of the stick";
      // The bytes told are those the bar stands for, never more than the
      // stick holds.
      EXPECT_EQ(post.bytes.total, total_);
      EXPECT_LE(post.bytes.done, post.taken);
      EXPECT_EQ(post.position, BarPosition(post.bytes.done, total_));
      if (post.position != position) {
        stillest = std::max(stillest, post.at - moved);
        moved = post.at;
        position = post.position;
      }
    }
    stillest = std::max(stillest, completed - moved);
    EXPECT_LE(stillest, pace_.confirmEvery);
    EXPECT_EQ(stick.Taken(), total_);
    EXPECT_EQ(progress.Position(), BarPosition(total_, total_));
  }
}

// A stick that confirms nothing keeps the bar where the bytes never to be
// written put it, and the writer still gets to the end.
TEST_F(DeviceProgressTest, AStickThatCannotConfirmKeepsTheBarWhereItIs) {
  SimulatedStick stick(10e6, /*failing=*/true);
  TimedProgress told(stick);
  DeviceProgress progress(stick, total_, pace_, told);
  Install(stick, progress, /*settled=*/0);
  ASSERT_FALSE(told.posts.empty());
  for (const TimedProgress::Post& post : told.posts) {
    EXPECT_EQ(post.position, BarPosition(kRelease[0], total_));
  }
  EXPECT_EQ(progress.Position(), BarPosition(kRelease[0], total_));
}

// A file written out of order, its later bytes ahead of those in order:
// the bytes written that the stick does not hold, a closed file's among
// them, stay within the pace however far the room lets the writes run
// ahead, the bar still never shows bytes the stick does not hold, and
// making room waits for the oldest bytes only. A stick that cannot confirm
// lets the writes run on, the bar where it was.
TEST_F(DeviceProgressTest, BytesWrittenAheadStayWithinThePace) {
  for (const bool failing : {false, true}) {
    for (const double rate : {2e6, 100e6}) {
      SCOPED_TRACE(std::to_string(rate) + (failing ? " failing" : ""));
      SimulatedStick stick(rate, failing);
      TimedProgress told(stick);
      const std::uint64_t small = kRelease[0];
      const std::uint64_t big = kRelease[1];
      DeviceProgress progress(stick, small + big, pace_, told);
      std::optional<File> first = File::CreateForWriting(temp_.text("first"));
      std::optional<File> second = File::CreateForWriting(temp_.text("second"));
      ASSERT_TRUE(first && second);
      progress.BeginEntry(u"first");
      stick.Write(*first, small);
      progress.Wrote(*first, small);
      progress.EndFile(*first);
      progress.BeginEntry(u"second");
      std::uint64_t inOrder = 0;
      std::uint64_t ahead = 0;  // every byte below it may have been written
      while (inOrder < big) {
        ahead = std::max(ahead, std::min(big, progress.RoomEnd()));
        if (!failing) {
          EXPECT_LE(small + ahead - stick.Taken(), pace_.unconfirmedBytes);
        }
        if (ahead > inOrder) {
          const std::uint64_t piece = std::min(kPiece, ahead - inOrder);
          stick.Write(*second, piece);
          progress.Wrote(*second, piece);
          inOrder += piece;
        } else {
          ASSERT_TRUE(progress.CanMakeRoom());
          ASSERT_TRUE(progress.MakeRoom(*second));
        }
      }
      progress.EndFile(*second);
      progress.Complete();
      for (const TimedProgress::Post& post : told.posts) {
        EXPECT_LE(post.position, BarPosition(post.taken, small + big)) << "ahead of the stick";
        if (failing) {
          EXPECT_EQ(post.position, 0);
        }
      }
      if (!failing) {
        EXPECT_EQ(stick.Taken(), small + big);
      }
    }
  }
}

// A file written ahead by a thread of its own while the writer writes the
// file before it: every written byte the stick does not hold, both files'
// together, stays within the pace, the ahead file's bytes count on the bar
// only once the stick holds them (before the writer reaches it), and once
// taken over it is written and confirmed on to its end as the writer's own.
TEST_F(DeviceProgressTest, AFileWrittenAheadSharesThePaceAndCountsOnceHeld) {
  for (const double rate : {2e6, 100e6}) {
    SCOPED_TRACE(rate);
    SimulatedStick stick(rate);
    TimedProgress told(stick);
    const std::uint64_t before = 12 << 20;
    const std::uint64_t longFile = 16 << 20;
    DeviceProgress progress(stick, before + longFile, pace_, told);
    std::optional<File> first = File::CreateForWriting(temp_.text("first"));
    std::optional<File> ahead = File::CreateForWriting(temp_.text("ahead"));
    ASSERT_TRUE(first && ahead);
    const auto withinThePace = [&] {
      EXPECT_LE(stick.Written() - stick.Taken(), pace_.unconfirmedBytes);
    };
    progress.BeginAhead();
    std::uint64_t aheadWritten = 0;
    // The thread writes as far as its room lets it, a piece at a time.
    const auto threadWrites = [&] {
      while (aheadWritten < longFile && aheadWritten + kPiece <= progress.AheadRoomEnd()) {
        stick.Write(*ahead, kPiece);
        aheadWritten += kPiece;
        withinThePace();
      }
    };
    progress.BeginEntry(u"first");
    for (std::uint64_t written = 0; written < before; written += kPiece) {
      threadWrites();
      stick.Write(*first, kPiece);
      progress.Wrote(*first, kPiece);
      withinThePace();
      progress.FollowAhead(*ahead, aheadWritten);
    }
    progress.EndFile(*first);
    // All of the ahead file's bytes but its share of the pace count already.
    ASSERT_GT(aheadWritten, pace_.unconfirmedBytes);
    EXPECT_GE(progress.Position(),
              BarPosition(before - kPiece + aheadWritten - pace_.unconfirmedBytes / 2,
                          before + longFile));

    progress.BeginEntry(u"ahead");
    std::uint64_t through = progress.TakeOverAhead();
    EXPECT_EQ(through, aheadWritten);
    while (through < longFile) {
      while (aheadWritten < longFile && aheadWritten + kPiece <= progress.RoomEnd()) {
        stick.Write(*ahead, kPiece);
        aheadWritten += kPiece;
        withinThePace();
      }
      if (aheadWritten > through) {
        progress.Wrote(*ahead, aheadWritten - through);
        through = aheadWritten;
      } else {
        ASSERT_TRUE(progress.MakeRoom(*ahead));
      }
    }
    progress.EndFile(*ahead);
    progress.Complete();
    for (const TimedProgress::Post& post : told.posts) {
      EXPECT_LE(post.position, BarPosition(post.taken, before + longFile)) << "ahead of the stick";
    }
    EXPECT_EQ(stick.Taken(), before + longFile);
    EXPECT_EQ(progress.Position(), BarPosition(before + longFile, before + longFile));
  }
}

// A file an earlier run left half-written is gone on with: its bytes
// already there count at once, and the ranges the device is asked to take
// and confirm are those written after them, never the ones it holds.
TEST_F(DeviceProgressTest, BytesFoundOnTheDeviceCountAndTheWritesAfterThemAreConfirmed) {
  class RecordedRanges : public WritebackDevice {
   public:
    void Start(File&, std::uint64_t offset, std::uint64_t length) override {
      asked.emplace_back(offset, offset + length);
    }
    bool WaitHeld(File&, std::uint64_t offset, std::uint64_t length) override {
      asked.emplace_back(offset, offset + length);
      now_ += std::chrono::milliseconds(100);
      return true;
    }
    bool HoldEverything() override { return true; }
    Clock::time_point Now() const override { return now_; }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;

   private:
    Clock::time_point now_{};
  };
  RecordedRanges device;
  RecordedProgress told;
  constexpr std::uint64_t kHeld = 3 * kPiece;
  constexpr std::uint64_t kFile = kHeld + 40 * kPiece;
  DeviceProgress progress(device, kFile, pace_, told);
  std::optional<File> file = File::CreateForWriting(temp_.text("map.dat"));
  ASSERT_TRUE(file);
  progress.BeginEntry(u"map.dat");
  progress.Held(kHeld);
  EXPECT_EQ(progress.Position(), BarPosition(kHeld, kFile));
  for (std::uint64_t written = kHeld; written < kFile; written += kPiece) {
    progress.Wrote(*file, kPiece);
  }
  progress.EndFile(*file);
  ASSERT_FALSE(device.asked.empty());
  std::uint64_t covered = kHeld;
  for (const auto& [begin, end] : device.asked) {
    EXPECT_GE(begin, kHeld);
    EXPECT_LE(end, kFile);
    covered = std::max(covered, end);
  }
  EXPECT_EQ(covered, kFile);
}

}  // namespace
}  // namespace tovren::test
