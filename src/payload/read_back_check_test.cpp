#include "payload/read_back_check.h"

#include <gtest/gtest.h>
#include <isa-l/crc.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "payload/read_back_ranges.h"
#include "recorded_progress.h"
#include "temp_folder.h"
#include "test_zip.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

// Lists a file of that name, size and CRC-32 as written, its entry kept in
// entries.
void Listed(ArchiveDirectory& entries, WrittenFiles& files, const Text& relative,
            std::uint64_t size, std::uint32_t crc) {
  ArchiveEntry entry;
  entry.name = relative;
  entry.size = size;
  entry.crc = crc;
  ASSERT_TRUE(entries.Add(entry));
  files.Add(entries, entries.size() - 1);
}

std::uint32_t Crc(const std::string& bytes) {
  return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

class ReadBackTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(temp_.path() / "device" / "Vantrel" / "Maps"); }

  // Writes the file on the device and lists it as written with these bytes.
  void Written(const std::string& relative, const std::string& bytes) {
    WriteFile(temp_.path() / "device" / relative, bytes);
    Listed(entries_, files_, DecodeUtf8(relative), bytes.size(), Crc(bytes));
  }
  ReadBackReport Check() {
    device_ = HeldFolder::Open(temp_.text("device"));
    return ReadBackWrittenFiles(*device_, files_, progress_);
  }
  Text Shown(const std::string& relative) const {
    return temp_.text("device") + u"/" + DecodeUtf8(relative);
  }
  // What a read-back of files files, named by relative, tells when the
  // first of them that fails is failing (files when none does): each told
  // in the order written up to it, the bytes checked never going back, and
  // it named with a problem that begins with problem; or, all sound, the bar
  // at its end.
  void ExpectToldInOrderUpTo(const ReadBackReport& report, int failing, int files,
                             const std::function<std::string(int)>& relative,
                             const std::string& problem) {
    EXPECT_EQ(report.held, failing == files) << EncodeUtf8Text(report.problem);
    std::vector<Text> expected;
    for (int i = 0; i <= std::min(failing, files - 1); ++i) expected.push_back(Shown(relative(i)));
    EXPECT_EQ(progress_.Targets(), expected);
    std::uint64_t lastBytes = 0;
    for (const RecordedProgress::Call& call : progress_.calls) {
      EXPECT_GE(call.bytes.done, lastBytes);
      lastBytes = call.bytes.done;
    }
    if (failing < files) {
      EXPECT_EQ(report.failedTarget, Shown(relative(failing)));
      EXPECT_EQ(EncodeUtf8Text(report.problem).substr(0, problem.size()), problem)
          << EncodeUtf8Text(report.problem);
    } else {
      EXPECT_GE(progress_.calls.back().position, 1022);
    }
  }

  TempFolder temp_;
  ArchiveDirectory entries_;
  WrittenFiles files_;
  std::optional<HeldFolder> device_;
  RecordedProgress progress_;
};

TEST_F(ReadBackTest, FilesThatHoldWhatWasWrittenPassWithTheBarOverTheirBytes) {
  // Sizes on either side of the block and of the direct reads' alignment.
  Written("Vantrel/TMC.dll", "");
  Written("Vantrel/Maps/a.dbp", PatternBytes(4095));
  Written("Vantrel/Maps/b.dbp", PatternBytes((3 << 20) + 123));
  Written("Vantrel/Maps/c.dbp", PatternBytes(1 << 20));

  const ReadBackReport report = Check();
  EXPECT_TRUE(report.held) << EncodeUtf8Text(report.problem);

  // Each file's target first, then the bar growing with the bytes read,
  // never full: the worker posts the full bar once it has told success.
  constexpr std::int32_t kFullBar = 1024;
  // The bytes told are those read back, of all the files' bytes.
  constexpr std::uint64_t kAllBytes = 4095 + (3 << 20) + 123 + (1 << 20);
  std::int32_t last = 0;
  std::uint64_t lastBytes = 0;
  for (const RecordedProgress::Call& call : progress_.calls) {
    EXPECT_TRUE(call.checking);
    EXPECT_GE(call.position, last);
    EXPECT_LT(call.position, kFullBar);
    EXPECT_EQ(call.bytes.total, kAllBytes);
    EXPECT_GE(call.bytes.done, lastBytes);
    last = call.position;
    lastBytes = call.bytes.done;
  }
  const std::vector<Text> targets = progress_.Targets();
  EXPECT_EQ(targets, (std::vector<Text>{Shown("Vantrel/TMC.dll"), Shown("Vantrel/Maps/a.dbp"),
                                        Shown("Vantrel/Maps/b.dbp"), Shown("Vantrel/Maps/c.dbp")}));
  // The big file moves the bar as it is read.
  EXPECT_GT(progress_.calls.size(), targets.size());
  EXPECT_GE(last, kFullBar - 2);
}

TEST_F(ReadBackTest, TheFirstFileThatDoesNotHoldWhatWasWrittenIsNamedWithHowItFails) {
  const std::string written = PatternBytes((1 << 20) + 5000);
  const struct {
    const char* what;
    std::function<void(const fs::path&)> fault;
    const char16_t* problem;
  } cases[] = {
      {"one byte flipped past the first block",
       [&](const fs::path& file) {
         std::string changed = written;
         changed[(1 << 20) + 17] ^= 0x40;
         WriteFile(file, changed);
       },
       u"it reads back other bytes than were written (CRC-32 "},
      {"zeros where the device kept nothing",
       [&](const fs::path& file) {
         WriteFile(file, written.substr(0, 8192) + std::string(written.size() - 8192, '\0'));
       },
       u"it reads back other bytes than were written (CRC-32 "},
      {"cut short", [&](const fs::path& file) { WriteFile(file, written.substr(0, 1000)); },
       u"it is 1000 bytes long, not 1053576"},
      {"gone", [](const fs::path& file) { fs::remove(file); }, u"it cannot be opened again: "},
      {"a link in its place",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_symlink("a.dbp", file);
       },
       u"it cannot be opened again: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    files_ = WrittenFiles();
    progress_.calls.clear();
    Written("Vantrel/Maps/a.dbp", "sound");
    Written("Vantrel/Maps/b.dbp", written);
    Written("Vantrel/Maps/c.dbp", "never looked at");
    c.fault(temp_.path() / "device/Vantrel/Maps/b.dbp");
    fs::remove(temp_.path() / "device/Vantrel/Maps/c.dbp");

    const ReadBackReport report = Check();
    EXPECT_FALSE(report.held);
    EXPECT_EQ(report.failedTarget, Shown("Vantrel/Maps/b.dbp"));
    EXPECT_EQ(report.problem.substr(0, std::u16string_view(c.problem).size()), c.problem)
        << EncodeUtf8Text(report.problem);
    EXPECT_EQ(progress_.calls.back().target.find(u"c.dbp"), Text::npos);
  }
}

// Many small files are read ahead on threads of their own, the larger ones
// among them in their turn: still every file is told in the order written,
// the bar over the bytes checked, up to the first file that fails.
TEST_F(ReadBackTest, ManySmallFilesAreToldInOrderUpToTheFirstThatFails) {
  constexpr int kFiles = 300;
  const auto relative = [](int i) {
    return "Vantrel/Maps/" + std::to_string(i / 100) + "/" + std::to_string(1000 + i) + ".bin";
  };
  const auto bytes = [](int i) { return PatternBytes(i % 7 == 0 ? (100 << 10) + i : 10 + i); };
  for (int i = 0; i < kFiles; ++i) Written(relative(i), bytes(i));
  const struct {
    const char* what;
    int failing;  // the first file that fails, or kFiles
  } cases[] = {{"all sound", kFiles}, {"one changed, later ones gone", 222}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    progress_.calls.clear();
    if (c.failing < kFiles) {
      std::string changed = bytes(c.failing);
      changed[3] ^= 0x01;
      WriteFile(temp_.path() / "device" / relative(c.failing), changed);
      for (int i = c.failing + 1; i < kFiles; i += 2)
        fs::remove(temp_.path() / "device" / relative(i));
    }
    ExpectToldInOrderUpTo(Check(), c.failing, kFiles, relative, "it reads back ");
  }
}

// The larger files are read in ranges ahead of the one told, across files
// and further ahead than one file: still each is told in the order written,
// the bar over the bytes checked, and the first that fails is named with
// its own reason, whichever of its ranges or whichever step found it.
TEST_F(ReadBackTest, LargerFilesReadInRangesAreToldInOrderUpToTheFirstThatFails) {
  constexpr int kFiles = 12;
  constexpr std::size_t kRange = kReadBackRangeSize;
  const auto relative = [](int i) { return "Vantrel/Maps/" + std::to_string(i) + ".dbp"; };
  // One range and a part of one, three ranges ending mid-block, two whole.
  const auto bytes = [&](int i) {
    const std::size_t sizes[] = {(70 << 10) + 3u * i, 2 * kRange + 777 + 4096u * i, 2 * kRange};
    return PatternBytes(sizes[i % 3]);
  };
  const auto device = [&](int i) { return temp_.path() / "device" / relative(i); };
  const struct {
    const char* what;
    int failing;  // the first file that fails, or kFiles
    std::function<void(const fs::path&, std::string)> fault;
    std::string problem;
  } cases[] = {
      {"all sound", kFiles, nullptr, ""},
      {"a byte of a middle range changed", 4,
       [](const fs::path& file, std::string changed) {
         changed[kRange + 5] ^= 0x10;
         WriteFile(file, changed);
       },
       "it reads back other bytes than were written (CRC-32 "},
      {"the last byte of the last range changed", 7,
       [](const fs::path& file, std::string changed) {
         changed.back() ^= 0x01;
         WriteFile(file, changed);
       },
       "it reads back other bytes than were written (CRC-32 "},
      {"gone", 5, [](const fs::path& file, std::string) { fs::remove(file); },
       "it cannot be opened again: "},
      {"shorter by its last range", 8,
       [](const fs::path& file, std::string changed) {
         WriteFile(file, changed.substr(0, kRange));
       },
       "it is " + std::to_string(kRange) + " bytes long, not "},
  };
  for (int i = 0; i < kFiles; ++i) Written(relative(i), bytes(i));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    progress_.calls.clear();
    for (int i = 0; i < kFiles; ++i) WriteFile(device(i), bytes(i));
    if (c.fault) {
      c.fault(device(c.failing), bytes(c.failing));
      // Later files are never looked at.
      for (int i = c.failing + 1; i < kFiles; i += 2) fs::remove(device(i));
    }
    ExpectToldInOrderUpTo(Check(), c.failing, kFiles, relative, c.problem);
  }
}

// A file written again at its place (the same name, in any case of its
// letters, as the device's file system folds them) holds the later bytes.
TEST_F(ReadBackTest, AFileWrittenAgainAtItsPlaceIsCheckedForItsLastBytesOnly) {
  Listed(entries_, files_, u"Vantrel/Maps/A.dbp", 5, Crc("first"));
  Written("Vantrel/Maps/b.dbp", "other");
  Written("Vantrel/Maps/a.dbp", "second");
  const ReadBackReport report = Check();
  EXPECT_TRUE(report.held) << EncodeUtf8Text(report.failedTarget) << ": "
                           << EncodeUtf8Text(report.problem);
  EXPECT_EQ(files_.LastAtTheirPlace(), (std::vector<bool>{false, true, true}));
}

// A file kept by the installation was read from the device as it was
// kept: it is not read again, nor counted on the check's bar.
TEST_F(ReadBackTest, AFileAddedAsReadBackIsPassedOver) {
  Written("Vantrel/Maps/a.dbp", PatternBytes(5000));
  ArchiveEntry kept;
  kept.name = u"Vantrel/Maps/kept.dbp";
  kept.size = 7;
  kept.crc = Crc("missing");
  ASSERT_TRUE(entries_.Add(kept));
  files_.Add(entries_, entries_.size() - 1, /*readBack=*/true);
  const ReadBackReport report = Check();
  EXPECT_TRUE(report.held) << EncodeUtf8Text(report.problem);
  ASSERT_FALSE(progress_.calls.empty());
  for (const RecordedProgress::Call& call : progress_.calls) {
    EXPECT_EQ(call.target, Shown("Vantrel/Maps/a.dbp"));
    EXPECT_EQ(call.bytes.total, 5000u);
  }
}

// A file read back in part while it was written is checked on from that
// part: its bytes there are not read again, the part's CRC-32 joins that of
// the rest, and the bar counts the part with the rest's first range.
TEST_F(ReadBackTest, AFileReadBackInPartIsCheckedOnFromThatPart) {
  device_ = HeldFolder::Open(temp_.text("device"));
  ASSERT_TRUE(device_);
  if (RangeReadingThreads(*device_) == 0) GTEST_SKIP() << "on one core every file is read whole";
  constexpr std::uint64_t kPart = 3 * kReadBackRangeSize / 2;
  const std::string bytes = PatternBytes(3 * kReadBackRangeSize + 1000);
  const std::string relative = "Vantrel/Maps/tur.dbp";
  const struct {
    const char* what;
    std::uint64_t part;  // bytes read back while written
    std::uint32_t crc;   // told of them
    bool changedInPart;  // a byte of the device's file in the part changed since
    bool changedAfter;   // a byte after the part changed
    bool held;
  } cases[] = {
      {"the part and the rest sound", kPart, Crc(bytes.substr(0, kPart)), false, false, true},
      {"the part changed since it was read", kPart, Crc(bytes.substr(0, kPart)), true, false, true},
      {"the part read other bytes", kPart, Crc(bytes.substr(0, kPart)) ^ 1, false, false, false},
      {"a byte after the part changed", kPart, Crc(bytes.substr(0, kPart)), false, true, false},
      {"all of it read back", bytes.size(), Crc(bytes), true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    entries_ = ArchiveDirectory();
    files_ = WrittenFiles();
    progress_.calls.clear();
    Written("Vantrel/Maps/a.dbp", PatternBytes(100000));
    Written(relative, bytes);
    files_.AddReadBackPart({c.part, c.crc});
    Written("Vantrel/Maps/z.dbp", PatternBytes(200000));
    std::string onDevice = bytes;
    if (c.changedInPart) onDevice[c.part - 10] ^= 0x20;
    if (c.changedAfter) onDevice[c.part + 10] ^= 0x20;
    WriteFile(temp_.path() / "device" / relative, onDevice);
    const auto name = [&](int i) {
      return std::vector<std::string>{"Vantrel/Maps/a.dbp", relative, "Vantrel/Maps/z.dbp"}[i];
    };
    ExpectToldInOrderUpTo(Check(), c.held ? 3 : 1, 3, name,
                          "it reads back other bytes than were written (CRC-32 ");
    if (c.held) {
      EXPECT_EQ(progress_.calls.back().bytes.done, files_.TotalBytes());
    }
  }
}

// Only the last file written at a place is last there, whether the files
// come in the order of their places or not.
TEST(WrittenFilesTest, TellsWhichFileIsTheLastAtItsPlace) {
  const struct {
    std::vector<Text> names;
    std::vector<bool> last;
  } cases[] = {
      {{u"a/x", u"a/y", u"b/x"}, {true, true, true}},
      {{u"b", u"a"}, {true, true}},
      {{u"a/x", u"A/X"}, {false, true}},
      {{u"m/x", u"m/y", u"M/X"}, {false, true, true}},
  };
  for (const auto& c : cases) {
    ArchiveDirectory entries;
    WrittenFiles files;
    for (const Text& name : c.names) Listed(entries, files, name, 1, 0);
    EXPECT_EQ(files.LastAtTheirPlace(), c.last) << EncodeUtf8Text(c.names.back());
  }
}

TEST(WrittenFilesTest, KeepsEveryNameSizeAndSumInOrder) {
  ArchiveDirectory entries;
  WrittenFiles files;
  Listed(entries, files, u"Vantrel/Maps/tur.it.2012.08/\u00e7a.dbp", 5, 0x12345678);
  Listed(entries, files, u"", 0, 0);
  Listed(entries, files, u"b", 1u << 31, 7);
  ASSERT_EQ(files.Count(), 3u);
  EXPECT_EQ(files.At(0).relative, u"Vantrel/Maps/tur.it.2012.08/\u00e7a.dbp");
  EXPECT_EQ(files.At(0).crc, 0x12345678u);
  EXPECT_EQ(files.At(1).relative, u"");
  EXPECT_EQ(files.At(2).relative, u"b");
  EXPECT_EQ(files.At(2).size, 1u << 31);
  EXPECT_EQ(files.TotalBytes(), 5 + (1ull << 31));
}

}  // namespace
}  // namespace tovren::test
