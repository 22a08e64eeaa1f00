/*
 * Exercises the archive reader against ZIP files that the tests build on disk, in part with
 * deliberate damage. The fixture owns a temporary folder, the open handles and the held folder
 * "out". A typical test gets a handle from Open or OpenPath, describes or extracts entries, and
 * then judges the result by what lies on disk as well as by the returned code. Where bytes of the
 * archive must be patched, it is written first, patched, and only then opened. Three parameterized
 * suites cover damaged headers, damaged data and the encryption check, and the last test runs on a
 * small mounted file system.
 */
#include "payload/archive_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "mount_namespace.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "scoped_time_zone.h"
#include "temp_folder.h"
#include "test_zip.h"

namespace tovren {
namespace {

namespace fs = std::filesystem;
using testing::DosDateTime;
using testing::TempFolder;
using testing::TestZipEntry;
using testing::TimestampBlock;

const std::uint32_t kDosNoon = DosDateTime(2012, 8, 31, 12, 34, 56);
// Midnight of 31 August 2012 in UTC is 1346371200, and 12:34:56 adds 45296 seconds. Tests that
// leave an entry's dosDateTime untouched expect this value back.
const FileTime kNoonUtc = FileTimeFromUnixSeconds(1346416496);  // the same, read as UTC

// The two times of an extracted file that can be compared with its entry. The third stamp of
// struct stat is the last status change, not the creation, so creation times are checked on the
// entry record alone.
struct StatTimes {
  FileTime access;
  FileTime write;
};

// A file that cannot be examined gives two zeros, which differ from the times the tests expect, so
// a missing file shows up as a failed comparison. Links are followed.
StatTimes TimesOf(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {0, 0};
  auto ticks = [](const timespec& stamp) {
    // The nanoseconds are brought to units of 100, the step in which a FileTime counts; 1500 ns
    // add 15. What is left below 100 ns is dropped.
    return FileTimeFromUnixSeconds(stamp.tv_sec) + static_cast<FileTime>(stamp.tv_nsec / 100);
  };
  return {ticks(info.st_atim), ticks(info.st_mtim)};
}

// Runs the test with local time equal to UTC, so that DOS times read back
// as they were written.
class ArchiveReaderTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the archives are closed while the temporary folder
  // still exists. A test must not close a handle it got from Open or OpenPath itself, or it would
  // be closed twice.
  void TearDown() override {
    for (ArchiveHandle* handle : open_) CloseArchive(handle);
  }

  // An archive of the entries, opened; closed at the end of the test.
  ArchiveHandle* Open(const std::vector<TestZipEntry>& entries) {
    // The number is that of handles opened so far: a first call writes archive0.zip, the next
    // archive1.zip. An archive that failed to open is not counted, so its name would be used
    // again.
    const fs::path path = root_.path() / ("archive" + std::to_string(open_.size()) + ".zip");
    testing::WriteTestZip(path, entries);
    return OpenPath(path);
  }
  ArchiveHandle* OpenPath(const fs::path& path) {
    ArchiveHandle* handle = OpenArchive(DecodeUtf8(path.string()));
    // A refused archive leaves nothing to close, and CloseArchive would answer BadArgument for a
    // null handle.
    if (handle != nullptr) open_.push_back(handle);
    return handle;
  }
  // Follows the naming in Open, for tests that write and patch the archive themselves before
  // handing it to OpenPath.
  fs::path ArchivePath(std::size_t number) const {
    return root_.path() / ("archive" + std::to_string(number) + ".zip");
  }
  // Where extracted entries land: the folder "out", held as the device is.
  const HeldFolder& Out() {
    // Made at the first call, so the folder "out" is absent from tests that extract elsewhere; the
    // test of hostile names counts on that when it lists the root. Tests that place files or links
    // below "out" by hand first call this to have the folder there.
    if (!out_) {
      fs::create_directories(root_.path() / "out");
      out_ = HeldFolder::Open(root_.text("out"));
    }
    return *out_;
  }
  static Text Target(const std::string& relative) { return DecodeUtf8(relative); }
  // An empty relative path names the folder "out" itself, which is how the tests look for
  // leftovers.
  fs::path Output(const std::string& relative) const { return root_.path() / "out" / relative; }

  // Declared first and therefore destroyed last: the held folder in out_ is released before the
  // folder it lies in goes away.
  TempFolder root_;

 private:
  std::vector<ArchiveHandle*> open_;
  std::optional<HeldFolder> out_;
  testing::ScopedTimeZone zone_{"UTC"};
};

// Fields not set here keep the defaults of TestZipEntry. The tests read such an entry back as
// deflated, with attributes 0x20 and the time kNoonUtc.
TestZipEntry ZipFile(const std::string& name, const std::string& data) {
  TestZipEntry entry;
  entry.name = name;
  entry.data = data;
  return entry;
}

TestZipEntry ZipFolder(const std::string& name) {
  TestZipEntry entry;
  entry.name = name;
  // The directory bit 0x10 together with the archive bit 0x20. The reader goes by the directory
  // bit, so an entry without it is a file even if its name ends in a slash.
  entry.externalAttributes = 0x30;
  return entry;
}

// ---- Opening and the handle check -------------------------------------------

TEST_F(ArchiveReaderTest, OpenRefusesWhatIsNoReadableArchive) {
  EXPECT_EQ(OpenArchive(root_.text("missing.zip")), nullptr);
  testing::WriteFile(root_.path() / "text.zip", "this is no archive");
  EXPECT_EQ(OpenArchive(root_.text("text.zip")), nullptr);
  EXPECT_EQ(OpenArchive(root_.text()), nullptr);
}

TEST_F(ArchiveReaderTest, OpenRefusesAnArchiveHeldWithoutReadSharing) {
  testing::WriteTestZip(root_.path() / "held.zip", {ZipFile("a", "1")});
  // Read before the holder is created and written back through it, so that the refusal below comes
  // from the way the file is held and not from changed content.
  const std::string bytes = testing::ReadFile(root_.path() / "held.zip");
  std::optional<tovren::File> holder = tovren::File::CreateForWriting(root_.text("held.zip"));
  ASSERT_TRUE(holder);
  holder->Write(bytes.data(), bytes.size());
  EXPECT_EQ(OpenArchive(root_.text("held.zip")), nullptr);
  holder->Close();
  // The same path opens once the holder is closed, which shows that the holder was the cause.
  // OpenPath is used here so that the handle is closed at the end of the test.
  EXPECT_NE(OpenPath(root_.path() / "held.zip"), nullptr);
}

TEST_F(ArchiveReaderTest, CountQueryOnAnEmptyArchiveGivesZeroAndEmptyFields) {
  ArchiveHandle* handle = Open({});
  ASSERT_NE(handle, nullptr);
  // Each field starts with a value other than its empty one, so a field that the count query fails
  // to clear is noticed.
  ArchiveEntry entry{7, u"stale", 0x21, 1, 2, 3, 4, 5};
  EXPECT_EQ(GetArchiveEntry(handle, -1, entry), ArchiveResult::Ok);
  EXPECT_EQ(entry.index, 0);
  EXPECT_EQ(entry.name, u"");
  EXPECT_EQ(entry.attributes, 0u);
  // The stale values were 1, 2 and 3; one of them left behind would give a sum above 0.
  EXPECT_EQ(entry.lastAccessTime + entry.creationTime + entry.lastWriteTime, 0u);
  EXPECT_EQ(entry.compressedSize, 0u);
  EXPECT_EQ(entry.uncompressedSize, 0u);
  // Valid indexes run from 0 to count-1, so an empty archive has none, not even 0.
  EXPECT_EQ(GetArchiveEntry(handle, 0, entry), ArchiveResult::BadArgument);
}

TEST_F(ArchiveReaderTest, RefusesNoHandleAndAHandleOfAnotherKind) {
  // Both handles lack a reader, yet the one of kind 2 is reported as WrongHandleKind: the kind is
  // judged before the reader. They live on the stack, so a refused CloseArchive must not free
  // them.
  ArchiveHandle other{2, nullptr};
  ArchiveHandle unfilled{kArchiveHandleKind, nullptr};
  struct Case {
    ArchiveHandle* handle;
    ArchiveResult expected;
  };
  for (const Case& c :
       {Case{nullptr, ArchiveResult::BadArgument}, Case{&other, ArchiveResult::WrongHandleKind},
        Case{&unfilled, ArchiveResult::BadArgument}}) {
    ArchiveEntry entry{7, u"stale", 0x21, 1, 2, 3, 4, 5};
    EXPECT_EQ(GetArchiveEntry(c.handle, -1, entry), c.expected);
    // Only the reset of the first step happened.
    EXPECT_EQ(entry.index, 0);
    EXPECT_EQ(entry.name, u"");
    EXPECT_EQ(entry.uncompressedSize, 0u);
    // These fields still hold what the caller put there (0x21, 3 and 4). After a failure the
    // record is therefore a mix of reset and old values, and a caller must not read more than the
    // three reset fields.
    EXPECT_EQ(entry.attributes, 0x21u);
    EXPECT_EQ(entry.lastWriteTime, 3u);
    EXPECT_EQ(entry.compressedSize, 4u);

    EXPECT_EQ(ExtractArchiveEntry(c.handle, 0, Out(), Target("x")), c.expected);
    EXPECT_EQ(CloseArchive(c.handle), c.expected);
  }
  // Nothing may be created for a refused handle, not even a folder on the way to the target.
  EXPECT_TRUE(fs::is_empty(Output("")));
}

TEST_F(ArchiveReaderTest, IndexesOutsideTheArchiveAreBadArguments) {
  ArchiveHandle* handle = Open({ZipFile("a", "1"), ZipFile("b", "2")});
  ASSERT_NE(handle, nullptr);
  ArchiveEntry entry;
  EXPECT_EQ(GetArchiveEntry(handle, -1, entry), ArchiveResult::Ok);
  EXPECT_EQ(entry.index, 2);
  // Only -1 has a special meaning; other negative indexes are refused. With two entries, 2 is the
  // first index past the end.
  EXPECT_EQ(GetArchiveEntry(handle, -2, entry), ArchiveResult::BadArgument);
  EXPECT_EQ(GetArchiveEntry(handle, 2, entry), ArchiveResult::BadArgument);
  // The count query belongs to GetArchiveEntry; for extraction -1 is just an index out of range.
  EXPECT_EQ(ExtractArchiveEntry(handle, -1, Out(), Target("x")), ArchiveResult::BadArgument);
  EXPECT_EQ(ExtractArchiveEntry(handle, 2, Out(), Target("x")), ArchiveResult::BadArgument);
  EXPECT_TRUE(fs::is_empty(Output("")));
  // A refused index leaves the handle usable.
  EXPECT_EQ(GetArchiveEntry(handle, 1, entry), ArchiveResult::Ok);
  EXPECT_EQ(entry.name, u"b");
}

// ---- Entry records ----------------------------------------------------------

TEST_F(ArchiveReaderTest, DescribesTheEntriesOfTheSystemsOwnArchive) {
  const std::string dll = testing::PatternBytes(5000);
  ArchiveHandle* handle =
      Open({ZipFolder("Vantrel/Maps/tur.it.2012.08/"), ZipFile("Vantrel/TMC.dll", dll)});
  ASSERT_NE(handle, nullptr);

  ArchiveEntry folder;
  ASSERT_EQ(GetArchiveEntry(handle, 0, folder), ArchiveResult::Ok);
  EXPECT_EQ(folder.index, 0);
  // The trailing slash of a folder's name survives the cleaning, so callers can pass the name on
  // as a target without adding one.
  EXPECT_EQ(folder.name, u"Vantrel/Maps/tur.it.2012.08/");
  EXPECT_EQ(folder.attributes, 0x30u);

  ArchiveEntry file;
  ASSERT_EQ(GetArchiveEntry(handle, 1, file), ArchiveResult::Ok);
  EXPECT_EQ(file.index, 1);
  EXPECT_EQ(file.name, u"Vantrel/TMC.dll");
  EXPECT_EQ(file.attributes, 0x20u);
  EXPECT_EQ(file.lastWriteTime, kNoonUtc);
  // Without a timestamp block the single DOS time of the entry stands for all three times.
  EXPECT_EQ(file.lastAccessTime, kNoonUtc);
  EXPECT_EQ(file.creationTime, kNoonUtc);
  EXPECT_EQ(file.uncompressedSize, 5000u);
  EXPECT_GT(file.compressedSize, 0u);
  EXPECT_LT(file.compressedSize, 5000u);
}

TEST_F(ArchiveReaderTest, RecordTakesCleanedNamesUnixModesAndTheTimestampBlock) {
  // The leading slash, the drive and the climbing part must each go, which leaves maps/x.bin.
  TestZipEntry unixFile = ZipFile("/C:/../maps/x.bin", "data");
  unixFile.versionMadeBy = testing::kMadeOnUnix;
  // The high half, 0x8124, is a Unix mode: octal 100444, a regular file that nobody may write. The
  // low half, where the DOS attributes lie, is zero, so the expected read-only bit in 0x21 can
  // only come from the mode.
  unixFile.externalAttributes = 0x81240000;
  // The reader has to step over the foreign block to find the timestamps, and its length of 300
  // does not fit in one byte. The flags 0x03 announce a write and an access time but no creation
  // time, so creation falls back to the DOS time checked below.
  unixFile.localExtra = testing::OtherBlock(0x0001, 300) + TimestampBlock(0x03, {1000, 2000});
  ArchiveHandle* handle = Open({unixFile});
  ASSERT_NE(handle, nullptr);

  ArchiveEntry entry;
  ASSERT_EQ(GetArchiveEntry(handle, 0, entry), ArchiveResult::Ok);
  EXPECT_EQ(entry.name, u"maps/x.bin");
  EXPECT_EQ(entry.attributes, 0x21u);
  EXPECT_EQ(entry.lastWriteTime, FileTimeFromUnixSeconds(1000));
  EXPECT_EQ(entry.lastAccessTime, FileTimeFromUnixSeconds(2000));
  EXPECT_EQ(entry.creationTime, kNoonUtc);
}

TEST_F(ArchiveReaderTest, StoredNamesOfTwoHundredSixtyBytesAreRefusedNotCut) {
  ArchiveHandle* handle =
      Open({ZipFile(std::string(259, 'n'), "a"), ZipFile(std::string(260, 'n'), "b")});
  ASSERT_NE(handle, nullptr);
  ArchiveEntry entry;
  ASSERT_EQ(GetArchiveEntry(handle, 0, entry), ArchiveResult::Ok);
  EXPECT_EQ(entry.name.size(), 259u);
  EXPECT_EQ(GetArchiveEntry(handle, 1, entry), ArchiveResult::LocalHeaderMismatch);
  // The target "b" is short, so it is the length of the stored name that decides, for extraction
  // just as for the record.
  EXPECT_EQ(ExtractArchiveEntry(handle, 1, Out(), Target("b")), ArchiveResult::LocalHeaderMismatch);
  EXPECT_TRUE(fs::is_empty(Output("")));
}

// Damage to the first entry's local header or the archive's central directory.
struct HeaderDamage {
  const char* what;
  // Also the offset in the archive file, because the first entry's local header opens it. The
  // patch at this place is made in every case.
  std::size_t offsetInLocalHeader;  // patched when patchCentral is false
  std::string bytes;
  // When set, the same bytes also go to the method field of the first central-directory record, so
  // that both headers agree on the changed method.
  bool patchBothMethods;
  ArchiveResult expected;
};
void PrintTo(const HeaderDamage& value, std::ostream* out) { *out << value.what; }

class DamagedHeaderTest : public ArchiveReaderTest,
                          public ::testing::WithParamInterface<HeaderDamage> {};

TEST_P(DamagedHeaderTest, EntryIsRefusedAndNothingIsExtracted) {
  testing::WriteTestZip(ArchivePath(0),
                        {ZipFile("first.bin", "first"), ZipFile("second.bin", "2")});
  const HeaderDamage& damage = GetParam();
  testing::PatchFile(ArchivePath(0), damage.offsetInLocalHeader, damage.bytes);
  if (damage.patchBothMethods) {
    // The first match is the central record of entry 0. Its method lies at offset 10, while in the
    // local header it lies at offset 8.
    const std::size_t central = testing::FindInFile(ArchivePath(0), "PK\x01\x02");
    testing::PatchFile(ArchivePath(0), central + 10, damage.bytes);
  }
  ArchiveHandle* handle = OpenPath(ArchivePath(0));
  ASSERT_NE(handle, nullptr);

  ArchiveEntry entry;
  // Describing the entry fails like extracting it, since the record is checked against the local
  // header too.
  EXPECT_EQ(GetArchiveEntry(handle, 0, entry), damage.expected);
  EXPECT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target("first.bin")), damage.expected);
  EXPECT_TRUE(fs::is_empty(Output("")));
  // The handle stays usable for the other entries.
  EXPECT_EQ(ExtractArchiveEntry(handle, 1, Out(), Target("second.bin")), ArchiveResult::Ok);
  EXPECT_EQ(testing::ReadFile(Output("second.bin")), "2");
}

// The offsets are the fields of a ZIP local header: signature at 0, method at 8, name length at
// 26, extra length at 28. The recorded name length becomes 3 where first.bin has 9, and the extra
// length becomes 65535, far past the end of the file. Values holding a zero byte need the explicit
// length 2, as a plain literal would end at the zero. With method 12 in both headers nothing
// disagrees, so the refusal must come from the method being unsupported.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedHeaderTest,
    ::testing::Values(HeaderDamage{"signature", 0, "PK\x09\x09", false,
                                   ArchiveResult::LocalHeaderMismatch},
                      HeaderDamage{"method", 8, std::string("\x00\x00", 2), false,
                                   ArchiveResult::LocalHeaderMismatch},
                      HeaderDamage{"name length", 26, std::string("\x03\x00", 2), false,
                                   ArchiveResult::LocalHeaderMismatch},
                      HeaderDamage{"bzip2 everywhere", 8, std::string("\x0C\x00", 2), true,
                                   ArchiveResult::LocalHeaderMismatch},
                      HeaderDamage{"extra field past the end", 28, "\xFF\xFF", false,
                                   ArchiveResult::ExtraFieldUnreadable}),
    [](const auto& info) {
      // A test name may hold letters, digits and underscores but no spaces, so "name length"
      // becomes name_length.
      std::string name = info.param.what;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

TEST_F(ArchiveReaderTest, PositioningThatCannotStepOnIsAMismatch) {
  testing::WriteTestZip(ArchivePath(0), {ZipFile("a", "1"), ZipFile("b", "2"), ZipFile("c", "3")});
  // The second central-directory record follows the first one (46 bytes and
  // a one-byte name); its signature is broken.
  const std::size_t first = testing::FindInFile(ArchivePath(0), "PK\x01\x02");
  testing::PatchFile(ArchivePath(0), first + 46 + 1, "XX");
  // Opening succeeds although a central record is broken; the damage is met when the reader steps
  // to that record.
  ArchiveHandle* handle = OpenPath(ArchivePath(0));
  ASSERT_NE(handle, nullptr);

  ArchiveEntry entry;
  // The record of entry 2 is intact, but the way to it leads through the broken record of entry 1.
  EXPECT_EQ(GetArchiveEntry(handle, 2, entry), ArchiveResult::LocalHeaderMismatch);
  EXPECT_EQ(ExtractArchiveEntry(handle, 1, Out(), Target("b")), ArchiveResult::LocalHeaderMismatch);
  // The failures do not stick to the handle: going back to the first entry works.
  EXPECT_EQ(GetArchiveEntry(handle, 0, entry), ArchiveResult::Ok);
  EXPECT_EQ(entry.name, u"a");
}

// ---- Extraction -------------------------------------------------------------

TEST_F(ArchiveReaderTest, ExtractionMakesMissingFoldersAndGivesTheEntrysTimes) {
  TestZipEntry dll = ZipFile("Vantrel/TMC.dll", testing::PatternBytes(70000));
  // The flags 0x07 announce write, access and creation time in this order. The three values
  // differ, so two of them exchanged would fail the checks below.
  dll.localExtra = TimestampBlock(0x07, {1000000000, 1100000000, 900000000});
  ArchiveHandle* handle = Open({dll});
  ASSERT_NE(handle, nullptr);

  // The target has a leading folder E that the entry's name lacks: the path comes from the target
  // alone, and both missing folders are made.
  ASSERT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target("E/Vantrel/TMC.dll")), ArchiveResult::Ok);
  // Looked at before the content is read, which may move the access time.
  const StatTimes times = TimesOf(Output("E/Vantrel/TMC.dll"));
  // Compared inside EXPECT_TRUE, so that a failure does not print 70000 bytes of content.
  EXPECT_TRUE(testing::ReadFile(Output("E/Vantrel/TMC.dll")) == dll.data);
  EXPECT_EQ(times.write, FileTimeFromUnixSeconds(1000000000));
  EXPECT_EQ(times.access, FileTimeFromUnixSeconds(1100000000));
  EXPECT_FALSE(testing::IsReadOnly(Output("E/Vantrel/TMC.dll")));
}

TEST_F(ArchiveReaderTest, StoredAndDeflatedEntriesOfManyChunksExtractByteForByte) {
  // 49159 bytes: three blocks of 16384 and a remainder of 7. The entry named exact.bin covers the
  // other edge, a size that leaves no remainder.
  TestZipEntry stored = ZipFile("stored.bin", testing::PatternBytes(16384 * 3 + 7));
  stored.deflated = false;
  TestZipEntry deflated = ZipFile("deflated.bin", testing::PatternBytes(200000));
  TestZipEntry exact = ZipFile("exact.bin", testing::PatternBytes(16384));
  const std::vector<TestZipEntry> entries = {stored, deflated, exact};
  ArchiveHandle* handle = Open(entries);
  ASSERT_NE(handle, nullptr);
  for (int i = 0; i < 3; ++i) {
    const TestZipEntry& entry = entries[static_cast<std::size_t>(i)];
    ASSERT_EQ(ExtractArchiveEntry(handle, i, Out(), Target(entry.name)), ArchiveResult::Ok);
    EXPECT_TRUE(testing::ReadFile(Output(entry.name)) == entry.data) << entry.name;
    EXPECT_EQ(TimesOf(Output(entry.name)).write, kNoonUtc);
  }
}

TEST_F(ArchiveReaderTest, AnEmptyEntryGivesAnEmptyFileWithTheEntrysTimes) {
  // The two forms differ in the archive: a stored empty entry has no data bytes, while a deflated
  // one still has a short stream that marks its end.
  for (bool deflated : {false, true}) {
    TestZipEntry empty = ZipFile("empty.bin", "");
    empty.deflated = deflated;
    ArchiveHandle* handle = Open({empty});
    ASSERT_NE(handle, nullptr);
    const std::string name = deflated ? "deflated-empty" : "stored-empty";
    ASSERT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target(name)), ArchiveResult::Ok);
    EXPECT_TRUE(fs::is_regular_file(Output(name)));
    EXPECT_EQ(fs::file_size(Output(name)), 0u);
    EXPECT_EQ(TimesOf(Output(name)).write, kNoonUtc);
  }
}

TEST_F(ArchiveReaderTest, FolderEntriesAreToldByTheDirectoryBitAlone) {
  // A folder by its attributes although its name has no slash; the entry after it is the reverse,
  // a file whose name ends in one.
  TestZipEntry noSlash = ZipFolder("data");
  TestZipEntry slashFile = ZipFile("looks-like-a-folder/", "content");
  ArchiveHandle* handle = Open({ZipFolder("Vantrel/Maps/tur.it.2012.08/"), noSlash, slashFile});
  ASSERT_NE(handle, nullptr);

  ASSERT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target("Vantrel/Maps/tur.it.2012.08/")),
            ArchiveResult::Ok);
  EXPECT_TRUE(fs::is_directory(Output("Vantrel/Maps/tur.it.2012.08")));
  EXPECT_EQ(ExtractArchiveEntry(handle, 1, Out(), Target("data")), ArchiveResult::Ok);
  EXPECT_TRUE(fs::is_directory(Output("data")));
  // A file entry with a trailing "/" has nowhere to land as a file.
  EXPECT_EQ(ExtractArchiveEntry(handle, 2, Out(), Target("looks-like-a-folder/")),
            ArchiveResult::CannotOpenFile);

  // A folder that exists already is left as it is, with what it holds.
  testing::WriteFile(Output("Vantrel/Maps/tur.it.2012.08/keep.bin"), "keep");
  EXPECT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target("Vantrel/Maps/tur.it.2012.08/")),
            ArchiveResult::Ok);
  EXPECT_EQ(testing::ReadFile(Output("Vantrel/Maps/tur.it.2012.08/keep.bin")), "keep");
}

TEST_F(ArchiveReaderTest, ReplacesAWritableFileAndLeavesAReadOnlyOneAlone) {
  ArchiveHandle* handle = Open({ZipFile("new.bin", "new")});
  ASSERT_NE(handle, nullptr);
  // Longer than the new content, so an overwrite that did not cut the file would leave a tail of
  // the old text and fail the comparison.
  testing::WriteFile(Output("writable.bin"), "old content, longer than the new one");
  // As long as the entry's "new", three bytes, so equal size alone must not count as already
  // holding the entry's bytes.
  testing::WriteFile(Output("readonly.bin"), "old");
  testing::MakeReadOnly(Output("readonly.bin"));

  EXPECT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target("writable.bin")), ArchiveResult::Ok);
  EXPECT_EQ(testing::ReadFile(Output("writable.bin")), "new");
  EXPECT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target("readonly.bin")),
            ArchiveResult::CannotOpenFile);
  EXPECT_EQ(testing::ReadFile(Output("readonly.bin")), "old");
  EXPECT_TRUE(testing::IsReadOnly(Output("readonly.bin")));
  // One that already holds the entry's bytes, left by an earlier run, counts
  // as extracted.
  testing::WriteFile(Output("installed.bin"), "new");
  testing::MakeReadOnly(Output("installed.bin"));
  EXPECT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target("installed.bin")), ArchiveResult::Ok);
  EXPECT_TRUE(testing::IsReadOnly(Output("installed.bin")));
}

TEST_F(ArchiveReaderTest, ALinkOrSpecialFileInTheTargetsPlaceFailsTheEntry) {
  ArchiveHandle* handle = Open({ZipFile("new.bin", "new")});
  ASSERT_NE(handle, nullptr);
  testing::WriteFile(root_.path() / "elsewhere", "kept");
  // Called for its effect: the folder must exist before the links and the pipe can be put into it.
  Out();
  fs::create_symlink(root_.path() / "elsewhere", Output("link.bin"));
  // Opening a pipe can block until the other end is opened, so a reader that opened it like a
  // plain file could hang here instead of failing.
  ASSERT_EQ(mkfifo(Output("fifo.bin").c_str(), 0644), 0);
  // Here the link is a folder on the way, not the last part: following it would make
  // away/elsewhere reach the file outside "out".
  fs::create_directory_symlink(root_.path(), Output("away"));
  for (const char* target : {"link.bin", "fifo.bin", "away/elsewhere"}) {
    EXPECT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target(target)), ArchiveResult::CannotOpenFile)
        << target;
  }
  // Writing through either link would have changed this file.
  EXPECT_EQ(testing::ReadFile(root_.path() / "elsewhere"), "kept");
  EXPECT_TRUE(fs::is_symlink(Output("link.bin")));
  EXPECT_TRUE(fs::is_fifo(Output("fifo.bin")));
}

TEST_F(ArchiveReaderTest, AReadOnlyEntryIsWrittenWholeAndStaysReadOnly) {
  TestZipEntry entry = ZipFile("ro.bin", testing::PatternBytes(40000));
  entry.versionMadeBy = testing::kMadeOnUnix;
  entry.externalAttributes = 0x81240000;
  ArchiveHandle* handle = Open({entry});
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target("ro.bin")), ArchiveResult::Ok);
  // The entry's mode makes the file read-only, yet the content must be complete and the time set
  // as well, so the protection must not get in the way of either step.
  EXPECT_TRUE(testing::ReadFile(Output("ro.bin")) == entry.data);
  EXPECT_TRUE(testing::IsReadOnly(Output("ro.bin")));
  EXPECT_EQ(TimesOf(Output("ro.bin")).write, kNoonUtc);
}

TEST_F(ArchiveReaderTest, GoingBackRestartsFromTheFirstEntry) {
  std::vector<TestZipEntry> entries;
  for (int i = 0; i < 7; ++i)
    entries.push_back(ZipFile("e" + std::to_string(i), "data " + std::to_string(i)));
  ArchiveHandle* handle = Open(entries);
  ASSERT_NE(handle, nullptr);
  ArchiveEntry entry;
  // Moves the archive forward to entry 5, so the extraction of entry 2 that follows has to go
  // back.
  ASSERT_EQ(GetArchiveEntry(handle, 5, entry), ArchiveResult::Ok);
  EXPECT_EQ(entry.name, u"e5");
  ASSERT_EQ(ExtractArchiveEntry(handle, 2, Out(), Target("two")), ArchiveResult::Ok);
  EXPECT_EQ(testing::ReadFile(Output("two")), "data 2");
  // The cached record answers without moving the archive; extraction still
  // takes the entry it names.
  ASSERT_EQ(GetArchiveEntry(handle, 2, entry), ArchiveResult::Ok);
  EXPECT_EQ(entry.name, u"e2");
  ASSERT_EQ(ExtractArchiveEntry(handle, 6, Out(), Target("six")), ArchiveResult::Ok);
  EXPECT_EQ(testing::ReadFile(Output("six")), "data 6");
  // The extraction of entry 6 has moved the archive past entry 2. Neither this record nor the
  // extraction after it may rely on where the archive happens to stand.
  ASSERT_EQ(GetArchiveEntry(handle, 2, entry), ArchiveResult::Ok);
  ASSERT_EQ(ExtractArchiveEntry(handle, 2, Out(), Target("two-again")), ArchiveResult::Ok);
  EXPECT_EQ(testing::ReadFile(Output("two-again")), "data 2");
}

TEST_F(ArchiveReaderTest, AnInvalidDosDateLeavesTheTimesThePlatformGave) {
  TestZipEntry entry = ZipFile("undated.bin", "x");
  // Month 0 and day 0 do not exist, so there is no date to convert and the three times of the
  // record stay 0.
  entry.dosDateTime = DosDateTime(2012, 0, 0, 0, 0, 0);
  ArchiveHandle* handle = Open({entry});
  ASSERT_NE(handle, nullptr);
  ArchiveEntry record;
  ASSERT_EQ(GetArchiveEntry(handle, 0, record), ArchiveResult::Ok);
  EXPECT_EQ(record.lastWriteTime, 0u);
  EXPECT_EQ(record.lastAccessTime, 0u);
  EXPECT_EQ(record.creationTime, 0u);
  // Five seconds of slack allow for a file clock that runs slightly behind time(). A time of 0 put
  // on the file would lie far below this bound.
  const FileTime before = FileTimeFromUnixSeconds(time(nullptr) - 5);
  ASSERT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target("undated.bin")), ArchiveResult::Ok);
  EXPECT_GT(TimesOf(Output("undated.bin")).write, before);
}

TEST_F(ArchiveReaderTest, TargetsBeyondWhatThePlatformCanNameAreRefusedWhole) {
  ArchiveHandle* handle = Open({ZipFile("f", "x"), ZipFolder("d/")});
  ASSERT_NE(handle, nullptr);
  // Longer than the 255 bytes that Linux file systems commonly allow for one name.
  const std::string longPart(300, 'p');
  EXPECT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target("a/" + longPart + "/f")),
            ArchiveResult::CannotOpenFile);
  // Here each part is short enough but the whole is not: 42 rounds of 101 characters after the
  // first letter give 4243, above the Linux path limit of 4096.
  std::string deep = "a";
  while (deep.size() < 4200) deep += "/" + std::string(100, 'd');
  EXPECT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target(deep + "/f")),
            ArchiveResult::CannotOpenFile);
  EXPECT_EQ(ExtractArchiveEntry(handle, 1, Out(), Target(deep + "/")),
            ArchiveResult::CannotOpenFile);
  // Not even the leading folder "a" is left behind, although it could have been made before the
  // trouble was met.
  EXPECT_TRUE(fs::is_empty(Output("")));
}

TEST_F(ArchiveReaderTest, HostileNamesWriteNothingOutsideTheTargetRoot) {
  // The first four names all clean to "x", by a plain climb, a climb after a folder, a backslash
  // and a drive. They are extracted in this order, so the content of "x" at the end is that of the
  // fourth.
  const std::vector<std::string> names = {"../x",    "a/../../x", "..\\x",          "C:\\x",
                                          "/etc/x",  "..\\..\\y", "a/b/../../../z", "../up/",
                                          "x/../..", "a/.."};
  std::vector<TestZipEntry> entries;
  for (const std::string& name : names) {
    // A file's content is its own uncleaned name, so reading a file back tells which entry wrote
    // it.
    entries.push_back(name.back() == '/' ? ZipFolder(name) : ZipFile(name, name));
  }
  ArchiveHandle* handle = Open(entries);
  ASSERT_NE(handle, nullptr);
  const fs::path device = root_.path() / "device";
  fs::create_directories(device);

  // Extracted as the installation does: the entry's name below the device.
  const std::optional<HeldFolder> held = HeldFolder::Open(DecodeUtf8(device.string()));
  ASSERT_TRUE(held);
  ArchiveEntry entry;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(names.size()); ++i) {
    ASSERT_EQ(GetArchiveEntry(handle, i, entry), ArchiveResult::Ok) << names[i];
    // The result is not checked here, as some names leave nothing to write; what counts is where
    // the bytes end up, checked below.
    ExtractArchiveEntry(handle, i, *held, entry.name);
  }
  std::vector<std::string> rootEntries;
  for (const auto& item : fs::directory_iterator(root_.path())) {
    rootEntries.push_back(item.path().filename().string());
  }
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(rootEntries.begin(), rootEntries.end());
  EXPECT_EQ(rootEntries, (std::vector<std::string>{"archive0.zip", "device"}));
  EXPECT_EQ(testing::ReadFile(device / "x"), "C:\\x");  // the last of the names that become "x"
  EXPECT_EQ(testing::ReadFile(device / "etc/x"), "/etc/x");
  EXPECT_EQ(testing::ReadFile(device / "y"), "..\\..\\y");
  EXPECT_EQ(testing::ReadFile(device / "z"), "a/b/../../../z");
  EXPECT_TRUE(fs::is_directory(device / "up"));
}

// ---- Damaged data and encryption ---------------------------------------------

struct DataDamage {
  const char* what;
  TestZipEntry entry;
};
void PrintTo(const DataDamage& damage, std::ostream* out) { *out << damage.what; }

// An empty optional keeps what the entry truly has. The data is 50000 bytes long, so a recorded
// size of 60000 promises too much and one of 40000 too little; kept is the number of stored bytes
// left in the archive.
TestZipEntry Damaged(bool deflated, std::optional<std::size_t> kept,
                     std::optional<std::uint32_t> size, std::optional<std::uint32_t> crc,
                     bool encrypted = false) {
  TestZipEntry entry = ZipFile("damaged.bin", testing::PatternBytes(50000));
  entry.deflated = deflated;
  if (encrypted) entry.password = "";
  entry.storedBytesKept = kept;
  entry.recordedSize = size;
  entry.recordedCrc = crc;
  return entry;
}

class DamagedDataTest : public ArchiveReaderTest,
                        public ::testing::WithParamInterface<DataDamage> {};

// Nothing of a damaged entry takes a file's place: the file an earlier
// release left there stays whole, and no partial file is left beside it.
TEST_P(DamagedDataTest, IsAnEntryDataFailureAndLeavesTheEarlierFileWhole) {
  // The second entry is sound and shows that a damaged one does not spoil the handle for those
  // after it.
  ArchiveHandle* handle = Open({GetParam().entry, ZipFile("next.bin", "next")});
  ASSERT_NE(handle, nullptr);
  Out();
  testing::WriteFile(Output("damaged.bin"), "earlier release");
  EXPECT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target("damaged.bin")),
            ArchiveResult::EntryDataFailed);
  EXPECT_EQ(testing::ReadFile(Output("damaged.bin")), "earlier release");
  EXPECT_EQ(ExtractArchiveEntry(handle, 1, Out(), Target("next.bin")), ArchiveResult::Ok);
  // Two files: damaged.bin from before and next.bin. A replacement abandoned beside its target
  // would make it three.
  EXPECT_EQ(std::distance(fs::directory_iterator(Output("")), fs::directory_iterator()), 2);
}

// Whether the fault shows while inflating, in the length or in the CRC, the result is the same
// EntryDataFailed, for plain and encrypted entries alike.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedDataTest,
    ::testing::Values(
        DataDamage{"StoredWithAWrongCrc", Damaged(false, std::nullopt, std::nullopt, 0x12345678)},
        DataDamage{"DeflatedWithAWrongCrc", Damaged(true, std::nullopt, std::nullopt, 0x12345678)},
        DataDamage{"DeflatedCutShort", Damaged(true, 300, std::nullopt, std::nullopt)},
        DataDamage{"StoredCutShort", Damaged(false, 30000, std::nullopt, std::nullopt)},
        DataDamage{"DeflateEndsBeforeTheRecordedSize",
                   Damaged(true, std::nullopt, 60000, std::nullopt)},
        DataDamage{"RecordedSizeShorterThanTheData",
                   Damaged(true, std::nullopt, 40000, std::nullopt)},
        // Encrypted entries are decrypted, inflated and checked by the reader itself.
        DataDamage{"EncryptedStoredWithAWrongCrc",
                   Damaged(false, std::nullopt, std::nullopt, 0x12345678, true)},
        DataDamage{"EncryptedDeflatedWithAWrongCrc",
                   Damaged(true, std::nullopt, std::nullopt, 0x12345678, true)},
        DataDamage{"EncryptedDeflatedCutShort",
                   Damaged(true, 300, std::nullopt, std::nullopt, true)},
        DataDamage{"EncryptedStoredCutShort",
                   Damaged(false, 30000, std::nullopt, std::nullopt, true)},
        DataDamage{"EncryptedDeflateEndsBeforeTheRecordedSize",
                   Damaged(true, std::nullopt, 60000, std::nullopt, true)}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ArchiveReaderTest, AFlippedDataByteIsNeverExtractedAsGood) {
  for (bool deflated : {false, true}) {
    TestZipEntry entry = ZipFile("flip.bin", testing::PatternBytes(20000));
    entry.deflated = deflated;
    const fs::path path = root_.path() / (deflated ? "flip-deflated.zip" : "flip-stored.zip");
    testing::WriteTestZip(path, {entry});
    // The data follows the 30-byte local header and the 8-byte name.
    const std::size_t flipped = 30 + 8 + 100;
    const char original = testing::ReadFile(path)[flipped];
    // The exclusive or changes exactly one bit, so the byte is sure to differ from the original.
    // In the deflated archive the change may upset the stream or only the CRC; both must end as
    // EntryDataFailed.
    testing::PatchFile(path, flipped, std::string(1, static_cast<char>(original ^ 0x01)));
    ArchiveHandle* handle = OpenPath(path);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target("flip.bin")),
              ArchiveResult::EntryDataFailed)
        << (deflated ? "deflated" : "stored");
  }
}

// Which byte the encryption header ends with for checking: Scheme leaves the choice to the archive
// writer, while Crc and Time force one of the two candidates.
enum class CheckBy { Scheme, Crc, Time };

struct EncryptionCase {
  const char* what;
  std::string password;
  // Decides which byte is the right one: with a data descriptor the high byte of the DOS time,
  // otherwise the high byte of the CRC.
  bool dataDescriptor;
  CheckBy checkBy;
  bool deflated;
  ArchiveResult expected;
};
void PrintTo(const EncryptionCase& value, std::ostream* out) { *out << value.what; }

class EncryptedEntryTest : public ArchiveReaderTest,
                           public ::testing::WithParamInterface<EncryptionCase> {};

TEST_P(EncryptedEntryTest, HeaderIsCheckedWithTheEmptyPasswordsKeys) {
  const EncryptionCase& c = GetParam();
  TestZipEntry entry = ZipFile("secret.bin", testing::PatternBytes(30000));
  entry.password = c.password;
  entry.dataDescriptorFlag = c.dataDescriptor;
  entry.deflated = c.deflated;
  entry.dosDateTime = DosDateTime(2012, 8, 31, 3, 4, 6);
  // Three hours shifted by 11 bits, four minutes by 5, and six seconds halved to 3 make 6144 + 128
  // + 3 = 6275, or 0x1883; the high byte is 0x18.
  const std::uint8_t timeByte = 0x18;  // the high byte of 03:04:06 as a DOS time
  const auto crcByte =
      static_cast<std::uint8_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                      static_cast<uInt>(entry.data.size())) >>
                                24);
  // If both bytes were equal, a forced wrong byte would be the right one, and the cases that
  // expect a failure would prove nothing. Changing the data or the time above can bring this
  // about.
  ASSERT_NE(timeByte, crcByte);
  if (c.checkBy == CheckBy::Crc) entry.checkByte = crcByte;
  if (c.checkBy == CheckBy::Time) entry.checkByte = timeByte;
  ArchiveHandle* handle = Open({entry});
  ASSERT_NE(handle, nullptr);

  EXPECT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target("secret.bin")), c.expected);
  if (c.expected == ArchiveResult::Ok) {
    EXPECT_TRUE(testing::ReadFile(Output("secret.bin")) == entry.data);
  } else {
    // The check comes before anything is placed, so a refused entry leaves no file at all.
    EXPECT_TRUE(fs::is_empty(Output("")));
  }
}

// The right byte for one setting of the data descriptor is the wrong one for the other: the CRC
// byte must fail with a descriptor, and the time byte must fail without one.
INSTANTIATE_TEST_SUITE_P(
    Encryption, EncryptedEntryTest,
    ::testing::Values(EncryptionCase{"EmptyPasswordDeflated", "", false, CheckBy::Scheme, true,
                                     ArchiveResult::Ok},
                      EncryptionCase{"EmptyPasswordStored", "", false, CheckBy::Scheme, false,
                                     ArchiveResult::Ok},
                      EncryptionCase{"EmptyPasswordWithDataDescriptor", "", true, CheckBy::Scheme,
                                     true, ArchiveResult::Ok},
                      EncryptionCase{"CrcByteWithDataDescriptor", "", true, CheckBy::Crc, true,
                                     ArchiveResult::EncryptionCheckFailed},
                      EncryptionCase{"TimeByteWithoutDataDescriptor", "", false, CheckBy::Time,
                                     true, ArchiveResult::EncryptionCheckFailed},
                      EncryptionCase{"OtherPassword", "secret", false, CheckBy::Scheme, true,
                                     ArchiveResult::EncryptionCheckFailed},
                      EncryptionCase{"OtherPasswordWithDataDescriptor", "tovren", true,
                                     CheckBy::Scheme, false, ArchiveResult::EncryptionCheckFailed}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ArchiveReaderTest, AnEncryptedEntryTooShortForItsHeaderFailsTheCheck) {
  TestZipEntry entry = ZipFile("short.bin", "abc");
  entry.deflated = false;
  entry.password = "";
  // The encryption header takes 12 bytes, so with 5 left it cannot even be read whole. That counts
  // as a failed check, not as damaged data.
  entry.storedBytesKept = 5;
  ArchiveHandle* handle = Open({entry});
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(ExtractArchiveEntry(handle, 0, Out(), Target("short.bin")),
            ArchiveResult::EncryptionCheckFailed);
  EXPECT_TRUE(fs::is_empty(Output("")));
}

// ---- A device that fills up -------------------------------------------------

TEST_F(ArchiveReaderTest, AFullDeviceIsAWriteFailure) {
  // 600000 bytes cannot fit on the device of 256 KiB, which is 262144 bytes, while the five bytes
  // of the second entry can. The archive itself lies outside that device.
  testing::WriteTestZip(ArchivePath(0), {ZipFile("big.bin", testing::PatternBytes(600000)),
                                         ZipFile("small.bin", "small")});
  const std::string archive = ArchivePath(0).string();
  const std::string device = (root_.path() / "device").string();
  fs::create_directories(device);
  std::string whyNot;
  // The steps answer with a number instead of test assertions, a different one for each, so the
  // status in a failure message names the step that went wrong.
  const std::optional<int> status = testing::RunInMountNamespace(
      [&]() {
        // Mounted before the folder is opened below; a folder held earlier would be the one
        // underneath the mount, with the space of the surrounding file system.
        if (!testing::MountTmpfs(device, 256 * 1024)) return 10;
        ArchiveHandle* handle = OpenArchive(DecodeUtf8(archive));
        if (handle == nullptr) return 11;
        const std::optional<HeldFolder> held = HeldFolder::Open(DecodeUtf8(device));
        if (!held) return 15;
        testing::WriteFile(device + "/big.bin", "the file of an earlier release");
        if (ExtractArchiveEntry(handle, 0, *held, u"big.bin") != ArchiveResult::WriteFailed) {
          return 12;
        }
        // The earlier file stays whole, and nothing half-written is left.
        if (testing::ReadFile(device + "/big.bin") != "the file of an earlier release") return 13;
        if (std::distance(fs::directory_iterator(device), fs::directory_iterator()) != 1) return 16;
        // Works only when the space taken by the failed replacement has been given back.
        if (ExtractArchiveEntry(handle, 1, *held, u"small.bin") != ArchiveResult::Ok) return 14;
        // The handle did not come from OpenPath, so TearDown does not know it and it is closed
        // here.
        CloseArchive(handle);
        return 0;
      },
      &whyNot);
  // No status means the namespace could not be set up, which says nothing about the reader, so the
  // test is skipped rather than failed.
  if (!status) GTEST_SKIP() << "no mount namespace here: " << whyNot;
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace tovren
