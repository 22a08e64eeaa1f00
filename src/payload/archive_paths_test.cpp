#include "payload/archive_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "temp_folder.h"

namespace tovren {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(EnsureDirectoryPathTest, MakesEveryMissingFolderParentsFirst) {
  TempFolder root;
  const Text device = root.text("E");
  EnsureDirectoryPath(nullptr, device + u"/Vantrel\\Maps//tur.it.2012.08/");
  EXPECT_TRUE(fs::is_directory(root.path() / "E/Vantrel/Maps/tur.it.2012.08"));

  // Below a base that is missing too: the base is made first, then the path.
  const Text base = root.text("base") + u"/";
  EnsureDirectoryPath(&base, u"a/b/c");
  EXPECT_TRUE(fs::is_directory(root.path() / "base/a/b/c"));

  EnsureDirectoryPath(&base, Text());
  EXPECT_TRUE(fs::is_directory(root.path() / "base"));
}

TEST(EnsureDirectoryPathTest, StopsQuietlyAtAFileInTheWay) {
  TempFolder root;
  testing::WriteFile(root.path() / "blocked", "x");
  EnsureDirectoryPath(nullptr, root.text("blocked") + u"/inner/");
  EXPECT_TRUE(fs::is_regular_file(root.path() / "blocked"));
  EXPECT_FALSE(fs::exists(root.path() / "blocked/inner"));
}

struct TargetCase {
  const char16_t* target;
  const char16_t* fullPath;
  bool foldersBelowBase;
  const char16_t* folders;
};
void PrintTo(const TargetCase& value, std::ostream* out) {
  *out << tovren::EncodeUtf8Text(value.target);
}

class ComposeFileTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ComposeFileTargetTest, SplitsAfterTheLastSeparator) {
  const ComposedTarget composed = ComposeFileTarget(u"/cwd/", GetParam().target);
  EXPECT_EQ(composed.fullPath, Text(GetParam().fullPath));
  EXPECT_EQ(composed.foldersBelowBase, GetParam().foldersBelowBase);
  EXPECT_EQ(composed.folders, Text(GetParam().folders));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ComposeFileTargetTest,
    ::testing::Values(TargetCase{u"a.bin", u"/cwd/a.bin", true, u""},
                      TargetCase{u"/media/E/Vantrel/TMC.dll", u"/media/E/Vantrel/TMC.dll", false,
                                 u"/media/E/Vantrel/"},
                      TargetCase{u"E:/Vantrel/TMC.dll", u"E:/Vantrel/TMC.dll", false,
                                 u"E:/Vantrel/"},
                      TargetCase{u"\\x\\y.bin", u"\\x\\y.bin", false, u"\\x\\"},
                      TargetCase{u"sub/dir\\y.bin", u"/cwd/sub/dir\\y.bin", true, u"sub/dir\\"}));

TEST(ComposeFolderTargetTest, AbsoluteAsItStandsElseBelowTheBase) {
  const ComposedTarget absolute = ComposeFolderTarget(u"/cwd/", u"/media/E/Vantrel/Maps/");
  EXPECT_EQ(absolute.fullPath, u"/media/E/Vantrel/Maps/");
  EXPECT_FALSE(absolute.foldersBelowBase);
  const ComposedTarget relative = ComposeFolderTarget(u"/cwd/", u"Maps/");
  EXPECT_EQ(relative.fullPath, u"/cwd/Maps/");
  EXPECT_TRUE(relative.foldersBelowBase);
  EXPECT_EQ(relative.folders, u"Maps/");
}

TEST(PlatformCanNameTest, RefusesPathsAndPartsBeyondTheSystemsLimits) {
  EXPECT_TRUE(PlatformCanName(u"/media/E/" + Text(255, u'a')));
  EXPECT_FALSE(PlatformCanName(u"/media/E/" + Text(256, u'a') + u"/x"));
  Text deep;
  while (deep.size() < 4096) deep += u"/" + Text(200, u'd');
  EXPECT_FALSE(PlatformCanName(deep));
  // Parts are counted in the bytes the kernel sees: 128 two-byte characters.
  EXPECT_FALSE(PlatformCanName(u"/x/" + Text(128, u'\u00E9')));
}

}  // namespace
}  // namespace tovren
