// Archives written by other tools install to what the reference unpacker
// gives: the same files, bytes and modification times. Both run with local
// time equal to UTC, as the DOS-time rule takes the offset in force now.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "payload/archive.h"
#include "payload/payload_installation.h"
#include "recorded_progress.h"
#include "scoped_time_zone.h"
#include "temp_folder.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

// A folder's entry keeps the default bytes, time and read-only flag, since TreeOf fills those for
// other items only, so two folders at the same path compare equal.
struct TreeItem {
  bool folder = false;
  std::string bytes;
  std::int64_t modifiedSeconds = 0;
  bool readOnly = false;

  bool operator==(const TreeItem&) const = default;
};

// GoogleTest prints a mismatch through this. Contents are shown as a byte count, so two files that
// differ only in their bytes print alike.
std::ostream& operator<<(std::ostream& out, const TreeItem& item) {
  return out << (item.folder ? "folder" : "file") << " of " << item.bytes.size()
             << " bytes, modified " << item.modifiedSeconds << (item.readOnly ? ", read-only" : "");
}

// Every file and folder below root; folders are compared by kind alone.
std::map<std::string, TreeItem> TreeOf(const fs::path& root) {
  std::map<std::string, TreeItem> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    TreeItem described;
    described.folder = item.is_directory();
    if (!described.folder) {
      struct stat info {};
      // Only whole seconds are taken from the modification time, so a difference in the fraction
      // does not fail the comparison.
      stat(item.path().c_str(), &info);
      described.bytes = ReadFile(item.path());
      described.modifiedSeconds = info.st_mtim.tv_sec;
      // Read-only means that no write bit is set for owner, group or others: 0444 & 0222 is 0,
      // while 0644 & 0222 leaves 0200. The other mode bits are not compared.
      described.readOnly = (info.st_mode & 0222) == 0;
    }
    // Keys are relative to the root, so trees below two different folders can be compared.
    tree[fs::relative(item.path(), root).string()] = described;
  }
  return tree;
}

class ArchiveInteropTest : public ::testing::TestWithParam<const char*> {
 private:
  // A fixture member lives from before the test body until after it, so the zone covers the
  // installation; unzip gets its own TZ in the command.
  ScopedTimeZone zone_{"UTC"};
};

TEST_P(ArchiveInteropTest, ExtractsWhatTheReferenceUnpackerGives) {
  if (std::system("command -v unzip >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "unzip is not installed";
  const fs::path archive = fs::path(TOVREN_ARCHIVE_TESTDATA) / GetParam();
  TempFolder scratch;
  const fs::path ours = scratch.path() / "ours";
  const fs::path reference = scratch.path() / "reference";
  fs::create_directories(ours);

  const std::string command =
      "TZ=UTC unzip -qq -o '" + archive.string() + "' -d '" + reference.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const OpenedArchive opened = Archive::Open(DecodeUtf8(archive.string()));
  ASSERT_TRUE(opened.archive) << EncodeUtf8Text(opened.problem);
  const std::optional<HeldFolder> destination = HeldFolder::Open(DecodeUtf8(ours.string()));
  ASSERT_TRUE(destination);
  // Without this, an archive read as empty could pass by comparing too little.
  EXPECT_GT(opened.archive->entries().size(), 0u);
  RecordedProgress progress;
  const InstallationReport report = InstallPayload(*opened.archive, *destination, progress);
  EXPECT_EQ(report.firstFailure, ArchiveResult::Ok) << EncodeUtf8Text(report.failedTarget);

  // Map equality also fails on a path that only one side has.
  EXPECT_EQ(TreeOf(ours), TreeOf(reference));
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ArchiveInteropTest, ::testing::Values("infozip.zip", "python.zip", "zip64.zip"),
    [](const auto& info) {
      // GoogleTest allows no dot in a parameter's name, so "infozip.zip" becomes "infozip".
      return std::string(info.param).substr(0, std::string(info.param).find('.'));
    });

}  // namespace
}  // namespace tovren::test
