// The archive as the update reads it: opened once, its entries' records,
// and their installation into a folder held as the device is, by the one
// road every entry takes.
#include "payload/archive.h"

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
#include <utility>
#include <vector>

#include "mount_namespace.h"
#include "payload/entry_placement.h"
#include "payload/payload_installation.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "recorded_progress.h"
#include "scoped_time_zone.h"
#include "temp_folder.h"
#include "test_zip.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

// Builds small ZIP archives in a temp folder, opens them, installs them and compares what lands on
// disk with the entries they were built from. Opening and installing are separate stages: a test
// of a refused archive reads the reason from problem_, while a test of a failed entry reads the
// report that InstallPayload returns. The fixture keeps the state both stages share, namely the
// temp folder, the last problem and the folder "out", which is made on first use. Tests that break
// an archive write it first and then patch its bytes, or have the builder record false values.
const std::uint32_t kDosNoon = DosDateTime(2012, 8, 31, 12, 34, 56);
// The write time expected of entries that are given no time of their own. DOS times count seconds
// in steps of two, so the even 56 comes back exactly; an odd second would not.
const FileTime kNoonUtc = FileTimeFromUnixSeconds(1346416496);  // the same, read as UTC

// Holds no creation time, because stat does not report one; tests can compare creation times in
// the entry records alone.
struct StatTimes {
  FileTime access;
  FileTime write;
};

// A FileTime tick is 100 nanoseconds, so the nanoseconds are divided by 100 and the rest is
// dropped: 250 ns past a second adds 2 ticks. A path that stat cannot reach gives two zeros, which
// differ from the times the tests expect, so a missing file shows up as a failed comparison.
StatTimes TimesOf(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {0, 0};
  auto ticks = [](const timespec& stamp) {
    return FileTimeFromUnixSeconds(stamp.tv_sec) + static_cast<FileTime>(stamp.tv_nsec / 100);
  };
  return {ticks(info.st_atim), ticks(info.st_mtim)};
}

// Runs the test with local time equal to UTC, so that DOS times read back
// as they were written.
class ArchiveTest : public ::testing::Test {
 protected:
  // An archive of the entries, opened and checked as the worker opens it;
  // nothing when the check refuses it (problem_ then tells why).
  std::optional<Archive> Open(const std::vector<TestZipEntry>& entries) {
    // A new number for each call keeps a second archive in the same test from overwriting the
    // first, which may still be open. Tests that name ArchivePath(0) themselves do not advance the
    // counter, so a later Open in such a test would write over their file.
    const fs::path path = ArchivePath(archives_++);
    WriteTestZip(path, entries);
    return OpenPath(path);
  }
  std::optional<Archive> OpenPath(const fs::path& path) {
    OpenedArchive opened = Archive::Open(DecodeUtf8(path.string()));
    // Set on every attempt, successful or not, so problem_ speaks of the latest opening alone; a
    // test must read it before it opens another archive.
    problem_ = opened.problem;
    // The archive is a member of a local object, which a plain return would try to copy; the move
    // hands it over instead.
    return std::move(opened.archive);
  }
  fs::path ArchivePath(std::size_t number) const {
    return root_.path() / ("archive" + std::to_string(number) + ".zip");
  }
  // The archive of the entries installed into Out(), as the update installs it.
  InstallationReport Install(const std::vector<TestZipEntry>& entries) {
    const std::optional<Archive> archive = Open(entries);
    // A refused archive is a test failure in itself, even where the test expects EntryDataFailed:
    // damage meant for the installation must first get past the opening. ADD_FAILURE is used
    // because the ASSERT macros return void and cannot stand in a function that gives a report.
    if (!archive) {
      ADD_FAILURE() << "refused: " << EncodeUtf8Text(problem_);
      return InstallationReport{ArchiveResult::EntryDataFailed, problem_, {}};
    }
    return Install(*archive);
  }
  InstallationReport Install(const Archive& archive) {
    return InstallPayload(archive, Out(), progress_);
  }
  // Where entries land: the folder "out", held as the device is.
  const HeldFolder& Out() {
    // Made on first use, not in a constructor, so that a test that installs nothing here can tell
    // that "out" does not exist. Tests that place links or files of their own in it first call
    // Out() where the folder must already be there. Later calls give the same held folder, so
    // several installations in one test build on each other.
    if (!out_) {
      fs::create_directories(root_.path() / "out");
      out_ = HeldFolder::Open(root_.text("out"));
    }
    return *out_;
  }
  fs::path Output(const std::string& relative) const { return root_.path() / "out" / relative; }

  // Declared first and therefore destroyed last, after the held folder that lies within it has
  // been let go.
  TempFolder root_;
  Text problem_;
  RecordedProgress progress_;

 private:
  std::size_t archives_ = 0;
  std::optional<HeldFolder> out_;
  ScopedTimeZone zone_{"UTC"};
};

// Leaves the other fields at the builder's defaults, which the record tests show to be a deflated
// entry with attributes 0x20 and the noon time above.
TestZipEntry ZipFile(const std::string& name, const std::string& data) {
  TestZipEntry entry;
  entry.name = name;
  entry.data = data;
  return entry;
}

TestZipEntry ZipFolder(const std::string& name) {
  TestZipEntry entry;
  entry.name = name;
  // 0x10 is the DOS directory bit and 0x20 the archive bit. The bit makes the entry a folder, so
  // the name may come with or without a trailing slash.
  entry.externalAttributes = 0x30;
  return entry;
}

// ---- Opening -----------------------------------------------------------------

TEST_F(ArchiveTest, OpenRefusesWhatIsNoReadableArchive) {
  EXPECT_FALSE(OpenPath(root_.path() / "missing.zip"));
  WriteFile(root_.path() / "text.zip", "this is no archive");
  EXPECT_FALSE(OpenPath(root_.path() / "text.zip"));
  // The path here is a folder, which exists but cannot be read as a file.
  EXPECT_FALSE(OpenPath(root_.path()));
}

TEST_F(ArchiveTest, OpenRefusesAnArchiveHeldWithoutReadSharing) {
  WriteTestZip(root_.path() / "held.zip", {ZipFile("a", "1")});
  const std::string bytes = ReadFile(root_.path() / "held.zip");
  std::optional<tovren::File> holder = tovren::File::CreateForWriting(root_.text("held.zip"));
  ASSERT_TRUE(holder);
  // The bytes are written back through the holder, so the content is a whole archive again. The
  // last expectation opens the same file once it is closed, which shows that the refusal came from
  // the hold and not from the content.
  holder->Write(bytes.data(), bytes.size());
  EXPECT_FALSE(OpenPath(root_.path() / "held.zip"));
  holder->Close();
  EXPECT_TRUE(OpenPath(root_.path() / "held.zip"));
}

// An archive that lies within a larger file, as the payload lies in the
// executable's: its offsets count from its own first byte, its entries'
// data offsets are given in the file, and nothing past its end is read, not
// even the end record of another archive that follows it.
TEST_F(ArchiveTest, AnArchiveWithinAFileIsReadWithinItsSpanAlone) {
  const std::vector<TestZipEntry> entries = {ZipFolder("Vantrel/"),
                                             ZipFile("Vantrel/TMC.dll", PatternBytes(70000)),
                                             ZipFile("readme.txt", "read me")};
  WriteTestZip(root_.path() / "inner.zip", entries);
  WriteTestZip(root_.path() / "after.zip", {ZipFile("other.txt", "not the payload")});
  const std::string inner = ReadFile(root_.path() / "inner.zip");
  // The text is 31 bytes long and the pattern 5000, so the inner archive starts at offset 5031. A
  // start other than zero is what exposes an offset that was counted from the wrong place.
  const std::string before = "the program before its payload " + PatternBytes(5000);
  WriteFile(root_.path() / "program", before + inner + ReadFile(root_.path() / "after.zip"));
  const Text program = root_.text("program");
  const ArchiveSpan span{before.size(), inner.size()};

  OpenedArchive opened = Archive::OpenWithin(program, span);
  ASSERT_TRUE(opened.archive) << EncodeUtf8Text(opened.problem);
  const std::optional<Archive> alone = OpenPath(root_.path() / "inner.zip");
  ASSERT_TRUE(alone);
  ASSERT_EQ(opened.archive->entries().size(), alone->entries().size());
  for (std::size_t i = 0; i < alone->entries().size(); ++i) {
    EXPECT_EQ(opened.archive->entries()[i].name, alone->entries()[i].name);
    // Data that lies at offset 100 of the archive alone must be given as 5131 here, since the
    // installation reads from the file and not from the span.
    EXPECT_EQ(opened.archive->entries()[i].dataOffset, alone->entries()[i].dataOffset + span.start);
  }
  ASSERT_EQ(Install(*opened.archive).firstFailure, ArchiveResult::Ok);
  EXPECT_TRUE(ReadFile(Output("Vantrel/TMC.dll")) == PatternBytes(70000));
  EXPECT_EQ(ReadFile(Output("readme.txt")), "read me");
  EXPECT_FALSE(fs::exists(Output("other.txt")));

  // A span cut short of its end record (the one after it must not be taken
  // instead), or reaching past the file, is no sound archive.
  const std::uint64_t fileSize = fs::file_size(root_.path() / "program");
  // An end record without a comment is 22 bytes long, so the first span stops just before it. The
  // second ends one byte past the file. The third starts past the file with no size at all, where
  // a bounds check that took the start from the file's size in unsigned arithmetic would wrap
  // around.
  for (const ArchiveSpan& wrong :
       {ArchiveSpan{span.start, span.size - 22}, ArchiveSpan{span.start, fileSize - span.start + 1},
        ArchiveSpan{fileSize + 1, 0}}) {
    EXPECT_FALSE(Archive::OpenWithin(program, wrong).archive) << wrong.start << "+" << wrong.size;
  }
}

// ---- Entry records ----------------------------------------------------------

TEST_F(ArchiveTest, DescribesTheEntriesOfTheSystemsOwnArchive) {
  const std::string dll = PatternBytes(5000);
  const std::optional<Archive> archive =
      Open({ZipFolder("Vantrel/Maps/tur.it.2012.08/"), ZipFile("Vantrel/TMC.dll", dll)});
  ASSERT_TRUE(archive) << EncodeUtf8Text(problem_);
  ASSERT_EQ(archive->entries().size(), 2u);

  const ArchiveEntry& folder = archive->entries()[0];
  EXPECT_EQ(folder.name, u"Vantrel/Maps/tur.it.2012.08/");
  EXPECT_EQ(folder.attributes, 0x30u);
  EXPECT_TRUE(folder.folder);

  const ArchiveEntry& file = archive->entries()[1];
  EXPECT_EQ(file.name, u"Vantrel/TMC.dll");
  EXPECT_EQ(file.attributes, 0x20u);
  EXPECT_FALSE(file.folder);
  // Without a timestamp block the entry has a single DOS stamp, and all three times are taken from
  // it.
  EXPECT_EQ(file.times.lastWriteTime, kNoonUtc);
  EXPECT_EQ(file.times.lastAccessTime, kNoonUtc);
  EXPECT_EQ(file.times.creationTime, kNoonUtc);
  EXPECT_EQ(file.size, 5000u);
  // The two bounds together show that this is the size of the deflated data and not a copy of the
  // full size.
  EXPECT_GT(file.compressedSize, 0u);
  EXPECT_LT(file.compressedSize, 5000u);
}

TEST_F(ArchiveTest, RecordTakesCleanedNamesUnixModesAndTheTimestampBlock) {
  // Cleaning has three things to remove here: the leading slash, the drive and the step upwards.
  // What is left is maps/x.bin.
  TestZipEntry unixFile = ZipFile("/C:/../maps/x.bin", "data");
  unixFile.versionMadeBy = kMadeOnUnix;
  // The upper 16 bits are the Unix mode: 0x8124 is octal 100444, a regular file that nobody may
  // write. It is expected to come out as 0x21, the read-only bit 0x01 with the archive bit 0x20.
  unixFile.externalAttributes = 0x81240000;
  // Another block stands first, so the timestamps are found only by stepping over it. The flags
  // 0x03 announce a write and an access time but no creation time, which is why the creation time
  // expected below is still the DOS one.
  unixFile.localExtra = OtherBlock(0x0001, 300) + TimestampBlock(0x03, {1000, 2000});
  const std::optional<Archive> archive = Open({unixFile});
  ASSERT_TRUE(archive) << EncodeUtf8Text(problem_);

  const ArchiveEntry& entry = archive->entries()[0];
  EXPECT_EQ(entry.name, u"maps/x.bin");
  EXPECT_EQ(entry.attributes, 0x21u);
  EXPECT_EQ(entry.times.lastWriteTime, FileTimeFromUnixSeconds(1000));
  EXPECT_EQ(entry.times.lastAccessTime, FileTimeFromUnixSeconds(2000));
  EXPECT_EQ(entry.times.creationTime, kNoonUtc);
}

TEST_F(ArchiveTest, StoredNamesOfTwoHundredSixtyBytesAreRefusedNotCut) {
  // Parts of at most 255 bytes, as the device holds them.
  const auto nameOf = [](std::size_t size) {
    // Needs a size of at least 201, or the subtraction wraps. For 259 it gives 200 + 1 + 58 bytes,
    // so neither part comes near the limit of 255 and the whole length alone decides.
    return std::string(200, 'n') + "/" + std::string(size - 201, 'n');
  };
  const std::optional<Archive> fits = Open({ZipFile(nameOf(259), "a")});
  ASSERT_TRUE(fits) << EncodeUtf8Text(problem_);
  EXPECT_EQ(fits->entries()[0].name.size(), 259u);
  // The first entry is good and the second one byte too long, so this shows both that one bad name
  // refuses the whole archive and that the problem counts entries from 0.
  EXPECT_FALSE(Open({ZipFile(nameOf(259), "a"), ZipFile(nameOf(260), "b")}));
  EXPECT_NE(problem_.find(u"entry 1 ("), Text::npos);
  EXPECT_NE(problem_.find(u"its name is longer than 259 bytes"), Text::npos);
  // Asks whether the folder exists first, because is_empty throws for a missing path.
  EXPECT_TRUE(!fs::exists(Output("")) || fs::is_empty(Output("")));
}

// Damage to the first entry's local header or the archive's central directory.
struct HeaderDamage {
  const char* what;
  std::size_t offsetInLocalHeader;  // patched when patchCentral is false
  std::string bytes;
  // Writes the same bytes over the method in the first central record as well. The two headers
  // then agree, and the refusal has to come from the method itself.
  bool patchBothMethods;
  const char16_t* problem;
};
// GoogleTest finds this by the argument's type and prints the short label instead of the raw bytes
// of the struct.
void PrintTo(const HeaderDamage& value, std::ostream* out) { *out << value.what; }

class DamagedHeaderTest : public ArchiveTest, public ::testing::WithParamInterface<HeaderDamage> {};

// The whole archive is refused before anything of it is installed.
TEST_P(DamagedHeaderTest, EntryIsRefusedAndNothingIsExtracted) {
  WriteTestZip(ArchivePath(0), {ZipFile("first.bin", "first"), ZipFile("second.bin", "2")});
  const HeaderDamage& damage = GetParam();
  // The first entry's local header begins at byte 0 of the archive, so an offset within the header
  // is also the offset in the file.
  PatchFile(ArchivePath(0), damage.offsetInLocalHeader, damage.bytes);
  if (damage.patchBothMethods) {
    const std::size_t central = FindInFile(ArchivePath(0), "PK\x01\x02");
    // The method lies at byte 10 of a central record but at byte 8 of a local header, because the
    // central record has an additional two-byte version field before it.
    PatchFile(ArchivePath(0), central + 10, damage.bytes);
  }
  EXPECT_FALSE(OpenPath(ArchivePath(0)));
  // The name comes out right even in the case that damages the local name length, so it is the
  // central record's name that the problem quotes.
  EXPECT_EQ(problem_, Text(u"entry 0 (first.bin): ") + damage.problem);
  EXPECT_TRUE(!fs::exists(Output("")) || fs::is_empty(Output("")));
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedHeaderTest,
    ::testing::Values(HeaderDamage{"signature", 0, "PK\x09\x09", false,
                                   u"its local header does not agree with its central record"},
                      HeaderDamage{"method", 8, std::string("\x00\x00", 2), false,
                                   u"its local header does not agree with its central record"},
                      HeaderDamage{"name length", 26, std::string("\x03\x00", 2), false,
                                   u"its local header does not agree with its central record"},
                      HeaderDamage{"bzip2 everywhere", 8, std::string("\x0C\x00", 2), true,
                                   u"it is neither stored nor deflated"},
                      HeaderDamage{"extra field past the end", 28, "\xFF\xFF", false,
                                   u"its local extra field cannot be read"}),
    [](const auto& info) {
      // GoogleTest takes letters, digits and underscores in the name of a case, so "name length"
      // becomes "name_length".
      std::string name = info.param.what;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

TEST_F(ArchiveTest, ACentralRecordThatCannotBeReachedRefusesTheArchive) {
  WriteTestZip(ArchivePath(0), {ZipFile("a", "1"), ZipFile("b", "2"), ZipFile("c", "3")});
  // The second central-directory record follows the first one (46 bytes and
  // a one-byte name); its signature is broken.
  const std::size_t first = FindInFile(ArchivePath(0), "PK\x01\x02");
  PatchFile(ArchivePath(0), first + 46 + 1, "XX");
  EXPECT_FALSE(OpenPath(ArchivePath(0)));
  // The problem gives the number without a name, unlike those for a damaged local header, since
  // the name would have to come from the record that cannot be read.
  EXPECT_EQ(problem_, u"entry 1: its central record cannot be read");
}

// ---- Extraction -------------------------------------------------------------

TEST_F(ArchiveTest, ExtractionMakesMissingFoldersAndGivesTheEntrysTimes) {
  TestZipEntry dll = ZipFile("E/Vantrel/TMC.dll", PatternBytes(70000));
  // The flags 0x07 announce three times, in the order write, access, creation. All three differ,
  // so a mix-up of the first two would show below.
  dll.localExtra = TimestampBlock(0x07, {1000000000, 1100000000, 900000000});
  ASSERT_EQ(Install({dll}).firstFailure, ArchiveResult::Ok);
  // Looked at before the content is read, which may move the access time.
  const StatTimes times = TimesOf(Output("E/Vantrel/TMC.dll"));
  EXPECT_TRUE(ReadFile(Output("E/Vantrel/TMC.dll")) == dll.data);
  EXPECT_EQ(times.write, FileTimeFromUnixSeconds(1000000000));
  EXPECT_EQ(times.access, FileTimeFromUnixSeconds(1100000000));
  EXPECT_FALSE(IsReadOnly(Output("E/Vantrel/TMC.dll")));
}

TEST_F(ArchiveTest, StoredAndDeflatedEntriesOfManyChunksExtractByteForByte) {
  // The sizes are chosen around multiples of 16384. This one leaves 7 bytes after three full
  // chunks, exact.bin leaves none, and large.bin leaves 5 bytes after three times 256 KiB, so a
  // last piece that is short, or missing altogether, is covered.
  TestZipEntry stored = ZipFile("stored.bin", PatternBytes(16384 * 3 + 7));
  stored.deflated = false;
  TestZipEntry deflated = ZipFile("deflated.bin", PatternBytes(200000));
  TestZipEntry exact = ZipFile("exact.bin", PatternBytes(16384));
  TestZipEntry large = ZipFile("large.bin", PatternBytes(3 * 256 * 1024 + 5));
  const std::vector<TestZipEntry> entries = {stored, deflated, exact, large};
  ASSERT_EQ(Install(entries).firstFailure, ArchiveResult::Ok);
  for (const TestZipEntry& entry : entries) {
    EXPECT_TRUE(ReadFile(Output(entry.name)) == entry.data) << entry.name;
    EXPECT_EQ(TimesOf(Output(entry.name)).write, kNoonUtc);
  }
}

TEST_F(ArchiveTest, AnEmptyEntryGivesAnEmptyFileWithTheEntrysTimes) {
  TestZipEntry stored = ZipFile("stored-empty", "");
  // The two forms of an empty entry differ in the archive: a stored one has no data bytes, while
  // deflating nothing still gives a short stream that must be read to its end.
  stored.deflated = false;
  TestZipEntry deflated = ZipFile("deflated-empty", "");
  ASSERT_EQ(Install({stored, deflated}).firstFailure, ArchiveResult::Ok);
  for (const std::string name : {"stored-empty", "deflated-empty"}) {
    EXPECT_TRUE(fs::is_regular_file(Output(name)));
    EXPECT_EQ(fs::file_size(Output(name)), 0u);
    EXPECT_EQ(TimesOf(Output(name)).write, kNoonUtc);
  }
}

TEST_F(ArchiveTest, FolderEntriesAreToldByTheDirectoryBitAlone) {
  // Has the directory bit but no slash at the end of its name, and must still become a folder.
  TestZipEntry noSlash = ZipFolder("data");
  ASSERT_EQ(Install({ZipFolder("Vantrel/Maps/tur.it.2012.08/"), noSlash}).firstFailure,
            ArchiveResult::Ok);
  EXPECT_TRUE(fs::is_directory(Output("Vantrel/Maps/tur.it.2012.08")));
  EXPECT_TRUE(fs::is_directory(Output("data")));
  // A file entry with a trailing "/" has nowhere to land as a file.
  EXPECT_FALSE(Open({ZipFile("looks-like-a-folder/", "content")}));
  EXPECT_NE(problem_.find(u"it is a file, but its name ends in a separator"), Text::npos);

  // A folder that exists already is left as it is, with what it holds.
  WriteFile(Output("Vantrel/Maps/tur.it.2012.08/keep.bin"), "keep");
  ASSERT_EQ(Install({ZipFolder("Vantrel/Maps/tur.it.2012.08/")}).firstFailure, ArchiveResult::Ok);
  EXPECT_EQ(ReadFile(Output("Vantrel/Maps/tur.it.2012.08/keep.bin")), "keep");
}

TEST_F(ArchiveTest, ReplacesAWritableFileAndLeavesAReadOnlyOneAlone) {
  // Longer than the new content on purpose: writing over the old bytes in place without cutting
  // the file would leave a tail that the comparison below finds.
  WriteFile(Output("writable.bin"), "old content, longer than the new one");
  WriteFile(Output("readonly.bin"), "old");
  MakeReadOnly(Output("readonly.bin"));

  EXPECT_EQ(Install({ZipFile("writable.bin", "new")}).firstFailure, ArchiveResult::Ok);
  EXPECT_EQ(ReadFile(Output("writable.bin")), "new");
  // "old" and "new" are the same length, so comparing sizes would not be enough to tell that the
  // read-only file holds something else.
  EXPECT_EQ(Install({ZipFile("readonly.bin", "new")}).firstFailure, ArchiveResult::CannotOpenFile);
  EXPECT_EQ(ReadFile(Output("readonly.bin")), "old");
  EXPECT_TRUE(IsReadOnly(Output("readonly.bin")));
  // One that already holds the entry's bytes, left by an earlier run, counts
  // as extracted.
  WriteFile(Output("installed.bin"), "new");
  MakeReadOnly(Output("installed.bin"));
  EXPECT_EQ(Install({ZipFile("installed.bin", "new")}).firstFailure, ArchiveResult::Ok);
  EXPECT_TRUE(IsReadOnly(Output("installed.bin")));
}

TEST_F(ArchiveTest, ALinkOrSpecialFileInTheTargetsPlaceFailsTheEntry) {
  WriteFile(root_.path() / "elsewhere", "kept");
  // Makes the folder before the links and the FIFO are put into it.
  Out();
  fs::create_symlink(root_.path() / "elsewhere", Output("link.bin"));
  ASSERT_EQ(mkfifo(Output("fifo.bin").c_str(), 0644), 0);
  fs::create_directory_symlink(root_.path(), Output("away"));
  // The first two stand in the file's own place. In the third the link is a folder on the way:
  // followed, away/elsewhere would be the file "elsewhere" outside "out", whose content is checked
  // afterwards.
  for (const char* target : {"link.bin", "fifo.bin", "away/elsewhere"}) {
    EXPECT_EQ(Install({ZipFile(target, "new")}).firstFailure, ArchiveResult::CannotOpenFile)
        << target;
  }
  EXPECT_EQ(ReadFile(root_.path() / "elsewhere"), "kept");
  EXPECT_TRUE(fs::is_symlink(Output("link.bin")));
  EXPECT_TRUE(fs::is_fifo(Output("fifo.bin")));
}

TEST_F(ArchiveTest, AReadOnlyEntryIsWrittenWholeAndStaysReadOnly) {
  TestZipEntry entry = ZipFile("ro.bin", PatternBytes(40000));
  entry.versionMadeBy = kMadeOnUnix;
  // The same read-only mode as in the record test. The expectations below show that it costs the
  // file neither its content nor its time.
  entry.externalAttributes = 0x81240000;
  ASSERT_EQ(Install({entry}).firstFailure, ArchiveResult::Ok);
  EXPECT_TRUE(ReadFile(Output("ro.bin")) == entry.data);
  EXPECT_TRUE(IsReadOnly(Output("ro.bin")));
  EXPECT_EQ(TimesOf(Output("ro.bin")).write, kNoonUtc);
}

TEST_F(ArchiveTest, AnInvalidDosDateLeavesTheTimesThePlatformGave) {
  TestZipEntry entry = ZipFile("undated.bin", "x");
  // Month 0 and day 0 name no date. The record then holds 0 for all three times, which stands for
  // no time rather than for a moment.
  entry.dosDateTime = DosDateTime(2012, 0, 0, 0, 0, 0);
  const std::optional<Archive> archive = Open({entry});
  ASSERT_TRUE(archive) << EncodeUtf8Text(problem_);
  const ArchiveEntry& record = archive->entries()[0];
  EXPECT_EQ(record.times.lastWriteTime, 0u);
  EXPECT_EQ(record.times.lastAccessTime, 0u);
  EXPECT_EQ(record.times.creationTime, 0u);
  // Five seconds of slack allow for a file clock that runs slightly behind time(). A zero put on
  // the file as a real time would lie far before this.
  const FileTime before = FileTimeFromUnixSeconds(time(nullptr) - 5);
  ASSERT_EQ(Install(*archive).firstFailure, ArchiveResult::Ok);
  EXPECT_GT(TimesOf(Output("undated.bin")).write, before);
}

// The check keeps every entry's name within what the device holds; the
// place of an entry is refused whole, too, when the path it lands at is
// longer than the platform can name.
TEST_F(ArchiveTest, TargetsBeyondWhatThePlatformCanNameAreRefusedWhole) {
  ArchiveEntry file;
  file.name = u"f";
  std::optional<FileReplacement> output;
  std::optional<File> kept;
  // One part of 300 bytes is over the limit of 255 for a single name, although the path as a whole
  // is short.
  const std::string longPart(300, 'p');
  EXPECT_EQ(
      BeginFileEntry(Out(), DecodeUtf8("a/" + longPart + "/f"), file, Contents::Look, output, kept),
      ArchiveResult::CannotOpenFile);
  // Grows by 101 bytes a turn, from 1 to 4243 after 42 turns, which is beyond the 4096 bytes Linux
  // allows for a path. The parts of 100 bytes are fine on their own, so here the total length is
  // what is refused.
  std::string deep = "a";
  while (deep.size() < 4200) deep += "/" + std::string(100, 'd');
  EXPECT_EQ(BeginFileEntry(Out(), DecodeUtf8(deep + "/f"), file, Contents::Look, output, kept),
            ArchiveResult::CannotOpenFile);
  EXPECT_EQ(PlaceFolderEntry(Out(), DecodeUtf8(deep + "/")), ArchiveResult::CannotOpenFile);
  EXPECT_FALSE(output);
  // Not even the leading folder "a" may be left behind, so the refusal has to come before any
  // folder is made.
  EXPECT_TRUE(fs::is_empty(Output("")));
}

TEST_F(ArchiveTest, HostileNamesWriteNothingOutsideTheTargetRoot) {
  const std::vector<std::string> names = {"../x",   "a/../../x", "..\\x",          "C:\\x",
                                          "/etc/x", "..\\..\\y", "a/b/../../../z", "../up/"};
  std::vector<TestZipEntry> entries;
  for (const std::string& name : names) {
    // A file's content is its own uncleaned name, so the bytes found later tell which entry a file
    // came from.
    entries.push_back(name.back() == '/' ? ZipFolder(name) : ZipFile(name, name));
  }
  // Names that are empty once cleaned are refused with the whole archive.
  for (const std::string empty : {"x/../..", "a/.."}) {
    std::vector<TestZipEntry> refused = entries;
    refused.push_back(empty.back() == '/' ? ZipFolder(empty) : ZipFile(empty, empty));
    EXPECT_FALSE(Open(refused)) << empty;
  }
  // Lies directly in the temp folder, so a name that climbed one level would leave something
  // beside it for the listing below to find.
  const fs::path device = root_.path() / "device";
  fs::create_directories(device);

  // Installed as the update installs them: the entry's name below the device.
  const std::optional<Archive> archive = Open(entries);
  ASSERT_TRUE(archive) << EncodeUtf8Text(problem_);
  const std::optional<HeldFolder> held = HeldFolder::Open(DecodeUtf8(device.string()));
  ASSERT_TRUE(held);
  EXPECT_EQ(InstallPayload(*archive, *held, progress_).firstFailure, ArchiveResult::Ok);
  std::vector<std::string> rootEntries;
  for (const auto& item : fs::directory_iterator(root_.path())) {
    // The archives themselves lie in the same folder and are passed over. "out" is not in the list
    // because this test does not call Out().
    if (item.path().extension() != ".zip") rootEntries.push_back(item.path().filename().string());
  }
  std::sort(rootEntries.begin(), rootEntries.end());
  EXPECT_EQ(rootEntries, (std::vector<std::string>{"device"}));
  EXPECT_EQ(ReadFile(device / "x"), "C:\\x");  // the last of the names that become "x"
  EXPECT_EQ(ReadFile(device / "etc/x"), "/etc/x");
  EXPECT_EQ(ReadFile(device / "y"), "..\\..\\y");
  EXPECT_EQ(ReadFile(device / "z"), "a/b/../../../z");
  EXPECT_TRUE(fs::is_directory(device / "up"));
}

// ---- Damaged data and encryption ---------------------------------------------

struct DataDamage {
  const char* what;
  TestZipEntry entry;
};
void PrintTo(const DataDamage& damage, std::ostream* out) { *out << damage.what; }

// Makes one 50000-byte entry with at most the named faults. A value left as nullopt keeps the
// builder's own: kept cuts the data short, while size and crc falsify what the headers record and
// leave the data alone.
TestZipEntry Damaged(bool deflated, std::optional<std::size_t> kept,
                     std::optional<std::uint32_t> size, std::optional<std::uint32_t> crc,
                     bool encrypted = false) {
  TestZipEntry entry = ZipFile("damaged.bin", PatternBytes(50000));
  entry.deflated = deflated;
  if (encrypted) entry.password = "";
  entry.storedBytesKept = kept;
  entry.recordedSize = size;
  entry.recordedCrc = crc;
  return entry;
}

class DamagedDataTest : public ArchiveTest, public ::testing::WithParamInterface<DataDamage> {};

// Nothing of a damaged entry takes a file's place: the file an earlier
// release left there stays whole, and no partial file is left beside it.
TEST_P(DamagedDataTest, IsAnEntryDataFailureAndLeavesTheEarlierFileWhole) {
  Out();
  WriteFile(Output("damaged.bin"), "earlier release");
  // The good entry after the damaged one shows that a failure does not end the installation, while
  // the report still names the first target that failed.
  const InstallationReport report = Install({GetParam().entry, ZipFile("next.bin", "next")});
  EXPECT_EQ(report.firstFailure, ArchiveResult::EntryDataFailed);
  EXPECT_EQ(report.failedTarget, root_.text("out") + u"/damaged.bin");
  EXPECT_EQ(ReadFile(Output("damaged.bin")), "earlier release");
  EXPECT_EQ(ReadFile(Output("next.bin")), "next");
  // Two items are damaged.bin and next.bin; a third would be a leftover of the unfinished
  // replacement.
  EXPECT_EQ(std::distance(fs::directory_iterator(Output("")), fs::directory_iterator()), 2);
}

// The recorded sizes 60000 and 40000 lie on either side of the true 50000, so the data once ends
// too early and once runs on too long. The cut entries that are encrypted keep 300 or 30000 bytes,
// enough to get past the encryption header, and therefore fail as data and not as a failed
// encryption check.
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
        // Encrypted entries are decrypted, inflated and checked on the same road.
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

TEST_F(ArchiveTest, AFlippedDataByteIsNeverExtractedAsGood) {
  for (bool deflated : {false, true}) {
    TestZipEntry entry = ZipFile("flip.bin", PatternBytes(20000));
    entry.deflated = deflated;
    const fs::path path = root_.path() / (deflated ? "flip-deflated.zip" : "flip-stored.zip");
    WriteTestZip(path, {entry});
    // The data follows the 30-byte local header and the 8-byte name.
    const std::size_t flipped = 30 + 8 + 100;
    const char original = ReadFile(path)[flipped];
    // Changes a single bit and keeps every length as it was. The headers still agree, so the
    // archive opens, and the damage shows when the data is read.
    PatchFile(path, flipped, std::string(1, static_cast<char>(original ^ 0x01)));
    const std::optional<Archive> archive = OpenPath(path);
    ASSERT_TRUE(archive) << EncodeUtf8Text(problem_);
    EXPECT_EQ(Install(*archive).firstFailure, ArchiveResult::EntryDataFailed)
        << (deflated ? "deflated" : "stored");
  }
}

// Which byte the encryption header ends in for the password check. Scheme leaves it to the
// builder, Crc and Time force the one or the other, whether or not it fits the data descriptor
// flag.
enum class CheckBy { Scheme, Crc, Time };

struct EncryptionCase {
  const char* what;
  std::string password;
  bool dataDescriptor;
  CheckBy checkBy;
  bool deflated;
  ArchiveResult expected;
};
void PrintTo(const EncryptionCase& value, std::ostream* out) { *out << value.what; }

class EncryptedEntryTest : public ArchiveTest,
                           public ::testing::WithParamInterface<EncryptionCase> {};

TEST_P(EncryptedEntryTest, HeaderIsCheckedWithTheEmptyPasswordsKeys) {
  const EncryptionCase& c = GetParam();
  TestZipEntry entry = ZipFile("secret.bin", PatternBytes(30000));
  entry.password = c.password;
  entry.dataDescriptorFlag = c.dataDescriptor;
  entry.deflated = c.deflated;
  entry.dosDateTime = DosDateTime(2012, 8, 31, 3, 4, 6);
  // Hours take the top five bits of a DOS time, then six bits of minutes and five of seconds
  // halved: 3 * 2048 + 4 * 32 + 3 = 0x1883, whose high byte is 0x18.
  const std::uint8_t timeByte = 0x18;  // the high byte of 03:04:06 as a DOS time
  const auto crcByte =
      static_cast<std::uint8_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                      static_cast<uInt>(entry.data.size())) >>
                                24);
  // If the two bytes were equal, the cases that force the wrong one would pass the check and prove
  // nothing.
  ASSERT_NE(timeByte, crcByte);
  if (c.checkBy == CheckBy::Crc) entry.checkByte = crcByte;
  if (c.checkBy == CheckBy::Time) entry.checkByte = timeByte;
  EXPECT_EQ(Install({entry}).firstFailure, c.expected);
  if (c.expected == ArchiveResult::Ok) {
    EXPECT_TRUE(ReadFile(Output("secret.bin")) == entry.data);
  } else {
    EXPECT_TRUE(fs::is_empty(Output("")));
  }
}

// With a data descriptor the check byte is the high byte of the time, since the CRC is not yet
// known when the header is written; without one it is the high byte of the CRC. The two forced
// cases use the byte that belongs to the other setting and must be refused, even though the
// password is the right one.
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

TEST_F(ArchiveTest, AnEncryptedEntryTooShortForItsHeaderFailsTheCheck) {
  TestZipEntry entry = ZipFile("short.bin", "abc");
  entry.deflated = false;
  entry.password = "";
  // The encryption header is 12 bytes long, so 5 bytes cannot hold it. This counts as a failed
  // encryption check, not as failed entry data.
  entry.storedBytesKept = 5;
  EXPECT_EQ(Install({entry}).firstFailure, ArchiveResult::EncryptionCheckFailed);
  EXPECT_TRUE(fs::is_empty(Output("")));
}

// ---- A device that fills up -------------------------------------------------

TEST_F(ArchiveTest, AFullDeviceIsAWriteFailure) {
  // The archive stays outside the small file system, so it takes none of the room there.
  WriteTestZip(ArchivePath(0),
               {ZipFile("big.bin", PatternBytes(600000)), ZipFile("small.bin", "small")});
  const std::string archive = ArchivePath(0).string();
  const std::string device = (root_.path() / "device").string();
  fs::create_directories(device);
  std::string whyNot;
  const std::optional<int> status = RunInMountNamespace(
      [&]() {
        // 256 KiB are 262144 bytes, too few for the 600000 of big.bin but plenty for small.bin
        // once the failed file's space is free again. Each step that fails returns a number of its
        // own, so the status alone tells which one it was.
        if (!MountTmpfs(device, 256 * 1024)) return 10;
        const std::optional<Archive> opened = Archive::Open(DecodeUtf8(archive)).archive;
        if (!opened) return 11;
        const std::optional<HeldFolder> held = HeldFolder::Open(DecodeUtf8(device));
        if (!held) return 15;
        // Written after the mount, which hides whatever the folder held before.
        WriteFile(device + "/big.bin", "the file of an earlier release");
        RecordedProgress progress;
        const InstallationReport report = InstallPayload(*opened, *held, progress);
        if (report.firstFailure != ArchiveResult::WriteFailed) return 12;
        if (report.failureErrorNumber != ENOSPC) return 18;
        if (report.failedTarget != DecodeUtf8(device) + u"/big.bin") return 14;
        // The earlier file stays whole, nothing half-written is left, and
        // the entry after it is installed.
        if (ReadFile(device + "/big.bin") != "the file of an earlier release") return 13;
        if (std::distance(fs::directory_iterator(device), fs::directory_iterator()) != 2) return 16;
        if (ReadFile(device + "/small.bin") != "small") return 17;
        return 0;
      },
      &whyNot);
  // Without a namespace the test is skipped, not failed. The macro returns, so status holds a
  // value in the line after it.
  if (!status) GTEST_SKIP() << "no mount namespace here: " << whyNot;
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace tovren::test
