#include "payload/payload_installation.h"

#include <gtest/gtest.h>
#include <isa-l/crc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "payload/archive.h"
#include "payload/read_back_check.h"
#include "payload/segmented_test_zip.h"
#include "platform/held_folder.h"
#include "recorded_progress.h"
#include "temp_folder.h"
#include "test_zip.h"

namespace tovren::test {
namespace {

// While it lives, where on, a file may grow to 1 MiB only: a write past it
// fails with EFBIG, the signal the system would raise being ignored.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(bool on) : ignored_(std::signal(SIGXFSZ, SIG_IGN)) {
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &before_), 0);
    rlimit limited = before_;
    limited.rlim_cur = 1 << 20;
    if (on) {
      EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, ignored_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  void (*const ignored_)(int);
};

namespace fs = std::filesystem;

class InstallationTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(temp_.path() / "device"); }

  fs::path ArchivePath() const { return temp_.path() / "upd@.zip"; }
  // The archive opened and checked as the worker opens it, then installed
  // onto the device.
  InstallationReport Install(const InstallationPace& pace = {},
                             SegmentWrites segmentWrites = SegmentWrites::InPlaceWhereHolesKept) {
    OpenedArchive opened = Archive::Open(temp_.text("upd@.zip"));
    if (!opened.archive) {
      ADD_FAILURE() << EncodeUtf8Text(opened.problem);
      return InstallationReport{ArchiveResult::EntryDataFailed, opened.problem, {}};
    }
    return InstallPayload(*opened.archive, Device(), progress_, pace, segmentWrites);
  }
  // The device as the worker holds it.
  const HeldFolder& Device() {
    if (!device_) device_ = HeldFolder::Open(temp_.text("device"));
    return *device_;
  }
  fs::path DevicePath() const { return temp_.path() / "device"; }
  // The targets told of, one per entry, in the order they were installed.
  std::vector<Text> EntryTargets() const { return progress_.Targets(); }

  TempFolder temp_;
  RecordedProgress progress_;
  std::optional<HeldFolder> device_;
};

TEST_F(InstallationTest, ExtractsEveryEntryAndTellsItsTargetBeforehand) {
  const std::string map = PatternBytes(200000);
  WriteTestZip(ArchivePath(),
               {ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/TMC.dll", "traffic"),
                ReleaseEntry("Vantrel/Maps/"), ReleaseEntry("Vantrel/Maps/tur.it.2012.08/"),
                ReleaseEntry("Vantrel/Maps/tur.it.2012.08/tur.dbp", map)});
  const InstallationReport report = Install();
  EXPECT_TRUE(report.Completed());
  EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/TMC.dll"), "traffic");
  EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/Maps/tur.it.2012.08/tur.dbp"), map);

  for (const RecordedProgress::Call& call : progress_.calls) {
    EXPECT_FALSE(call.checking);
  }
  const Text d = temp_.text("device");
  EXPECT_EQ(EntryTargets(),
            (std::vector<Text>{d + u"/Vantrel/", d + u"/Vantrel/TMC.dll", d + u"/Vantrel/Maps/",
                               d + u"/Vantrel/Maps/tur.it.2012.08/",
                               d + u"/Vantrel/Maps/tur.it.2012.08/tur.dbp"}));
}

// The bar is the share of the release's uncompressed bytes that the device
// holds: it only moves forward, stays below the full bar, moves within a
// large entry as its bytes reach the device, and never shows an entry's
// bytes before that entry has begun.
TEST_F(InstallationTest, TheBarFollowsTheBytesTheDeviceHolds) {
  const std::vector<std::pair<std::string, std::size_t>> files = {{"Vantrel/TMC.dll", 3000},
                                                                  {"Vantrel/Maps/tur.map", 3 << 20},
                                                                  {"Vantrel/Maps/tur.poi", 40000}};
  std::vector<TestZipEntry> entries = {ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/Maps/")};
  std::size_t total = 0;
  for (const auto& [name, size] : files) {
    entries.push_back(ReleaseEntry(name, PatternBytes(size)));
    total += size;
  }
  WriteTestZip(ArchivePath(), entries);
  InstallationPace pace;
  pace.unconfirmedBytes = 64 * 1024;
  ASSERT_TRUE(Install(pace).Completed());

  const Text map = temp_.text("device") + u"/Vantrel/Maps/tur.map";
  std::size_t callsWithinTheMap = 0;
  std::int32_t previous = 0;
  std::size_t bytesBefore = 0;  // of the entries begun before the one told of
  Text target;
  for (const RecordedProgress::Call& call : progress_.calls) {
    EXPECT_GE(call.position, previous);
    EXPECT_LT(call.position, 1024);
    previous = call.position;
    if (call.target != target) {
      for (const auto& [name, size] : files) {
        if (target.ends_with(Widen(name))) bytesBefore += size;
      }
      // An entry's first call counts only the entries before it.
      EXPECT_LE(call.position, static_cast<std::int32_t>(1024.0 * bytesBefore / total));
      target = call.target;
    } else if (call.target == map) {
      ++callsWithinTheMap;
    }
  }
  EXPECT_GE(callsWithinTheMap, (3u << 20) / (256 * 1024) - 1);
  // Within the map, the bar came to hold all but its last block.
  EXPECT_GE(previous, static_cast<std::int32_t>(1024.0 * (3000 + (3 << 20) - 256 * 1024) / total));
}

TEST_F(InstallationTest, AMissingArchiveIsNotOpenedAndNothingIsInstalled) {
  const OpenedArchive opened = Archive::Open(temp_.text("upd@.zip"));
  EXPECT_FALSE(opened.archive);
  EXPECT_EQ(opened.problem, u"the archive cannot be opened");
  EXPECT_TRUE(progress_.calls.empty());
  EXPECT_TRUE(fs::is_empty(DevicePath()));
}

TEST_F(InstallationTest, AFailedEntryIsReportedAndTheLoopGoesOn) {
  WriteFile(DevicePath() / "Vantrel/TMC.dll", "locked old");
  MakeReadOnly(DevicePath() / "Vantrel/TMC.dll");
  WriteTestZip(ArchivePath(), {ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/TMC.dll", "new"),
                               ReleaseEntry("Vantrel/after", "a")});
  const InstallationReport report = Install();
  EXPECT_EQ(report.firstFailure, ArchiveResult::CannotOpenFile);
  EXPECT_FALSE(report.Completed());
  EXPECT_EQ(report.failedTarget, temp_.text("device") + u"/Vantrel/TMC.dll");
  // The read-only file refused it; no call on the device failed.
  EXPECT_EQ(report.failureErrorNumber, 0);
  EXPECT_EQ(EntryTargets().size(), 3u);
  EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/TMC.dll"), "locked old");
  EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/after"), "a");
}

// Files wait in batches for their names: many more than one batch holds all
// land, listed as placed in archive order, and a later entry of the same
// name replaces the earlier one, in its batch (where the earlier one holds
// the old file) as in a later one.
TEST_F(InstallationTest, EveryFileTakesItsPlaceInArchiveOrderAcrossBatches) {
  WriteFile(DevicePath() / "Vantrel/same", "old");
  std::vector<TestZipEntry> entries = {ReleaseEntry("Vantrel/"),
                                       ReleaseEntry("Vantrel/same", "first"),
                                       ReleaseEntry("Vantrel/same", "second")};
  constexpr int kMany = 150;
  for (int i = 0; i < kMany; ++i) {
    entries.push_back(ReleaseEntry("Vantrel/f" + std::to_string(i), std::to_string(i)));
  }
  entries.push_back(ReleaseEntry("Vantrel/same", "third"));
  WriteTestZip(ArchivePath(), entries);
  const InstallationReport report = Install();
  ASSERT_TRUE(report.Completed()) << EncodeUtf8Text(report.failedTarget);
  EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/same"), "third");
  ASSERT_EQ(report.placed.Count(), entries.size() - 1);
  for (std::size_t i = 0; i < report.placed.Count(); ++i) {
    EXPECT_EQ(EncodeUtf8Text(report.placed.At(i).relative), entries[i + 1].name) << i;
  }
  for (int i = 0; i < kMany; ++i) {
    EXPECT_EQ(ReadFile(DevicePath() / ("Vantrel/f" + std::to_string(i))), std::to_string(i));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(DevicePath() / "Vantrel"), {}), kMany + 1);
}

// A file that already holds its entry's bytes (size and CRC-32) is kept as
// it stands, large or small: not rewritten, given the entry's times and a
// read-only entry's attribute, listed in its place and its bytes counted on
// the bar. A file of the same size and other bytes, one of another size,
// and one that an earlier entry of the same name replaces, are written.
TEST_F(InstallationTest, AFileThatHoldsItsEntryIsKept) {
  const std::string big = PatternBytes(300000);
  std::string other = big;
  other[1000] ^= 0x5A;
  std::vector<TestZipEntry> entries = {
      ReleaseEntry("Vantrel/"),
      ReleaseEntry("Vantrel/kept.map", big),
      ReleaseEntry("Vantrel/kept.dll", "library"),
      ReleaseEntry("Vantrel/other.map", big),
      ReleaseEntry("Vantrel/shorter.map", big),
      // The device holds the second's bytes; the first replaces them first.
      ReleaseEntry("Vantrel/twice.map", other),
      ReleaseEntry("Vantrel/twice.map", big),
      // The first writes the bytes the second then finds there, already
      // inflating on the threads.
      ReleaseEntry("Vantrel/again.map", big),
      ReleaseEntry("Vantrel/again.map", big),
      ReleaseEntry("Vantrel/new.map", PatternBytes(310000)),
      ReleaseEntry("Vantrel/read-only.map", big),
  };
  entries.back().externalAttributes = 0x21;
  WriteTestZip(ArchivePath(), entries);
  for (const char* name : {"kept.map", "twice.map", "read-only.map"}) {
    WriteFile(DevicePath() / "Vantrel" / name, big);
  }
  WriteFile(DevicePath() / "Vantrel/kept.dll", "library");
  WriteFile(DevicePath() / "Vantrel/other.map", other);
  WriteFile(DevicePath() / "Vantrel/again.map", other);
  WriteFile(DevicePath() / "Vantrel/shorter.map", big.substr(1));
  auto fileNumber = [&](const char* name) {
    struct stat status {};
    stat((DevicePath() / "Vantrel" / name).c_str(), &status);
    return status.st_ino;
  };
  const auto keptMap = fileNumber("kept.map");
  const auto keptLibrary = fileNumber("kept.dll");
  const auto otherMap = fileNumber("other.map");

  const InstallationReport report = Install();
  ASSERT_TRUE(report.Completed()) << EncodeUtf8Text(report.failedTarget);
  EXPECT_EQ(fileNumber("kept.map"), keptMap);
  EXPECT_EQ(fileNumber("kept.dll"), keptLibrary);
  EXPECT_NE(fileNumber("other.map"), otherMap);
  for (const char* name :
       {"kept.map", "other.map", "shorter.map", "twice.map", "again.map", "read-only.map"}) {
    EXPECT_EQ(ReadFile(DevicePath() / "Vantrel" / name), big) << name;
  }
  EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/new.map"), PatternBytes(310000));
  EXPECT_TRUE(IsReadOnly(DevicePath() / "Vantrel/read-only.map"));
  EXPECT_FALSE(IsReadOnly(DevicePath() / "Vantrel/kept.map"));
  struct stat kept {};
  struct stat written {};
  stat((DevicePath() / "Vantrel/kept.map").c_str(), &kept);
  stat((DevicePath() / "Vantrel/other.map").c_str(), &written);
  EXPECT_EQ(kept.st_mtim.tv_sec, written.st_mtim.tv_sec);
  ASSERT_EQ(report.placed.Count(), entries.size() - 1);
  // The files kept were just read from the device (the second again.map
  // once the first is in place): the read-back passes them over, and reads
  // every file written.
  const std::set<std::size_t> keptEntries = {1, 2, 8, 10};
  for (std::size_t i = 0; i < report.placed.Count(); ++i) {
    EXPECT_EQ(EncodeUtf8Text(report.placed.At(i).relative), entries[i + 1].name) << i;
    EXPECT_EQ(report.placed.ReadBackAt(i), keptEntries.contains(i + 1)) << entries[i + 1].name;
  }
}

// Files kept count as held at once: every entry is still told of, and over a
// device that holds the whole release the bar stands, at the last entry, at
// the share of every file before it.
TEST_F(InstallationTest, KeptFilesAreToldAndCountOnTheBar) {
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"Vantrel/TMC.dll", 3000}, {"Vantrel/tur.map", 1 << 20}, {"Vantrel/tur.poi", 40000}};
  std::vector<TestZipEntry> entries = {ReleaseEntry("Vantrel/")};
  for (const auto& [name, size] : files) {
    entries.push_back(ReleaseEntry(name, PatternBytes(size)));
    WriteFile(DevicePath() / name, PatternBytes(size));
  }
  WriteTestZip(ArchivePath(), entries);
  ASSERT_TRUE(Install().Completed());
  const Text d = temp_.text("device");
  EXPECT_EQ(EntryTargets(), (std::vector<Text>{d + u"/Vantrel/", d + u"/Vantrel/TMC.dll",
                                               d + u"/Vantrel/tur.map", d + u"/Vantrel/tur.poi"}));
  ASSERT_FALSE(progress_.calls.empty());
  const double total = 3000 + (1 << 20) + 40000;
  EXPECT_GE(progress_.calls.back().position,
            static_cast<std::int32_t>(1024.0 * (total - 40000) / total));
}

// A folder entry whose folder cannot be made fails like a file that cannot
// be created, even when no file of the release goes into it; what stands in
// its place stays as it was.
// A folder that held nothing when the installation came to it holds only
// the files placed since: those of entries whose names come in order need
// no look at their places. A place taken since is still looked at, and
// refuses what it refused before: a read-only file an earlier batch put
// there, or a folder made there, by a folder entry below it or a file in it.
TEST_F(InstallationTest, APlaceTakenInAFolderThatHeldNothingIsStillLookedAt) {
  TestZipEntry readOnly = ReleaseEntry("Fresh/b", "read-only");
  readOnly.externalAttributes = 0x21;
  std::vector<TestZipEntry> aBatchLater = {ReleaseEntry("Fresh/a", "a"), readOnly};
  for (int i = 0; i < 70; ++i) aBatchLater.push_back(ReleaseEntry("Fresh/c" + std::to_string(i)));
  aBatchLater.push_back(ReleaseEntry("Fresh/b", "again"));
  struct Case {
    const char* label;
    std::vector<TestZipEntry> entries;  // after Fresh/'s folder entry
    bool folderStays;                   // Fresh/b is a folder, not the read-only file
  };
  const Case cases[] = {
      {"a read-only file of the same name, placed a batch before", aBatchLater, false},
      {"a folder made by a folder entry below it",
       {ReleaseEntry("Fresh/a", "a"), ReleaseEntry("Fresh/b/inner/"),
        ReleaseEntry("Fresh/b", "file"), ReleaseEntry("Fresh/c", "c")},
       true},
      {"a folder made for a file in it",
       {ReleaseEntry("Fresh/a", "a"), ReleaseEntry("Fresh/b/a", "inner"),
        ReleaseEntry("Fresh/b", "file"), ReleaseEntry("Fresh/c", "c")},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(DevicePath());
    fs::create_directories(DevicePath());
    std::vector<TestZipEntry> entries = {ReleaseEntry("Fresh/")};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    WriteTestZip(ArchivePath(), entries);
    device_.reset();
    const InstallationReport report = Install();
    EXPECT_EQ(report.firstFailure, ArchiveResult::CannotOpenFile);
    EXPECT_EQ(report.failureErrorNumber, 0);
    EXPECT_EQ(report.failedTarget, temp_.text("device") + u"/Fresh/b");
    EXPECT_EQ(ReadFile(DevicePath() / "Fresh/a"), "a");
    if (c.folderStays) {
      EXPECT_TRUE(fs::is_directory(DevicePath() / "Fresh/b"));
      EXPECT_EQ(ReadFile(DevicePath() / "Fresh/c"), "c");
    } else {
      EXPECT_EQ(ReadFile(DevicePath() / "Fresh/b"), "read-only");
    }
    const auto files = std::count_if(entries.begin(), entries.end(),
                                     [](const TestZipEntry& e) { return !e.name.ends_with('/'); });
    EXPECT_EQ(report.placed.Count(), static_cast<std::size_t>(files - 1));
  }
}

TEST_F(InstallationTest, AFolderThatCannotBeMadeFailsItsEntry) {
  const fs::path outside = temp_.path() / "outside";
  struct Case {
    const char* label;
    std::function<void(const fs::path& place)> standIn;
  };
  const Case cases[] = {
      {"a file in its place", [](const fs::path& place) { WriteFile(place, "a file"); }},
      {"a link to a folder off the device",
       [&outside](const fs::path& place) { fs::create_directory_symlink(outside, place); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(DevicePath());
    fs::remove_all(outside);
    fs::create_directories(outside);
    fs::create_directories(DevicePath() / "Vantrel");
    c.standIn(DevicePath() / "Vantrel/World");
    const auto before = fs::symlink_status(DevicePath() / "Vantrel/World").type();
    WriteTestZip(ArchivePath(), {ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/World/"),
                                 ReleaseEntry("Vantrel/TMC.dll", "traffic")});
    device_.reset();
    const InstallationReport report = Install();
    EXPECT_EQ(report.firstFailure, ArchiveResult::CannotOpenFile);
    EXPECT_EQ(report.failedTarget, temp_.text("device") + u"/Vantrel/World/");
    EXPECT_EQ(fs::symlink_status(DevicePath() / "Vantrel/World").type(), before);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/TMC.dll"), "traffic");
  }
}

// A run killed mid-file leaves its temporary file beside the target; the
// next run removes those in every folder it writes into, and nowhere else.
TEST_F(InstallationTest, RemovesLeftoverTemporaryFilesWhereItWrites) {
  const char* writtenInto[] = {".tovren-4242-1.part", "Vantrel/.tovren-4242-2.part",
                               "Vantrel/Maps/.tovren-4242-3.part"};
  for (const char* name : writtenInto) WriteFile(DevicePath() / name, PatternBytes(262144));
  WriteFile(DevicePath() / "Other/.tovren-4242-4.part", "not written into");
  WriteTestZip(ArchivePath(),
               {ReleaseEntry("readme.txt", "read me"), ReleaseEntry("Vantrel/"),
                ReleaseEntry("Vantrel/TMC.dll", "traffic"), ReleaseEntry("Vantrel/Maps/"),
                ReleaseEntry("Vantrel/Maps/tur.map", PatternBytes(300000)),
                ReleaseEntry("Vantrel/Maps/tur.poi", "poi")});
  ASSERT_TRUE(Install().Completed());
  for (const char* name : writtenInto) EXPECT_FALSE(fs::exists(DevicePath() / name)) << name;
  EXPECT_EQ(ReadFile(DevicePath() / "Other/.tovren-4242-4.part"), "not written into");
  EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/Maps/tur.poi"), "poi");
}

// A run cut short leaves the file it was writing, and the whole ones that
// waited for their names, beside their targets: the next run goes on in
// them, keeping the bytes that are as they should be. A leftover no entry
// goes on in is removed all the same.
TEST_F(InstallationTest, AnEntryGoesOnInTheFileAnEarlierRunLeft) {
  const std::string big = PatternBytes(3 << 20);
  std::string whole = PatternBytes(600000);
  whole[0] ^= 0x77;
  std::string other = PatternBytes(500000);
  other[7] ^= 0x33;
  const std::string junk(400000, 'x');
  WriteTestZip(ArchivePath(), {ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/big.map", big),
                               ReleaseEntry("Vantrel/whole.map", whole),
                               ReleaseEntry("Vantrel/other.map", other)});
  const fs::path folder = DevicePath() / "Vantrel";
  struct Left {
    const char* name;
    std::string bytes;
    const char* goesTo;  // the entry that goes on in it, or none
  };
  const std::vector<Left> left = {
      // Cut short, its tail not yet written back: the largest below big.map.
      {".tovren-4242-7.part", big.substr(0, (2 << 20) + 1000) + std::string(300000, '\0'),
       "big.map"},
      // Whole, of whole.map's size.
      {".tovren-4242-5.part", whole, "whole.map"},
      // Another file's bytes: written again from the first.
      {".tovren-4242-6.part", junk, "other.map"},
      {".tovren-4242-4.part", junk.substr(0, 300000), nullptr},
  };
  std::map<std::string, ino_t> fileNumbers;
  for (const Left& leftover : left) {
    WriteFile(folder / leftover.name, leftover.bytes);
    struct stat status {};
    ASSERT_EQ(stat((folder / leftover.name).c_str(), &status), 0);
    if (leftover.goesTo) fileNumbers[leftover.goesTo] = status.st_ino;
  }

  const InstallationReport report = Install();
  ASSERT_TRUE(report.Completed()) << EncodeUtf8Text(report.failedTarget);
  EXPECT_EQ(ReadFile(folder / "big.map"), big);
  EXPECT_EQ(ReadFile(folder / "whole.map"), whole);
  EXPECT_EQ(ReadFile(folder / "other.map"), other);
  for (const auto& [name, fileNumber] : fileNumbers) {
    struct stat status {};
    ASSERT_EQ(stat((folder / name).c_str(), &status), 0);
    EXPECT_EQ(status.st_ino, fileNumber) << name;
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tovren-")) << entry.path();
  }
}

// Links on the device are never followed out of it: not for a folder of an
// entry, not for an entry's file.
TEST_F(InstallationTest, LinksOnTheDeviceLeadNowhereOffIt) {
  const fs::path outside = temp_.path() / "outside";
  fs::create_directories(outside);
  WriteFile(outside / "victim", "kept");
  fs::create_directories(DevicePath() / "Vantrel");
  fs::create_directory_symlink(outside, DevicePath() / "Vantrel/Maps");
  fs::create_symlink(outside / "victim", DevicePath() / "Vantrel/TMC.dll");
  WriteTestZip(
      ArchivePath(),
      {ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/TMC.dll", "new"),
       ReleaseEntry("Vantrel/Maps/"), ReleaseEntry("Vantrel/Maps/victim", "new"),
       ReleaseEntry("Vantrel/Maps/sub/", ""), ReleaseEntry("Vantrel/Maps/sub/new", "new")});
  const InstallationReport report = Install();
  EXPECT_FALSE(report.Completed());
  EXPECT_EQ(report.firstFailure, ArchiveResult::CannotOpenFile);
  EXPECT_EQ(ReadFile(outside / "victim"), "kept");
  EXPECT_FALSE(fs::exists(outside / "sub"));
}

// Damaged data in the middle of the archive, or data that disagrees with its
// CRC-32, fails that entry alone: the old file stays where it was, nothing
// half-written is left beside it, and the entries after it are installed.
TEST_F(InstallationTest, ADamagedEntryFailsAloneAndLeavesTheOldFile) {
  const std::string data = PatternBytes(600000);  // several blocks of output
  struct Case {
    const char* label;
    bool storedEntry;
    bool wrongCrc;  // otherwise a byte of the deflated data is changed
  };
  for (const Case& c :
       {Case{"damaged deflate data", false, false}, Case{"deflated, CRC-32 differs", false, true},
        Case{"stored, CRC-32 differs", true, true}}) {
    SCOPED_TRACE(c.label);
    fs::remove_all(DevicePath());
    WriteFile(DevicePath() / "Vantrel/map.bin", "old map");
    TestZipEntry damaged = ReleaseEntry("Vantrel/map.bin", data, c.storedEntry);
    if (c.wrongCrc) damaged.recordedCrc = 0x12345678;
    WriteTestZip(ArchivePath(), {ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/first", "1"),
                                 damaged, ReleaseEntry("Vantrel/after", PatternBytes(300000))});
    if (!c.wrongCrc) {
      const std::size_t at = FindInFile(ArchivePath(), "Vantrel/map.bin") + 15 + 200;
      std::string byte = ReadFile(ArchivePath()).substr(at, 1);
      byte[0] = static_cast<char>(byte[0] ^ 0x55);
      PatchFile(ArchivePath(), at, byte);
    }
    device_.reset();
    const InstallationReport report = Install();
    EXPECT_FALSE(report.Completed());
    EXPECT_EQ(report.firstFailure, ArchiveResult::EntryDataFailed);
    EXPECT_EQ(report.failedTarget, temp_.text("device") + u"/Vantrel/map.bin");
    EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/map.bin"), "old map");
    EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/first"), "1");
    EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/after"), PatternBytes(300000));
    EXPECT_EQ(
        std::distance(fs::directory_iterator(DevicePath() / "Vantrel"), fs::directory_iterator()),
        3);
  }
}

// Entries deflated in segments, written in place (the device's file system
// keeps holes) or in order: each lands whole, or fails alone with the same
// result and reason either way (a damaged segment in the middle, a CRC-32
// that disagrees, a write the file system refuses past a size limit), the
// old file staying and nothing half-written left beside it. The pace is
// small, so that the writes in place wait on the device's room.
TEST_F(InstallationTest, ASegmentedEntryLandsWholeOrFailsAloneOnEitherRoad) {
  const std::string map = PatternBytes(3 << 20);
  const std::string after = PatternBytes(600000).substr(11);
  constexpr std::size_t kSegmentBytes = 256 * 1024 + 1000;
  enum class Fault { None, DamagedSegment, WrongCrc, WriteRefused };
  struct Case {
    const char* label;
    Fault fault;
    ArchiveResult result;
    int errorNumber;
  };
  InstallationPace pace;
  pace.unconfirmedBytes = 512 * 1024;
  for (const SegmentWrites road : {SegmentWrites::InPlaceWhereHolesKept, SegmentWrites::InOrder}) {
    for (const Case& c :
         {Case{"whole", Fault::None, ArchiveResult::Ok, 0},
          Case{"damaged segment", Fault::DamagedSegment, ArchiveResult::EntryDataFailed, 0},
          Case{"CRC-32 differs", Fault::WrongCrc, ArchiveResult::EntryDataFailed, 0},
          Case{"write refused", Fault::WriteRefused, ArchiveResult::WriteFailed, EFBIG}}) {
      SCOPED_TRACE(std::string(c.label) +
                   (road == SegmentWrites::InOrder ? ", in order" : ", in place"));
      fs::remove_all(DevicePath());
      WriteFile(DevicePath() / "Vantrel/map.bin", "old map");
      DeflatedSegments deflated = DeflateInSegments(map, kSegmentBytes);
      ASSERT_GE(deflated.segments.size(), 8u);
      if (c.fault == Fault::DamagedSegment) {
        deflated.stored[deflated.segments[5].compressedOffset + 100] ^= 0x5A;
      }
      RawDeflatedEntry damaged{"Vantrel/map.bin", deflated.stored, map.size(), Crc32Of(map),
                               EncodeSegmentIndex(deflated.segments)};
      if (c.fault == Fault::WrongCrc) damaged.crc ^= 1;
      WriteRawDeflatedZip(ArchivePath(), {SegmentedEntry("Vantrel/first", "1", 1), damaged,
                                          SegmentedEntry("Vantrel/after", after, 200000)});
      device_.reset();
      InstallationReport report;
      {
        const FileSizeLimit limit(c.fault == Fault::WriteRefused);
        report = Install(pace, road);
      }

      EXPECT_EQ(report.firstFailure, c.result);
      EXPECT_EQ(report.failureErrorNumber, c.errorNumber);
      EXPECT_EQ(report.goneErrorNumber, 0);
      if (c.fault == Fault::None) {
        EXPECT_TRUE(ReadFile(DevicePath() / "Vantrel/map.bin") == map);
      } else {
        EXPECT_EQ(report.failedTarget, temp_.text("device") + u"/Vantrel/map.bin");
        EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/map.bin"), "old map");
      }
      EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/first"), "1");
      EXPECT_TRUE(ReadFile(DevicePath() / "Vantrel/after") == after);
      EXPECT_EQ(
          std::distance(fs::directory_iterator(DevicePath() / "Vantrel"), fs::directory_iterator()),
          3);
    }
  }
}

// Tells, as the writer begins the first entry, how many temporary files
// stand in the release folder: a file begun early is one of them.
class EarlyFilesProgress : public RecordedProgress {
 public:
  explicit EarlyFilesProgress(fs::path folder) : folder_(std::move(folder)) {}
  void Installing(const Text& target, std::int32_t position, ByteProgress bytes) override {
    if (!counted_ && target.ends_with(u"/Vantrel/first")) {
      counted_ = true;
      for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
        if (entry.path().extension() == ".part") ++partsAtFirst;
      }
    }
    RecordedProgress::Installing(target, position, bytes);
  }
  int partsAtFirst = 0;

 private:
  fs::path folder_;
  bool counted_ = false;
};

// A long entry that is one deflate stream, written ahead by a thread of its
// own while the entries before it are written, or in order: it lands whole,
// or fails alone with the same result and reason either way (damaged
// deflate data, a CRC-32 that disagrees, a write the file system refuses
// past a size limit), the old file staying, nothing left beside it, and the
// entries around it whole. Its file is begun before the first entry only on
// the road ahead.
TEST_F(InstallationTest, ALongStreamLandsWholeOrFailsAloneWrittenAheadOrInOrder) {
  const std::string map = PatternBytes(5 << 20);
  const std::string first = PatternBytes(300000);
  const std::string after = PatternBytes(400000).substr(3);
  enum class Fault { None, DamagedData, WrongCrc, WriteRefused };
  struct Case {
    const char* label;
    Fault fault;
    ArchiveResult result;
    int errorNumber;
  };
  for (const StreamWrites road : {StreamWrites::AheadWhereHolesKept, StreamWrites::InOrder}) {
    for (const Case& c :
         {Case{"whole", Fault::None, ArchiveResult::Ok, 0},
          Case{"damaged data", Fault::DamagedData, ArchiveResult::EntryDataFailed, 0},
          Case{"CRC-32 differs", Fault::WrongCrc, ArchiveResult::EntryDataFailed, 0},
          Case{"write refused", Fault::WriteRefused, ArchiveResult::WriteFailed, EFBIG}}) {
      const bool ahead = road == StreamWrites::AheadWhereHolesKept;
      SCOPED_TRACE(std::string(c.label) + (ahead ? ", ahead" : ", in order"));
      fs::remove_all(DevicePath());
      WriteFile(DevicePath() / "Vantrel/map.bin", "old map");
      TestZipEntry longStream = ReleaseEntry("Vantrel/map.bin", map);
      if (c.fault == Fault::WrongCrc) longStream.recordedCrc = 0x12345678;
      WriteTestZip(ArchivePath(), {ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/first", first),
                                   longStream, ReleaseEntry("Vantrel/after", after)});
      if (c.fault == Fault::DamagedData) {
        const std::size_t at = FindInFile(ArchivePath(), "Vantrel/map.bin") + 15 + 2000;
        std::string byte = ReadFile(ArchivePath()).substr(at, 1);
        byte[0] = static_cast<char>(byte[0] ^ 0x55);
        PatchFile(ArchivePath(), at, byte);
      }
      device_.reset();
      OpenedArchive opened = Archive::Open(temp_.text("upd@.zip"));
      ASSERT_TRUE(opened.archive);
      EarlyFilesProgress progress(DevicePath() / "Vantrel");
      InstallationReport report;
      {
        const FileSizeLimit limit(c.fault == Fault::WriteRefused);
        report = InstallPayload(*opened.archive, Device(), progress, {},
                                SegmentWrites::InPlaceWhereHolesKept, road);
      }

      EXPECT_EQ(progress.partsAtFirst, ahead ? 1 : 0);
      EXPECT_EQ(report.firstFailure, c.result);
      EXPECT_EQ(report.failureErrorNumber, c.errorNumber);
      EXPECT_EQ(report.goneErrorNumber, 0);
      if (c.fault == Fault::None) {
        EXPECT_TRUE(ReadFile(DevicePath() / "Vantrel/map.bin") == map);
        ASSERT_EQ(report.placed.Count(), 3u);
        EXPECT_EQ(report.placed.At(1).relative, u"Vantrel/map.bin");
      } else {
        EXPECT_EQ(report.failedTarget, temp_.text("device") + u"/Vantrel/map.bin");
        EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/map.bin"), "old map");
      }
      EXPECT_TRUE(ReadFile(DevicePath() / "Vantrel/first") == first);
      EXPECT_TRUE(ReadFile(DevicePath() / "Vantrel/after") == after);
      EXPECT_EQ(
          std::distance(fs::directory_iterator(DevicePath() / "Vantrel"), fs::directory_iterator()),
          3);
      // The bar never went back, and ended short of full, the full bar
      // being the worker's to post.
      std::int32_t previous = 0;
      for (const RecordedProgress::Call& call : progress.calls) {
        EXPECT_GE(call.position, previous);
        EXPECT_LT(call.position, 1024);
        previous = call.position;
      }
    }
  }
}

// A long stream written ahead is read back as the device takes it, where
// the check follows: the part read back is whole chunks of the file's first
// bytes, with their CRC-32, and the check, going on from it, finds the file
// sound. A run without the check reads nothing back.
TEST_F(InstallationTest, ALongStreamWrittenAheadIsReadBackInPartWhereTheCheckFollows) {
  const std::string map = PatternBytes(12 << 20);
  WriteTestZip(ArchivePath(), {ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/first", "first"),
                               ReleaseEntry("Vantrel/map.bin", map),
                               ReleaseEntry("Vantrel/after", PatternBytes(300000))});
  // The smallest pace that writes ahead, so that the device confirms often.
  const InstallationPace pace{2 << 20, std::chrono::milliseconds(250)};
  for (const StreamReadBack readBack : {StreamReadBack::WhileWritten, StreamReadBack::AfterAll}) {
    SCOPED_TRACE(readBack == StreamReadBack::WhileWritten ? "while written" : "after all");
    fs::remove_all(DevicePath());
    fs::create_directories(DevicePath());
    device_.reset();
    OpenedArchive opened = Archive::Open(temp_.text("upd@.zip"));
    ASSERT_TRUE(opened.archive);
    const InstallationReport report = InstallPayload(*opened.archive, Device(), progress_, pace,
                                                     SegmentWrites::InPlaceWhereHolesKept,
                                                     StreamWrites::AheadWhereHolesKept, readBack);
    ASSERT_TRUE(report.Completed());
    ASSERT_EQ(report.placed.Count(), 3u);
    const WrittenFiles::ReadBackPart part = report.placed.ReadBackPartAt(1);
    EXPECT_EQ(part.bytes % kDirectReadAlignment, 0u);
    EXPECT_LE(part.bytes, map.size());
    if (readBack == StreamReadBack::AfterAll) {
      EXPECT_EQ(part.bytes, 0u);
    }
    EXPECT_EQ(part.crc, crc32_gzip_refl(0, reinterpret_cast<const std::uint8_t*>(map.data()),
                                        static_cast<std::uint64_t>(part.bytes)));
    EXPECT_EQ(report.placed.ReadBackPartAt(0).bytes, 0u);
    EXPECT_EQ(report.placed.ReadBackPartAt(2).bytes, 0u);
    RecordedProgress checking;
    EXPECT_TRUE(ReadBackWrittenFiles(Device(), report.placed, checking).held);
  }
}

// Encrypted entries take the one road of every entry, among entries
// inflated by the threads and by the writer, each landing whole in archive
// order with its bytes, attributes and times.
TEST_F(InstallationTest, EveryRoadOfAnEntrysDataGivesItsBytes) {
  TestZipEntry encrypted = ReleaseEntry("Vantrel/locked.bin", PatternBytes(700000));
  encrypted.password = "";
  const std::string large = PatternBytes(900000);
  const std::string stored = PatternBytes(300000).substr(7);
  TestZipEntry timed = ReleaseEntry("Vantrel/timed.bin", "timed");
  timed.localExtra = TimestampBlock(1, {1346416496});
  timed.externalAttributes = 0x21;  // read-only
  WriteTestZip(ArchivePath(), {ReleaseEntry("Vantrel/"), ReleaseEntry("Vantrel/large.bin", large),
                               encrypted, ReleaseEntry("Vantrel/small.bin", "small"),
                               ReleaseEntry("Vantrel/stored.bin", stored, /*stored=*/true),
                               ReleaseEntry("Vantrel/empty.bin"), timed});

  const InstallationReport report = Install();
  EXPECT_TRUE(report.Completed());
  EXPECT_TRUE(ReadFile(DevicePath() / "Vantrel/large.bin") == large);
  EXPECT_TRUE(ReadFile(DevicePath() / "Vantrel/locked.bin") == PatternBytes(700000));
  EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/small.bin"), "small");
  EXPECT_TRUE(ReadFile(DevicePath() / "Vantrel/stored.bin") == stored);
  EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/empty.bin"), "");
  EXPECT_EQ(ReadFile(DevicePath() / "Vantrel/timed.bin"), "timed");
  EXPECT_TRUE(IsReadOnly(DevicePath() / "Vantrel/timed.bin"));
  struct stat timedStatus {};
  ASSERT_EQ(stat((DevicePath() / "Vantrel/timed.bin").c_str(), &timedStatus), 0);
  EXPECT_EQ(timedStatus.st_mtime, 1346416496);
  EXPECT_EQ(EntryTargets().size(), 7u);
  // Every file is listed as placed, with what it holds, for the read-back.
  ASSERT_EQ(report.placed.Count(), 6u);
  EXPECT_EQ(report.placed.At(0).relative, u"Vantrel/large.bin");
  EXPECT_EQ(report.placed.At(0).size, large.size());
  EXPECT_EQ(report.placed.At(5).relative, u"Vantrel/timed.bin");
  EXPECT_EQ(report.placed.TotalBytes(), large.size() + 700000 + 5 + stored.size() + 5);
}

}  // namespace
}  // namespace tovren::test
