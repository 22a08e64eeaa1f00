#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "payload/archive.h"
#include "payload/archive_limits.h"
#include "payload/segmented_test_zip.h"
#include "temp_folder.h"
#include "test_zip.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

using ArchiveMaker = std::function<void(const fs::path&)>;

ArchiveMaker Zip(const std::vector<TestZipEntry>& entries) {
  // The entries are captured by value: the function runs in a test body, long after the list it
  // was made from is gone.
  return [entries](const fs::path& path) { WriteTestZip(path, entries); };
}

// A small release with one more entry, the one under test, at index 2.
ArchiveMaker ReleaseWith(const TestZipEntry& entry) {
  // Two sound entries come first, so a problem told as "entry 2" shows that the index is counted
  // and not just left at 0. They also put other records before the one under test, in the data and
  // in the directory alike.
  return Zip({ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/TMC.dll", "dll"), entry});
}
ArchiveMaker ReleaseWith(const std::string& name) {
  // A folder gets no data. Only a forward slash marks one here: a name that ends in a backslash
  // would be given "data".
  return ReleaseWith(ReleaseEntry(name, name.ends_with('/') ? "" : "data"));
}

// The archive made, then damaged.
ArchiveMaker Then(ArchiveMaker make, std::function<void(const fs::path&)> damage) {
  // Making comes before damage because the damage looks for records in the written file. Both
  // functions are copied into the new one, which can therefore be kept in the parameter table.
  return [make, damage](const fs::path& path) {
    make(path);
    damage(path);
  };
}

// Writes the same bytes into entry index's central record and its local header.
std::function<void(const fs::path&)> PatchBoth(std::size_t index, std::size_t centralOffset,
                                               std::size_t localOffset, std::string bytes) {
  // The two records hold the same field at different offsets: the method is at 10 in the central
  // record and at 8 in the local header, the compressed size at 20 and at 18. Changing just one of
  // them would make minizip refuse the entry for disagreeing headers, before the rule under test
  // is reached.
  return [=](const fs::path& path) {
    // Both places are found before the first write, so that no patch can disturb the search for
    // the other record.
    const RecordOffsets records = FindRecords(path, index);
    PatchFile(path, records.central + centralOffset, bytes);
    PatchFile(path, records.local + localOffset, bytes);
  };
}

// The second byte of the entry's stored name, in both of its records.
std::function<void(const fs::path&)> NameByteOfEntry2(char byte) {
  // The name follows the fixed part of each record, 46 bytes in the central one and 30 in the
  // local one; adding 1 skips its first byte. With a NUL, "aXb" becomes three bytes whose middle
  // one is 0. The string is built by count because a plain literal would end at the NUL.
  return PatchBoth(2, 46 + 1, 30 + 1, std::string(1, byte));
}

// An entry that claims the given size while its data is the single byte "x". No gigabytes need
// writing, and the claim is enough because the directory check reads sizes from the records and
// does not unpack the data.
TestZipEntry EntryOfRecordedSize(std::uint64_t size) {
  TestZipEntry entry = ReleaseEntry("Vantrel/Maps/huge.dbp", "x");
  entry.recordedSize = size;
  return entry;
}

TEST(ArchiveCheckTest, AReleaseIsSoundWithItsEntriesInArchiveOrder) {
  TempFolder root;
  const fs::path path = root.path() / "upd@.zip";
  const std::string map = PatternBytes(70000);
  TestZipEntry readOnly = ReleaseEntry("Vantrel\\Maps\\content.info", "info", true);
  // For an entry made on Unix the upper 16 bits of the external attributes are the file mode.
  // 0x8124 is octal 100444, a regular file nobody may write, which must come out as the read-only
  // bit: 0x20 + 0x01 = 0x21 in the table below.
  readOnly.versionMadeBy = kMadeOnUnix;
  readOnly.externalAttributes = 0x81240000;
  // The flags 3 say that two times follow, the last write and then the last access. They go into
  // the local extra field, as that is the one the check takes times from.
  readOnly.localExtra = TimestampBlock(3, {1346416496, 1346412345});
  // The first name starts with a slash on purpose: it must come out as "Vantrel/" once cleaned,
  // while the backslashes of the third entry must stay as they are.
  WriteTestZip(path, {ReleaseEntry("/Vantrel/"), ReleaseEntry("Vantrel/Maps/"), readOnly,
                      ReleaseEntry("Vantrel/Maps/tur.it.2012.08/tur.dbp", map),
                      ReleaseEntry("Vantrel/empty.bin")});

  const OpenedArchive opened = Archive::Open(root.text("upd@.zip"));
  ASSERT_TRUE(opened.archive) << EncodeUtf8Text(opened.problem);
  EXPECT_EQ(opened.problem, u"");
  const ArchiveDirectory& entries = opened.archive->entries();
  const auto crcOf = [](const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  };
  // Stops the test here on a wrong count, since the loop below indexes as many entries as the
  // table has rows.
  ASSERT_EQ(entries.size(), 5u);
  // Attributes are the DOS bits: 0x30 is a folder (0x10) with the archive bit (0x20). The empty
  // file still counts as deflated, because that follows from its recorded method and not from
  // whether it has data.
  const struct {
    Text name;
    bool folder;
    std::uint64_t size;
    std::uint32_t crc;
    std::uint32_t attributes;
    bool deflated;
  } expected[] = {
      {u"Vantrel/", true, 0, 0, 0x30, false},
      {u"Vantrel/Maps/", true, 0, 0, 0x30, false},
      {u"Vantrel\\Maps\\content.info", false, 4, crcOf("info"), 0x21, false},
      {u"Vantrel/Maps/tur.it.2012.08/tur.dbp", false, map.size(), crcOf(map), 0x20, true},
      {u"Vantrel/empty.bin", false, 0, 0, 0x20, true},
  };
  // What the installation takes of each entry: where its bytes lie and how
  // they are packed, its attributes and its times.
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const ArchiveEntry& entry = entries[i];
    EXPECT_EQ(entry.name, expected[i].name) << i;
    EXPECT_EQ(entry.folder, expected[i].folder) << i;
    EXPECT_EQ(entry.size, expected[i].size) << i;
    EXPECT_EQ(entry.crc, expected[i].crc) << i;
    EXPECT_EQ(entry.attributes, expected[i].attributes) << i;
    EXPECT_EQ(entry.deflated, expected[i].deflated) << i;
    EXPECT_FALSE(entry.encrypted) << i;
    if (entry.folder) continue;
    // Cutting the bytes out of the raw file tests the offset and the compressed size together: if
    // either were off, the inflated or stored bytes would not give the recorded CRC-32.
    const std::string bytes = ReadFile(path).substr(static_cast<std::size_t>(entry.dataOffset),
                                                    static_cast<std::size_t>(entry.compressedSize));
    EXPECT_EQ(crcOf(entry.deflated ? RawInflate(bytes, entry.size) : bytes), entry.crc) << i;
  }
  EXPECT_EQ(entries[2].times.lastWriteTime, FileTimeFromUnixSeconds(1346416496));
  EXPECT_EQ(entries[2].times.lastAccessTime, FileTimeFromUnixSeconds(1346412345));
}

TEST(ArchiveCheckTest, NamesThePairOfEntriesWhoseDataOverlaps) {
  TempFolder root;
  const fs::path path = root.path() / "upd@.zip";
  // Sixty records over one record of well-compressed data: a small archive
  // that would unpack to sixty times its size.
  WriteTestZip(
      path, {ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/big.dbp", std::string(1 << 20, 'm')),
             ReleaseEntry("Vantrel/TMC.dll", "dll")});
  // The repeats of record 1 come after the last entry, so the first of them has index 3. They all
  // point to the one local header that entry 1 uses.
  RepeatCentralRecord(path, 1, 60);

  const OpenedArchive opened = Archive::Open(root.text("upd@.zip"));
  EXPECT_FALSE(opened.archive);
  // Sorted by local header with ties in archive order, the entries begin 0, 1, 3. Entry 3 starts
  // where entry 1 does, which is before entry 1's data ends, so this is the first pair found, and
  // it is told by its later entry.
  EXPECT_EQ(opened.problem, u"entry 3 (Vantrel/big.dbp): its data overlaps entry 1's");
}

// A size over the limit can only be recorded in a ZIP64 field, which the
// distribution's minizip hands on as 4 GiB less one byte: the check reads the
// field itself, and refuses the entry for its size.
TEST(ArchiveCheckTest, NoEntryLargerThanTheDeviceHoldsPasses) {
  TempFolder root;
  // One byte over the limit; the table below has the limit itself as a sound case, so together
  // they fix the exact boundary.
  ReleaseWith(EntryOfRecordedSize(kLargestEntrySize + 1))(root.path() / "upd@.zip");
  const OpenedArchive opened = Archive::Open(root.text("upd@.zip"));
  EXPECT_FALSE(opened.archive);
  // Two searches instead of one comparison, because the formatted size stands between the two
  // parts and its wording is not what is tested here.
  EXPECT_NE(opened.problem.find(u"entry 2 (Vantrel/Maps/huge.dbp): it unpacks to"), Text::npos)
      << EncodeUtf8Text(opened.problem);
  EXPECT_NE(opened.problem.find(u"more than the device holds in one file"), Text::npos)
      << EncodeUtf8Text(opened.problem);
}

// An entry's segment index is held to its entry like the rest of its
// records: one that does not add up refuses the archive, told by the entry.
// A stored entry is one stream whatever its extra field says.
TEST(ArchiveCheckTest, HoldsEachSegmentIndexToItsEntry) {
  const std::string data = PatternBytes(5000);
  const DeflatedSegments deflated = DeflateInSegments(data, 1500);
  // 5000 bytes in pieces of 1500 make three whole ones and a last of 500. The cases below take
  // segments up to sound[3], so a different count must end the test here.
  ASSERT_EQ(deflated.segments.size(), 4u);
  using Segments = std::vector<DeflateSegment>;
  const Segments& sound = deflated.segments;
  const DeflateSegment& s1 = sound[1];
  const DeflateSegment& s2 = sound[2];
  const std::uint32_t stored = static_cast<std::uint32_t>(deflated.stored.size());
  struct Case {
    const char* what;
    std::vector<std::uint8_t> index;
    const char16_t* problem;  // nullptr: sound, the index kept
  };
  std::vector<std::uint8_t> otherVersion = EncodeSegmentIndex(sound);
  // An extra field block begins with a 2-byte id and a 2-byte length, so byte 4 is the first of
  // its contents.
  otherVersion[4] = 2;
  std::vector<std::uint8_t> cutShort = EncodeSegmentIndex(sound);
  cutShort.pop_back();
  // The block's length is lowered along with its contents. Otherwise the block would claim a byte
  // it no longer has, and the case would test a broken extra field rather than an index that ends
  // within a segment. Writing the low byte is enough for a block this short.
  cutShort[2] = static_cast<std::uint8_t>(cutShort.size() - 4);
  // An index of the wrong shape is malformed; one that can be read but whose offsets are
  // impossible does not fit. The offsets sit right at the edges: `stored` and 5000 are each one
  // past the last byte, and in NoBytesOfOneKind the third segment moves on in the compressed bytes
  // but not in the unpacked ones, leaving the second with nothing to unpack to.
  const Case cases[] = {
      {"Sound", EncodeSegmentIndex(sound), nullptr},
      {"OtherVersion", otherVersion, u"entry 1 (big): its segment index is malformed"},
      {"NotWholeSegments", cutShort, u"entry 1 (big): its segment index is malformed"},
      {"OutOfOrder", EncodeSegmentIndex(Segments{{}, s2, s1, sound[3]}),
       u"entry 1 (big): its segment index does not fit the entry"},
      {"NoBytesOfOneKind",
       EncodeSegmentIndex(Segments{{}, s1, {s2.compressedOffset, s1.uncompressedOffset}}),
       u"entry 1 (big): its segment index does not fit the entry"},
      {"PastTheStoredBytes", EncodeSegmentIndex(Segments{{}, s1, {stored, s2.uncompressedOffset}}),
       u"entry 1 (big): its segment index does not fit the entry"},
      {"PastTheData", EncodeSegmentIndex(Segments{{}, s1, {s2.compressedOffset, 5000}}),
       u"entry 1 (big): its segment index does not fit the entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root;
    // A sound entry of a single piece goes first. Problems must therefore name index 1, and a
    // sound archive must show that the segments of "big" are not given to its neighbour.
    const RawDeflatedEntry small = SegmentedEntry("small", "abc", 3);
    WriteRawDeflatedZip(root.path() / "a.zip",
                        {small, {"big", deflated.stored, data.size(), Crc32Of(data), c.index}});
    const OpenedArchive opened = Archive::Open(root.text("a.zip"));
    if (c.problem != nullptr) {
      EXPECT_FALSE(opened.archive);
      EXPECT_EQ(opened.problem, c.problem);
      continue;
    }
    ASSERT_TRUE(opened.archive) << EncodeUtf8Text(opened.problem);
    EXPECT_TRUE(opened.archive->entries()[0].segments.empty());
    EXPECT_EQ(opened.archive->entries()[1].segments, sound);
  }

  TempFolder root;
  // The same index that refuses a deflated entry above is harmless on a stored one: it is not read
  // at all, so the archive opens and the entry has no segments.
  WriteRawDeflatedZip(root.path() / "a.zip",
                      {{"stored", data, data.size(), Crc32Of(data), otherVersion, false}});
  const OpenedArchive opened = Archive::Open(root.text("a.zip"));
  ASSERT_TRUE(opened.archive) << EncodeUtf8Text(opened.problem);
  EXPECT_TRUE(opened.archive->entries()[0].segments.empty());
}

struct CheckCase {
  // Becomes a part of the test's name, so it must be unique in the table and made of letters and
  // digits, as GoogleTest requires.
  const char* what;
  ArchiveMaker make;
  const char16_t* problem;  // a part of the problem told; nullptr when sound
};
// GoogleTest finds this by the type's namespace and uses it to show a parameter; without it a
// failure would print the bytes of the struct.
void PrintTo(const CheckCase& value, std::ostream* out) { *out << value.what; }

class ArchiveCheckCaseTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ArchiveCheckCaseTest, TellsWhetherTheArchiveCanBeInstalledWhole) {
  TempFolder root;
  GetParam().make(root.path() / "upd@.zip");
  const OpenedArchive opened = Archive::Open(root.text("upd@.zip"));
  if (GetParam().problem == nullptr) {
    EXPECT_TRUE(opened.archive) << EncodeUtf8Text(opened.problem);
    return;
  }
  EXPECT_FALSE(opened.archive);
  // The table gives as much of the text as a case needs: some rows include the index and name,
  // others just the reason.
  EXPECT_NE(opened.problem.find(GetParam().problem), Text::npos) << EncodeUtf8Text(opened.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ArchiveCheckCaseTest,
    ::testing::Values(
        // What the archive's directory says about the entries' bytes.
        CheckCase{"NoEntries", Zip({}), nullptr},
        CheckCase{"NoArchive", [](const fs::path& path) { WriteFile(path, "not an archive"); },
                  u"the archive cannot be opened"},
        CheckCase{
            "Truncated",
            Then(ReleaseWith("Vantrel/a.bin"),
                 [](const fs::path& path) { fs::resize_file(path, fs::file_size(path) - 30); }),
            u"the archive cannot be opened"},
        CheckCase{
            "CentralRecordUnreadable",
            Then(ReleaseWith("Vantrel/a.bin"),
                 [](const fs::path& path) { PatchFile(path, FindRecords(path, 2).central, "XX"); }),
            u"entry 2: its central record cannot be read"},
        CheckCase{"LocalHeaderDisagrees",
                  Then(ReleaseWith("Vantrel/a.bin"),
                       [](const fs::path& path) {
                         PatchFile(path, FindRecords(path, 2).local + 14,
                                   LittleEndian32(0xDEADBEEF));
                       }),
                  u"entry 2 (Vantrel/a.bin): its local header does not agree"},
        CheckCase{
            "NeitherStoredNorDeflated",
            Then(ReleaseWith("Vantrel/a.bin"), PatchBoth(2, 10, 8, std::string("\x0C\x00", 2))),
            u"entry 2 (Vantrel/a.bin): it is neither stored nor deflated"},
        CheckCase{"LocalExtraFieldPastTheEnd",
                  Then(ReleaseWith("Vantrel/a.bin"),
                       [](const fs::path& path) {
                         PatchFile(path, FindRecords(path, 2).local + 28, "\xFF\xFF");
                       }),
                  u"entry 2 (Vantrel/a.bin): its local extra field cannot be read"},
        CheckCase{
            "DataPastTheEnd",
            Then(ReleaseWith("Vantrel/a.bin"), PatchBoth(2, 20, 18, LittleEndian32(0x00FFFFFF))),
            u"entry 2 (Vantrel/a.bin): its data reaches past the end of the archive"},
        // One byte more than it holds: its data runs into the next local header.
        CheckCase{"DataIntoTheNextEntry",
                  Then(Zip({ReleaseEntry("Vantrel/a.bin", "first", true),
                            ReleaseEntry("Vantrel/b.bin", "second", true)}),
                       PatchBoth(0, 20, 18, LittleEndian32(6))),
                  u"entry 1 (Vantrel/b.bin): its data overlaps entry 0's"},
        CheckCase{"EmptyEntryWithAWrongCrc",
                  [] {
                    TestZipEntry entry = ReleaseEntry("Vantrel/empty.bin", "", true);
                    entry.recordedCrc = 0x12345678;
                    return ReleaseWith(entry);
                  }(),
                  u"entry 2 (Vantrel/empty.bin): its data does not match its CRC-32"},
        CheckCase{"SizeAtTheLimit", ReleaseWith(EntryOfRecordedSize(kLargestEntrySize)), nullptr},
        // The record leaves its size to a ZIP64 field that is not there.
        CheckCase{"Zip64FieldMissing",
                  Then(ReleaseWith(EntryOfRecordedSize(kLargestEntrySize + 1)),
                       [](const fs::path& path) {
                         const std::size_t nameSize = std::string("Vantrel/Maps/huge.dbp").size();
                         PatchFile(path, FindRecords(path, 2).central + 46 + nameSize, "\x99\x99");
                       }),
                  u"entry 2 (Vantrel/Maps/huge.dbp): its ZIP64 extra field does not hold the "
                  u"sizes its central record leaves to it"},

        // The version marker, in any case, at the root only.
        CheckCase{"VersionMarker", ReleaseWith("version.log"),
                  u"entry 2 (version.log): it would write the version marker"},
        CheckCase{"VersionMarkerInCapitals", ReleaseWith("VERSION.LOG"),
                  u"it would write the version marker"},
        CheckCase{"VersionMarkerAsFolder", ReleaseWith("version.log/"),
                  u"it would write the version marker"},
        CheckCase{"VersionMarkerAsFolderOfAFile", ReleaseWith("Version.Log\\x"),
                  u"it would write the version marker"},
        CheckCase{"VersionMarkerOnceCleaned", ReleaseWith("C:/../version.log"),
                  u"it would write the version marker"},
        CheckCase{"VersionMarkerWithATrailingDot", ReleaseWith("version.log."),
                  u"a part of its name ends in a dot or a space"},
        CheckCase{"VersionMarkerNameBelowTheRoot", ReleaseWith("Vantrel/version.log"), nullptr},
        // The device's file system takes names that differ in case alone
        // for one place.
        CheckCase{"FilesWhoseNamesDifferInCaseAlone",
                  Zip({ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/A.dat", "a"),
                       ReleaseEntry("Vantrel/a.dat", "b")}),
                  u"entry 2 (Vantrel/a.dat): its name is entry 1's (Vantrel/A.dat) in other cases"},
        CheckCase{"AFileAndAFolderWhoseNamesDifferInCaseAlone",
                  Zip({ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/MAPS/"),
                       ReleaseEntry("Vantrel/maps", "a file")}),
                  u"in other cases"},
        CheckCase{"FilesWhoseNamesDifferInCaseAndSeparator",
                  Zip({ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel\\x.dat", "a"),
                       ReleaseEntry("Vantrel/X.dat", "b")}),
                  u"in other cases"},
        CheckCase{"FilesWhoseNamesDifferInCaseAloneApartOutOfOrder",
                  Zip({ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/a.dat", "a"),
                       ReleaseEntry("Vantrel/0.dat", "0"), ReleaseEntry("Vantrel/A.dat", "b")}),
                  u"entry 3 (Vantrel/A.dat): its name is entry 1's (Vantrel/a.dat) in other cases"},
        CheckCase{"TheSameFileTwice",
                  Zip({ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/a.dat", "a"),
                       ReleaseEntry("Vantrel/a.dat", "b")}),
                  nullptr},
        CheckCase{"FoldersWhoseNamesDifferInCaseAlone",
                  Zip({ReleaseEntry("Vantrel/"), ReleaseEntry("vantrel/"),
                       ReleaseEntry("VANTREL/a.dat", "a")}),
                  nullptr},
        CheckCase{"VersionMarkerNameLonger", ReleaseWith("version.log.bak"), nullptr},

        // Names that cannot be placed on the device as they are.
        CheckCase{"NameCleanedAway", ReleaseWith("../"), u"its name is empty once cleaned"},
        CheckCase{"NameWithANul", Then(ReleaseWith("aXb"), NameByteOfEntry2('\0')),
                  u"its name holds a NUL"},
        CheckCase{"NameWithAnEscape", ReleaseWith("a\x1B[2Jb"), u"its name holds a control"},
        CheckCase{"NameWithDel", ReleaseWith("a\x7F"), u"its name holds a control"},
        CheckCase{"NameWithAC1Control",
                  ReleaseWith("a\xC2\x9B"
                              "b"),
                  u"its name holds a control"},
        CheckCase{"NameNotUtf8",
                  ReleaseWith("a\xFF"
                              "b"),
                  u"its name is not valid UTF-8"},
        CheckCase{"NameWithADotPart", ReleaseWith("a/./b"), u"its name has an empty, \".\""},
        CheckCase{"NameWithAnEmptyPart", ReleaseWith("a//b"), u"its name has an empty, \".\""},
        CheckCase{"NameWithAnEmptyPartBetweenBackslashes", ReleaseWith("a\\\\b"),
                  u"its name has an empty"},
        CheckCase{"NameEndingInDotDot", ReleaseWith("a/.."), u"its name has an empty"},
        CheckCase{"FolderWithTwoTrailingSeparators", ReleaseWith("a//"), u"its name has an empty"},
        CheckCase{"FileWithATrailingSeparator",
                  [] {
                    TestZipEntry entry = ReleaseEntry("Vantrel/file/", "data");
                    entry.externalAttributes = 0x20;
                    return ReleaseWith(entry);
                  }(),
                  u"it is a file, but its name ends in a separator"},
        CheckCase{"NameWithAColon", ReleaseWith("Vantrel/a:b"), u"a character the device cannot"},
        CheckCase{"NameWithAQuestionMark", ReleaseWith("a?"), u"a character the device cannot"},
        CheckCase{"NameWithAStar", ReleaseWith("a*"), u"a character the device cannot"},
        CheckCase{"NameWithAPipe", ReleaseWith("a|b"), u"a character the device cannot"},
        CheckCase{"NameWithAQuote", ReleaseWith("a\"b"), u"a character the device cannot"},
        CheckCase{"NameWithAngleBrackets", ReleaseWith("<a>"), u"a character the device cannot"},
        CheckCase{"NameEndingInASpace", ReleaseWith("Vantrel /a"), u"ends in a dot or a space"},
        CheckCase{"PartOf255Bytes", ReleaseWith(std::string(255, 'n')), nullptr},
        CheckCase{"PartOf256Bytes", ReleaseWith(std::string(256, 'n')),
                  u"a part of its name is longer than 255 bytes"},
        // 128 units, 256 bytes: the device counts bytes.
        CheckCase{"PartOf256BytesIn128Units",
                  [] {
                    std::string name;
                    for (int i = 0; i < 128; ++i) name += "\xC3\xA9";
                    return ReleaseWith(name);
                  }(),
                  u"a part of its name is longer than 255 bytes"},
        CheckCase{"StoredNameOf260Bytes", ReleaseWith("Vantrel/" + std::string(252, 'n')),
                  u"its name is longer than 259 bytes"}),
    [](const auto& info) { return std::string(info.param.what); });

// More than 65,534 entries without ZIP64 records: the end record counts
// 0xFFFF, and the directory tells how many there are, every one of them
// checked and given to the installation; a record past the 65,535th that
// cannot be read is not the directory's end.
TEST(ArchiveCheckTest, AnArchiveOfMoreEntriesThanItsEndRecordCountsIsWalkedToItsEnd) {
  TempFolder root;
  const fs::path path = root.path() / "upd@.zip";
  // Five more than 0xFFFF: the walk has to go on past the count, and two records still follow the
  // one damaged below.
  constexpr std::size_t kEntries = 65540;
  std::vector<TestZipEntry> entries;
  for (std::size_t i = 0; i < kEntries; ++i) {
    // Empty stored entries keep the file small, and numbered names keep them from colliding.
    entries.push_back(ReleaseEntry("Vantrel/f" + std::to_string(i), "", /*stored=*/true));
  }
  WriteTestZip(path, entries);

  {
    // The inner block ends the first opening before the file is patched and opened again.
    const OpenedArchive opened = Archive::Open(root.text("upd@.zip"));
    ASSERT_TRUE(opened.archive) << EncodeUtf8Text(opened.problem);
    ASSERT_EQ(opened.archive->entries().size(), kEntries);
    EXPECT_EQ(opened.archive->entries().back().name, u"Vantrel/f65539");
  }

  // The name's last occurrence is in its central record, after the fixed part.
  const std::size_t record = ReadFile(path).rfind("Vantrel/f65537") - 46;
  // Replaces the record's signature. The walk stops at index 65537, past the 65,535 where an end
  // is allowed, but the sizes added up so far lack three records of at least 46 + 14 bytes, 180 in
  // all. The sum differs from the directory's size, so the stop is a failure and not the end.
  PatchFile(path, record, "PK\x09\x09");
  const OpenedArchive damaged = Archive::Open(root.text("upd@.zip"));
  EXPECT_FALSE(damaged.archive);
  // The problem has no name in brackets, because the name is part of the record that could not be
  // read.
  EXPECT_EQ(damaged.problem, u"entry 65537: its central record cannot be read");
}

}  // namespace
}  // namespace tovren::test
