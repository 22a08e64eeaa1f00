#include "platform/held_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "mount_namespace.h"
#include "platform/entry_folders.h"
#include "platform/held_device.h"
#include "temp_folder.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

// A held folder below a scratch folder, with a sibling "outside" that no
// operation on the held one may reach.
class HeldFolderTest : public ::testing::Test {
 protected:
  HeldFolderTest() {
    fs::create_directories(held() / "inside");
    fs::create_directories(outside());
    WriteFile(outside() / "victim", "outside");
    MakeReadOnly(outside() / "victim");
  }

  fs::path held() const { return temp_.path() / "held"; }
  fs::path outside() const { return temp_.path() / "outside"; }
  HeldFolder Hold() const { return *HeldFolder::Open(temp_.text("held")); }

  TempFolder temp_;
};

TEST_F(HeldFolderTest, NeverResolvesThroughALinkOrAbove) {
  fs::create_directory_symlink(outside(), held() / "away");
  fs::create_directory_symlink(held() / "inside", held() / "near");
  const HeldFolder folder = Hold();
  const struct {
    const char16_t* path;
    int error;
  } refused[] = {{u"away", ELOOP}, {u"away/x", ELOOP},     {u"near", ELOOP},
                 {u"..", EXDEV},   {u"../outside", EXDEV}, {u"inside/../../outside", EXDEV}};
  for (const auto& item : refused) {
    errno = 0;
    EXPECT_FALSE(folder.OpenFolder(item.path)) << EncodeUtf8Text(item.path);
    EXPECT_EQ(errno, item.error) << EncodeUtf8Text(item.path);
    EXPECT_FALSE(folder.MakeFolders(Text(item.path) + u"/new")) << EncodeUtf8Text(item.path);
  }
  EXPECT_FALSE(folder.ClearReadOnly(u"away/victim"));
  EXPECT_FALSE(folder.DeleteFile(u"../outside/victim"));
  EXPECT_FALSE(folder.BeginReplacement(u"away/victim"));
  EXPECT_FALSE(fs::exists(outside() / "new"));
  EXPECT_TRUE(IsReadOnly(outside() / "victim"));
  EXPECT_EQ(ReadFile(outside() / "victim"), "outside");
  EXPECT_TRUE(folder.OpenFolder(u"inside"));
  EXPECT_EQ(folder.OpenFolder(u"inside")->shownPath(), temp_.text("held") + u"/inside");
}

TEST_F(HeldFolderTest, ABackslashIsPartOfAName) {
  fs::create_directory(held() / "..\\..\\outside");
  const HeldFolder folder = Hold();
  const auto entries = folder.List();
  ASSERT_TRUE(entries);
  EXPECT_TRUE(std::any_of(entries->begin(), entries->end(), [](const auto& entry) {
    return entry.first == u"..\\..\\outside" && entry.second.kind == EntryKind::Folder;
  }));
  const auto below = folder.OpenFolder(u"..\\..\\outside");
  ASSERT_TRUE(below);
  EXPECT_TRUE(below->MakeFolder(u"made"));
  EXPECT_TRUE(fs::exists(held() / "..\\..\\outside" / "made"));
  EXPECT_FALSE(fs::exists(outside() / "made"));
}

TEST_F(HeldFolderTest, TellsEveryKindOfEntryWithoutOpeningIt) {
  WriteFile(held() / "file", "12345");
  fs::create_symlink(outside() / "victim", held() / "link");
  ASSERT_EQ(mkfifo((held() / "fifo").c_str(), 0644), 0);
  const HeldFolder folder = Hold();
  const struct {
    const char16_t* name;
    EntryKind kind;
  } cases[] = {{u"file", EntryKind::Regular},
               {u"inside", EntryKind::Folder},
               {u"link", EntryKind::Link},
               {u"fifo", EntryKind::Other}};
  for (const auto& item : cases) {
    const auto info = folder.Inspect(item.name);
    ASSERT_TRUE(info) << EncodeUtf8Text(item.name);
    EXPECT_EQ(info->kind, item.kind) << EncodeUtf8Text(item.name);
  }
  EXPECT_EQ(folder.Inspect(u"file")->size, 5u);
  // Read-only is the absence of every write bit; directory and archive are
  // the kinds; a link has no permissions of its own.
  EXPECT_EQ(folder.Inspect(u"file")->attributes, kAttributeArchive);
  EXPECT_EQ(folder.Inspect(u"inside")->attributes, kAttributeDirectory);
  EXPECT_EQ(folder.Inspect(u"link")->attributes, 0u);
  MakeReadOnly(held() / "file");
  EXPECT_EQ(folder.Inspect(u"file")->attributes, kAttributeArchive | kAttributeReadOnly);
  errno = 0;
  EXPECT_FALSE(folder.Inspect(u"missing"));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(HeldFolderTest, ReadsOnlyRegularFiles) {
  WriteFile(held() / "file", "data");
  fs::create_symlink(outside() / "victim", held() / "link");
  ASSERT_EQ(mkfifo((held() / "fifo").c_str(), 0644), 0);
  const HeldFolder folder = Hold();
  auto file = folder.OpenForReading(u"file", Sharing::Readers);
  ASSERT_TRUE(file);
  char buffer[8] = {};
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 4u);
  EXPECT_EQ(file->path(), temp_.text("held") + u"/file");
  // No writer will ever come to the FIFO: an open of it would wait forever.
  const struct {
    const char16_t* name;
    int error;
  } refused[] = {{u"link", ELOOP}, {u"fifo", EINVAL}, {u"inside", EISDIR}, {u"missing", ENOENT}};
  for (const auto& item : refused) {
    errno = 0;
    EXPECT_FALSE(folder.OpenForReading(item.name, Sharing::None)) << EncodeUtf8Text(item.name);
    EXPECT_EQ(errno, item.error) << EncodeUtf8Text(item.name);
    errno = 0;
    EXPECT_FALSE(folder.OpenForReadingBack(item.name)) << EncodeUtf8Text(item.name);
    EXPECT_EQ(errno, item.error) << EncodeUtf8Text(item.name);
  }
  // Read back past the cache, into a buffer fit for direct reads, its size
  // told by the open, and its access time left as it was: one older than
  // its last write, which any read would otherwise move.
  const timespec old[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, (held() / "file").c_str(), old, 0), 0);
  std::uint64_t size = 0;
  auto readBack = folder.OpenForReadingBack(u"file", &size);
  ASSERT_TRUE(readBack);
  EXPECT_EQ(size, 4u);
  alignas(kDirectReadAlignment) static char aligned[kDirectReadAlignment];
  ASSERT_EQ(readBack->Read(aligned, sizeof aligned), 4u);
  EXPECT_EQ(std::string(aligned, 4), "data");
  EXPECT_TRUE(readBack->RestoreAccessTime());
  readBack.reset();
  struct stat status {};
  ASSERT_EQ(stat((held() / "file").c_str(), &status), 0);
  EXPECT_EQ(status.st_atim.tv_sec, old[0].tv_sec);
}

TEST_F(HeldFolderTest, AReplacementTakesThePlaceOnlyOnceCommitted) {
  WriteFile(held() / "file", "old");
  fs::create_hard_link(held() / "file", outside() / "other-link");
  const HeldFolder folder = Hold();

  auto dropped = folder.BeginReplacement(u"file");
  ASSERT_TRUE(dropped);
  dropped->file().Write("half", 4);
  dropped.reset();
  EXPECT_EQ(ReadFile(held() / "file"), "old");

  auto replacement = folder.BeginReplacement(u"file");
  ASSERT_TRUE(replacement);
  replacement->file().Write("new", 3);
  EXPECT_EQ(ReadFile(held() / "file"), "old");
  EXPECT_TRUE(replacement->Commit());
  EXPECT_EQ(ReadFile(held() / "file"), "new");
  // The file's other name keeps what it held: nothing was written into it.
  EXPECT_EQ(ReadFile(outside() / "other-link"), "old");
  // No temporary file is left beside it, committed or dropped.
  EXPECT_EQ(std::distance(fs::directory_iterator(held()), fs::directory_iterator()), 2);
}

// A replacement shares its folder's descriptor: it still takes its name
// once the folder it began in is let go.
TEST_F(HeldFolderTest, AReplacementOutlivesTheFolderItBeganIn) {
  std::optional<FileReplacement> replacement;
  {
    const HeldFolder root = Hold();
    std::optional<HeldFolder> inside = root.OpenFolder(u"inside");
    ASSERT_TRUE(inside);
    replacement = inside->BeginReplacement(u"file", kAttributeNormal, std::nullopt);
    ASSERT_TRUE(replacement);
  }
  replacement->file().Write("new", 3);
  EXPECT_TRUE(replacement->Commit());
  EXPECT_EQ(ReadFile(held() / "inside" / "file"), "new");
}

// The descriptors of this process that hold a file no longer named.
int OpenRemovedFiles() {
  int count = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(fd.path(), error).string();
    if (!error && target.ends_with(" (deleted)")) ++count;
  }
  return count;
}

// The replaced file is let go only with the replacement, after the caller
// has flushed the rename to the device: its room cannot be freed first.
TEST_F(HeldFolderTest, TheReplacedFileStaysOpenUntilTheReplacementIsDropped) {
  WriteFile(held() / "file", "old");
  const HeldFolder folder = Hold();
  const int before = OpenRemovedFiles();

  auto replacement = folder.BeginReplacement(u"file");
  ASSERT_TRUE(replacement);
  replacement->file().Write("new", 3);
  ASSERT_TRUE(replacement->Commit());
  EXPECT_EQ(ReadFile(held() / "file"), "new");
  EXPECT_EQ(OpenRemovedFiles(), before + 1);
  replacement.reset();
  EXPECT_EQ(OpenRemovedFiles(), before);
}

TEST_F(HeldFolderTest, AReplacementTakesTheEntryOfALinkOrFifoAndKeepsWhatItNamed) {
  fs::create_symlink(outside() / "victim", held() / "link");
  ASSERT_EQ(mkfifo((held() / "fifo").c_str(), 0644), 0);
  const HeldFolder folder = Hold();
  for (const char16_t* name : {u"link", u"fifo", u"new"}) {
    auto replacement = folder.BeginReplacement(name, kAttributeReadOnly);
    ASSERT_TRUE(replacement) << EncodeUtf8Text(name);
    replacement->file().Write("written", 7);
    EXPECT_TRUE(replacement->Commit()) << EncodeUtf8Text(name);
    const fs::path path = held() / EncodeUtf8Text(name);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
    EXPECT_EQ(ReadFile(path), "written");
    EXPECT_TRUE(IsReadOnly(path)) << path;
  }
  EXPECT_EQ(ReadFile(outside() / "victim"), "outside");
}

TEST_F(HeldFolderTest, AReplacementIsRefusedWhereTheEntryMustStay) {
  WriteFile(held() / "read-only", "kept");
  MakeReadOnly(held() / "read-only");
  WriteFile(held() / "held", "kept");
  const HeldFolder folder = Hold();
  auto holder = folder.OpenForReading(u"held", Sharing::None);
  ASSERT_TRUE(holder);
  const struct {
    const char16_t* name;
    int error;
  } refused[] = {{u"read-only", EACCES}, {u"inside", EISDIR}, {u"held", EWOULDBLOCK}};
  for (const auto& item : refused) {
    errno = 0;
    EXPECT_FALSE(folder.BeginReplacement(item.name)) << EncodeUtf8Text(item.name);
    EXPECT_EQ(errno, item.error) << EncodeUtf8Text(item.name);
    // Told what stands there, the replacement refuses it alike.
    const std::optional<EntryInfo> present = folder.Inspect(item.name);
    ASSERT_TRUE(present) << EncodeUtf8Text(item.name);
    errno = 0;
    EXPECT_FALSE(folder.BeginReplacement(item.name, kAttributeNormal, present))
        << EncodeUtf8Text(item.name);
    EXPECT_EQ(errno, item.error) << EncodeUtf8Text(item.name);
  }
  EXPECT_EQ(ReadFile(held() / "read-only"), "kept");
  EXPECT_EQ(ReadFile(held() / "held"), "kept");
}

TEST_F(HeldFolderTest, ChangesEntriesButNeverWhatALinkNames) {
  fs::create_symlink(outside() / "victim", held() / "link");
  WriteFile(held() / "inside/read-only", "x");
  MakeReadOnly(held() / "inside/read-only");
  const HeldFolder folder = Hold();

  EXPECT_FALSE(folder.ClearReadOnly(u"link"));
  EXPECT_TRUE(folder.ClearReadOnly(u"inside/read-only"));
  EXPECT_FALSE(IsReadOnly(held() / "inside/read-only"));

  EXPECT_TRUE(folder.MoveWithoutReplacing(u"inside", u"moved"));
  EXPECT_FALSE(folder.MoveWithoutReplacing(u"link", u"moved"));  // never over an entry
  EXPECT_TRUE(fs::exists(held() / "moved/read-only"));

  EXPECT_FALSE(folder.DeleteFile(u"moved"));
  EXPECT_TRUE(folder.DeleteFile(u"link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(held() / "link")));
  EXPECT_TRUE(IsReadOnly(outside() / "victim"));
  EXPECT_EQ(ReadFile(outside() / "victim"), "outside");

  MakeReadOnly(held() / "moved/read-only");
  EXPECT_FALSE(folder.DeleteFile(u"moved/read-only"));
  EXPECT_TRUE(folder.MakeFolders(u"a/b/c/"));
  EXPECT_TRUE(fs::is_directory(held() / "a/b/c"));
  EXPECT_TRUE(folder.MakeFolders(u"a/b"));
  WriteFile(held() / "file", "");
  EXPECT_FALSE(folder.MakeFolders(u"file/below"));
}

// The device is held by its root: what happens to its mount point later
// changes nothing of where the run writes.
// What replacements cut short left goes: regular files of the temporary
// files' own name, read-only or not, that no replacement holds. A live
// replacement, a file another opener locks, entries of other kinds and
// other names stay, and what a link names is never touched.
TEST_F(HeldFolderTest, RemovesOnlyTheLeftoversOfReplacements) {
  const char* leftovers[] = {".tovren-4242-1.part", ".tovren-7-123456.part"};
  for (const char* name : leftovers) WriteFile(held() / name, "half written");
  MakeReadOnly(held() / leftovers[1]);
  const char* otherNames[] = {
      "tovren-1-2.part",  ".tovren-1-2.part.old", ".tovren--2.part",    ".tovren-1-.part",
      ".tovren-a-2.part", ".tovren-1.part",       ".tovren-1-2-3.part", "map.dat"};
  for (const char* name : otherNames) WriteFile(held() / name, "kept");
  WriteFile(held() / ".tovren-5-6.part/inside.dat", "kept");
  fs::create_symlink(outside() / "victim", held() / ".tovren-7-8.part");
  ASSERT_EQ(mkfifo((held() / ".tovren-9-10.part").c_str(), 0644), 0);
  WriteFile(held() / ".tovren-11-12.part", "another run's, still writing");
  const int locked = open((held() / ".tovren-11-12.part").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(locked, 0);
  ASSERT_EQ(flock(locked, LOCK_EX), 0);
  const HeldFolder folder = Hold();
  std::optional<FileReplacement> live = folder.BeginReplacement(u"live.dat");
  ASSERT_TRUE(live);
  const auto entriesBefore =
      std::distance(fs::directory_iterator(held()), fs::directory_iterator());

  EXPECT_EQ(folder.RemoveLeftoverReplacements(), 2u);

  close(locked);
  for (const char* name : leftovers) EXPECT_FALSE(fs::exists(held() / name)) << name;
  for (const char* name : otherNames) EXPECT_EQ(ReadFile(held() / name), "kept") << name;
  EXPECT_EQ(ReadFile(held() / ".tovren-5-6.part/inside.dat"), "kept");
  EXPECT_TRUE(fs::is_symlink(held() / ".tovren-7-8.part"));
  EXPECT_EQ(ReadFile(outside() / "victim"), "outside");
  EXPECT_TRUE(fs::is_fifo(held() / ".tovren-9-10.part"));
  EXPECT_EQ(ReadFile(held() / ".tovren-11-12.part"), "another run's, still writing");
  EXPECT_EQ(std::distance(fs::directory_iterator(held()), fs::directory_iterator()),
            entriesBefore - 2);
  ASSERT_TRUE(live->file().TryWrite("new", 3));
  EXPECT_TRUE(live->Commit());
  EXPECT_EQ(ReadFile(held() / "live.dat"), "new");
}

// A replacement where nothing stands may write a file of no name: nothing
// shows in the folder while it is written, and nothing stays of it unless
// it is committed. Committed, it takes the place, read-only as asked, and
// replaces what took the place since it was looked at, as a rename does.
TEST_F(HeldFolderTest, AReplacementOfNoNameShowsOnlyOnceCommitted) {
  const HeldFolder folder = Hold();
  const std::optional<EntryInfo> nothing;
  const auto begin = [&](const Text& relative, std::uint32_t attributes, const char* bytes) {
    std::optional<FileReplacement> replacement =
        folder.BeginReplacement(relative, attributes, nothing, Interim::Unnamed);
    EXPECT_TRUE(replacement && replacement->file().TryWrite(bytes, std::strlen(bytes)));
    return replacement;
  };
  std::optional<FileReplacement> fresh = begin(u"inside/new.dat", kAttributeNormal, "new");
  std::optional<FileReplacement> late = begin(u"inside/taken.dat", kAttributeReadOnly, "late");
  std::optional<FileReplacement> dropped = begin(u"inside/dropped.dat", kAttributeNormal, "x");
  ASSERT_TRUE(fresh && late && dropped);
  EXPECT_TRUE(fs::is_empty(held() / "inside"));
  WriteFile(held() / "inside/taken.dat", "taken meanwhile");

  EXPECT_TRUE(fresh->Commit());
  EXPECT_TRUE(late->Commit());
  dropped.reset();
  EXPECT_EQ(ReadFile(held() / "inside/new.dat"), "new");
  EXPECT_EQ(ReadFile(held() / "inside/taken.dat"), "late");
  EXPECT_TRUE(IsReadOnly(held() / "inside/taken.dat"));
  EXPECT_EQ(std::distance(fs::directory_iterator(held() / "inside"), {}), 2);
  EXPECT_FALSE(fresh->Commit());
}

// The removal's listing tells a folder that held nothing at all; one whose
// only entry was a leftover it removed did hold something. Every name of
// the temporary files' own beginning, in either case, may be one of them.
TEST_F(HeldFolderTest, TellsAFolderThatHeldNothingAndNamesThatMayBeReplacements) {
  const HeldFolder folder = Hold();
  const std::optional<HeldFolder> inside = folder.OpenFolder(u"inside");
  ASSERT_TRUE(inside);
  bool heldNothing = false;
  EXPECT_EQ(inside->RemoveLeftoverReplacements({}, &heldNothing), 0u);
  EXPECT_TRUE(heldNothing);
  WriteFile(held() / "inside/.tovren-1-2.part", "half written");
  EXPECT_EQ(inside->RemoveLeftoverReplacements({}, &heldNothing), 1u);
  EXPECT_FALSE(heldNothing);
  EXPECT_EQ(folder.RemoveLeftoverReplacements({}, &heldNothing), 0u);
  EXPECT_FALSE(heldNothing);

  for (const char16_t* name : {u".tovren-1-2.part", u".TOVREN-", u".Tovren-x", u".tovren-"}) {
    EXPECT_TRUE(MayNameAReplacement(name)) << EncodeUtf8Text(name);
  }
  for (const char16_t* name : {u"tovren-1-2.part", u".tovren", u".tovrem-1-2.part", u""}) {
    EXPECT_FALSE(MayNameAReplacement(name)) << EncodeUtf8Text(name);
  }
}

// A replacement goes on in a leftover beside its target, which a removal
// may spare: only a regular file of the temporary files' name that nobody
// holds; its bytes stay until it keeps fewer, and it reads back as written.
TEST_F(HeldFolderTest, AReplacementGoesOnInALeftoverThatNobodyHolds) {
  WriteFile(held() / "inside/map.dat", "old");
  WriteFile(held() / "inside/.tovren-4242-1.part", "half written, and junk");
  WriteFile(held() / "inside/.tovren-4242-2.part", "another run's, still writing");
  const int locked = open((held() / "inside/.tovren-4242-2.part").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(locked, 0);
  ASSERT_EQ(flock(locked, LOCK_EX), 0);
  WriteFile(held() / "inside/half.dat", "not a leftover's name");
  fs::create_symlink(outside() / "victim", held() / "inside/.tovren-7-8.part");
  WriteFile(held() / "inside/other.dat", "another file's bytes");
  fs::create_hard_link(held() / "inside/other.dat", held() / "inside/.tovren-9-9.part");
  const HeldFolder folder = Hold();
  const std::optional<HeldFolder> inside = folder.OpenFolder(u"inside");
  ASSERT_TRUE(inside);
  std::vector<Text> spared;
  inside->RemoveLeftoverReplacements([&](const Text& name, const EntryInfo&) {
    spared.push_back(name);
    return name != u".tovren-4242-2.part";
  });
  // Asked of the leftovers only; the live one is listed, and stays.
  std::sort(spared.begin(), spared.end());
  EXPECT_EQ(spared, (std::vector<Text>{u".tovren-4242-1.part", u".tovren-4242-2.part",
                                       u".tovren-9-9.part"}));
  EXPECT_TRUE(fs::exists(held() / "inside/.tovren-4242-1.part"));

  for (const char* refused :
       {".tovren-4242-2.part", "half.dat", ".tovren-7-8.part", ".tovren-9-9.part", "../x"}) {
    EXPECT_FALSE(folder.ContinueReplacement(u"inside/map.dat", DecodeUtf8(refused))) << refused;
  }
  std::optional<FileReplacement> continued =
      folder.ContinueReplacement(u"inside/map.dat", u".tovren-4242-1.part");
  ASSERT_TRUE(continued);
  std::optional<File> earlier = continued->OpenForReadingBack();
  ASSERT_TRUE(earlier);
  alignas(kDirectReadAlignment) static char bytes[kDirectReadAlignment];
  EXPECT_EQ(earlier->Read(bytes, sizeof bytes), 22u);
  EXPECT_EQ(std::string(bytes, 12), "half written");
  ASSERT_TRUE(continued->KeepOnly(12));
  ASSERT_TRUE(continued->file().TryWrite(" whole", 6));
  EXPECT_EQ(ReadFile(held() / "inside/map.dat"), "old");
  ASSERT_TRUE(continued->Commit());
  EXPECT_EQ(ReadFile(held() / "inside/map.dat"), "half written whole");
  EXPECT_FALSE(fs::exists(held() / "inside/.tovren-4242-1.part"));
  EXPECT_EQ(ReadFile(held() / "inside/.tovren-4242-2.part"), "another run's, still writing");
  EXPECT_EQ(ReadFile(held() / "inside/other.dat"), "another file's bytes");
  close(locked);
}

// Runs body in a private mount namespace, with a tmpfs of sizeBytes (0: the
// default) mounted at root and held as the device there; skips where no
// namespace can be had. Its status 0 passes; another names the failed check.
void OnAHeldTmpfs(unsigned long long sizeBytes,
                  const std::function<int(const fs::path& root, HeldDevice& device)>& body) {
  TempFolder temp;
  const fs::path root = temp.path() / "KESTRIN";
  fs::create_directories(root);
  std::string whyNot;
  const auto status = RunInMountNamespace(
      [&] {
        if (!MountTmpfs(root.string(), sizeBytes)) return 10;
        auto device = HeldDevice::Hold(temp.text("KESTRIN"));
        return device ? body(root, *device) : 11;
      },
      &whyNot);
  if (!status) GTEST_SKIP() << whyNot;
  EXPECT_EQ(*status, 0);
}

TEST(HeldDeviceTest, HoldsTheMountPointOfItsExactBytesAndShowsThemEscaped) {
  // Beside "a\xFF\b" stands the folder its bytes would name with the
  // backslash taken for a separator, and one with the byte replaced.
  TempFolder temp;
  const std::string name = "a\xFF\\b";
  fs::create_directories(temp.path() / name);
  WriteFile(temp.path() / name / "mark", "device");
  fs::create_directories(temp.path() / "a\xFF" / "b");
  fs::create_directories(temp.path() / "a\xEF\xBF\xBD\\b");
  const Text driveRoot = DecodeNativeName((temp.path() / name).string());

  auto device = HeldDevice::Hold(driveRoot);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->Inspect(u"mark")->size, 6u);
  EXPECT_TRUE(device->StillMounted());
  EXPECT_EQ(device->shownPath(), temp.text() + u"/a\\xFF\\\\b");
  EXPECT_EQ(device->ShownPathOf(u"mark"), temp.text() + u"/a\\xFF\\\\b/mark");
}

TEST(HeldDeviceTest, StaysOnTheVolumeItHoldsAndTellsWhenItIsNoLongerMounted) {
  OnAHeldTmpfs(1024 * 1024, [](const fs::path& root, HeldDevice& device) {
    if (!device.StillMounted()) return 11;
    const auto space = device.FreeSpace();
    if (!space || space->freeBytes == 0 || space->freeBytes > 1024 * 1024) return 12;
    // Another mount below the device is another volume: never entered.
    fs::create_directories(root / "Vantrel");
    if (!MountTmpfs((root / "Vantrel").string())) return 13;
    if (device.OpenFolder(u"Vantrel") || errno != EXDEV) return 14;
    if (umount((root / "Vantrel").c_str()) != 0) return 15;

    if (umount2(root.c_str(), MNT_DETACH) != 0) return 16;
    if (device.StillMounted()) return 17;
    if (!device.MakeFolders(u"Vantrel/Maps") || !device.Flush()) return 18;
    if (fs::exists(root / "Vantrel/Maps")) return 19;  // nothing lands beneath
    return 0;
  });
}

// An error of the device itself tells that it is gone; one of an entry
// alone does not, unless the folder is no longer there or its file system
// was remounted read-only.
TEST(HeldDeviceTest, TellsWhenItsDeviceIsGone) {
  OnAHeldTmpfs(0, [](const fs::path& root, HeldDevice& device) {
    const struct {
      int failed;
      int gone;
    } errors[] = {{0, 0}, {ENOSPC, 0}, {EACCES, 0}, {EIO, EIO}, {ENXIO, ENXIO}, {EROFS, EROFS}};
    for (std::size_t i = 0; i < std::size(errors); ++i) {
      if (device.WhyGone(errors[i].failed) != errors[i].gone) return 20 + static_cast<int>(i);
    }
    fs::create_directories(root / "Maps");
    auto maps = device.OpenFolder(u"Maps");
    if (!maps || maps->WhyGone(0) != 0) return 12;
    fs::remove(root / "Maps");
    if (maps->WhyGone(0) != ENOENT) return 13;
    // A removed folder held open keeps the file system from a read-only
    // remount.
    maps.reset();
    if (mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 14;
    if (device.WhyGone(0) != EROFS) return 15;
    return 0;
  });
}

TEST(HeldDeviceTest, OneUpdateLockPerDevice) {
  TempFolder temp;
  auto first = HeldDevice::Hold(temp.text());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->TakeUpdateLock());
  const pid_t child = fork();
  if (child == 0) {
    auto second = HeldDevice::Hold(temp.text());
    _exit(second && !second->TakeUpdateLock() && errno == EWOULDBLOCK ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second updater took the lock";
}

// The folder of each entry is opened once for the entries after it in it,
// made when asked, and never followed through a link.
TEST_F(HeldFolderTest, EntryFoldersOpenEachFolderOnceBeneathTheRoot) {
  fs::create_symlink(outside(), held() / "link");
  const HeldFolder folder = Hold();
  EntryFolders folders(folder);

  const EntryFolders::Place root = folders.Of(u"top.bin");
  EXPECT_EQ(root.folder, &folder);
  EXPECT_EQ(root.name, u"top.bin");
  const EntryFolders::Place first = folders.Of(u"inside/a.bin");
  ASSERT_NE(first.folder, nullptr);
  EXPECT_EQ(first.name, u"a.bin");
  EXPECT_EQ(folders.Of(u"inside/b/").folder, first.folder) << "the same folder, held";
  EXPECT_EQ(folders.Of(u"inside/b/").name, u"b");

  for (const char16_t* away : {u"missing/x", u"link/victim"}) {
    errno = 0;
    EXPECT_EQ(folders.Of(away).folder, nullptr) << EncodeUtf8Text(away);
    EXPECT_NE(errno, 0);
  }
  const EntryFolders::Place made = folders.Of(u"new/deeper/c.bin", /*makeFolders=*/true);
  ASSERT_NE(made.folder, nullptr);
  EXPECT_TRUE(fs::is_directory(held() / "new/deeper"));
}

}  // namespace
}  // namespace tovren::test
