/*
 * Tests that a directory returns entries as they were added, refuses those beyond its limits,
 * orders names by place and shares its entries with its copies. EntryNamed makes an entry whose
 * fields vary with a number, and ExpectSame compares two entries field by field, so a value read
 * from a neighbour's record or run shows up as a mismatch.
 */
#include "payload/archive_directory.h"

#include <gtest/gtest.h>

#include <vector>

#include "payload/archive_limits.h"
#include "scoped_time_zone.h"

namespace tovren::test {
namespace {

// The compressed size and the offset both pass 32 bits, so their high and low parts are both put
// to use. The data ranges of neighbours overlap, which the directory does not look at.
ArchiveEntry EntryNamed(const char16_t* name, std::uint64_t n) {
  ArchiveEntry entry;
  entry.name = name;
  entry.folder = !entry.name.empty() && entry.name.back() == u'/';
  entry.attributes = entry.folder ? 0x30 : 0x21;
  // Three entries at a time share a DOS time, a minute after the three before.
  entry.dosDateTime = 0x411F6B3C + (static_cast<std::uint32_t>(n / 3) << 5);
  // Equal to the directory's own conversion, so Add stores no separate times unless a test changes
  // them afterwards.
  entry.times = DosEntryTimes(entry.dosDateTime);
  entry.compressedSize = (1ull << 33) + n;
  entry.size = kLargestEntrySize - n;
  entry.crc = 0x9E37'79B9u * static_cast<std::uint32_t>(n + 1);
  entry.dataOffset = (5ull << 32) + 100 * n;
  // The two flags vary apart: entry 0 has both, 1 neither, 2 is deflated alone and 3 encrypted
  // alone.
  entry.deflated = n % 2 == 0;
  entry.encrypted = n % 3 == 0;
  entry.encryptionCheckByte = static_cast<std::uint8_t>(0xA0 + n);
  return entry;
}

void ExpectSame(const ArchiveEntry& got, const ArchiveEntry& want) {
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.folder, want.folder);
  EXPECT_EQ(got.attributes, want.attributes);
  EXPECT_EQ(got.times.lastWriteTime, want.times.lastWriteTime);
  EXPECT_EQ(got.times.lastAccessTime, want.times.lastAccessTime);
  EXPECT_EQ(got.times.creationTime, want.times.creationTime);
  EXPECT_EQ(got.dosDateTime, want.dosDateTime);
  EXPECT_EQ(got.compressedSize, want.compressedSize);
  EXPECT_EQ(got.size, want.size);
  EXPECT_EQ(got.crc, want.crc);
  EXPECT_EQ(got.dataOffset, want.dataOffset);
  EXPECT_EQ(got.deflated, want.deflated);
  EXPECT_EQ(got.encrypted, want.encrypted);
  EXPECT_EQ(got.encryptionCheckByte, want.encryptionCheckByte);
  EXPECT_EQ(got.segments, want.segments);
}

// Names that share their folder with the entry before, come back to a
// folder left earlier, have no folder, use either separator, end in a
// separator or hold characters past ASCII: each entry gives back exactly
// what was added, its times from a timestamp block included.
TEST(ArchiveDirectoryTest, GivesBackEveryEntryAsAdded) {
  // DOS times carry no time zone, so one is set before any entry or directory is made.
  const ScopedTimeZone zone("Europe/Lisbon");
  // The order matters, since the loop below picks entries by index for special times and segments.
  // Names 7 to 9 share a run whose folder part is empty, and name 10 opens its own because its
  // separators differ.
  const char16_t* const names[] = {u"Vantrel/",
                                   u"Vantrel/TMC.dll",
                                   u"Vantrel/Maps/",
                                   u"Vantrel/Maps/a.dbp",
                                   u"Vantrel/Maps/b.dbp",
                                   u"Vantrel/c.bin",
                                   u"Vantrel/Maps/d.dbp",
                                   u"top.bin",
                                   u"x",
                                   u"",
                                   u"Vantrel\\Maps\\e.dbp",
                                   u"Vantrel/Maps/\u00e7\U0001F5FA.dbp",
                                   u"/",
                                   u"Vantrel/Maps/f/",
                                   u"Vantrel/Maps/f/g"};
  std::vector<ArchiveEntry> added;
  ArchiveDirectory directory;
  for (const char16_t* name : names) {
    ArchiveEntry entry = EntryNamed(name, added.size());
    // A timestamp block gave two of them other times.
    if (added.size() == 4 || added.size() == 11) entry.times.lastWriteTime += 70'000'000;
    // Two were deflated in segments.
    if (added.size() == 3) entry.segments = {{}, {100, 2000}};
    // With rows for both 3 and 12 in the table, a lookup has to tell them apart, and the entries
    // around them must come back with no segments.
    if (added.size() == 12) entry.segments = {{}, {10, 200}, {20, 400}};
    ASSERT_TRUE(directory.Add(entry));
    added.push_back(entry);
  }

  ASSERT_EQ(directory.size(), added.size());
  std::size_t i = 0;
  // The iterator returns entries by value, so this reference holds a temporary that lasts for one
  // step.
  for (const ArchiveEntry& entry : directory) {
    SCOPED_TRACE(i);
    ExpectSame(entry, added[i]);
    // These calls read the record and the name without building an ArchiveEntry, and must agree
    // with the one built.
    EXPECT_EQ(directory.NameOf(i), added[i].name);
    EXPECT_EQ(directory.IsFolder(i), added[i].folder);
    EXPECT_EQ(directory.DataEndOf(i), added[i].dataOffset + added[i].compressedSize);
    ++i;
  }
}

TEST(ArchiveDirectoryTest, RefusesWhatItsRecordsCannotHold) {
  ArchiveDirectory directory;
  ArchiveEntry larger = EntryNamed(u"Vantrel/huge", 0);
  larger.size = kLargestEntrySize + 1;
  ArchiveEntry farther = EntryNamed(u"Vantrel/far", 0);
  // With 9 bytes the data ends at 2^48 - 1, the farthest end allowed; with 10 it would end at 2^48
  // and is refused.
  farther.dataOffset = (1ull << 48) - 10;
  farther.compressedSize = 9;
  ArchiveEntry pastThat = farther;
  pastThat.compressedSize = 10;
  EXPECT_FALSE(directory.Add(larger));
  EXPECT_FALSE(directory.Add(pastThat));
  // A refused entry must leave nothing behind.
  EXPECT_TRUE(directory.empty());
  ASSERT_TRUE(directory.Add(farther));
  EXPECT_EQ(directory[0].dataOffset, farther.dataOffset);
  EXPECT_EQ(directory.DataEndOf(0), (1ull << 48) - 1);
}

// Places as the device's file system takes them: case and separators
// folded, a folder's trailing separator left out.
TEST(ArchiveDirectoryTest, ComparesPlacesAsTheDeviceTakesThem) {
  ArchiveDirectory directory;
  for (const char16_t* name :
       {u"Vantrel/Maps/A.dbp", u"vantrel\\maps\\a.DBP", u"Vantrel/Maps/", u"Vantrel/Maps",
        u"Vantrel/Maps/a.dbq", u"Vantrel/Maps/a.dbp", u"vantrel/maps/a.DBP"}) {
    ASSERT_TRUE(directory.Add(EntryNamed(name, 0)));
  }
  EXPECT_EQ(directory.ComparePlaces(0, 1), 0);
  // Entry 2 is a folder by its trailing "/" and entry 3 is not, yet they take one place.
  EXPECT_EQ(directory.ComparePlaces(2, 3), 0);
  // The first difference is the last byte, "p" against "q", as the capital "A" is folded.
  EXPECT_LT(directory.ComparePlaces(0, 4), 0);
  EXPECT_GT(directory.ComparePlaces(4, 1), 0);
  // "Vantrel/Maps" is a prefix of entry 0's name, so it goes first.
  EXPECT_LT(directory.ComparePlaces(3, 0), 0);
  // Entries 0 and 1 share a place but differ in case, which SameNames keeps; 1 and 6 differ in
  // their separators alone.
  EXPECT_FALSE(directory.SameNames(0, 1));
  EXPECT_TRUE(directory.SameNames(1, 6));
  EXPECT_FALSE(directory.SameNames(0, 5));
}

TEST(ArchiveDirectoryTest, CopiesShareTheEntriesAddedLater) {
  ArchiveDirectory directory;
  ASSERT_TRUE(directory.Add(EntryNamed(u"Vantrel/a", 0)));
  // Taken before the second entry is added, which the copy must still see, since both hold the
  // same tables.
  const ArchiveDirectory copy = directory;
  ASSERT_TRUE(directory.Add(EntryNamed(u"Vantrel/b", 1)));
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy.NameOf(1), u"Vantrel/b");
  EXPECT_TRUE(copy.SharesEntriesWith(directory));
  // A new directory has tables of its own; the comparison is of the shared pointer, not of the
  // contents.
  EXPECT_FALSE(copy.SharesEntriesWith(ArchiveDirectory()));
}

}  // namespace
}  // namespace tovren::test
