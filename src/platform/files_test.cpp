/*
 * Exercises the file layer against real files, each test in a temporary folder of its own, and
 * checks the outcome by separate means such as stat or a plain read of the file. Handles are
 * closed or reset before a conflicting open, because the layer's locks last as long as the handle
 * does. Two tests need a file system of known behaviour and mount a tmpfs inside a mount
 * namespace; their bodies return a number instead of asserting, 0 for success and another for the
 * step that failed. Where no such status comes back, those tests are skipped.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "mount_namespace.h"
#include "platform/file_error.h"
#include "temp_folder.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

TEST(FilesTest, ExistenceCountsFilesAndFoldersAlike) {
  TempFolder temp;
  WriteFile(temp.path() / "file", "x");
  fs::create_directory(temp.path() / "folder");
  EXPECT_TRUE(EntryExists(temp.text("file")));
  EXPECT_TRUE(EntryExists(temp.text("folder")));
  EXPECT_TRUE(EntryExists(temp.text() + u"\\folder"));  // backslash names the same path
  EXPECT_FALSE(EntryExists(temp.text("missing")));
  // A path that goes on below a regular file makes lstat fail, and any failure reads as absent.
  EXPECT_FALSE(EntryExists(temp.text("file/below")));
}

TEST(FilesTest, ReadOnlyFilesRefuseWritingAndDeletionForEveryUser) {
  TempFolder temp;
  WriteFile(temp.path() / "locked", "old");
  MakeReadOnly(temp.path() / "locked");
  // The refusal comes from the layer's own look at the mode bits before the open, so it holds for
  // root too, whom the kernel would let write.
  EXPECT_FALSE(File::CreateForWriting(temp.text("locked")));
  EXPECT_EQ(ReadFile(temp.path() / "locked"), "old");
}

TEST(FilesTest, CreateForWritingTruncatesAndCanCreateReadOnly) {
  TempFolder temp;
  // Longer than what replaces it, so that a missing truncation shows: the file would then read
  // "newuch longer old content".
  WriteFile(temp.path() / "file", "a much longer old content");
  {
    auto file = File::CreateForWriting(temp.text("file"));
    ASSERT_TRUE(file);
    file->Write("new", 3);
    EXPECT_TRUE(file->Close());
  }
  EXPECT_EQ(ReadFile(temp.path() / "file"), "new");
  {
    auto file = File::CreateForWriting(temp.text("fresh"), kAttributeReadOnly);
    ASSERT_TRUE(file);
    file->Write("data", 4);  // the creating handle can still write
  }
  EXPECT_EQ(ReadFile(temp.path() / "fresh"), "data");
  EXPECT_TRUE(IsReadOnly(temp.path() / "fresh"));
  fs::create_directory(temp.path() / "folder");
  EXPECT_FALSE(File::CreateForWriting(temp.text("folder")));
}

TEST(FilesTest, AFileHeldWithoutSharingIsRefusedAndKept) {
  TempFolder temp;
  WriteFile(temp.path() / "held", "kept");
  // A plain descriptor plays the other program. flock belongs to the open file, not the process,
  // so it conflicts with the layer's locks even from within this process.
  const int holder = open((temp.path() / "held").c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_FALSE(File::CreateForWriting(temp.text("held")));
  EXPECT_FALSE(File::OpenForReading(temp.text("held"), Sharing::Readers));
  close(holder);
  // The content survives because CreateForWriting takes its lock before it truncates.
  EXPECT_EQ(ReadFile(temp.path() / "held"), "kept");

  auto reader = File::OpenForReading(temp.text("held"), Sharing::Readers);
  ASSERT_TRUE(reader);
  // This second reader is a temporary and releases its shared lock at the end of the statement, so
  // the two refusals below are due to the first reader alone.
  EXPECT_TRUE(File::OpenForReading(temp.text("held"), Sharing::Readers));
  EXPECT_FALSE(File::OpenForReading(temp.text("held"), Sharing::None));
  EXPECT_FALSE(File::CreateForWriting(temp.text("held")));
}

TEST(FilesTest, ReadsAndSetsTimes) {
  TempFolder temp;
  WriteFile(temp.path() / "file", "hello");
  auto file = File::OpenForReading(temp.text("file"), Sharing::None);
  ASSERT_TRUE(file);
  char buffer[16];
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 5u);
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 0u);
  file.reset();

  auto writer = File::CreateForWriting(temp.text("timed"));
  ASSERT_TRUE(writer);
  // A FileTime counts units of 100 ns: 5 of them become 500 ns, and 1234567 become 123456700 ns.
  ASSERT_TRUE(writer->SetTimes(FileTimeFromUnixSeconds(1000000000) + 5,
                               FileTimeFromUnixSeconds(1346416258) + 1234567));
  writer->Close();
  struct stat info {};
  ASSERT_EQ(stat((temp.path() / "timed").c_str(), &info), 0);
  EXPECT_EQ(info.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(info.st_atim.tv_nsec, 500);
  EXPECT_EQ(info.st_mtim.tv_sec, 1346416258);
  EXPECT_EQ(info.st_mtim.tv_nsec, 123456700);

  // A time of 0 is left as it was.
  auto again = File::CreateForWriting(temp.text("timed"));
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->SetTimes(0, FileTimeFromUnixSeconds(1000000000)));
  again->Close();
  struct stat after {};
  ASSERT_EQ(stat((temp.path() / "timed").c_str(), &after), 0);
  EXPECT_EQ(after.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
}

// On a tmpfs, which moves an old access time on a read as most mounts do,
// a read through a handle told to keep it leaves the time as it was.
TEST(FilesTest, AReadCanLeaveTheAccessTimeAsItWas) {
  TempFolder temp;
  const FileTime entryTime = FileTimeFromUnixSeconds(1346416496);
  std::string whyNot;
  const auto status = RunInMountNamespace(
      [&] {
        if (!MountTmpfs(temp.path().string())) return 2;
        // The pass without keeping comes first as a control; each pass writes the file anew and
        // sets its times back.
        for (const bool keep : {false, true}) {
          auto writer = File::CreateForWriting(temp.text("map"));
          // The times are set after the write, which would otherwise move the last write time.
          if (!writer || !writer->TryWrite("map", 3) || !writer->SetTimes(entryTime, entryTime))
            return 3;
          // The writer's exclusive lock has to go before a reader can open the file.
          writer.reset();
          auto reader = File::OpenForReading(temp.text("map"), Sharing::Readers);
          if (!reader) return 4;
          if (keep) reader->KeepAccessTime();
          char buffer[16];
          if (reader->Read(buffer, sizeof buffer) != 3u) return 5;
          // True at once where the kernel took the request not to move the time, as nothing was
          // noted then.
          if (keep && !reader->RestoreAccessTime()) return 6;
          reader.reset();
          struct stat info {};
          if (stat((temp.path() / "map").c_str(), &info) != 0) return 7;
          const bool asItWas = info.st_atim.tv_sec == 1346416496 && info.st_atim.tv_nsec == 0;
          // Unkept, the time moves: the file system does keep access times.
          if (asItWas != keep) return keep ? 8 : 9;
        }
        return 0;
      },
      &whyNot);
  if (!status) GTEST_SKIP() << whyNot;
  EXPECT_EQ(*status, 0);
}

TEST(FilesTest, AWriteToAFullVolumeRaisesFileError) {
  TempFolder temp;
  std::string whyNot;
  const auto status = RunInMountNamespace(
      [&] {
        // The volume holds 64 KiB and the block is 256 KiB, so the write runs out of room however
        // the kernel splits it.
        if (!MountTmpfs(temp.path().string(), 64 * 1024)) return 2;
        const std::string block(256 * 1024, 'x');
        auto file = File::CreateForWriting(temp.text("big"));
        if (!file) return 3;
        try {
          file->Write(block.data(), block.size());
        } catch (const FileError& error) {
          if (error.path() != temp.text("big")) return 4;
          // The first file still fills the volume, so TryWrite meets the same failure here and
          // tells it as false instead of throwing.
          auto second = File::CreateForWriting(temp.text("second"));
          return second && !second->TryWrite(block.data(), block.size()) ? 0 : 5;
        }
        return 6;
      },
      &whyNot);
  if (!status) GTEST_SKIP() << whyNot;
  EXPECT_EQ(*status, 0);
}

TEST(FilesTest, ALinkIsNeverWrittenThrough) {
  TempFolder temp;
  WriteFile(temp.path() / "elsewhere/file", "kept");
  fs::create_symlink(temp.path() / "elsewhere/file", temp.path() / "link");

  // The link's target is writable and unlocked; the open itself refuses the link, since it does
  // not follow one.
  EXPECT_FALSE(File::CreateForWriting(temp.text("link")));
  EXPECT_EQ(ReadFile(temp.path() / "elsewhere/file"), "kept");
}

// Sending passes the bytes from the source's offset to the target's
// position, up to the source's end; the target's position moves on by what
// was sent.
TEST(FilesTest, SendFromPassesASpanOfTheSourceToThePosition) {
  TempFolder temp;
  std::string bytes((3 << 20) + 5, '\0');
  // The first term alone repeats every 256 bytes, which would hide a span shifted by a whole page;
  // the second adds one every 4099 bytes and breaks the repetition.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4099);
  WriteFile(temp.path() / "source", bytes);
  const std::optional<File> source = File::OpenForReading(temp.text("source"), Sharing::Readers);
  std::optional<File> target = File::CreateForWriting(temp.text("target"));
  ASSERT_TRUE(source && target);
  // Moves the target's position to 4, where the sent bytes must begin.
  target->Write("head", 4);
  constexpr std::size_t kFrom = 7;
  std::size_t sent = 0;
  // Asks for more than is left each time, so the end of the source is what stops it. A failure
  // ends the loop as well and then shows in the count below.
  while (const std::optional<std::size_t> some =
             target->SendFrom(*source, kFrom + sent, bytes.size())) {
    if (*some == 0) break;
    sent += *some;
  }
  // 3145733 bytes less the 7 skipped makes 3145726.
  EXPECT_EQ(sent, bytes.size() - kFrom);
  target->Write("tail", 4);
  target->Close();
  // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of bytes.
  EXPECT_TRUE(ReadFile(temp.path() / "target") == "head" + bytes.substr(kFrom) + "tail");
}

TEST(FilesTest, SizeAndCurrentDirectory) {
  TempFolder temp;
  WriteFile(temp.path() / "file", "12345");
  EXPECT_EQ(FileSizeOf(temp.text("file")), 5u);
  EXPECT_FALSE(FileSizeOf(temp.text("missing")));
  EXPECT_EQ(CurrentDirectory(), DecodeUtf8(fs::current_path().string()));
}

}  // namespace
}  // namespace tovren::test
