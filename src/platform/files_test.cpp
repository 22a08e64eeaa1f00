#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/file_error.h"
#include "mount_namespace.h"
#include "temp_folder.h"

namespace tovren {
namespace {

using testing::IsReadOnly;
using testing::MakeReadOnly;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;
namespace fs = std::filesystem;

TEST(FilesTest, ExistenceCountsFilesAndFoldersAlike) {
  TempFolder temp;
  WriteFile(temp.path() / "file", "x");
  fs::create_directory(temp.path() / "folder");
  EXPECT_TRUE(EntryExists(temp.text("file")));
  EXPECT_TRUE(EntryExists(temp.text("folder")));
  EXPECT_TRUE(EntryExists(temp.text() + u"\\folder"));  // backslash names the same path
  EXPECT_FALSE(EntryExists(temp.text("missing")));
  EXPECT_FALSE(EntryExists(temp.text("file/below")));
}

TEST(FilesTest, AttributesReadAndClearReadOnly) {
  TempFolder temp;
  WriteFile(temp.path() / "file", "x");
  fs::create_directory(temp.path() / "folder");
  EXPECT_EQ(ReadAttributes(temp.text("file")), kAttributeArchive);
  EXPECT_EQ(ReadAttributes(temp.text("folder")), kAttributeDirectory);
  EXPECT_FALSE(ReadAttributes(temp.text("missing")));

  MakeReadOnly(temp.path() / "file");
  EXPECT_EQ(ReadAttributes(temp.text("file")), kAttributeArchive | kAttributeReadOnly);
  ASSERT_TRUE(WriteAttributes(temp.text("file"), kAttributeArchive));
  EXPECT_FALSE(IsReadOnly(temp.path() / "file"));
  ASSERT_TRUE(WriteAttributes(temp.text("file"), kAttributeReadOnly));
  EXPECT_TRUE(IsReadOnly(temp.path() / "file"));
}

TEST(FilesTest, ReadOnlyFilesRefuseWritingAndDeletionForEveryUser) {
  TempFolder temp;
  WriteFile(temp.path() / "locked", "old");
  MakeReadOnly(temp.path() / "locked");
  EXPECT_FALSE(File::CreateForWriting(temp.text("locked")));
  EXPECT_FALSE(DeleteFileEntry(temp.text("locked")));
  EXPECT_EQ(ReadFile(temp.path() / "locked"), "old");
}

TEST(FilesTest, CreateForWritingTruncatesAndCanCreateReadOnly) {
  TempFolder temp;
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
  const int holder = open((temp.path() / "held").c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_FALSE(File::CreateForWriting(temp.text("held")));
  EXPECT_FALSE(File::OpenForReading(temp.text("held"), Sharing::Readers));
  close(holder);
  EXPECT_EQ(ReadFile(temp.path() / "held"), "kept");

  auto reader = File::OpenForReading(temp.text("held"), Sharing::Readers);
  ASSERT_TRUE(reader);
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

TEST(FilesTest, AWriteToAFullVolumeRaisesFileError) {
  TempFolder temp;
  std::string whyNot;
  const auto status = testing::RunInMountNamespace(
      [&] {
        if (!testing::MountTmpfs(temp.path().string(), 64 * 1024)) return 2;
        const std::string block(256 * 1024, 'x');
        auto file = File::CreateForWriting(temp.text("big"));
        if (!file) return 3;
        try {
          file->Write(block.data(), block.size());
        } catch (const FileError& error) {
          if (error.path() != temp.text("big")) return 4;
          auto second = File::CreateForWriting(temp.text("second"));
          return second && !second->TryWrite(block.data(), block.size()) ? 0 : 5;
        }
        return 6;
      },
      &whyNot);
  if (!status) GTEST_SKIP() << whyNot;
  EXPECT_EQ(*status, 0);
}

TEST(FilesTest, LinksAreNeitherWrittenThroughNorListed) {
  TempFolder temp;
  WriteFile(temp.path() / "elsewhere/file", "kept");
  fs::create_symlink(temp.path() / "elsewhere/file", temp.path() / "link");
  fs::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "folder-link");
  fs::create_directories(temp.path() / "real/sub");

  EXPECT_FALSE(File::CreateForWriting(temp.text("link")));
  EXPECT_EQ(ReadFile(temp.path() / "elsewhere/file"), "kept");
  EXPECT_FALSE(FolderSearch().Start(temp.text("folder-link") + u"\\*.*"));
  EXPECT_FALSE(FolderSearch().Start(temp.text("folder-link") + u"/\\*.*"));
  EXPECT_TRUE(FolderSearch().Start(temp.text("real") + u"/\\*.*"));

  EXPECT_TRUE(PassesThroughLink(temp.text(), u"folder-link/file"));
  EXPECT_TRUE(PassesThroughLink(temp.text(), u"folder-link\\x\\y"));
  EXPECT_FALSE(PassesThroughLink(temp.text(), u"real/sub/file"));
  EXPECT_FALSE(PassesThroughLink(temp.text(), u"link"));  // the last part is the file's own
  EXPECT_FALSE(PassesThroughLink(temp.text(), u"missing/file"));
}

TEST(FilesTest, MoveNeverReplaces) {
  TempFolder temp;
  WriteFile(temp.path() / "a/inner", "a");
  WriteFile(temp.path() / "b/inner", "b");
  EXPECT_FALSE(MoveWithoutReplacing(temp.text("a"), temp.text("b")));
  EXPECT_EQ(ReadFile(temp.path() / "b/inner"), "b");
  EXPECT_TRUE(MoveWithoutReplacing(temp.text("a"), temp.text("c")));
  EXPECT_EQ(ReadFile(temp.path() / "c/inner"), "a");
  EXPECT_FALSE(fs::exists(temp.path() / "a"));
  EXPECT_FALSE(MoveWithoutReplacing(temp.text("missing"), temp.text("d")));
}

TEST(FilesTest, DeleteTakesFilesOnly) {
  TempFolder temp;
  WriteFile(temp.path() / "file", "x");
  fs::create_directory(temp.path() / "folder");
  EXPECT_TRUE(DeleteFileEntry(temp.text("file")));
  EXPECT_FALSE(fs::exists(temp.path() / "file"));
  EXPECT_FALSE(DeleteFileEntry(temp.text("file")));
  EXPECT_FALSE(DeleteFileEntry(temp.text("folder")));
  EXPECT_TRUE(fs::exists(temp.path() / "folder"));
}

TEST(FilesTest, ListsEveryEntryWithDotsAndAttributes) {
  TempFolder temp;
  WriteFile(temp.path() / "plain", "x");
  WriteFile(temp.path() / ".hidden", "x");
  WriteFile(temp.path() / "locked", "x");
  MakeReadOnly(temp.path() / "locked");
  fs::create_directory(temp.path() / "sub");

  FolderSearch search;
  ASSERT_TRUE(search.Start(temp.text() + u"\\*.*"));
  std::vector<std::pair<Text, std::uint32_t>> seen;
  FolderEntry entry;
  while (search.Next(entry)) seen.emplace_back(entry.name, entry.attributes);
  std::sort(seen.begin(), seen.end());
  const std::vector<std::pair<Text, std::uint32_t>> expected = {
      {u".", kAttributeDirectory},
      {u"..", kAttributeDirectory},
      {u".hidden", kAttributeArchive},
      {u"locked", kAttributeArchive | kAttributeReadOnly},
      {u"plain", kAttributeArchive},
      {u"sub", kAttributeDirectory},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(FolderSearch().Start(temp.text("missing") + u"\\*.*"));
}

TEST(FilesTest, SizeSyncAndCurrentDirectory) {
  TempFolder temp;
  WriteFile(temp.path() / "file", "12345");
  EXPECT_EQ(FileSizeOf(temp.text("file")), 5u);
  EXPECT_FALSE(FileSizeOf(temp.text("missing")));
  EXPECT_TRUE(SyncFileSystem(temp.text()));
  EXPECT_FALSE(SyncFileSystem(temp.text("missing")));
  EXPECT_EQ(CurrentDirectory(), DecodeUtf8(fs::current_path().string()));
}

}  // namespace
}  // namespace tovren
