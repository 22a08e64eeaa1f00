#include "payload/payload_installation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/held_folder.h"
#include "status/status_board.h"
#include "temp_folder.h"
#include "test_zip.h"

namespace tovren {
namespace {

using testing::MakeReadOnly;
using testing::ReadFile;
using testing::PatternBytes;
using testing::ReleaseEntry;
using testing::TempFolder;
using testing::WriteFile;
using testing::TestZipEntry;
using testing::WriteTestZip;
namespace fs = std::filesystem;

class InstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_.path() / "device");
    ResetBoard();
    WatchPosts([this](const BoardSnapshot& post) { posts_.push_back(post); });
  }
  void TearDown() override { WatchPosts(nullptr); }

  fs::path ArchivePath() const { return temp_.path() / "upd@.zip"; }
  Text Archive() const { return temp_.text("upd@.zip"); }
  // The device as the worker holds it.
  const HeldFolder& Device() {
    if (!device_) device_ = HeldFolder::Open(temp_.text("device"));
    return *device_;
  }
  fs::path DevicePath() const { return temp_.path() / "device"; }

  TempFolder temp_;
  std::vector<BoardSnapshot> posts_;
  std::optional<HeldFolder> device_;
};

TEST_F(InstallationTest, ExtractsEveryEntryAndPostsItsTargetBeforehand) {
  const std::string map = PatternBytes(200000);
  WriteTestZip(ArchivePath(), {ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/TMC.dll", "traffic"),
                               ReleaseEntry("Vantrel/Maps/"),
                               ReleaseEntry("Vantrel/Maps/tur.it.2012.08/"),
                               ReleaseEntry("Vantrel/Maps/tur.it.2012.08/tur.dbp", map)});
  const InstallationReport report = InstallPayload(Archive(), Device());
  EXPECT_TRUE(report.Completed());
  EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/TMC.dll"), "traffic");
  EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/Maps/tur.it.2012.08/tur.dbp"), map);

  std::vector<Text> titles;
  for (const BoardSnapshot& post : posts_) {
    titles.push_back(post.title);
    EXPECT_EQ(post.message, u"");
    EXPECT_FALSE(post.finished);
  }
  const Text d = temp_.text("device");
  EXPECT_EQ(titles, (std::vector<Text>{u"Updating " + d + u"/Vantrel/",
                                       u"Updating " + d + u"/Vantrel/TMC.dll",
                                       u"Updating " + d + u"/Vantrel/Maps/",
                                       u"Updating " + d + u"/Vantrel/Maps/tur.it.2012.08/",
                                       u"Updating " + d + u"/Vantrel/Maps/tur.it.2012.08/tur.dbp"}));
}

// The release's shape: eleven entries, four of them folders, with stored
// sizes chosen so that the positions are those of the shipped release.
TEST_F(InstallationTest, ProgressCountsCompressedBytesAgainstTheArchiveSize) {
  const std::vector<std::string> names = {
      "Vantrel/", "Vantrel/TMC.dll", "Vantrel/Maps/", "Vantrel/Maps/content.info",
      "Vantrel/Maps/tur.it.2012.08/", "Vantrel/Maps/content.xml",
      "Vantrel/Maps/tur.it.2012.08/tur.dbp", "Vantrel/Maps/tur.it.2012.08/tur.poi",
      "Vantrel/Maps/tur.it.2012.08/tur.map", "Vantrel/Maps/world/",
      "Vantrel/Maps/world/world.map"};
  // Headers and the central directory take the same room whatever the data.
  std::vector<TestZipEntry> entries;
  for (const auto& name : names) entries.push_back(ReleaseEntry(name, "", /*stored=*/true));
  WriteTestZip(ArchivePath(), entries);
  const std::size_t headers = fs::file_size(ArchivePath());

  constexpr std::size_t kSize = 4 << 20;  // the archive's size in all
  constexpr std::size_t kUnit = kSize / 1024;
  const std::size_t sizes[] = {0, 2000, 0, 1000, 0, kUnit + 100 - 3000, 229 * kUnit, 35 * kUnit,
                               758 * kUnit, 0, kUnit - 100 - headers};
  for (size_t i = 0; i < entries.size(); ++i) entries[i].data = PatternBytes(sizes[i]);
  WriteTestZip(ArchivePath(), entries);
  ASSERT_EQ(fs::file_size(ArchivePath()), kSize);

  EXPECT_TRUE(InstallPayload(Archive(), Device()).Completed());
  std::vector<std::int32_t> positions;
  for (const BoardSnapshot& post : posts_) positions.push_back(post.progress);
  EXPECT_EQ(positions, (std::vector<std::int32_t>{0, 0, 0, 0, 0, 0, 1, 230, 265, 1023, 1023}));
}

TEST_F(InstallationTest, AMissingArchivePostsNothingAndIsNotCompleted) {
  const InstallationReport report = InstallPayload(Archive(), Device());
  EXPECT_FALSE(report.archiveOpened);
  EXPECT_FALSE(report.Completed());
  EXPECT_TRUE(posts_.empty());
  EXPECT_TRUE(fs::is_empty(DevicePath()));
}

TEST_F(InstallationTest, AFailedEntryIsReportedAndTheLoopGoesOn) {
  WriteFile(DevicePath() / "Vantrel/TMC.dll", "locked old");
  MakeReadOnly(DevicePath() / "Vantrel/TMC.dll");
  WriteTestZip(ArchivePath(), {ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/TMC.dll", "new"),
                               ReleaseEntry("Vantrel/after", "a")});
  const InstallationReport report = InstallPayload(Archive(), Device());
  EXPECT_TRUE(report.archiveOpened);
  EXPECT_EQ(report.firstFailure, ArchiveResult::CannotOpenFile);
  EXPECT_FALSE(report.Completed());
  EXPECT_EQ(posts_.size(), 3u);
  EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/TMC.dll"), "locked old");
  EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/after"), "a");
}

// Links on the device are never followed out of it: not for a folder of an
// entry, not for an entry's file.
TEST_F(InstallationTest, LinksOnTheDeviceLeadNowhereOffIt) {
  const fs::path outside = temp_.path() / "outside";
  fs::create_directories(outside);
  WriteFile(outside / "victim", "kept");
  fs::create_directories(DevicePath() / "Vantrel");
  fs::create_directory_symlink(outside, DevicePath() / "Vantrel/Maps");
  fs::create_symlink(outside / "victim", DevicePath() / "Vantrel/TMC.dll");
  WriteTestZip(ArchivePath(), {ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/TMC.dll", "new"),
                               ReleaseEntry("Vantrel/Maps/"),
                               ReleaseEntry("Vantrel/Maps/victim", "new"),
                               ReleaseEntry("Vantrel/Maps/sub/", ""),
                               ReleaseEntry("Vantrel/Maps/sub/new", "new")});
  const InstallationReport report = InstallPayload(Archive(), Device());
  EXPECT_FALSE(report.Completed());
  EXPECT_EQ(report.firstFailure, ArchiveResult::CannotOpenFile);
  EXPECT_EQ(ReadFile(outside / "victim"), "kept");
  EXPECT_FALSE(fs::exists(outside / "sub"));
}

TEST_F(InstallationTest, ACorruptedEntryIsNotCompleted) {
  const std::string data = PatternBytes(50000);
  WriteTestZip(ArchivePath(), {ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/map.bin", data)});
  std::string bytes = ReadFile(ArchivePath());
  const auto at = bytes.find("Vantrel/map.bin") + 15 + 200;  // inside the deflated data
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  WriteFile(ArchivePath(), bytes);
  const InstallationReport report = InstallPayload(Archive(), Device());
  EXPECT_FALSE(report.Completed());
  EXPECT_EQ(report.firstFailure, ArchiveResult::EntryDataFailed);
}

TEST(ProbeFileSizeTest, GivesTheSizeOrNothing) {
  TempFolder temp;
  WriteFile(temp.path() / "f", std::string(1234, 'x'));
  EXPECT_EQ(ProbeFileSize(temp.text("f")), 1234u);
  EXPECT_FALSE(ProbeFileSize(temp.text("missing")));
}

}  // namespace
}  // namespace tovren
