#include "workflow/version_marker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "temp_folder.h"

namespace tovren {
namespace {

using testing::IsReadOnly;
using testing::MakeReadOnly;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;
namespace fs = std::filesystem;

constexpr char kWrittenMarker[] = "\x31\x32\x30\x38\x33\x31\x0D\x0A";

TEST(VersionMarkerTest, NamesThisReleaseOnlyByAnExactFirstLine) {
  struct Case {
    const char* label;
    std::optional<std::string> content;  // nothing: no marker file
    bool installed;
  };
  const Case cases[] = {
      {"the marker as written", kWrittenMarker, true},
      {"no line end", "120831", true},
      {"lone LF", "120831\n", true},
      {"0x1A and anything after it", "120831\x1A" "garbage\r\n", true},
      {"more lines after the first", "120831\r\nnotes\r\n", true},
      {"CR CR LF leaves a CR in the line", "120831\r\r\n", false},
      {"byte-order mark first", "\xEF\xBB\xBF" "120831\r\n", false},
      {"blank before", " 120831\r\n", false},
      {"blank after", "120831 \r\n", false},
      {"prefix of the id", "12083\r\n", false},
      {"id as a prefix", "1208310\r\n", false},
      {"another id first", "120101\r\n120831\r\n", false},
      {"empty first line", "\r\n120831\r\n", false},
      {"empty file", "", false},
      {"no file", std::nullopt, false},
  };
  for (const Case& c : cases) {
    TempFolder drive;
    if (c.content) WriteFile(drive.path() / "version.log", *c.content);
    EXPECT_EQ(IsReleaseInstalled(drive.text()), c.installed) << c.label;
  }
}

TEST(VersionMarkerTest, AMarkerThatCannotBeReadIsNotInstalled) {
  TempFolder drive;
  WriteFile(drive.path() / "held/version.log", kWrittenMarker);
  const std::optional<File> holder =
      File::OpenForReading(drive.text("held/version.log"), Sharing::None);
  ASSERT_TRUE(holder);
  EXPECT_FALSE(IsReleaseInstalled(drive.text("held")));

  // A folder opens but every read of it fails.
  fs::create_directories(drive.path() / "folder/version.log");
  EXPECT_FALSE(IsReleaseInstalled(drive.text("folder")));
}

TEST(VersionMarkerTest, WritesExactlyTheEightMarkerBytes) {
  TempFolder drive;
  WriteReleaseMarker(drive.text());
  EXPECT_EQ(ReadFile(drive.path() / "version.log"), kWrittenMarker);
  EXPECT_TRUE(IsReleaseInstalled(drive.text()));

  // Over a longer older marker, nothing of the old content remains.
  WriteFile(drive.path() / "version.log", "120101\r\n" + std::string(92, 'x'));
  WriteReleaseMarker(drive.text());
  EXPECT_EQ(ReadFile(drive.path() / "version.log"), kWrittenMarker);
}

TEST(VersionMarkerTest, AReadOnlyMarkerStaysAsItWas) {
  TempFolder drive;
  WriteFile(drive.path() / "version.log", "120101\r\n");
  MakeReadOnly(drive.path() / "version.log");
  WriteReleaseMarker(drive.text());
  EXPECT_EQ(ReadFile(drive.path() / "version.log"), "120101\r\n");
  EXPECT_TRUE(IsReadOnly(drive.path() / "version.log"));
  EXPECT_FALSE(IsReleaseInstalled(drive.text()));
}

TEST(VersionMarkerTest, AMarkerThatIsALinkIsNotWrittenThrough) {
  TempFolder device;
  WriteFile(device.path() / "elsewhere.txt", "not the device's");
  fs::create_symlink(device.path() / "elsewhere.txt", device.path() / "version.log");
  WriteReleaseMarker(device.text());
  EXPECT_EQ(ReadFile(device.path() / "elsewhere.txt"), "not the device's");
}

}  // namespace
}  // namespace tovren
