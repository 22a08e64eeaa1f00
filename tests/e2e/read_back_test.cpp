// Whole runs of the real updater on devices that do not hold what was
// written to them: a counterfeit card that keeps only its first bytes, and a
// device that flips one byte of a map file on every read. The device is a
// FUSE file system of the tests' own (faulty_device.py) over a tmpfs, mounted
// in the test's private mount namespace; the updater is told to look only at
// it. The read-back after the installation is what tells such a device from
// a sound one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "faulty_device.h"
#include "temp_folder.h"
#include "test_zip.h"
#include "updater_run_fixture.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

const fs::path kUpdater = TOVREN_UPDATER_WITH_RELEASE;
const fs::path kRelease = fs::path(TOVREN_TEST_PAYLOADS) / "release.zip";
const std::string kMarker = "120831\r\n";
// The device's mount point, and the tmpfs that holds its files.
const std::string kDevice = "KESTRIN";
const std::string kBacking = "backing";
const std::string kMap = "Vantrel/Maps/tur.it.2012.08/tur.dbp";
const std::string kNotHeld = "tovren: the device does not hold what was written to ";
constexpr int kNoHang = 60;

// A file's bytes as the device holds them: read with O_DIRECT, past what
// the kernel keeps of it.
std::string ReadPastTheCache(const fs::path& path) {
  std::string data;
  const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (descriptor < 0) return data;
  constexpr std::size_t kBlock = 1 << 16;
  std::unique_ptr<char, decltype(&std::free)> buffer(
      static_cast<char*>(std::aligned_alloc(4096, kBlock)), &std::free);
  ssize_t count = 0;
  while (buffer && (count = pread(descriptor, buffer.get(), kBlock, data.size())) > 0) {
    data.append(buffer.get(), count);
  }
  close(descriptor);
  return data;
}

// The faulty device's log: what went wrong with it, and what its faults did.
fs::path DeviceLog(const fs::path& scratch) { return scratch / "faulty_device.log"; }
// What the device held of the map file once the run was over.
fs::path MapAsHeld(const fs::path& scratch) { return scratch / "map-as-held"; }

// Mounts the faulty device over the backing tmpfs, runs the updater on it
// alone, keeps what the device then holds of the map, and unmounts it.
RunScript OnTheFaultyDevice(const std::vector<std::string>& faults,
                            const std::vector<std::string>& options) {
  return [faults, options](const RunPlace& place) {
    const fs::path mountPoint = place.MountPoint(kDevice);
    fs::create_directories(mountPoint);
    FaultyDevice device(place.MountPoint(kBacking), mountPoint, faults, DeviceLog(place.scratch));
    if (!device.WaitUntilMounted()) {
      place.Note("the faulty device was never mounted");
      return std::vector<UpdaterRun>{};
    }
    std::vector<std::string> arguments = {"--device=" + mountPoint.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<UpdaterRun> runs = {RunUpdater(place.updater, place.workDir, kNoHang, arguments)};
    WriteFile(MapAsHeld(place.scratch), ReadPastTheCache(mountPoint / kMap));
    if (!device.Unmount()) place.Note("the faulty device did not unmount and end cleanly");
    return runs;
  };
}

// How many bytes two contents differ in; the longer one's extra bytes count.
std::size_t BytesOff(const std::string& a, const std::string& b) {
  std::size_t off = std::max(a.size(), b.size()) - std::min(a.size(), b.size());
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) off += a[i] != b[i];
  return off;
}

struct FaultyDeviceCase {
  const char* name;
  std::vector<std::string> faults = {};   // faulty_device.py's options
  std::vector<std::string> options = {};  // the updater's, beside --device
  bool updated = false;
  // The file the update error names, relative to the device.
  std::string notHeld = "";
  // How many bytes of the map the device then holds wrong; -1: not looked at.
  int mapBytesOff = -1;
};
void PrintTo(const FaultyDeviceCase& item, std::ostream* out) { *out << item.name; }

class FaultyDeviceTest : public UpdaterRunFixture,
                         public ::testing::WithParamInterface<FaultyDeviceCase> {
 protected:
  FaultyDeviceTest() : UpdaterRunFixture(kUpdater) {}
};

// A device that fails its read-back ends in the update error, names the file
// it does not hold, and has no marker; a sound one, or one left unchecked,
// is updated and recorded.
TEST_P(FaultyDeviceTest, EndsAsTheDeviceHoldsTheRelease) {
  if (const std::string why = WhyNoFaultyDevice(); !why.empty()) GTEST_SKIP() << why;
  const FaultyDeviceCase& item = GetParam();
  const std::string map = EntryData(kRelease, kMap);
  ASSERT_FALSE(map.empty());
  RUN_OR_SKIP(outcome, {{kBacking, 0, OldRelease}},
              {.script = OnTheFaultyDevice(item.faults, item.options)});
  const std::string deviceLog = ReadFile(DeviceLog(temp_.path()));
  ASSERT_TRUE(outcome.notes.empty()) << outcome.notes.front() << "\n--- device:\n" << deviceLog;
  const UpdaterRun& run = outcome.run;
  const std::string shown =
      "\n--- output:\n" + run.output + "--- errors:\n" + run.errors + "--- device:\n" + deviceLog;
  ASSERT_FALSE(run.timedOut) << shown;
  ASSERT_FALSE(outcome.lines.empty()) << shown;
  const fs::path held = outcome.after.at(kBacking);
  const std::string drive = MountPoint(kDevice) + "/";
  const bool checked =
      std::find(item.options.begin(), item.options.end(), "--no-verify") == item.options.end();
  // The map, written first, is checked first.
  EXPECT_EQ(Printed(outcome, "title: Checking " + drive + kMap), checked) << shown;
  if (item.updated) {
    EXPECT_EQ(run.exitStatus, 0) << shown;
    EXPECT_TRUE(Printed(outcome, "message: Update successful")) << shown;
    EXPECT_EQ(outcome.lines.back(), "end: updated") << shown;
    EXPECT_EQ(ReadFile(held / "version.log"), kMarker);
  } else {
    EXPECT_EQ(run.exitStatus, 1) << shown;
    EXPECT_TRUE(Printed(outcome, "message: Update error, please retry !")) << shown;
    EXPECT_EQ(outcome.lines.back(), "end: failed") << shown;
    EXPECT_FALSE(fs::exists(fs::symlink_status(held / "version.log")));
    // One line, naming the file on the device and how it fails.
    const std::vector<std::string> errors = LinesOf(run.errors);
    ASSERT_EQ(errors.size(), 1u) << shown;
    const std::string named = kNotHeld + drive + item.notHeld + ": ";
    EXPECT_TRUE(errors[0].starts_with(named)) << shown;
    EXPECT_GT(errors[0].size(), named.size()) << "no reason told" << shown;
  }
  if (item.mapBytesOff >= 0) {
    EXPECT_EQ(BytesOff(ReadFile(MapAsHeld(temp_.path())), map),
              static_cast<std::size_t>(item.mapBytesOff));
  }
}

// The release's files are written in order, the map first: 64 KiB of map,
// 16 KiB of library and a line of readme. 40000 bytes keep only the map's
// start.
INSTANTIATE_TEST_SUITE_P(
    Devices, FaultyDeviceTest,
    ::testing::Values(FaultyDeviceCase{.name = "Sound", .updated = true, .mapBytesOff = 0},
                      FaultyDeviceCase{.name = "FakeCapacity",
                                       .faults = {"--capacity", "40000"},
                                       .updated = false,
                                       .notHeld = kMap},
                      FaultyDeviceCase{.name = "FlippedMapByte",
                                       .faults = {"--flip", "tur.dbp"},
                                       .updated = false,
                                       .notHeld = kMap,
                                       .mapBytesOff = 1},
                      // The kernel keeps the pages written, right ones, across opens: only
                      // a read past them sees the flipped byte.
                      FaultyDeviceCase{.name = "FlippedMapByteBehindKeptPages",
                                       .faults = {"--flip", "tur.dbp", "--keep-cache"},
                                       .updated = false,
                                       .notHeld = kMap,
                                       .mapBytesOff = 1},
                      // Unchecked, the same device passes for a sound one.
                      FaultyDeviceCase{.name = "FlippedMapByteUnchecked",
                                       .faults = {"--flip", "tur.dbp"},
                                       .options = {"--no-verify"},
                                       .updated = true,
                                       .mapBytesOff = 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The files the release writes, each given the release's time as its
// access and its write time.
const char* const kReleaseFiles[] = {"Vantrel/Maps/tur.it.2012.08/tur.dbp", "Vantrel/TMC.dll",
                                     "readme.txt"};

class ReadBackTimesTest : public UpdaterRunFixture {
 protected:
  ReadBackTimesTest() : UpdaterRunFixture(kUpdater) {}
};

// The check reads every file, on a tmpfs, which moves an old access time on
// a read: each keeps the access time the installation gave it all the same.
TEST_F(ReadBackTimesTest, TheCheckLeavesEveryFilesAccessTime) {
  RUN_OR_SKIP(outcome, {{kDevice, 0, OldRelease}}, {.script = [](const RunPlace& place) {
                const fs::path device = place.MountPoint(kDevice);
                std::vector<UpdaterRun> runs = {RunUpdater(place.updater, place.workDir, kNoHang,
                                                           {"--device=" + device.string()})};
                for (const char* file : kReleaseFiles) {
                  struct stat info {};
                  if (stat((device / file).c_str(), &info) != 0) {
                    place.Note(std::string(file) + " is missing");
                  } else if (info.st_atim.tv_sec != info.st_mtim.tv_sec ||
                             info.st_atim.tv_nsec != info.st_mtim.tv_nsec) {
                    place.Note(std::string(file) + " was accessed at " +
                               std::to_string(info.st_atim.tv_sec) + ", written at " +
                               std::to_string(info.st_mtim.tv_sec));
                  }
                }
                return runs;
              }});
  const UpdaterRun& run = outcome.run;
  ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
  EXPECT_TRUE(Printed(outcome, "title: Checking " + MountPoint(kDevice) + "/" + kMap));
  EXPECT_TRUE(outcome.notes.empty()) << outcome.notes.front();
}

}  // namespace
}  // namespace tovren::test
