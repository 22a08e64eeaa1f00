#include "payload/zip_end_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovren::zip {
namespace {

// An end record of the fields given, with its comment.
std::string EndRecordBytes(std::uint16_t entries, std::uint32_t directorySize,
                           std::uint32_t directoryOffset, const std::string& comment) {
  std::string bytes = "PK\x05\x06";
  const auto put = [&bytes](std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(0, 2);  // this disk
  put(0, 2);  // the directory's disk
  put(entries, 2);
  put(entries, 2);
  put(directorySize, 4);
  put(directoryOffset, 4);
  put(comment.size(), 2);
  return bytes + comment;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(EndRecordTest, IsTheLastRecordWhoseCommentReachesTheArchivesEnd) {
  const std::string before(100, 'd');  // the entries and their directory
  // A comment that holds a record of its own, whose comment does not reach
  // the end: it is comment, not the archive's record.
  const std::string inner = EndRecordBytes(9, 9, 9, "x");
  const std::string archive = before + EndRecordBytes(3, 40, 60, inner + "tail");
  const std::vector<std::uint8_t> tail = Bytes(archive.substr(archive.size() - 60));

  const std::optional<EndRecord> record = FindEndRecord(tail, archive.size());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->offset, before.size());
  EXPECT_EQ(record->entries, 3u);
  EXPECT_EQ(record->entriesOnDisk, 3u);
  EXPECT_EQ(record->directorySize, 40u);
  EXPECT_EQ(record->directoryOffset, 60u);
  EXPECT_EQ(record->commentSize, inner.size() + 4);
  EXPECT_EQ(EndRecordTailSize(archive.size()), archive.size());
  EXPECT_EQ(EndRecordTailSize(1u << 20), 22u + 0xFFFF);
}

TEST(EndRecordTest, NoneWhereNoRecordClosesTheArchive) {
  const std::string cut = EndRecordBytes(1, 2, 3, "comment").substr(0, 27);  // comment cut short
  EXPECT_FALSE(FindEndRecord(Bytes(cut), cut.size()));
  const std::string trailing = EndRecordBytes(1, 2, 3, "") + "junk";
  EXPECT_FALSE(FindEndRecord(Bytes(trailing), trailing.size()));
  EXPECT_FALSE(FindEndRecord(Bytes("PK\x05\x06"), 4));
  EXPECT_FALSE(ReadEndRecord(Bytes(std::string(22, 'x')), 0));
}

}  // namespace
}  // namespace tovren::zip
