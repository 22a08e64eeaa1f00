/*
 * Checks the device search and the path probe against real folders instead of mounted volumes. The
 * fixture builds one scratch folder per layout, with a subfolder standing for each volume, and
 * hands their paths to the search through a callback. Each search test lays out its volumes first,
 * then searches, and compares the result with paths rebuilt from the same scratch folder. The
 * probe tests need no volume list and work on a scratch folder of their own.
 */
#include "workflow/device_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOld = "Vantrel/Maps/tur.it.2012.01";
constexpr const char* kNew = "Vantrel/Maps/tur.it.2012.08";

// Volumes backed by folders of one scratch folder.
class DiscoveryTest : public ::testing::Test {
 protected:
  // The volumes, as the device search is given them.
  bool ListVolumes(std::vector<Text>& roots) const {
    // The roots are filled in even when the listing is to fail, so a search that ignored the false
    // result would still find devices.
    for (const auto& name : volumes_) roots.push_back(Root(name));
    return listable_;
  }
  int Find(Text& drive, Text& folder) const {
    return FindDevice([this](std::vector<Text>& roots) { return ListVolumes(roots); }, drive,
                      folder);
  }

  // Lays out one volume per inner list, named v0, v1 and so on in list order; an empty inner list
  // still makes a volume, one with nothing on it. Each call starts a new scratch folder, so the
  // cases of a table cannot see each other's folders.
  void UseVolumes(const std::vector<std::vector<std::string>>& foldersPerVolume) {
    temp_ = std::make_unique<TempFolder>();
    volumes_.clear();
    for (size_t i = 0; i < foldersPerVolume.size(); ++i) {
      const std::string name = "v" + std::to_string(i);
      fs::create_directories(temp_->path() / name);
      for (const auto& folder : foldersPerVolume[i]) {
        fs::create_directories(temp_->path() / name / folder);
      }
      volumes_.push_back(name);
    }
  }
  Text Root(const std::string& name) const { return temp_->text(name); }

  // Null until UseVolumes has run, so Root and any search over named volumes must come after it.
  std::unique_ptr<TempFolder> temp_;
  std::vector<std::string> volumes_;
  bool listable_ = true;
};

TEST_F(DiscoveryTest, CountsAndNamesTheDevice) {
  struct Case {
    const char* label;
    std::vector<std::vector<std::string>> volumes;  // folders on volumes v0, v1, ...
    int count;
    const char* drive;  // the volume reported
    const char* folder;
  };
  // With the third volume holding a folder too, naming the second shows that
  // the search stopped there.
  const Case cases[] = {
      {"no device", {{}, {"Vantrel/Maps"}}, 0, nullptr, ""},
      {"old folder", {{}, {kOld}}, 1, "v1", kOld},
      {"new folder", {{kNew}, {}}, 1, "v0", kNew},
      {"both folders: the new one wins", {{kOld, kNew}}, 1, "v0", kNew},
      {"two drives: the second is named", {{kNew}, {}, {kOld}, {}}, 2, "v2", kOld},
      {"three drives: stops at the second", {{kOld}, {kNew}, {kOld}}, 2, "v1", kNew},
      {"no volumes", {}, 0, nullptr, ""},
  };
  for (const Case& c : cases) {
    UseVolumes(c.volumes);
    // Filled beforehand so that the cases without a device show the outputs being emptied, not
    // merely left untouched.
    Text drive = u"stale";
    Text folder = u"stale";
    EXPECT_EQ(Find(drive, folder), c.count) << c.label;
    EXPECT_EQ(drive, c.drive ? Root(c.drive) : Text()) << c.label;
    EXPECT_EQ(folder, Widen(c.folder)) << c.label;
  }
}

TEST_F(DiscoveryTest, ListsEveryDeviceInVolumeOrder) {
  // v1 is empty and v3 has only the product folder, so neither is a device; v2 holds both releases
  // and must appear once, with the new one.
  UseVolumes({{kOld}, {}, {kOld, kNew}, {"Vantrel"}, {kNew}});
  // The leftover entry must be gone afterwards: the list is replaced, not added to.
  std::vector<FoundDevice> found = {{u"stale", u"stale"}};
  EXPECT_TRUE(FindDevices([this](std::vector<Text>& roots) { return ListVolumes(roots); }, found));
  EXPECT_EQ(found,
            (std::vector<FoundDevice>{
                {Root("v0"), Widen(kOld)}, {Root("v2"), Widen(kNew)}, {Root("v4"), Widen(kNew)}}));
  // The volumes stay as they were and only the listing's result changes, so the three devices just
  // found must be dropped.
  listable_ = false;
  EXPECT_FALSE(FindDevices([this](std::vector<Text>& roots) { return ListVolumes(roots); }, found));
  EXPECT_TRUE(found.empty());
}

TEST_F(DiscoveryTest, APlainFileNamedLikeAReleaseFolderCounts) {
  // Makes only the parent folder; the release name itself is then taken by a file.
  UseVolumes({{"Vantrel/Maps"}});
  WriteFile(temp_->path() / "v0" / kOld, "not a folder");
  Text drive, folder;
  EXPECT_EQ(Find(drive, folder), 1);
  EXPECT_EQ(drive, Root("v0"));
  EXPECT_EQ(folder, Widen(kOld));
}

TEST_F(DiscoveryTest, UnlistableVolumesAreAFailureWithOutputsCleared) {
  UseVolumes({{kOld}});
  listable_ = false;
  Text drive = u"stale";
  Text folder = u"stale";
  EXPECT_EQ(Find(drive, folder), kDiscoveryFailed);
  EXPECT_TRUE(drive.empty());
  EXPECT_TRUE(folder.empty());
}

TEST(ProbeOnDriveTest, ExpandsTheTemplateAndDropsOneTrailingBackslash) {
  TempFolder temp;
  fs::create_directories(temp.path() / "x");
  const Text drive = temp.text();
  EXPECT_TRUE(ProbeOnDrive(drive, u"$DISK/x"));
  // The path would otherwise name an entry called "x\", which does not exist here.
  EXPECT_TRUE(ProbeOnDrive(drive, u"$DISK/x\\"));
  EXPECT_TRUE(ProbeOnDrive(drive, u"$DISK/x/"));  // a trailing "/" is tested as it is
  EXPECT_FALSE(ProbeOnDrive(drive, u"$DISK/x\\\\y"));
  EXPECT_FALSE(ProbeOnDrive(drive, u"$DISK/missing"));
  // The drive ends in /x, so the path climbs back out of x and enters it again.
  EXPECT_TRUE(ProbeOnDrive(drive + u"/x", u"$DISK/../x"));
}

TEST(ProbeOnDriveTest, ADriveIsItsMountPointsBytes) {
  // The device at "v\x" and a byte that is not UTF-8; where the backslash
  // taken for a separator would lead, a decoy with the new folder.
  TempFolder temp;
  const std::string device = "v\\x\xFF";
  fs::create_directories(temp.path() / device / kOld);
  fs::create_directories(temp.path() / "v");
  // Decoded from the raw bytes, since 0xFF never occurs in valid UTF-8.
  const Text drive = DecodeNativeName((temp.path() / device).string());
  EXPECT_TRUE(ProbeOnDrive(drive, Widen("$DISK/") + Widen(kOld)));
  EXPECT_FALSE(ProbeOnDrive(drive, Widen("$DISK/") + Widen(kNew)));
  fs::create_directories(temp.path() / "v/x\xFF" / kNew);
  // Same probe as before the decoy, and the answer must not change: with the backslash read as a
  // separator, the drive would lead to the decoy and the new folder would be found.
  EXPECT_FALSE(ProbeOnDrive(drive, Widen("$DISK/") + Widen(kNew)));
  // A backslash that ends the drive is a byte of its name, never dropped.
  fs::create_directories(temp.path() / "w\\");
  // The template adds nothing after the drive, so the path ends in the drive's own backslash;
  // dropping it would leave "w", which does not exist.
  EXPECT_TRUE(ProbeOnDrive(DecodeNativeName((temp.path() / "w\\").string()), u"$DISK"));
}

}  // namespace
}  // namespace tovren::test
