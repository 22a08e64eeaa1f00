// This test executable carries a resource table of its own (see the
// CMakeLists): a "FILE" 4444, a bitmap 134, an icon group 128 given by
// number, and an empty resource 7 of type RCDATA.
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tovren {
namespace {

std::string FileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string ResourceBytes(const ResourceRecord* found) {
  const void* bytes = LockResource(LoadResource(found));
  return bytes == nullptr ? std::string()
                          : std::string(static_cast<const char*>(bytes), SizeofResource(found));
}

// True when the address lies in a mapping of this process that cannot be
// written.
bool InReadOnlyMapping(const void* address) {
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::string permissions;
    std::istringstream fields(line);
    fields >> std::hex >> begin >> dash >> end >> permissions;
    if (wanted >= begin && wanted < end) return permissions.size() >= 2 && permissions[1] == '-';
  }
  return false;
}

TEST(ResourcesTest, GivesEachResourceItsBytesInPlace) {
  struct Case {
    const ResourceRecord* found;
    const char* file;
  };
  const Case cases[] = {
      {FindResource(u"FILE", 4444), TOVREN_FIXTURE_PAYLOAD},
      {FindResource(kResourceTypeBitmap, 134), TOVREN_FIXTURE_BANNER},
      {FindResource(kResourceTypeGroupIcon, 128), TOVREN_FIXTURE_ICONS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_NE(c.found, nullptr);
    const std::string expected = FileBytes(c.file);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ResourceBytes(c.found), expected);
    // The same bytes every time, where the executable holds them.
    const void* bytes = LockResource(LoadResource(c.found));
    EXPECT_EQ(bytes, LockResource(LoadResource(c.found)));
    EXPECT_TRUE(InReadOnlyMapping(bytes));
  }
}

TEST(ResourcesTest, StringTypesMatchWithoutAsciiCase) {
  EXPECT_EQ(FindResource(u"file", 4444), FindResource(u"FILE", 4444));
  EXPECT_EQ(FindResource(u"FiLe", 4444), FindResource(u"FILE", 4444));
}

TEST(ResourcesTest, FindsNothingThatIsNotThere) {
  EXPECT_EQ(FindResource(u"FILE", 4445), nullptr);
  EXPECT_EQ(FindResource(u"FILES", 4444), nullptr);
  EXPECT_EQ(FindResource(u"", 4444), nullptr);
  // A numeric type never matches a string type, nor the other way round.
  EXPECT_EQ(FindResource(kResourceTypeBitmap, 4444), nullptr);
  EXPECT_EQ(FindResource(u"BITMAP", 134), nullptr);
  EXPECT_EQ(FindResource(kResourceTypeIcon, 128), nullptr);
}

TEST(ResourcesTest, NullAndEmptyResourcesGiveNoBytes) {
  EXPECT_EQ(LoadResource(nullptr), nullptr);
  EXPECT_EQ(LockResource(nullptr), nullptr);
  EXPECT_EQ(SizeofResource(nullptr), 0u);

  const ResourceRecord* empty = FindResource(kResourceTypeRcData, 7);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(LockResource(LoadResource(empty)), nullptr);
  EXPECT_EQ(SizeofResource(empty), 0u);
}

// The spill sends the payload from the executable's file: the offset found
// must name the very bytes of the resource there.
TEST(ResourcesTest, TellsWhereEachResourceLiesInTheExecutableFile) {
  const std::string executable = FileBytes("/proc/self/exe");
  for (const ResourceRecord* found :
       {FindResource(u"FILE", 4444), FindResource(kResourceTypeBitmap, 134)}) {
    ASSERT_NE(found, nullptr);
    const std::optional<std::uint64_t> offset = ResourceFileOffset(found);
    ASSERT_TRUE(offset.has_value());
    EXPECT_EQ(executable.substr(*offset, SizeofResource(found)), ResourceBytes(found));
  }
  EXPECT_FALSE(ResourceFileOffset(nullptr));
  EXPECT_FALSE(ResourceFileOffset(FindResource(kResourceTypeRcData, 7)));
}

}  // namespace
}  // namespace tovren
