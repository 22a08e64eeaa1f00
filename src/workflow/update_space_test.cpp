/*
 * Checks SpaceNeeded against real folders: each case lays out files, lists archive entries and
 * gives the peak room expected in bytes. Sizes are written in units of 4096 bytes, so a result can
 * be worked out by hand from a running balance and its highest point. Entry order matters, since
 * room given back late does not lower an earlier peak.
 */
#include "workflow/update_space.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kUnit = 4096;

ArchiveEntry Entry(const char16_t* name, bool folder, std::uint64_t size) {
  ArchiveEntry entry;
  entry.name = name;
  entry.folder = folder;
  entry.size = size;
  return entry;
}
// SpaceNeeded goes by the folder flag, not by a slash at the end of the name.
ArchiveEntry Folder(const char16_t* name) { return Entry(name, true, 0); }
ArchiveEntry File(const char16_t* name, std::uint64_t size) { return Entry(name, false, size); }

ArchiveDirectory DirectoryOf(const std::vector<ArchiveEntry>& entries) {
  ArchiveDirectory directory;
  for (const ArchiveEntry& entry : entries) directory.Add(entry);
  return directory;
}

struct SpaceCase {
  const char* label;
  std::vector<std::pair<std::string, std::size_t>> onDevice;  // files there before
  const char16_t* foundFolder;
  std::vector<ArchiveEntry> entries;
  std::uint64_t needed;
};

TEST(SpaceNeededTest, IsTheMostRoomTheWritesTakeAtAnyMoment) {
  // The fourth case traced: grows peaks at 0 + 8 units and leaves a balance of 8; shrinks then
  // needs 8 + 1 = 9, the peak, before its old 20 units come back and the balance drops to -11.
  const SpaceCase cases[] = {
      {"new files in whole units, and a unit for each new folder",
       {},
       u"Vantrel/Maps/tur.it.2012.08",
       {Folder(u"Vantrel/"), Folder(u"Vantrel/Maps/tur.it.2012.08/"), File(u"Vantrel/a", 1),
        File(u"Vantrel/b", kUnit + 1)},
       kUnit + kUnit + 2 * kUnit},
      {"files replaced in the old folder, found where the move takes them from",
       {{"Vantrel/Maps/tur.it.2012.01/map", 10 * kUnit}, {"Vantrel/TMC.dll", 2 * kUnit}},
       u"Vantrel/Maps/tur.it.2012.01",
       {File(u"Vantrel/TMC.dll", 2 * kUnit), File(u"Vantrel/Maps/tur.it.2012.08/map", 10 * kUnit)},
       10 * kUnit},
      {"a smaller release still needs room for its largest file beside the old one",
       {{"Vantrel/big", 50 * kUnit}, {"Vantrel/small", 1 * kUnit}},
       u"Vantrel/Maps/tur.it.2012.08",
       {File(u"Vantrel/big", 5 * kUnit), File(u"Vantrel/small", 3 * kUnit)},
       5 * kUnit},
      {"what grows first is counted before what shrinks later gives room back",
       {{"Vantrel/shrinks", 20 * kUnit}},
       u"Vantrel/Maps/tur.it.2012.08",
       {File(u"Vantrel/grows", 8 * kUnit), File(u"Vantrel/shrinks", 1 * kUnit)},
       9 * kUnit},
      {"names with backslashes are looked up as the installation writes them",
       {{"Vantrel/Maps/x", 4 * kUnit}},
       u"Vantrel/Maps/tur.it.2012.08",
       {File(u"Vantrel\\Maps\\x", 4 * kUnit)},
       4 * kUnit},
  };
  for (const SpaceCase& c : cases) {
    TempFolder temp;
    // Both folders exist beforehand, so in the first case the Vantrel/ entry costs nothing and the
    // sum is one unit for the new map folder, one for a and two for b.
    fs::create_directories(temp.path() / "Vantrel/Maps");
    for (const auto& [name, size] : c.onDevice) {
      WriteFile(temp.path() / name, std::string(size, 'x'));
    }
    const std::optional<HeldFolder> device = HeldFolder::Open(temp.text());
    ASSERT_TRUE(device);
    EXPECT_EQ(SpaceNeeded(*device, c.foundFolder, DirectoryOf(c.entries), kUnit), c.needed)
        << c.label;
  }
}

}  // namespace
}  // namespace tovren::test
