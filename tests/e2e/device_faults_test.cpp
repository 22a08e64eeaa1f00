// Whole runs of the real updater against devices as they really are: pulled
// away mid-run, with odd names, links and special files, shared by two
// updaters, too small, holding part of the release already, and payloads
// that are damaged. Each device is a tmpfs
// made for the test in a private mount namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "faulty_device.h"
#include "mount_namespace.h"
#include "spill_close.h"
#include "temp_folder.h"
#include "test_zip.h"
#include "updater_run_fixture.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

// A sound release of a few small files, and one whose big entry takes a
// while to install.
const fs::path kUpdater = TOVREN_UPDATER_WITH_RELEASE;
const fs::path kPayloads = TOVREN_TEST_PAYLOADS;
const fs::path kSlowUpdater = TOVREN_UPDATER_WITH_SLOW;
const std::string kMarker = "120831\r\n";
const std::string kDevice = "KESTRIN";
// Long enough for any run here; a run still going then hangs.
constexpr int kNoHang = 60;

// --- what a payload holds, read from the archive itself ---

// Every file entry of an archive: name -> uncompressed size.
std::map<std::string, std::uint64_t> FileEntries(const fs::path& archive) {
  std::map<std::string, std::uint64_t> files;
  unzFile zip = unzOpen64(archive.c_str());
  if (zip == nullptr) return files;
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[512] = {};
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0);
    if (!std::string(name).ends_with("/")) files[name] = info.uncompressed_size;
  }
  unzClose(zip);
  return files;
}

// The slow payload's big entry: the one whose installation takes a while.
std::string BigEntry() {
  const auto files = FileEntries(kPayloads / "slow.zip");
  return std::max_element(files.begin(), files.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

// --- what a tree holds ---

// A content of more than 64 bytes by its size and digest, so that a failure
// stays readable.
std::string Abbreviated(const std::string& content) {
  if (content.size() <= 64) return content;
  return std::to_string(content.size()) + " bytes, digest " +
         std::to_string(std::hash<std::string>{}(content));
}

// Every entry below a folder by relative path, with its kind, permission
// bits and content, so that two trees compare byte for byte and bit for bit.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
    const fs::file_status status = item.symlink_status();
    std::string shown;
    switch (status.type()) {
      case fs::file_type::symlink:
        shown = "link to " + fs::read_symlink(item.path()).string();
        break;
      case fs::file_type::directory:
        shown = "folder";
        break;
      case fs::file_type::regular:
        shown = "file \"" + Abbreviated(ReadFile(item.path())) + "\"";
        break;
      case fs::file_type::fifo:
        shown = "fifo";
        break;
      default:
        shown = "special";
    }
    if (status.type() != fs::file_type::symlink) {
      shown += IsReadOnly(item.path()) ? ", read-only" : ", writable";
    }
    tree[item.path().lexically_relative(root).string()] = shown;
  }
  return tree;
}

// The content of a regular file; a device's special file is never read, so
// a check cannot hang on one.
std::string Content(const fs::path& path) {
  if (!fs::is_regular_file(fs::symlink_status(path))) return "(no regular file)";
  return ReadFile(path);
}

bool HasLine(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = LinesOf(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool TellsAReason(const UpdaterRun& run) {
  return run.errors.starts_with("tovren: ") || run.errors.find("\ntovren: ") != std::string::npos;
}

// The run ended by itself in the update error, with its reason told.
::testing::AssertionResult EndedInTheUpdateError(const UpdaterRun& run) {
  const std::string shown = "\n--- output:\n" + run.output + "--- errors:\n" + run.errors;
  if (run.timedOut) return ::testing::AssertionFailure() << "the run hung" << shown;
  if (run.exitStatus != 1) {
    return ::testing::AssertionFailure() << "exit status " << run.exitStatus << shown;
  }
  if (!HasLine(run.output, "message: Update error, please retry !")) {
    return ::testing::AssertionFailure() << "no update error shown" << shown;
  }
  if (!TellsAReason(run)) return ::testing::AssertionFailure() << "no reason told" << shown;
  return ::testing::AssertionSuccess();
}

// The run ended by itself and updated the device.
::testing::AssertionResult Updated(const UpdaterRun& run) {
  const std::string shown = "\n--- output:\n" + run.output + "--- errors:\n" + run.errors;
  if (run.timedOut) return ::testing::AssertionFailure() << "the run hung" << shown;
  if (run.exitStatus != 0) {
    return ::testing::AssertionFailure() << "exit status " << run.exitStatus << shown;
  }
  if (!HasLine(run.output, "message: Update successful")) {
    return ::testing::AssertionFailure() << "no success shown" << shown;
  }
  return ::testing::AssertionSuccess();
}

// Every file of the payload is on the device at its full size.
::testing::AssertionResult HoldsTheRelease(const fs::path& device, const fs::path& payload) {
  for (const auto& [name, size] : FileEntries(payload)) {
    std::error_code error;
    const std::uintmax_t found = fs::file_size(device / name, error);
    if (error || found != size) {
      return ::testing::AssertionFailure()
             << name << ": " << (error ? error.message() : std::to_string(found) + " bytes")
             << " instead of " << size << " bytes";
    }
  }
  return ::testing::AssertionSuccess();
}

// A run that acts while the updater installs the slow payload's big entry.
// The act may add runs of its own after the first; afterwards, if given,
// tidies up once the updater has ended.
using Act = std::function<void(const RunPlace&, UpdaterProcess&, std::vector<UpdaterRun>&)>;

RunScript WhileTheBigEntryInstalls(const Act& act,
                                   const std::function<void(const RunPlace&)>& afterwards = {}) {
  return [act, afterwards](const RunPlace& place) {
    UpdaterProcess updater(place.updater, place.workDir);
    std::vector<UpdaterRun> runs(1);
    if (updater.WaitForLine("title: Updating " + place.MountPoint(kDevice).string() + "/" +
                            BigEntry())) {
      act(place, updater, runs);
    } else {
      place.Note("the updater was never seen installing the big entry");
    }
    runs[0] = updater.Finish(kNoHang);
    if (afterwards) afterwards(place);
    return runs;
  };
}

class DeviceFaultsTest : public UpdaterRunFixture {
 protected:
  DeviceFaultsTest() : UpdaterRunFixture(kUpdater) {}

  // The tree a device filled so still holds when the run leaves it
  // untouched: the same fill, made on a plain folder as deep below the
  // scratch folder as a mount point, so that relative links read alike.
  std::map<std::string, std::string> Untouched(const std::function<void(const fs::path&)>& fill) {
    const fs::path folder = temp_.path() / "reference" / std::to_string(references_++);
    fs::create_directories(folder);
    fill(folder);
    return Tree(folder);
  }

 private:
  int references_ = 0;
};

// --- the device unmounted during the installation ---

struct UnmountCase {
  const char* name;
  bool removeMountPoint;
};
void PrintTo(const UnmountCase& item, std::ostream* out) { *out << item.name; }

class UnmountDuringInstallationTest : public DeviceFaultsTest,
                                      public ::testing::WithParamInterface<UnmountCase> {};

TEST_P(UnmountDuringInstallationTest, NothingLandsBeneathTheMountPoint) {
  const bool removeMountPoint = GetParam().removeMountPoint;
  RUN_OR_SKIP(
      outcome, {{kDevice, 0, OldRelease}},
      {.updater = kSlowUpdater,
       .script = WhileTheBigEntryInstalls(
           [removeMountPoint](const RunPlace& place, UpdaterProcess&, std::vector<UpdaterRun>&) {
             const fs::path mountPoint = place.MountPoint(kDevice);
             if (!UnmountLazily(mountPoint.string())) place.Note("umount failed");
             if (removeMountPoint && !fs::remove(mountPoint)) place.Note("rmdir failed");
           })});
  EXPECT_TRUE(outcome.notes.empty()) << outcome.notes.front();
  EXPECT_TRUE(EndedInTheUpdateError(outcome.run));
  // The folder that was the mount point holds nothing, or is gone; nothing
  // was made above it either.
  const fs::path mountPoint = MountPoint(kDevice);
  EXPECT_TRUE(Tree(mountPoint).empty()) << ::testing::PrintToString(Tree(mountPoint));
  EXPECT_EQ(fs::exists(mountPoint), !removeMountPoint);
  std::vector<std::string> mounts;
  for (const auto& item : fs::directory_iterator(temp_.path() / "mnt")) {
    mounts.push_back(item.path().filename().string());
  }
  EXPECT_EQ(mounts, removeMountPoint ? std::vector<std::string>{} : std::vector{kDevice});
  for (const char* name : {"/Vantrel", "/version.log", "/TMC.dll"}) EXPECT_FALSE(fs::exists(name));
}

INSTANTIATE_TEST_SUITE_P(Unmounts, UnmountDuringInstallationTest,
                         ::testing::Values(UnmountCase{"Lazily", false},
                                           UnmountCase{"ThenTheMountPointIsRemoved", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- odd names and links under the product folder ---

// What the read-only walk meets under Vantrel: a folder holding a read-only
// file of its own, or a link.
struct OddEntryCase {
  const char* test;
  const char* name;  // under Vantrel
  const char* link;  // nothing for a folder; "@outside" and "@device" stand for absolute paths
};
void PrintTo(const OddEntryCase& item, std::ostream* out) { *out << item.test; }

class OddEntriesUnderTheProductFolderTest : public DeviceFaultsTest,
                                            public ::testing::WithParamInterface<OddEntryCase> {};

// A name with backslashes is one name; a link is never followed: the walk
// ends, read-only files off the device stay read-only, those inside become
// writable.
TEST_P(OddEntriesUnderTheProductFolderTest, TheWalkEndsAndStaysOnTheDevice) {
  const OddEntryCase& odd = GetParam();
  // "..\..\..\victim" read as a path from the device's Vantrel reaches here.
  const fs::path outside = temp_.path() / "victim";
  WriteFile(outside / "map.dat", "outside the device");
  MakeReadOnly(outside / "map.dat");
  const fs::path deviceRoot = MountPoint(kDevice);
  auto fill = [&](const fs::path& root) {
    OldRelease(root);
    WriteFile(root / "notes.txt", "beside the product folder");
    MakeReadOnly(root / "notes.txt");
    const fs::path entry = root / "Vantrel" / odd.name;
    if (odd.link == nullptr) {
      fs::create_directory(entry);
      WriteFile(entry / "map.dat", "inside the device");
      MakeReadOnly(entry / "map.dat");
    } else {
      const std::string link = odd.link;
      fs::create_symlink(link == "@outside"  ? outside
                         : link == "@device" ? deviceRoot
                                             : fs::path(link),
                         entry);
    }
  };
  RUN_OR_SKIP(outcome, {{kDevice, 0, fill}}, {.timeoutSeconds = kNoHang});
  EXPECT_TRUE(Updated(outcome.run));
  const fs::path device = outcome.after.at(kDevice);
  EXPECT_TRUE(IsReadOnly(outside / "map.dat"));
  EXPECT_EQ(Content(outside / "map.dat"), "outside the device");
  EXPECT_TRUE(IsReadOnly(device / "notes.txt"));
  const fs::path entry = device / "Vantrel" / odd.name;
  if (odd.link == nullptr) {
    EXPECT_FALSE(IsReadOnly(entry / "map.dat"));
    EXPECT_EQ(Content(entry / "map.dat"), "inside the device");
  } else {
    EXPECT_TRUE(fs::is_symlink(entry));
  }
}

INSTANTIATE_TEST_SUITE_P(Entries, OddEntriesUnderTheProductFolderTest,
                         ::testing::Values(OddEntryCase{"BackslashesClimbingOut",
                                                        "..\\..\\..\\victim", nullptr},
                                           OddEntryCase{"OneBackslash", "\\", nullptr},
                                           OddEntryCase{"TwoBackslashes", "\\\\", nullptr},
                                           OddEntryCase{"LinkToTheParent", "up", ".."},
                                           OddEntryCase{"LinkToTheMountPoint", "device", "@device"},
                                           OddEntryCase{"LinkOffTheDevice", "victim", "@outside"}),
                         [](const auto& info) { return std::string(info.param.test); });

// --- the release folders as links ---

struct ReleaseLinkCase {
  const char* name;
  const char* onDevice;  // the link, below the device root
  const char* outside;   // the folder it points to, below the outside folder
  bool relative;         // the link climbs out with ".." instead of naming the folder
};
void PrintTo(const ReleaseLinkCase& item, std::ostream* out) { *out << item.name; }

class ReleaseFolderLinkTest : public DeviceFaultsTest,
                              public ::testing::WithParamInterface<ReleaseLinkCase> {};

// The move, the log's removal and the read-only walk would all work off the
// device: the run stops before anything is changed, there and here.
TEST_P(ReleaseFolderLinkTest, StopsBeforeAnythingIsChanged) {
  const ReleaseLinkCase& link = GetParam();
  const fs::path outside = temp_.path() / "outside";
  auto outsideFill = [&](const fs::path& root) {
    // What the device's release folders would hold, with the link at root.
    const fs::path release = root / "Vantrel";
    WriteFile(release / "Maps/tur.it.2012.01/tur.dbp", "old map elsewhere");
    WriteFile(release / "TMC.dll", "library elsewhere");
    MakeReadOnly(release / "TMC.dll");
  };
  outsideFill(outside);
  const auto outsideBefore = Untouched(outsideFill);
  const fs::path target = outside / link.outside;
  auto fill = [&](const fs::path& root) {
    OldRelease(root);
    const fs::path at = root / link.onDevice;
    fs::remove_all(at);
    const fs::path depth = fs::path(link.onDevice).parent_path();
    fs::path climb = "../..";  // from the device root to the scratch folder
    for (auto it = depth.begin(); it != depth.end(); ++it) climb = ".." / climb;
    fs::create_symlink(link.relative ? climb / "outside" / link.outside : target, at);
  };
  const auto before = Untouched(fill);
  RUN_OR_SKIP(outcome, {{kDevice, 0, fill}}, {.timeoutSeconds = kNoHang});
  EXPECT_TRUE(EndedInTheUpdateError(outcome.run));
  EXPECT_EQ(Tree(outside), outsideBefore);
  // The device's own log, links and bits are as they were; no marker.
  EXPECT_EQ(Tree(outcome.after.at(kDevice)), before);
}

INSTANTIATE_TEST_SUITE_P(
    Links, ReleaseFolderLinkTest,
    ::testing::Values(ReleaseLinkCase{"ProductFolder", "Vantrel", "Vantrel", false},
                      ReleaseLinkCase{"ProductFolderClimbingOut", "Vantrel", "Vantrel", true},
                      ReleaseLinkCase{"MapsFolder", "Vantrel/Maps", "Vantrel/Maps", false},
                      ReleaseLinkCase{"OldReleaseFolder", "Vantrel/Maps/tur.it.2012.01",
                                      "Vantrel/Maps/tur.it.2012.01", false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- special files where the run opens a file ---

void MakeFifo(const fs::path& path) {
  fs::remove(path);
  EXPECT_EQ(mkfifo(path.c_str(), 0644), 0) << path << ": " << std::strerror(errno);
}

void MakeSocket(const fs::path& path) {
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  EXPECT_LT(path.string().size(), sizeof address.sun_path) << path;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << path << ": " << std::strerror(errno);
  close(listener);
}

enum class Expected {
  kUpdated,     // passed over as not a file: the update runs and records itself
  kEntryFails,  // the entry aimed at it fails
  kSpillFails,  // the payload cannot be written to upd@.zip
};

struct SpecialFileCase {
  const char* name;
  // Makes it on the device's root, or in the run's current directory.
  std::function<void(const fs::path& root)> onDevice = [](const fs::path&) {};
  std::function<void(const fs::path& workDir)> inWorkDir = [](const fs::path&) {};
  Expected expected = Expected::kUpdated;
};
void PrintTo(const SpecialFileCase& item, std::ostream* out) { *out << item.name; }

class SpecialFileTest : public DeviceFaultsTest,
                        public ::testing::WithParamInterface<SpecialFileCase> {};

// Nothing but a regular file is opened, so no run hangs on one; what stands
// there, and whatever it leads to, is left as it is.
TEST_P(SpecialFileTest, IsNeverOpenedAsAFile) {
  const SpecialFileCase& special = GetParam();
  // Files outside the device that a link may lead to.
  WriteFile(temp_.path() / "other/upd.zip", "another file");
  WriteFile(temp_.path() / "other/version.log", kMarker);
  fs::create_directories(WorkDir());
  special.inWorkDir(WorkDir());
  auto fill = [&](const fs::path& root) {
    OldRelease(root);
    special.onDevice(root);
  };
  const auto before = Untouched(fill);
  RUN_OR_SKIP(outcome, {{kDevice, 0, fill}}, {.timeoutSeconds = kNoHang});
  const fs::path device = outcome.after.at(kDevice);
  switch (special.expected) {
    case Expected::kUpdated:
      EXPECT_TRUE(Updated(outcome.run));
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(device / "version.log")));
      EXPECT_EQ(Content(device / "version.log"), kMarker);
      break;
    case Expected::kEntryFails:
      EXPECT_TRUE(EndedInTheUpdateError(outcome.run));
      EXPECT_NE(outcome.run.errors.find("Vantrel/TMC.dll"), std::string::npos)
          << outcome.run.errors;
      EXPECT_FALSE(fs::exists(fs::symlink_status(device / "version.log")));
      EXPECT_EQ(fs::symlink_status(device / "Vantrel/TMC.dll").type(), fs::file_type::fifo);
      break;
    case Expected::kSpillFails:
      EXPECT_TRUE(EndedInTheUpdateError(outcome.run));
      // The box may be told on either stream.
      EXPECT_TRUE(HasLine(outcome.run.output + outcome.run.errors,
                          "box: Application Upgrade: Error retriving file upd@.zip"))
          << outcome.run.output << outcome.run.errors;
      EXPECT_EQ(Tree(device), before);
      break;
  }
  EXPECT_EQ(Content(temp_.path() / "other/upd.zip"), "another file");
  EXPECT_EQ(Content(temp_.path() / "other/version.log"), kMarker);
}

INSTANTIATE_TEST_SUITE_P(
    SpecialFiles, SpecialFileTest,
    ::testing::Values(
        SpecialFileCase{.name = "FifoAtTheMarker",
                        .onDevice = [](const fs::path& root) { MakeFifo(root / "version.log"); }},
        SpecialFileCase{.name = "SocketAtTheMarker",
                        .onDevice = [](const fs::path& root) { MakeSocket(root / "version.log"); }},
        // A link to a file that says "up to date" is not the device's marker.
        SpecialFileCase{.name = "LinkAtTheMarker",
                        .onDevice =
                            [](const fs::path& root) {
                              // From the device root to the scratch folder.
                              fs::create_symlink("../../other/version.log", root / "version.log");
                            }},
        SpecialFileCase{.name = "FifoAtAnEntrysTarget",
                        .onDevice =
                            [](const fs::path& root) {
                              fs::create_directories(root / "Vantrel");
                              MakeFifo(root / "Vantrel/TMC.dll");
                            },
                        .expected = Expected::kEntryFails},
        SpecialFileCase{
            .name = "FifoAtTheSpillFile",
            .inWorkDir = [](const fs::path& workDir) { MakeFifo(workDir / "upd@.zip"); },
            .expected = Expected::kSpillFails},
        SpecialFileCase{.name = "SpillFileLinkedToAnotherFile",
                        .inWorkDir =
                            [](const fs::path& workDir) {
                              fs::create_hard_link(workDir.parent_path() / "other/upd.zip",
                                                   workDir / "upd@.zip");
                            },
                        .expected = Expected::kSpillFails}),
    [](const auto& info) { return std::string(info.param.name); });

// --- two updaters, and a signal, during an installation ---

TEST_F(DeviceFaultsTest, ASecondUpdaterOnTheSameDeviceChangesNothing) {
  const fs::path secondWorkDir = temp_.path() / "second";
  fs::create_directories(secondWorkDir);
  RUN_OR_SKIP(outcome, {{kDevice, 0, OldRelease}},
              {.updater = kSlowUpdater,
               .script = WhileTheBigEntryInstalls(
                   [&](const RunPlace& place, UpdaterProcess&, std::vector<UpdaterRun>& runs) {
                     runs.push_back(RunUpdater(place.updater, secondWorkDir, kNoHang));
                   })});
  ASSERT_TRUE(outcome.notes.empty()) << outcome.notes.front();
  ASSERT_EQ(outcome.runs.size(), 2u);
  const UpdaterRun& second = outcome.runs[1];
  EXPECT_TRUE(EndedInTheUpdateError(second));
  EXPECT_FALSE(fs::exists(fs::symlink_status(secondWorkDir / "upd@.zip")));
  EXPECT_TRUE(Updated(outcome.run));
  const fs::path device = outcome.after.at(kDevice);
  EXPECT_EQ(Content(device / "version.log"), kMarker);
  EXPECT_TRUE(HoldsTheRelease(device, kPayloads / "slow.zip"));
}

// A plain kill asks for a close, which waits for the update: the process
// ends with the update's own outcome, and a marker only ever stands over a
// complete release.
TEST_F(DeviceFaultsTest, ATerminationSignalWaitsForTheUpdate) {
  RUN_OR_SKIP(outcome, {{kDevice, 0, OldRelease}},
              {.updater = kSlowUpdater,
               .script = WhileTheBigEntryInstalls(
                   [](const RunPlace&, UpdaterProcess& updater, std::vector<UpdaterRun>&) {
                     updater.Signal(SIGTERM);
                   })});
  ASSERT_TRUE(outcome.notes.empty()) << outcome.notes.front();
  const UpdaterRun& run = outcome.run;
  ASSERT_FALSE(run.timedOut);
  const fs::path device = outcome.after.at(kDevice);
  if (fs::exists(fs::symlink_status(device / "version.log"))) {
    EXPECT_TRUE(Updated(run));
    EXPECT_EQ(Content(device / "version.log"), kMarker);
    EXPECT_TRUE(HoldsTheRelease(device, kPayloads / "slow.zip"));
  } else {
    EXPECT_TRUE(EndedInTheUpdateError(run));
  }
}

// A close asked for while the payload is spilled, the device being changed
// meanwhile, waits for the update and for the spill: the device is updated,
// the spill file is whole, and the outcome is the update's own. The spill
// goes to a folder on the tests' FUSE device, which holds the spill's write
// until the close has been said to be held.
TEST_F(DeviceFaultsTest, ATerminationSignalDuringTheSpillWaitsForTheUpdateAndTheSpill) {
  if (const std::string why = WhyNoFaultyDevice(); !why.empty()) GTEST_SKIP() << why;
  const fs::path spilled = temp_.path() / "spilled";  // what the spill folder holds
  const fs::path log = temp_.path() / "spill-folder.log";
  RUN_OR_SKIP(outcome, {{kDevice, 0, OldRelease}}, {.script = [&](const RunPlace& place) {
                return RunClosedDuringTheSpill(place, spilled, log, {}, [](const std::string& out) {
                  return out.find("title: Updating ") != std::string::npos;
                });
              }});
  ASSERT_TRUE(outcome.notes.empty()) << outcome.notes.front() << "\n--- spill folder:\n"
                                     << ReadFile(log);
  const UpdaterRun& run = outcome.run;
  const std::string shown = "\n--- output:\n" + run.output + "--- errors:\n" + run.errors;
  ASSERT_FALSE(run.timedOut) << shown;
  EXPECT_TRUE(Updated(run)) << shown;
  EXPECT_EQ(run.errors, "") << shown;
  const fs::path device = outcome.after.at(kDevice);
  EXPECT_EQ(Content(device / "version.log"), kMarker);
  EXPECT_TRUE(HoldsTheRelease(device, kPayloads / "release.zip"));
  EXPECT_TRUE(ReadFile(spilled / "upd@.zip") == ReadFile(kPayloads / "release.zip"))
      << "the spill file is not the payload";
}

// A spill whose writes fail once it is under way (its folder a FUSE device
// that is gone after its first bytes) is dropped, an earlier spill file
// kept as it was, never a partial one in its place: the update goes on to
// its end, its outcome stands, and the spill's reason is told on standard
// error.
TEST_F(DeviceFaultsTest, ASpillFailingMidwayIsDroppedAndTheUpdateStands) {
  if (const std::string why = WhyNoFaultyDevice(); !why.empty()) GTEST_SKIP() << why;
  const fs::path spilled = temp_.path() / "spilled";  // what the spill folder holds
  const fs::path log = temp_.path() / "spill-folder.log";
  WriteFile(spilled / "upd@.zip", "left by an earlier run");
  RUN_OR_SKIP(outcome, {{kDevice, 0, OldRelease}}, {.script = [&](const RunPlace& place) {
                const fs::path spillFolder = place.scratch / "spill";
                fs::create_directories(spillFolder);
                // Far fewer bytes than the payload's.
                FaultyDevice folder(spilled, spillFolder, {"--gone-after-bytes", "100"}, log);
                std::vector<UpdaterRun> runs;
                if (!folder.WaitUntilMounted()) {
                  place.Note("the spill folder was never mounted");
                  return runs;
                }
                runs.push_back(RunUpdater(place.updater, spillFolder));
                if (!folder.Unmount()) place.Note("the spill folder did not unmount cleanly");
                return runs;
              }});
  ASSERT_TRUE(outcome.notes.empty()) << outcome.notes.front() << "\n--- spill folder:\n"
                                     << ReadFile(log);
  const UpdaterRun& run = outcome.run;
  const std::string shown = "\n--- output:\n" + run.output + "--- errors:\n" + run.errors;
  EXPECT_TRUE(Updated(run)) << shown;
  const std::vector<std::string> errors = LinesOf(run.errors);
  ASSERT_EQ(errors.size(), 1u) << shown;
  EXPECT_TRUE(errors[0].starts_with("tovren: the payload cannot be written to upd@.zip in /") &&
              errors[0].ends_with("/spill: Input/output error"))
      << shown;
  const fs::path device = outcome.after.at(kDevice);
  EXPECT_EQ(Content(device / "version.log"), kMarker);
  EXPECT_TRUE(HoldsTheRelease(device, kPayloads / "release.zip"));
  EXPECT_EQ(ReadFile(spilled / "upd@.zip"), "left by an earlier run");
}

// --- payloads that fail their check ---

struct DamagedPayloadCase {
  const char* name;
  fs::path updater;
};
void PrintTo(const DamagedPayloadCase& item, std::ostream* out) { *out << item.name; }

class DamagedPayloadTest : public DeviceFaultsTest,
                           public ::testing::WithParamInterface<DamagedPayloadCase> {};

// Nothing is changed for a payload that would fail half-way, fill the device
// or record the release itself: the old folder keeps its name, the log and
// the read-only bits stay, no marker is written.
TEST_P(DamagedPayloadTest, LeavesTheDeviceAsItWas) {
  const auto before = Untouched(OldRelease);
  RUN_OR_SKIP(outcome, {{kDevice, 0, OldRelease}}, {.updater = GetParam().updater});
  EXPECT_TRUE(EndedInTheUpdateError(outcome.run));
  EXPECT_EQ(Tree(outcome.after.at(kDevice)), before);
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, DamagedPayloadTest,
    ::testing::Values(DamagedPayloadCase{"Truncated", TOVREN_UPDATER_WITH_TRUNCATED},
                      DamagedPayloadCase{"OverlappingRecords", TOVREN_UPDATER_WITH_OVERLAPPING},
                      DamagedPayloadCase{"EntryForTheMarker", TOVREN_UPDATER_WITH_MARKER_ENTRY}),
    [](const auto& info) { return std::string(info.param.name); });

// An entry whose data does not match its CRC-32 is found only as it is
// written: the file it would replace stays as it was, nothing half-written
// is left beside it, and the release is not recorded.
TEST_F(DeviceFaultsTest, ADamagedEntryLeavesTheFileItWouldReplace) {
  RUN_OR_SKIP(outcome, {{kDevice, 0, OldRelease}}, {.updater = TOVREN_UPDATER_WITH_DAMAGED_ENTRY});
  EXPECT_TRUE(EndedInTheUpdateError(outcome.run));
  EXPECT_NE(outcome.run.errors.find("Vantrel/TMC.dll"), std::string::npos) << outcome.run.errors;
  const fs::path device = outcome.after.at(kDevice);
  EXPECT_EQ(Abbreviated(Content(device / "Vantrel/TMC.dll")), "old library");
  EXPECT_FALSE(fs::exists(fs::symlink_status(device / "version.log")));
  // Only the payload's files are on the device: no temporary file is left.
  std::vector<std::string> files;
  for (const auto& [name, shown] : Tree(device)) {
    if (!shown.starts_with("folder")) files.push_back(name);
  }
  std::vector<std::string> payloadFiles;
  for (const auto& [name, size] : FileEntries(kPayloads / "damaged_entry.zip")) {
    payloadFiles.push_back(name);
  }
  EXPECT_EQ(files, payloadFiles);
}

// --- space ---

TEST_F(DeviceFaultsTest, ADeviceTooSmallKeepsItsOldFiles) {
  // An old release of 600 KB on a device of 1 MiB: the new one cannot fit.
  auto fill = [](const fs::path& root) {
    OldRelease(root);
    std::string map;
    for (int i = 0; map.size() < 600 * 1024; ++i)
      map += "old map record " + std::to_string(i) + "\n";
    WriteFile(root / "Vantrel/Maps/tur.it.2012.01/tur.dbp", map);
  };
  const auto before = Untouched(fill);
  RUN_OR_SKIP(outcome, {{kDevice, 1024 * 1024, fill}}, {.updater = kSlowUpdater});
  EXPECT_TRUE(EndedInTheUpdateError(outcome.run));
  EXPECT_EQ(Tree(outcome.after.at(kDevice)), before);
  EXPECT_NE(outcome.run.errors.find("space"), std::string::npos) << outcome.run.errors;
  EXPECT_NE(outcome.run.errors.find(MountPoint(kDevice)), std::string::npos) << outcome.run.errors;
}

// Takes every block left on the file system that holds path, in a file
// there; true once the file system is full.
bool FillUp(const fs::path& path) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) return false;
  constexpr off_t kStep = 1 << 20;
  off_t size = 0;
  while (fallocate(descriptor, 0, size, kStep) == 0) size += kStep;
  const bool full = errno == ENOSPC;
  close(descriptor);
  return full;
}

// Another program filling the device while the release is written fails the
// entry being written, and the reason says what the system said.
TEST_F(DeviceFaultsTest, ADeviceFilledDuringTheInstallationTellsTheSystemsReason) {
  const std::string filler = "filler";
  // Room for the slow release, and little more.
  RUN_OR_SKIP(
      outcome, {{kDevice, 440ULL << 20, OldRelease}},
      {.updater = kSlowUpdater,
       .script = WhileTheBigEntryInstalls(
           [&](const RunPlace& place, UpdaterProcess&, std::vector<UpdaterRun>&) {
             if (!FillUp(place.MountPoint(kDevice) / filler)) {
               place.Note("the device could not be filled: " + std::string(std::strerror(errno)));
             }
           },
           [&](const RunPlace& place) { fs::remove(place.MountPoint(kDevice) / filler); })});
  ASSERT_TRUE(outcome.notes.empty()) << outcome.notes.front();
  EXPECT_TRUE(EndedInTheUpdateError(outcome.run));
  // One line, naming the file and what the system said of it.
  const std::vector<std::string> errors = LinesOf(outcome.run.errors);
  ASSERT_EQ(errors.size(), 1u) << outcome.run.errors;
  EXPECT_TRUE(errors[0].starts_with("tovren: cannot install " + MountPoint(kDevice) + "/"))
      << errors[0];
  EXPECT_TRUE(errors[0].ends_with(": writing it failed: No space left on device")) << errors[0];
  EXPECT_FALSE(fs::exists(fs::symlink_status(outcome.after.at(kDevice) / "version.log")));
}

// --- a read-only file left at the root by an interrupted run ---

// What an interrupted run left where the payload's read-only notice goes.
enum class LeftFile { kNothing, kTheEntrysBytes, kOtherBytes };

struct LeftFileCase {
  const char* name;
  LeftFile left;
  bool updated;
};
void PrintTo(const LeftFileCase& item, std::ostream* out) { *out << item.name; }

class ReadOnlyFileAtTheRootTest : public DeviceFaultsTest,
                                  public ::testing::WithParamInterface<LeftFileCase> {};

// One already there with exactly the entry's bytes is the entry installed;
// one with other bytes is left alone and fails the entry.
TEST_P(ReadOnlyFileAtTheRootTest, CountsAsInstalledOnlyWithTheEntrysBytes) {
  const std::string notice = EntryData(kPayloads / "read_only_root.zip", "notice.txt");
  ASSERT_FALSE(notice.empty());
  const LeftFile left = GetParam().left;
  const std::string leftBytes = left == LeftFile::kOtherBytes ? "an older notice\r\n" : notice;
  auto fill = [&](const fs::path& root) {
    OldRelease(root);
    if (left != LeftFile::kNothing) {
      WriteFile(root / "notice.txt", leftBytes);
      MakeReadOnly(root / "notice.txt");
    }
  };
  RUN_OR_SKIP(outcome, {{kDevice, 0, fill}}, {.updater = TOVREN_UPDATER_WITH_READ_ONLY_ROOT});
  const fs::path device = outcome.after.at(kDevice);
  EXPECT_TRUE(IsReadOnly(device / "notice.txt"));
  if (GetParam().updated) {
    EXPECT_TRUE(Updated(outcome.run));
    EXPECT_EQ(Content(device / "notice.txt"), notice);
    EXPECT_EQ(Content(device / "version.log"), kMarker);
  } else {
    EXPECT_TRUE(EndedInTheUpdateError(outcome.run));
    EXPECT_EQ(Content(device / "notice.txt"), leftBytes);
    EXPECT_FALSE(fs::exists(fs::symlink_status(device / "version.log")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    LeftFiles, ReadOnlyFileAtTheRootTest,
    ::testing::Values(LeftFileCase{"None", LeftFile::kNothing, true},
                      LeftFileCase{"WithTheEntrysBytes", LeftFile::kTheEntrysBytes, true},
                      LeftFileCase{"WithOtherBytes", LeftFile::kOtherBytes, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a version marker in the way ---

enum class MarkerExpected {
  kReplaced,                     // the update runs and records itself over it
  kStopsBeforeTheDeviceChanges,  // it cannot be removed
};

struct MarkerCase {
  const char* name;
  std::function<void(const fs::path& marker)> make;
  MarkerExpected expected;
};
void PrintTo(const MarkerCase& item, std::ostream* out) { *out << item.name; }

class MarkerInTheWayTest : public DeviceFaultsTest,
                           public ::testing::WithParamInterface<MarkerCase> {};

// A read-only marker loses its attribute as any file the run replaces; a
// folder in its place cannot be removed, so no claim could be made of the
// release and the run stops before anything changes.
TEST_P(MarkerInTheWayTest, IsReplacedOrStopsTheRun) {
  const MarkerCase& marker = GetParam();
  auto fill = [&](const fs::path& root) {
    OldRelease(root);
    marker.make(root / "version.log");
  };
  const auto before = Untouched(fill);
  RUN_OR_SKIP(outcome, {{kDevice, 0, fill}}, {.timeoutSeconds = kNoHang});
  const fs::path device = outcome.after.at(kDevice);
  if (marker.expected == MarkerExpected::kReplaced) {
    EXPECT_TRUE(Updated(outcome.run));
    EXPECT_EQ(Content(device / "version.log"), kMarker);
  } else {
    EXPECT_TRUE(EndedInTheUpdateError(outcome.run));
    EXPECT_NE(outcome.run.errors.find("the version marker " + MountPoint(kDevice) +
                                      "/version.log cannot be removed"),
              std::string::npos)
        << outcome.run.errors;
    EXPECT_EQ(Tree(device), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Markers, MarkerInTheWayTest,
                         ::testing::Values(MarkerCase{"ReadOnlyOlderMarker",
                                                      [](const fs::path& marker) {
                                                        WriteFile(marker, "120131\r\n");
                                                        MakeReadOnly(marker);
                                                      },
                                                      MarkerExpected::kReplaced},
                                           MarkerCase{
                                               "Folder",
                                               [](const fs::path& marker) {
                                                 WriteFile(marker / "notes.txt", "the user's own");
                                               },
                                               MarkerExpected::kStopsBeforeTheDeviceChanges}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder made in the marker's place while the release installs: the
// release is on the device and checked, so the success stands, and the run
// says that the next one will update again.
TEST_F(DeviceFaultsTest, AMarkerThatCannotBeWrittenKeepsTheSuccessAndSaysSo) {
  RUN_OR_SKIP(outcome, {{kDevice, 0, OldRelease}},
              {.updater = kSlowUpdater,
               .script = WhileTheBigEntryInstalls(
                   [](const RunPlace& place, UpdaterProcess&, std::vector<UpdaterRun>&) {
                     if (!fs::create_directory(place.MountPoint(kDevice) / "version.log")) {
                       place.Note("the folder could not be made");
                     }
                   })});
  ASSERT_TRUE(outcome.notes.empty()) << outcome.notes.front();
  EXPECT_TRUE(Updated(outcome.run));
  EXPECT_TRUE(HasLine(outcome.run.errors, "tovren: the version marker " + MountPoint(kDevice) +
                                              "/version.log cannot be written: Is a directory; "
                                              "the release is on the device, and the next run "
                                              "will update it again"))
      << outcome.run.errors;
  const fs::path device = outcome.after.at(kDevice);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(device / "version.log")));
  EXPECT_TRUE(HoldsTheRelease(device, kPayloads / "slow.zip"));
}

// --- what a run killed mid-file leaves ---

// The temporary files below a folder, by relative path, with their sizes.
std::map<std::string, std::uintmax_t> TemporaryFiles(const fs::path& root) {
  std::map<std::string, std::uintmax_t> found;
  std::error_code error;
  for (auto item = fs::recursive_directory_iterator(root, error);
       !error && item != fs::recursive_directory_iterator(); item.increment(error)) {
    if (item->path().filename().string().starts_with(".tovren-") && item->is_regular_file(error)) {
      found[item->path().lexically_relative(root).string()] = item->file_size(error);
    }
  }
  return found;
}

// A run killed while it writes the big entry leaves its half-written file;
// the next run, of another release into the same folders, removes it.
TEST_F(DeviceFaultsTest, ARunRemovesWhatARunKilledMidFileLeft) {
  RUN_OR_SKIP(outcome, {{kDevice, 0, OldRelease}},
              {.updater = kSlowUpdater, .script = [](const RunPlace& place) {
                 const fs::path device = place.MountPoint(kDevice);
                 std::vector<UpdaterRun> runs(1);
                 {
                   UpdaterProcess killed(place.updater, place.workDir);
                   const bool writing = killed.WaitUntil([&] {
                     for (const auto& [name, size] : TemporaryFiles(device)) {
                       if (size > 0) return true;
                     }
                     return false;
                   });
                   if (!writing) place.Note("the killed run was never seen writing");
                   killed.Signal(SIGKILL);
                   runs.push_back(killed.Finish(kNoHang));
                 }
                 if (TemporaryFiles(device).empty())
                   place.Note("the killed run left no temporary file");
                 runs[0] = RunUpdater(kUpdater, place.workDir, kNoHang);
                 return runs;
               }});
  ASSERT_TRUE(outcome.notes.empty()) << outcome.notes.front();
  EXPECT_TRUE(Updated(outcome.run));
  const fs::path device = outcome.after.at(kDevice);
  EXPECT_TRUE(HoldsTheRelease(device, kPayloads / "release.zip"));
  EXPECT_EQ(TemporaryFiles(device), (std::map<std::string, std::uintmax_t>{}));
}

// --- a folder of the release that cannot be made ---

// A plain file where the release has a folder that no file goes into: the
// folder cannot be made, so the update fails and is not recorded, and the
// file stays as it was.
TEST_F(DeviceFaultsTest, AFolderThatCannotBeMadeFailsTheUpdate) {
  auto fill = [](const fs::path& root) {
    OldRelease(root);
    WriteFile(root / "Vantrel/Maps/World", "a file in the folder's place");
  };
  RUN_OR_SKIP(outcome, {{kDevice, 0, fill}}, {.updater = TOVREN_UPDATER_WITH_EMPTY_FOLDER});
  EXPECT_TRUE(EndedInTheUpdateError(outcome.run));
  EXPECT_NE(outcome.run.errors.find("Vantrel/Maps/World"), std::string::npos) << outcome.run.errors;
  const fs::path device = outcome.after.at(kDevice);
  EXPECT_EQ(Content(device / "Vantrel/Maps/World"), "a file in the folder's place");
  EXPECT_FALSE(fs::exists(fs::symlink_status(device / "version.log")));
}

// --- the preparation's steps refused ---

// Sets or clears the immutable flag of a file or folder; false where the
// file system or the user's rights refuse it.
bool SetImmutable(const fs::path& path, bool immutable) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return false;
  int flags = 0;
  bool set = ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
  if (set) {
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    set = ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(descriptor);
  return set;
}

struct RefusedMoveCase {
  const char* name;
  bool immutable;  // otherwise another file system is mounted on it
};
void PrintTo(const RefusedMoveCase& item, std::ostream* out) { *out << item.name; }

class RefusedMoveTest : public DeviceFaultsTest,
                        public ::testing::WithParamInterface<RefusedMoveCase> {};

// The old release folder cannot be moved to the new one's name, and not
// because the new one is there already: the run stops with the reason
// before any file is written, and the old folder, the library and the log
// stay as they were.
TEST_P(RefusedMoveTest, StopsTheRunBeforeAnyFileIsWritten) {
  const bool immutable = GetParam().immutable;
  if (immutable) {
    const fs::path probe = temp_.path() / "probe";
    WriteFile(probe, "");
    if (!SetImmutable(probe, true)) GTEST_SKIP() << "the immutable flag cannot be set here";
    SetImmutable(probe, false);
  }
  auto fill = [immutable](const fs::path& root) {
    OldRelease(root);
    const fs::path old = root / "Vantrel/Maps/tur.it.2012.01";
    if (immutable) {
      SetImmutable(old, true);
    } else if (MountTmpfs(old.string())) {
      WriteFile(old / "tur.dbp", "old map");
    }
  };
  RUN_OR_SKIP(outcome, {{kDevice, 0, fill}}, {.timeoutSeconds = kNoHang});
  EXPECT_TRUE(EndedInTheUpdateError(outcome.run));
  EXPECT_NE(outcome.run.errors.find("cannot move " + MountPoint(kDevice) +
                                    "/Vantrel/Maps/tur.it.2012.01 to "),
            std::string::npos)
      << outcome.run.errors;
  const fs::path device = outcome.after.at(kDevice);
  EXPECT_EQ(Content(device / "Vantrel/Maps/tur.it.2012.01/tur.dbp"), "old map");
  EXPECT_FALSE(fs::exists(fs::symlink_status(device / "Vantrel/Maps/tur.it.2012.08")));
  EXPECT_EQ(Content(device / "Vantrel/TMC.dll"), "old library");
  EXPECT_EQ(Content(device / "TMC_debug.log"), "traffic log");
  EXPECT_FALSE(fs::exists(fs::symlink_status(device / "version.log")));
}

INSTANTIATE_TEST_SUITE_P(Moves, RefusedMoveTest,
                         ::testing::Values(RefusedMoveCase{"Immutable", true},
                                           RefusedMoveCase{"MountPoint", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a device whose cache flush fails, or that goes during the installation ---

// The faulty device's files live on this tmpfs; it is mounted at kDevice.
const std::string kBacking = "backing";

struct FailingDeviceCase {
  const char* name;
  std::vector<std::string> faults = {};   // faulty_device.py's options
  std::vector<std::string> options = {};  // the updater's, beside --device
  std::string failed;                     // the entry the failure names
  std::string lastTold;                   // the last entry the run told of
};
void PrintTo(const FailingDeviceCase& item, std::ostream* out) { *out << item.name; }

class FailingDeviceTest : public DeviceFaultsTest,
                          public ::testing::WithParamInterface<FailingDeviceCase> {};

// A flush the device fails, with the read-back left out, and a device gone
// in the middle of a file: the installation stops there and the run fails
// with the system's reason, telling of no entry after the one it stopped
// at; nothing is recorded, and no file of the release took the place of the
// old one.
TEST_P(FailingDeviceTest, FailsTheRunThereWithTheSystemsReason) {
  if (const std::string why = WhyNoFaultyDevice(); !why.empty()) GTEST_SKIP() << why;
  const FailingDeviceCase& item = GetParam();
  const fs::path log = temp_.path() / "faulty_device.log";
  RUN_OR_SKIP(outcome, {{kBacking, 0, OldRelease}}, {.script = [&](const RunPlace& place) {
                const fs::path mountPoint = place.MountPoint(kDevice);
                fs::create_directories(mountPoint);
                FaultyDevice device(place.MountPoint(kBacking), mountPoint, item.faults, log);
                if (!device.WaitUntilMounted()) {
                  place.Note("the faulty device was never mounted");
                  return std::vector<UpdaterRun>{};
                }
                std::vector<std::string> arguments = {"--device=" + mountPoint.string()};
                arguments.insert(arguments.end(), item.options.begin(), item.options.end());
                std::vector<UpdaterRun> runs = {
                    RunUpdater(place.updater, place.workDir, kNoHang, arguments)};
                if (!device.Unmount()) place.Note("the faulty device did not unmount cleanly");
                return runs;
              }});
  ASSERT_TRUE(outcome.notes.empty()) << outcome.notes.front() << "\n--- device:\n" << ReadFile(log);
  EXPECT_TRUE(EndedInTheUpdateError(outcome.run));
  const std::string drive = MountPoint(kDevice) + "/";
  const std::vector<std::string> errors = LinesOf(outcome.run.errors);
  ASSERT_EQ(errors.size(), 1u) << outcome.run.errors;
  EXPECT_TRUE(errors[0].starts_with("tovren: cannot install " + drive + item.failed +
                                    ": writing it failed: Input/output error; "))
      << errors[0];
  std::string lastTold;
  for (const std::string& line : outcome.lines) {
    if (line.starts_with("title: Updating ")) lastTold = line.substr(16);
  }
  EXPECT_EQ(lastTold, drive + item.lastTold) << outcome.run.output;
  const fs::path device = outcome.after.at(kBacking);
  EXPECT_EQ(Abbreviated(Content(device / "Vantrel/TMC.dll")), "old library");
  EXPECT_FALSE(fs::exists(fs::symlink_status(device / "version.log")));
}

// The release's files in order: 64 KiB of map, 16 KiB of library, a line
// of readme. All three wait for one flush before they take their places.
INSTANTIATE_TEST_SUITE_P(
    Devices, FailingDeviceTest,
    ::testing::Values(FailingDeviceCase{.name = "FailedFlushUnchecked",
                                        .faults = {"--fail-flushes"},
                                        .options = {"--no-verify"},
                                        .failed = "Vantrel/Maps/tur.it.2012.08/tur.dbp "
                                                  "(and the 2 written after it)",
                                        .lastTold = "readme.txt"},
                      FailingDeviceCase{.name = "GoneInTheLibrary",
                                        .faults = {"--gone-after-bytes", "70000"},
                                        .failed = "Vantrel/TMC.dll",
                                        .lastTold = "Vantrel/TMC.dll"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- reruns over a device that holds part of the release already ---

// The faulty device counts the bytes written to it: a file that holds its
// entry's bytes is kept, and only what is missing or different is written.
const fs::path kReleasePayload = kPayloads / "release.zip";
const std::string kMap = "Vantrel/Maps/tur.it.2012.08/tur.dbp";
const std::string kOldMap = "Vantrel/Maps/tur.it.2012.01/tur.dbp";
const std::string kLibrary = "Vantrel/TMC.dll";
const std::string kReadme = "readme.txt";

fs::path WriteCount(const fs::path& scratch) { return scratch / "bytes-written"; }
fs::path DeviceLog(const fs::path& scratch) { return scratch / "faulty_device.log"; }
// The last write times of the map and of the readme once the run was over.
fs::path Times(const fs::path& scratch) { return scratch / "times"; }

std::string WriteTimeOf(const fs::path& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return "(none)";
  return std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

// Runs the updater once on the faulty device, counting the bytes written to
// it, and keeps the write times it left.
RunScript OnTheCountingDevice() {
  return [](const RunPlace& place) {
    const fs::path mountPoint = place.MountPoint(kDevice);
    fs::create_directories(mountPoint);
    WriteFile(WriteCount(place.scratch), "0\n");
    FaultyDevice device(place.MountPoint(kBacking), mountPoint,
                        {"--count-writes", WriteCount(place.scratch).string()},
                        DeviceLog(place.scratch));
    if (!device.WaitUntilMounted()) {
      place.Note("the faulty device was never mounted");
      return std::vector<UpdaterRun>{};
    }
    std::vector<UpdaterRun> runs = {
        RunUpdater(place.updater, place.workDir, kNoHang, {"--device=" + mountPoint.string()})};
    WriteFile(Times(place.scratch),
              WriteTimeOf(mountPoint / kMap) + " " + WriteTimeOf(mountPoint / kReadme));
    if (!device.Unmount()) place.Note("the faulty device did not unmount and end cleanly");
    return runs;
  };
}

std::uint64_t BytesWritten(const fs::path& scratch) {
  return std::stoull(ReadFile(WriteCount(scratch)));
}

// The payload's bytes of one entry, with one of them changed.
std::string OtherBytes(const std::string& name) {
  std::string bytes = EntryData(kReleasePayload, name);
  bytes[bytes.size() / 2] ^= 0x5A;
  return bytes;
}

struct RerunCase {
  const char* name;
  std::function<void(const fs::path& root)> fill;
  // What has to be written: the entries missing or different, and the marker.
  std::vector<std::string> written;
};
void PrintTo(const RerunCase& item, std::ostream* out) { *out << item.name; }

class RerunWritesTest : public DeviceFaultsTest, public ::testing::WithParamInterface<RerunCase> {};

// Only the files missing or different are written; a kept file still gets
// the entry's times, and the release reads back whole.
TEST_P(RerunWritesTest, WritesOnlyWhatTheDeviceDoesNotHold) {
  if (const std::string why = WhyNoFaultyDevice(); !why.empty()) GTEST_SKIP() << why;
  const RerunCase& item = GetParam();
  RUN_OR_SKIP(outcome, {{kBacking, 0, item.fill}}, {.script = OnTheCountingDevice()});
  ASSERT_TRUE(outcome.notes.empty()) << outcome.notes.front() << "\n--- device:\n"
                                     << ReadFile(DeviceLog(temp_.path()));
  ASSERT_EQ(outcome.runs.size(), 1u);
  EXPECT_TRUE(Updated(outcome.run));
  // Every entry is still told, kept or written.
  for (const std::string& name : {kMap, kLibrary, kReadme}) {
    EXPECT_TRUE(Printed(outcome, "title: Updating " + MountPoint(kDevice) + "/" + name)) << name;
  }
  std::uint64_t expected = kMarker.size();
  for (const std::string& name : item.written) expected += EntryData(kReleasePayload, name).size();
  EXPECT_EQ(BytesWritten(temp_.path()), expected);
  const fs::path device = outcome.after.at(kBacking);
  for (const std::string& name : {kMap, kLibrary, kReadme}) {
    EXPECT_EQ(ReadFile(device / name), EntryData(kReleasePayload, name)) << name;
  }
  EXPECT_FALSE(fs::exists(device / "Vantrel/Maps/tur.it.2012.01"));
  EXPECT_EQ(ReadFile(device / "version.log"), kMarker);
  // The kept map has the entry's time, as the written readme has.
  const std::string times = ReadFile(Times(temp_.path()));
  const std::size_t space = times.find(' ');
  ASSERT_NE(space, std::string::npos) << times;
  EXPECT_EQ(times.substr(0, space), times.substr(space + 1)) << times;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, RerunWritesTest,
    ::testing::Values(
        // Cut short after the map: it lies in the old release folder, which
        // becomes the new one; the library has the old release's size but
        // other bytes, and the readme is missing.
        RerunCase{.name = "CutShortAfterTheMap",
                  .fill =
                      [](const fs::path& root) {
                        OldRelease(root);
                        WriteFile(root / kOldMap, EntryData(kReleasePayload, kMap));
                        fs::permissions(root / kLibrary, fs::perms::owner_all);
                        WriteFile(root / kLibrary, OtherBytes(kLibrary));
                      },
                  .written = {kLibrary, kReadme}},
        // The whole release is there, its marker gone; the library is
        // read-only, as the old release left it.
        RerunCase{.name = "CompleteWithoutTheMarker",
                  .fill =
                      [](const fs::path& root) {
                        for (const std::string& name : {kMap, kLibrary, kReadme}) {
                          WriteFile(root / name, EntryData(kReleasePayload, name));
                        }
                        MakeReadOnly(root / kLibrary);
                      },
                  .written = {}},
        // A map one byte short of the entry's size is rewritten.
        RerunCase{.name = "MapOfAnotherSize",
                  .fill =
                      [](const fs::path& root) {
                        for (const std::string& name : {kMap, kLibrary, kReadme}) {
                          WriteFile(root / name, EntryData(kReleasePayload, name));
                        }
                        std::string shorter = EntryData(kReleasePayload, kMap);
                        shorter.pop_back();
                        WriteFile(root / kMap, shorter);
                      },
                  .written = {kMap}}),
    [](const auto& info) { return std::string(info.param.name); });

// A link in the map's place to a file that holds the map's bytes is never
// read as the map: the entry fails, and nothing is recorded. (A FIFO in a
// file's place is never opened: SpecialFileTest.)
TEST_F(DeviceFaultsTest, ALinkToTheEntrysBytesIsNotKept) {
  auto fill = [](const fs::path& root) {
    for (const std::string& name : {kLibrary, kReadme}) {
      WriteFile(root / name, EntryData(kReleasePayload, name));
    }
    WriteFile(root / "elsewhere/tur.dbp", EntryData(kReleasePayload, kMap));
    fs::create_directories((root / kMap).parent_path());
    fs::create_symlink("../../../elsewhere/tur.dbp", root / kMap);
  };
  RUN_OR_SKIP(outcome, {{kDevice, 0, fill}}, {.timeoutSeconds = kNoHang});
  EXPECT_TRUE(EndedInTheUpdateError(outcome.run));
  EXPECT_NE(outcome.run.errors.find("cannot install " + MountPoint(kDevice) + "/" + kMap),
            std::string::npos)
      << outcome.run.errors;
  const fs::path device = outcome.after.at(kDevice);
  EXPECT_TRUE(fs::is_symlink(device / kMap));
  EXPECT_FALSE(fs::exists(fs::symlink_status(device / "version.log")));
}

TEST_F(DeviceFaultsTest, AReadOnlyTrafficLogIsDeleted) {
  auto fill = [](const fs::path& root) {
    OldRelease(root);
    MakeReadOnly(root / "TMC_debug.log");
  };
  RUN_OR_SKIP(outcome, {{kDevice, 0, fill}}, {.timeoutSeconds = kNoHang});
  EXPECT_TRUE(Updated(outcome.run));
  EXPECT_FALSE(fs::exists(fs::symlink_status(outcome.after.at(kDevice) / "TMC_debug.log")));
}

}  // namespace
}  // namespace tovren::test
