#include "workflow/device_preparation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "mount_namespace.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "temp_folder.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

constexpr char kOld[] = "Vantrel/Maps/tur.it.2012.01";
constexpr char kNew[] = "Vantrel/Maps/tur.it.2012.08";

fs::perms PermissionsOf(const fs::path& path) { return fs::status(path).permissions(); }

void WriteReadOnlyFile(const fs::path& path) {
  WriteFile(path, "data");
  MakeReadOnly(path);
}

HeldFolder Hold(const fs::path& path) { return *HeldFolder::Open(DecodeUtf8(path.string())); }

TEST(ClearReadOnlyTreeTest, MakesEveryFileBelowWritableAndLeavesFoldersAlone) {
  TempFolder device;
  const fs::path product = device.path() / "Vantrel";
  WriteReadOnlyFile(product / "a/b/c/deep.dat");
  fs::permissions(product / "a/b/c/deep.dat", fs::perms(0555));
  WriteReadOnlyFile(product / "top.dat");
  WriteFile(product / "writable.dat", "data");
  fs::permissions(product / "writable.dat", fs::perms(0640));
  WriteReadOnlyFile(product / "locked/inside.dat");
  MakeReadOnly(product / "locked");
  MakeReadOnly(product);

  ClearReadOnlyTree(Hold(product));

  EXPECT_FALSE(IsReadOnly(product / "a/b/c/deep.dat"));
  // Only the write bit comes back; the other permission bits stay.
  EXPECT_EQ(PermissionsOf(product / "a/b/c/deep.dat"), fs::perms(0755));
  EXPECT_FALSE(IsReadOnly(product / "top.dat"));
  EXPECT_EQ(PermissionsOf(product / "writable.dat"), fs::perms(0640));
  EXPECT_FALSE(IsReadOnly(product / "locked/inside.dat"));
  EXPECT_TRUE(IsReadOnly(product / "locked"));
  EXPECT_TRUE(IsReadOnly(product));
}

TEST(ClearReadOnlyTreeTest, WalksFoldersDeeperThanTheOldPatternLimit) {
  TempFolder device;
  fs::path deep = device.path() / "Vantrel";
  for (int level = 0; level < 40; ++level) deep /= "level_" + std::to_string(level);
  ASSERT_GT(deep.string().size(), 259u);
  WriteReadOnlyFile(deep / "bottom.dat");

  ClearReadOnlyTree(Hold(device.path() / "Vantrel"));
  EXPECT_FALSE(IsReadOnly(deep / "bottom.dat"));
}

// A name read from the device is one name: a folder named "..\..\victim"
// is a folder below the product folder, not a way out of the device, and
// folders named "\" and "\\" are folders of their own, not the one that
// holds them again.
TEST(ClearReadOnlyTreeTest, TakesEveryNameAsOneNameAndEnds) {
  TempFolder temp;
  const fs::path device = temp.path() / "device";
  const fs::path product = device / "Vantrel";
  // Where "Vantrel/..\..\victim" would lead with the backslashes taken as
  // separators.
  WriteReadOnlyFile(temp.path() / "victim/file.dat");
  const char* names[] = {"..\\..\\victim", "\\", "\\\\", "a\\..\\.."};
  for (const char* name : names) {
    ASSERT_TRUE(fs::create_directories(product / name)) << name;
    WriteReadOnlyFile(product / name / "file.dat");
  }
  WriteReadOnlyFile(product / "\\" / "\\\\" / "file.dat");
  WriteReadOnlyFile(device / "outside.dat");

  ClearReadOnlyTree(Hold(product));

  for (const char* name : names) EXPECT_FALSE(IsReadOnly(product / name / "file.dat")) << name;
  EXPECT_FALSE(IsReadOnly(product / "\\" / "\\\\" / "file.dat"));
  EXPECT_TRUE(IsReadOnly(temp.path() / "victim/file.dat"));
  EXPECT_TRUE(IsReadOnly(device / "outside.dat"));
}

TEST(ClearReadOnlyTreeTest, DoesNotFollowLinksOutOfTheFolder) {
  TempFolder device;
  WriteReadOnlyFile(device.path() / "outside/file.dat");
  fs::create_directories(device.path() / "Vantrel");
  fs::create_directory_symlink(device.path() / "outside", device.path() / "Vantrel/link");
  fs::create_symlink(device.path() / "outside/file.dat", device.path() / "Vantrel/file.lnk");

  ClearReadOnlyTree(Hold(device.path() / "Vantrel"));
  EXPECT_TRUE(IsReadOnly(device.path() / "outside/file.dat"));

  // Nor when the product folder itself is a link.
  fs::remove_all(device.path() / "Vantrel");
  fs::create_directory_symlink(device.path() / "outside", device.path() / "Vantrel");
  PrepareDevice(Hold(device.path()), Widen(kOld));
  EXPECT_TRUE(IsReadOnly(device.path() / "outside/file.dat"));
}

// Another file system mounted below the product folder is not the device's
// tree: the walk stays on the device's own file system.
TEST(ClearReadOnlyTreeTest, DoesNotEnterAnotherMountBelowTheFolder) {
  TempFolder device;
  const fs::path product = device.path() / "Vantrel";
  fs::create_directories(product / "mounted");
  WriteReadOnlyFile(product / "beside.dat");
  std::string whyNot;
  const auto status = RunInMountNamespace(
      [&] {
        if (!MountTmpfs((product / "mounted").string())) return 2;
        WriteReadOnlyFile(product / "mounted/file.dat");
        ClearReadOnlyTree(Hold(product));
        if (!IsReadOnly(product / "mounted/file.dat")) return 3;
        return IsReadOnly(product / "beside.dat") ? 4 : 0;
      },
      &whyNot);
  if (!status) GTEST_SKIP() << whyNot;
  EXPECT_EQ(*status, 0);
}

// As root too, the read-only attribute refuses writing and deleting; only
// the files under the product folder have it cleared.
TEST(PrepareDeviceTest, OnlyFilesUnderTheProductFolderBecomeWritable) {
  TempFolder device;
  WriteReadOnlyFile(device.path() / kOld / "maps/region.map");
  WriteReadOnlyFile(device.path() / "outside.dat");

  PrepareDevice(Hold(device.path()), Widen(kOld));

  const Text inside = device.text(std::string(kNew) + "/maps/region.map");
  EXPECT_TRUE(File::CreateForWriting(inside).has_value());
  EXPECT_TRUE(IsReadOnly(device.path() / "outside.dat"));
  EXPECT_FALSE(File::CreateForWriting(device.text("outside.dat")).has_value());
  EXPECT_EQ(ReadFile(device.path() / "outside.dat"), "data");
}

// Only a move refused for another reason than the new folder being there
// already ends the preparation, with the reason, before the log goes.
TEST(PrepareDeviceTest, MovesTheFoundFolderOnlyWhereNothingIsInTheWay) {
  struct Case {
    const char* label;
    bool oldPresent;
    bool newPresent;
    const char* found;
    // Where each folder's marker file ends up; nullptr: gone.
    const char* oldFileAt;
    const char* newFileAt;
    const char* reason;  // nullptr: the installation may follow
  };
  const Case cases[] = {
      {"old folder only: moved with its contents", true, false, kOld, kNew, nullptr, nullptr},
      {"both folders: the move fails, both stay", true, true, kOld, kOld, kNew, nullptr},
      {"new folder found: it stays", false, true, kNew, nullptr, kNew, nullptr},
      {"found folder missing: nothing moves, the preparation ends", false, false, kOld, nullptr,
       nullptr, "No such file or directory"},
  };
  for (const Case& c : cases) {
    TempFolder device;
    if (c.oldPresent) WriteFile(device.path() / kOld / "from_old.dat", "old");
    if (c.newPresent) WriteFile(device.path() / kNew / "from_new.dat", "new");
    WriteFile(device.path() / "TMC_debug.log", "trace");

    const std::optional<Text> reason = PrepareDevice(Hold(device.path()), Widen(c.found));

    if (c.reason) {
      EXPECT_EQ(reason, u"cannot move " + device.text(kOld) + u" to " + device.text(kNew) + u": " +
                            Widen(c.reason))
          << c.label;
    } else {
      EXPECT_EQ(reason, std::nullopt) << c.label;
    }
    EXPECT_EQ(fs::exists(device.path() / "TMC_debug.log"), c.reason != nullptr) << c.label;

    if (c.oldFileAt) {
      EXPECT_EQ(ReadFile(device.path() / c.oldFileAt / "from_old.dat"), "old") << c.label;
    }
    if (c.newFileAt) {
      EXPECT_EQ(ReadFile(device.path() / c.newFileAt / "from_new.dat"), "new") << c.label;
    }
    const bool oldStays = c.oldFileAt && std::string(c.oldFileAt) == kOld;
    EXPECT_EQ(fs::exists(device.path() / kOld), oldStays) << c.label;
    EXPECT_EQ(fs::exists(device.path() / kNew), c.oldPresent || c.newPresent) << c.label;
    if (c.oldFileAt && std::string(c.oldFileAt) == kNew) {
      EXPECT_FALSE(fs::exists(device.path() / kNew / "from_new.dat")) << c.label;
    }
  }
}

TEST(PrepareDeviceTest, DeletesTheTrafficDebugLogReadOnlyOrNot) {
  struct Case {
    const char* label;
    bool present;
    bool readOnly;
  };
  const Case cases[] = {
      {"present: deleted", true, false},
      {"absent: nothing happens", false, false},
      {"read-only: its attribute cleared, deleted", true, true},
  };
  for (const Case& c : cases) {
    TempFolder device;
    fs::create_directories(device.path() / kNew);
    if (c.present) WriteFile(device.path() / "TMC_debug.log", "trace");
    if (c.readOnly) MakeReadOnly(device.path() / "TMC_debug.log");

    EXPECT_EQ(PrepareDevice(Hold(device.path()), Widen(kNew)), std::nullopt) << c.label;

    EXPECT_FALSE(fs::exists(device.path() / "TMC_debug.log")) << c.label;
    EXPECT_TRUE(fs::exists(device.path() / kNew)) << c.label;
  }
}

// The new release folder named as found has nothing to be moved, there or
// not.
TEST(PrepareDeviceTest, RunsEveryStepWithoutAProductFolder) {
  TempFolder device;
  WriteFile(device.path() / "TMC_debug.log", "trace");
  WriteReadOnlyFile(device.path() / "other.dat");
  EXPECT_EQ(PrepareDevice(Hold(device.path()), Widen(kNew)), std::nullopt);
  EXPECT_FALSE(fs::exists(device.path() / "TMC_debug.log"));
  EXPECT_FALSE(fs::exists(device.path() / "Vantrel"));
  EXPECT_TRUE(IsReadOnly(device.path() / "other.dat"));
}

// Each release folder in turn as a link to a release tree off the device:
// it is named before anything changes, and the preparation changes nothing
// off the device even when it runs regardless.
TEST(LinkAmongReleaseFoldersTest, NamesTheFirstLinkAndThePreparationStaysOnTheDevice) {
  const struct {
    const char* link;    // on the device
    const char* target;  // in the tree off the device
  } cases[] = {
      {"Vantrel", "Vantrel"},
      {"Vantrel/Maps", "Vantrel/Maps"},
      {kOld, kOld},
      {kNew, kOld},
  };
  for (const auto& c : cases) {
    TempFolder temp;
    const fs::path device = temp.path() / "device";
    const fs::path outside = temp.path() / "outside";
    WriteReadOnlyFile(outside / kOld / "region.map");
    if (std::string(c.link) == kNew) fs::create_directories(device / kOld);
    fs::create_directories((device / c.link).parent_path());
    fs::create_directory_symlink(outside / c.target, device / c.link);

    const HeldFolder held = Hold(device);
    EXPECT_EQ(LinkAmongReleaseFolders(held, Widen(kOld)), std::optional<Text>(Widen(c.link)));
    PrepareDevice(held, Widen(kOld));

    EXPECT_TRUE(IsReadOnly(outside / kOld / "region.map")) << c.link;
    EXPECT_FALSE(fs::exists(outside / kNew)) << c.link;
  }

  TempFolder device;
  fs::create_directories(device.path() / kOld);
  fs::create_directories(device.path() / kNew);
  EXPECT_EQ(LinkAmongReleaseFolders(Hold(device.path()), Widen(kOld)), std::nullopt);
}

}  // namespace
}  // namespace tovren::test
