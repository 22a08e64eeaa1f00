#include "workflow/version_marker.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/held_folder.h"
#include "temp_folder.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

constexpr char kWrittenMarker[] = "120831\r\n";

HeldFolder Hold(const TempFolder& device) { return *HeldFolder::Open(device.text()); }

bool IsRegularFile(const fs::path& path) { return fs::is_regular_file(fs::symlink_status(path)); }

// Entries that are not regular files, made in the marker's place.
void MakeFifo(const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path; }

void MakeSocket(const fs::path& path) {
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  close(listener);
}

// Whether the marker reads as installed, asked in a child process that a
// timer stops after a few seconds: a marker read that waits forever (on a
// FIFO without a writer) gives nothing instead of hanging the test.
std::optional<bool> InstalledWithinSeconds(const TempFolder& device) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(5);
    const std::optional<HeldFolder> held = HeldFolder::Open(device.text());
    _exit(held && IsReleaseInstalled(*held) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status) == 1;
}

TEST(VersionMarkerTest, NamesThisReleaseOnlyByAnExactFirstLine) {
  struct Case {
    const char* label;
    std::optional<std::string> content;  // nothing: no marker file
    bool installed;
  };
  const Case cases[] = {
      {"the marker as written", kWrittenMarker, true},
      {"no line end", "120831", true},
      {"lone LF", "120831\n", true},
      {"0x1A and anything after it",
       "120831\x1A"
       "garbage\r\n",
       true},
      {"more lines after the first", "120831\r\nnotes\r\n", true},
      {"a large file after the first line", "120831\r\n" + std::string(1 << 20, 'x'), true},
      {"CR CR LF leaves a CR in the line", "120831\r\r\n", false},
      {"byte-order mark first",
       "\xEF\xBB\xBF"
       "120831\r\n",
       false},
      {"blank before", " 120831\r\n", false},
      {"blank after", "120831 \r\n", false},
      {"prefix of the id", "12083\r\n", false},
      {"id as a prefix", "1208310\r\n", false},
      {"another id first", "120101\r\n120831\r\n", false},
      {"empty first line", "\r\n120831\r\n", false},
      {"empty file", "", false},
      {"no file", std::nullopt, false},
  };
  for (const Case& c : cases) {
    TempFolder device;
    if (c.content) WriteFile(device.path() / "version.log", *c.content);
    EXPECT_EQ(IsReleaseInstalled(Hold(device)), c.installed) << c.label;
  }
}

TEST(VersionMarkerTest, AMarkerHeldOpenElsewhereIsNotInstalled) {
  TempFolder device;
  WriteFile(device.path() / "version.log", kWrittenMarker);
  const HeldFolder held = Hold(device);
  const std::optional<File> holder = held.OpenForReading(u"version.log", Sharing::None);
  ASSERT_TRUE(holder);
  EXPECT_FALSE(IsReleaseInstalled(held));
}

// Only a regular file is ever opened as the marker: a link naming a file
// that holds the release, or anything that could make the read wait, is
// not installed, at once.
TEST(VersionMarkerTest, AnythingButARegularFileIsNotInstalledAndNeverOpened) {
  TempFolder outside;
  WriteFile(outside.path() / "marker", kWrittenMarker);
  struct Case {
    const char* label;
    void (*make)(const fs::path& marker, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& marker, const fs::path&) { MakeFifo(marker); }},
      {"socket", [](const fs::path& marker, const fs::path&) { MakeSocket(marker); }},
      {"folder", [](const fs::path& marker, const fs::path&) { fs::create_directory(marker); }},
      {"link to a marker elsewhere",
       [](const fs::path& marker, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere, marker);
       }},
  };
  for (const Case& c : cases) {
    TempFolder device;
    c.make(device.path() / "version.log", outside.path() / "marker");
    EXPECT_EQ(InstalledWithinSeconds(device), std::optional<bool>(false)) << c.label;
  }
}

TEST(VersionMarkerTest, WritesExactlyTheEightMarkerBytes) {
  TempFolder device;
  EXPECT_TRUE(WriteReleaseMarker(Hold(device)));
  EXPECT_EQ(ReadFile(device.path() / "version.log"), kWrittenMarker);
  EXPECT_TRUE(IsReleaseInstalled(Hold(device)));

  // Over a longer older marker, nothing of the old content remains.
  WriteFile(device.path() / "version.log", "120101\r\n" + std::string(92, 'x'));
  // What an earlier write cut short left beside it goes too.
  WriteFile(device.path() / ".tovren-4242-1.part", "120831");
  WriteReleaseMarker(Hold(device));
  EXPECT_EQ(ReadFile(device.path() / "version.log"), kWrittenMarker);
  // Nothing but the marker is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(device.path()), fs::directory_iterator()), 1);
}

TEST(VersionMarkerTest, AReadOnlyMarkerIsReplaced) {
  TempFolder device;
  WriteFile(device.path() / "version.log", "120101\r\n");
  MakeReadOnly(device.path() / "version.log");
  EXPECT_TRUE(WriteReleaseMarker(Hold(device)));
  EXPECT_EQ(ReadFile(device.path() / "version.log"), kWrittenMarker);
  EXPECT_TRUE(IsReleaseInstalled(Hold(device)));
}

// A folder in the marker's place is never replaced: the write tells so, and
// the folder keeps what it holds.
TEST(VersionMarkerTest, AFolderInTheMarkersPlaceIsNotWritten) {
  TempFolder device;
  WriteFile(device.path() / "version.log/inside.txt", "kept");
  errno = 0;
  EXPECT_FALSE(WriteReleaseMarker(Hold(device)));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(ReadFile(device.path() / "version.log/inside.txt"), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(device.path()), fs::directory_iterator()), 1);
}

// A link or a FIFO in the marker's place is replaced by the marker file;
// what the link named keeps what it held.
TEST(VersionMarkerTest, TheMarkerTakesThePlaceOfALinkOrFifoAndLeavesItsTargetAlone) {
  for (const bool link : {true, false}) {
    TempFolder device;
    TempFolder outside;
    WriteFile(outside.path() / "elsewhere.txt", "not the device's");
    if (link) {
      fs::create_symlink(outside.path() / "elsewhere.txt", device.path() / "version.log");
    } else {
      MakeFifo(device.path() / "version.log");
    }
    WriteReleaseMarker(Hold(device));
    EXPECT_TRUE(IsRegularFile(device.path() / "version.log")) << link;
    EXPECT_EQ(ReadFile(device.path() / "version.log"), kWrittenMarker) << link;
    EXPECT_EQ(ReadFile(outside.path() / "elsewhere.txt"), "not the device's") << link;
  }
}

TEST(VersionMarkerTest, RemovesAMarkerOfAnyKindButAFolder) {
  TempFolder outside;
  WriteFile(outside.path() / "marker", kWrittenMarker);
  struct Case {
    const char* label;
    void (*make)(const fs::path& marker, const fs::path& elsewhere);
    bool removed;    // what RemoveReleaseMarker tells
    bool entryLeft;  // whether an entry stays in the marker's place
  };
  const Case cases[] = {
      {"none", [](const fs::path&, const fs::path&) {}, true, false},
      {"regular file", [](const fs::path& marker, const fs::path&) { WriteFile(marker, "x"); },
       true, false},
      {"link",
       [](const fs::path& marker, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere, marker);
       },
       true, false},
      {"FIFO", [](const fs::path& marker, const fs::path&) { MakeFifo(marker); }, true, false},
      {"folder: never read as a marker, left as it is, told as staying",
       [](const fs::path& marker, const fs::path&) { fs::create_directory(marker); }, false, true},
      {"read-only file: its attribute cleared, removed",
       [](const fs::path& marker, const fs::path&) {
         WriteFile(marker, "120101\r\n");
         MakeReadOnly(marker);
       },
       true, false},
  };
  for (const Case& c : cases) {
    TempFolder device;
    c.make(device.path() / "version.log", outside.path() / "marker");
    EXPECT_EQ(RemoveReleaseMarker(Hold(device)), c.removed) << c.label;
    EXPECT_EQ(fs::exists(fs::symlink_status(device.path() / "version.log")), c.entryLeft)
        << c.label;
    EXPECT_FALSE(IsReleaseInstalled(Hold(device))) << c.label;
  }
  EXPECT_EQ(ReadFile(outside.path() / "marker"), kWrittenMarker);
}

}  // namespace
}  // namespace tovren::test
