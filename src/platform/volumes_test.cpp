#include "platform/volumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "mount_namespace.h"
#include "temp_folder.h"

namespace tovren::test {
namespace {

TEST(VolumesTest, MountTableGivesOneDriveRootPerFileSystemInTableOrder) {
  TempFolder temp;
  // /proc/sys and /proc/self lie on one file system, so the second is another
  // mount of the same volume and is dropped; a mount point that cannot be
  // looked at is kept as it stands; virtual file systems are left out.
  const std::string table =
      "/dev/vda / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "sysfs /sys sysfs rw 0 0\n"
      "tmpfs /proc/sys/ tmpfs rw 0 0\n"
      "tmpfs /proc/self tmpfs rw 0 0\n"
      "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
      "server:/x /net/x\\040share nfs rw 0 0\n";
  WriteFile(temp.path() / "mounts", table);
  std::vector<Text> roots = {u"kept"};
  ASSERT_TRUE(ReadMountTable((temp.path() / "mounts").string(), roots));
  const std::vector<Text> expected = {u"kept", u"/", u"/proc/sys", u"/net/x share"};
  EXPECT_EQ(roots, expected);
}

TEST(VolumesTest, OneMountPointKeepsOnlyTheFileSystemMountedThere) {
  TempFolder temp;
  const std::string table =
      "/dev/vda / ext4 rw 0 0\n"
      "tmpfs /media/KESTRIN tmpfs rw 0 0\n"
      "tmpfs /media/KESTRIN/inner tmpfs rw 0 0\n"
      "tmpfs /media/OTHER tmpfs rw 0 0\n"
      "tmpfs /media/KESTRIN/ tmpfs rw 0 0\n";
  WriteFile(temp.path() / "mounts", table);
  const std::string mounts = (temp.path() / "mounts").string();
  struct Case {
    std::string onlyAt;
    std::vector<Text> expected;
  };
  const Case cases[] = {
      {"/media/KESTRIN", {u"/media/KESTRIN"}},  // stacked twice: one volume
      {"/", {u"/"}},
      {"/media", {}},  // nothing is mounted there
  };
  for (const Case& c : cases) {
    std::vector<Text> roots;
    ASSERT_TRUE(ReadMountTable(mounts, roots, c.onlyAt)) << c.onlyAt;
    EXPECT_EQ(roots, c.expected) << c.onlyAt;
  }
}

TEST(VolumesTest, MountPointsKeepTheirBytesWithTheTablesEscapesUndone) {
  // The kernel writes a space, a tab, a newline and a backslash of a mount
  // point as octal, and every other byte as it is.
  TempFolder temp;
  const std::string table =
      "tmpfs /m/a\\040b\\011c tmpfs rw 0 0\n"
      "tmpfs /m/line\\012break tmpfs rw 0 0\n"
      "tmpfs /m/back\\134slash\\134 tmpfs rw 0 0\n"
      "tmpfs /m/KES\xFFTRIN tmpfs rw 0 0\n"
      "tmpfs /m/" +
      std::string(3000, 'x') + "\\040" + std::string(3000, 'y') + " tmpfs rw 0 0\n";
  WriteFile(temp.path() / "mounts", table);
  std::vector<Text> roots;
  ASSERT_TRUE(ReadMountTable((temp.path() / "mounts").string(), roots));
  const std::vector<std::string> expected = {
      "/m/a b\tc", "/m/line\nbreak", "/m/back\\slash\\", "/m/KES\xFFTRIN",
      "/m/" + std::string(3000, 'x') + " " + std::string(3000, 'y')};
  ASSERT_EQ(roots.size(), expected.size());
  for (size_t i = 0; i < roots.size(); ++i) EXPECT_EQ(EncodeNativeName(roots[i]), expected[i]) << i;
  // Named by its bytes, the one mount point is found.
  roots.clear();
  ASSERT_TRUE(ReadMountTable((temp.path() / "mounts").string(), roots, "/m/back\\slash\\"));
  EXPECT_EQ(roots.size(), 1u);
}

TEST(VolumesTest, TheMountHoldingAPathIsTheDeepestAndLatestAboveIt) {
  TempFolder temp;
  const std::string table =
      "/dev/vda / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /media/KES tmpfs rw 0 0\n"
      "tmpfs /media/KESTRIN tmpfs rw 0 0\n"
      "/dev/sdb1 /media/KESTRIN vfat rw 0 0\n";
  WriteFile(temp.path() / "mounts", table);
  const std::string mounts = (temp.path() / "mounts").string();
  const struct {
    const char* path;
    const char* mountPoint;
    bool virtualFileSystem;
  } cases[] = {
      {"/media/KESTRIN/Vantrel", "/media/KESTRIN", false},
      {"/media/KESTRIN", "/media/KESTRIN", false},
      {"/media/KESTRIN2", "/", false},  // "/media/KES" is no folder above it
      {"/media/KES/a", "/media/KES", false},
      {"/proc/self", "/proc", true},
      {"/", "/", false},
  };
  for (const auto& c : cases) {
    const std::optional<HoldingMount> holder = MountHolding(mounts, c.path);
    ASSERT_TRUE(holder) << c.path;
    EXPECT_EQ(holder->mountPoint, c.mountPoint) << c.path;
    EXPECT_EQ(holder->virtualFileSystem, c.virtualFileSystem) << c.path;
  }
  EXPECT_FALSE(MountHolding("/nonexistent/mounts", "/media"));
}

TEST(VolumesTest, UnreadableMountTableIsAFailure) {
  std::vector<Text> roots = {u"kept"};
  EXPECT_FALSE(ReadMountTable("/nonexistent/mounts", roots));
  EXPECT_EQ(roots, std::vector<Text>{u"kept"});
}

TEST(VolumesTest, RealTmpfsMountIsListedAtItsMountPoint) {
  TempFolder temp;
  const auto point = temp.path() / "KESTRIN";
  std::filesystem::create_directories(point);
  std::string whyNot;
  const auto status = RunInMountNamespace(
      [&] {
        if (!MountTmpfs(point.string())) return 2;
        std::vector<Text> roots;
        if (!MountedVolumes()(roots)) return 3;
        if (std::count(roots.begin(), roots.end(), temp.text("KESTRIN")) != 1) return 4;
        for (const Text& root : roots) {
          if (root == u"/proc" || root == u"/sys") return 5;  // virtual file systems
          if (root.size() > 1 && root.back() == u'/') return 6;
        }
        return 0;
      },
      &whyNot);
  if (!status) GTEST_SKIP() << whyNot;
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace tovren::test
