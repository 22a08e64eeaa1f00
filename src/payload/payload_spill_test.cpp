// Built into several executables (see the CMakeLists): one whose resource
// table carries a payload (TOVREN_TEST_PAYLOAD names the ZIP embedded), one
// whose payload does not match the digest it carries, as in a damaged
// download (TOVREN_TEST_DAMAGED_PAYLOAD), and ones whose table has none.
#include "payload/payload_spill.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mount_namespace.h"
#include "platform/file_error.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/resources.h"
#include "temp_folder.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

// The defaulted equality compares text and caption, so a single comparison of two vectors checks
// how many boxes were shown, in what order and with what words.
struct ShownBox {
  Text text;
  Text caption;
  bool operator==(const ShownBox&) const = default;
};

// Records every message box it is given to show.
class MessageBoxRecorder {
 public:
  // The presenter captures this, so the recorder must outlive it and must not be moved or copied
  // while it is in use. The tests keep the recorder in a local that stays alive through the call.
  MessageBoxPresenter Presenter() {
    return [this](const Text& text, const Text& caption) { boxes.push_back({text, caption}); };
  }
  std::vector<ShownBox> boxes;
};

// Spelled out again because the caption in payload_spill.cpp sits in an unnamed namespace; a
// change there needs the same change here.
const Text kCaption = u"Application Upgrade";
// A relative name, so the place opened and the path told differ: within a folder /tmp/a the file
// opened is /tmp/a/upd@.zip, while the box says only upd@.zip.
const Text kSpillFile = u"upd@.zip";

#if defined(TOVREN_TEST_DAMAGED_PAYLOAD)

// The payload's bytes pass the digest only as they are written: the file
// they went to is dropped, and an earlier spill file stays as it was.
TEST(SpillPayloadTest, ADamagedPayloadIsRefusedAndNoFileIsLeftAsIfGood) {
  for (const bool leftByEarlierRun : {false, true}) {
    SCOPED_TRACE(leftByEarlierRun ? "over an older file" : "no file");
    TempFolder folder;
    const fs::path spill = folder.path() / "upd@.zip";
    if (leftByEarlierRun) WriteFile(spill, "left by an earlier run");
    MessageBoxRecorder recorder;
    EXPECT_EQ(SpillPayload(kSpillFile, folder.text(), recorder.Presenter()),
              SpillResult::ProgramDamaged);
    EXPECT_EQ(recorder.boxes,
              (std::vector<ShownBox>{{u"Error retriving file upd@.zip", kCaption}}));
    if (leftByEarlierRun) {
      EXPECT_EQ(ReadFile(spill), "left by an earlier run");
    } else {
      EXPECT_FALSE(fs::exists(spill));
    }
    // Counting the folder's entries also finds a leftover under another name, such as a
    // replacement that was not dropped, which a look at upd@.zip alone would miss.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()),
              leftByEarlierRun ? 1 : 0);
  }
}

#elif defined(TOVREN_TEST_PAYLOAD)

// Read at the first call and kept for the rest of the run, so the returned reference stays valid
// across tests.
const std::string& Payload() {
  static const std::string bytes = ReadFile(TOVREN_TEST_PAYLOAD);
  return bytes;
}

// The spill sends the bytes from the executable's file, which must be found
// here, so that what lands in the file is what that road gives.
TEST(SpillPayloadTest, WritesThePayloadUnchangedOverAnOlderLargerFile) {
  ASSERT_FALSE(Payload().empty());
  ASSERT_TRUE(ResourceFileOffset(FindResource(u"FILE", 4444)).has_value());
  TempFolder folder;
  const fs::path spill = folder.path() / "upd@.zip";
  for (const bool leftByEarlierRun : {false, true}) {
    SCOPED_TRACE(leftByEarlierRun ? "over an older file" : "new file");
    // The older file is 100,000 bytes longer than the payload, so writing over it in place without
    // cutting it would leave a tail of x, and the size check below would fail.
    if (leftByEarlierRun) WriteFile(spill, Payload() + std::string(100'000, 'x'));
    MessageBoxRecorder recorder;
    EXPECT_EQ(SpillPayload(kSpillFile, folder.text(), recorder.Presenter()), SpillResult::Written);
    EXPECT_TRUE(recorder.boxes.empty());
    EXPECT_EQ(fs::file_size(spill), Payload().size());
    // Compared inside EXPECT_TRUE, so a mismatch does not print the archive's binary bytes.
    EXPECT_TRUE(ReadFile(spill) == Payload());
  }
}

// A spill file the run before left, holding the payload already, is kept
// as it is: the same file, its time unmoved, nothing beside it. One of the
// payload's size with a byte of its own is written over, and so is one
// whose pages the machine no longer holds: read from the disk, it would
// take longer than the copy.
TEST(SpillPayloadTest, KeepsAnEarlierSpillFileThatHoldsThePayloadInMemory) {
  ASSERT_FALSE(Payload().empty());
  TempFolder folder;
  const fs::path spill = folder.path() / "upd@.zip";
  std::string changed = Payload();
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 1);
  struct Case {
    const char* what;
    const std::string& earlier;
    bool dropFromCache;
    bool kept;
  };
  const Case cases[] = {
      {"the payload", Payload(), false, true},
      {"a byte of its own", changed, false, false},
      {"the payload, not in memory", Payload(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(spill, c.earlier);
    // Written back, so that no page of it is still being written when it is read.
    FlushFile(spill);
    if (c.dropFromCache) {
      const std::optional<File> earlier =
          File::OpenForReading(folder.text("upd@.zip"), Sharing::Readers);
      ASSERT_TRUE(earlier);
      if (earlier->HeldInMemory()) GTEST_SKIP() << "the test's folder is held in memory";
      const int dropping = open(spill.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(dropping, 0);
      EXPECT_EQ(posix_fadvise(dropping, 0, 0, POSIX_FADV_DONTNEED), 0);
      close(dropping);
    }
    const auto writtenAt = fs::last_write_time(spill) - std::chrono::hours(24);
    fs::last_write_time(spill, writtenAt);
    struct stat before {};
    ASSERT_EQ(stat(spill.c_str(), &before), 0);
    MessageBoxRecorder recorder;
    EXPECT_EQ(SpillPayload(kSpillFile, folder.text(), recorder.Presenter()), SpillResult::Written);
    EXPECT_TRUE(recorder.boxes.empty());
    EXPECT_TRUE(ReadFile(spill) == Payload());
    struct stat after {};
    ASSERT_EQ(stat(spill.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, c.kept);
    EXPECT_EQ(fs::last_write_time(spill) == writtenAt, c.kept);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
  }
}

TEST(SpillPayloadTest, LeavesAnOldFileAloneWhenItCannotBeOpened) {
  TempFolder folder;
  struct Case {
    const char* what;
    void (*prepare)(const fs::path& spill);
  };
  const Case cases[] = {
      {"read-only", [](const fs::path& spill) { MakeReadOnly(spill); }},
      {"held open without sharing", nullptr},
      {"known by a second name",
       [](const fs::path& spill) {
         fs::create_hard_link(spill, spill.parent_path() / "second-name");
       }},
  };
  // Even one that holds the payload already is refused as it would be
  // written over.
  for (const std::string& old : {std::string("left by an earlier run"), Payload()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(old.size());
      const fs::path spill = folder.path() / "upd@.zip";
      fs::permissions(folder.path(), fs::perms::owner_all, fs::perm_options::add);
      fs::remove(folder.path() / "second-name");
      if (fs::exists(spill)) fs::permissions(spill, fs::perms::owner_write, fs::perm_options::add);
      WriteFile(spill, old);
      std::optional<File> holder;
      if (c.prepare) {
        c.prepare(spill);
      } else {
        holder = File::OpenForReading(folder.text("upd@.zip"), Sharing::None);
        ASSERT_TRUE(holder.has_value());
      }
      MessageBoxRecorder recorder;
      EXPECT_EQ(SpillPayload(kSpillFile, folder.text(), recorder.Presenter()), SpillResult::Failed);
      EXPECT_EQ(recorder.boxes,
                (std::vector<ShownBox>{{u"Error retriving file upd@.zip", kCaption}}));
      EXPECT_EQ(ReadFile(spill), old);
    }
  }
}

// Both entries are refused by their kind, with EINVAL, before a replacement begins.
TEST(SpillPayloadTest, NeverWritesThroughALinkOrIntoASpecialFile) {
  TempFolder folder;
  WriteFile(folder.path() / "elsewhere", "someone's file");
  fs::create_symlink(folder.path() / "elsewhere", folder.path() / "link");
  ASSERT_EQ(mkfifo((folder.path() / "fifo").c_str(), 0644), 0);
  // No reader will ever come to the FIFO: an open for writing would wait.
  for (const Text name : {u"link", u"fifo"}) {
    MessageBoxRecorder recorder;
    EXPECT_EQ(SpillPayload(name, folder.text(), recorder.Presenter()), SpillResult::Failed);
    EXPECT_EQ(recorder.boxes, (std::vector<ShownBox>{{u"Error retriving file " + name, kCaption}}));
  }
  EXPECT_EQ(ReadFile(folder.path() / "elsewhere"), "someone's file");
  // Still a FIFO, so no regular file was renamed over it.
  EXPECT_TRUE(fs::is_fifo(folder.path() / "fifo"));
}

TEST(SpillPayloadTest, ReportsAFolderThatCannotBeWrittenWithThePathAsGiven) {
  TempFolder folder;
  // A folder that does not exist cannot take the file.
  {
    // With "." as the folder, SpillFilePlace gives the path back unchanged, and the box must
    // repeat it whole.
    const Text path = folder.text("missing") + u"/upd@.zip";
    MessageBoxRecorder recorder;
    EXPECT_EQ(SpillPayload(path, u".", recorder.Presenter()), SpillResult::Failed);
    EXPECT_EQ(recorder.boxes, (std::vector<ShownBox>{{u"Error retriving file " + path, kCaption}}));
  }
  // A read-only file system refuses every user, root included.
  const std::string mountPoint = folder.path().string();
  std::string whyNot;
  // Each step that can go wrong returns its own number, so a failed comparison at the end tells
  // which one it was; 0 means all passed.
  const std::optional<int> status = RunInMountNamespace(
      [&] {
        if (!MountTmpfs(mountPoint)) return 10;
        // Written before the remount, after which the file system takes no more writes.
        WriteFile(fs::path(mountPoint) / "upd@.zip", "old");
        if (mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
          return 11;
        MessageBoxRecorder recorder;
        if (SpillPayload(kSpillFile, DecodeUtf8(mountPoint), recorder.Presenter()) !=
            SpillResult::Failed)
          return 12;
        if (recorder.boxes != std::vector<ShownBox>{{u"Error retriving file upd@.zip", kCaption}})
          return 13;
        if (ReadFile(fs::path(mountPoint) / "upd@.zip") != "old") return 14;
        return 0;
      },
      &whyNot);
  // No status means the namespace could not be used here, so the test is skipped with the reason.
  if (!status) GTEST_SKIP() << whyNot;
  EXPECT_EQ(*status, 0);
}

TEST(SpillPayloadTest, AWriteThatFailsRaisesFileError) {
  TempFolder folder;
  const std::string mountPoint = folder.path().string();
  const unsigned long long room = 64 * 1024;
  // The payload must exceed the 65,536 bytes of room; a smaller one could fit, and no write would
  // fail.
  ASSERT_GT(Payload().size(), room);
  std::string whyNot;
  const std::optional<int> status = RunInMountNamespace(
      [&] {
        if (!MountTmpfs(mountPoint, room)) return 10;
        WriteFile(fs::path(mountPoint) / "upd@.zip", "left by an earlier run");
        MessageBoxRecorder recorder;
        try {
          SpillPayload(kSpillFile, DecodeUtf8(mountPoint), recorder.Presenter());
          // Reached only when SpillPayload returns instead of throwing.
          return 11;
        } catch (const FileError& error) {
          // The error carries the path as given, without the mount point in front.
          if (error.path() != kSpillFile) return 12;
        }
        // The exception leaves SpillPayload before the code that shows a box.
        if (!recorder.boxes.empty()) return 13;
        // The earlier file stays as it was, and nothing half-written is left.
        if (ReadFile(fs::path(mountPoint) / "upd@.zip") != "left by an earlier run") return 14;
        if (std::distance(fs::directory_iterator(mountPoint), fs::directory_iterator()) != 1)
          return 15;
        return 0;
      },
      &whyNot);
  if (!status) GTEST_SKIP() << whyNot;
  EXPECT_EQ(*status, 0);
}

TEST(WriteFileBytesTest, WritesExactlyTheBytesGiven) {
  TempFolder folder;
  // The explicit length of 10 keeps the leading zero byte; built from the literal alone, the
  // string would end there and be empty.
  const std::string bytes("\0\x01payload\xff", 10);
  EXPECT_TRUE(
      WriteFileBytes(folder.text("a.bin"), bytes.data(), static_cast<std::uint32_t>(bytes.size())));
  EXPECT_EQ(ReadFile(folder.path() / "a.bin"), bytes);
  // A missing folder gives false, not FileError, because opening the folder fails before any byte
  // is written.
  EXPECT_FALSE(WriteFileBytes(folder.text("missing/a.bin"), bytes.data(), 1));
}

#else

TEST(SpillPayloadTest, WithoutAPayloadTellsSoAndTouchesNoFile) {
  TempFolder folder;
  // The pass without a file comes first because both share the folder, and the second leaves its
  // file behind.
  for (const bool leftByEarlierRun : {false, true}) {
    SCOPED_TRACE(leftByEarlierRun ? "an older file" : "no file");
    if (leftByEarlierRun) WriteFile(folder.path() / "upd@.zip", "older");
    MessageBoxRecorder recorder;
    EXPECT_EQ(SpillPayload(kSpillFile, folder.text(), recorder.Presenter()), SpillResult::Failed);
    EXPECT_EQ(recorder.boxes,
              (std::vector<ShownBox>{{u"Cannot access resources for upd@.zip", kCaption}}));
    if (leftByEarlierRun) {
      EXPECT_EQ(ReadFile(folder.path() / "upd@.zip"), "older");
    } else {
      EXPECT_FALSE(fs::exists(folder.path() / "upd@.zip"));
    }
  }
}

#endif

}  // namespace
}  // namespace tovren::test
