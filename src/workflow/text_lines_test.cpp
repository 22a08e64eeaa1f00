/*
 * Checks the line reader and writer against real files, each test in a temporary folder of its
 * own. Reading tests write raw bytes, pass them through ReadTextLines and compare the resulting
 * lines; writing tests compare the raw bytes or read them back. Sizes just past 1023 bytes, 1024
 * lines and 64 KiB aim at the limits where the reader changes its behaviour. The failure tests
 * also check that the caller's list or the old file content is left alone.
 */
#include "workflow/text_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/held_folder.h"
#include "temp_folder.h"

namespace tovren::test {
namespace {

namespace fs = std::filesystem;

// The lines ReadTextLines gives for a file holding these bytes.
std::vector<Text> LinesOf(const std::string& bytes, int maxLines = 0) {
  TempFolder temp;
  WriteFile(temp.path() / "lines.txt", bytes);
  std::vector<Text> lines;
  // Not fatal, since gtest's ASSERT macros cannot be used in a function that returns a value;
  // after a failed read the caller compares an empty list.
  EXPECT_TRUE(ReadTextLines(temp.text("lines.txt"), lines, maxLines));
  return lines;
}

TEST(ReadTextLinesTest, ReadsBytesInTextModeAndCutsAtLineFeed) {
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<Text> lines;
  };
  // Literals are split after \x1A, \xBF and \xFF because a hex escape takes in every hex digit
  // that follows it, here a, b or c. The zero-byte case gives its length, as a plain literal would
  // end at the zero.
  const Case cases[] = {
      {"empty file", "", {}},
      {"last line without LF", "a\nb", {u"a", u"b"}},
      {"LF at the end gives no further line", "a\n", {u"a"}},
      {"empty lines are lines", "\n\na\n\n", {u"", u"", u"a", u""}},
      {"CR LF is one line end", "a\r\nb\r\n", {u"a", u"b"}},
      {"other CRs belong to the text", "a\rb\r\r\nc\r", {u"a\rb\r", u"c\r"}},
      {"0x1A ends the data",
       "a\nb\x1A"
       "c\nd",
       {u"a", u"b"}},
      {"0x1A after a CR keeps the CR", "a\r\x1A\n", {u"a\r"}},
      {"byte-order mark is kept",
       "\xEF\xBB\xBF"
       "a",
       {u"\uFEFFa"}},
      {"two-byte sequence", "\xC3\xA9\n", {u"\u00E9"}},
      {"four-byte sequence", "\xF0\x9F\x98\x80", {u"\U0001F600"}},
      {"malformed byte",
       "a\xFF"
       "b",
       {u"a\uFFFDb"}},
      {"zero byte is kept", std::string("a\0b", 3), {Text(u"a\0b", 3)}},
  };
  for (const Case& c : cases) EXPECT_EQ(LinesOf(c.bytes, 100), c.lines) << c.label;
}

TEST(ReadTextLinesTest, AppendsAtMostMaxLinesAfterWhatTheListHolds) {
  std::string bytes;
  // 1100 lines lie between the default of 1024 and the limit of 2000, so both the cut and the
  // file's end are reached. Each line holds its own index, so the last one shows where reading
  // stopped: 9 for a limit of 10.
  for (int i = 0; i < 1100; ++i) bytes += std::to_string(i) + "\r\n";
  TempFolder temp;
  WriteFile(temp.path() / "long.txt", bytes);

  const struct {
    int maxLines;
    size_t appended;
  } cases[] = {{0, 1024}, {-7, 1024}, {1, 1}, {10, 10}, {2000, 1100}};
  for (const auto& c : cases) {
    std::vector<Text> lines = {u"kept"};
    ASSERT_TRUE(ReadTextLines(temp.text("long.txt"), lines, c.maxLines));
    ASSERT_EQ(lines.size(), c.appended + 1) << c.maxLines;
    EXPECT_EQ(lines.front(), u"kept");
    EXPECT_EQ(lines[1], u"0");
    EXPECT_EQ(lines.back(), Widen(std::to_string(c.appended - 1))) << c.maxLines;
  }
}

TEST(ReadTextLinesTest, KeepsTheFirst1023BytesOfALine) {
  const std::string longLine(1500, 'a');
  // The 477 bytes beyond the limit are dropped, not carried into a line of their own; the next
  // line starts after the LF.
  EXPECT_EQ(LinesOf(longLine + "\nnext"), (std::vector<Text>{Text(1023, u'a'), u"next"}));
  // A sequence cut by the limit reads as one replacement character.
  const std::string cutSequence = std::string(1022, 'b') + "\xC3\xA9";
  // 1022 bytes and a two-byte sequence make 1024, so of the sequence only \xC3 is kept.
  EXPECT_EQ(LinesOf(cutSequence), (std::vector<Text>{Text(1022, u'b') + u"\uFFFD"}));
}

TEST(ReadTextLinesTest, JoinsACarriageReturnAndLineFeedSplitAcrossReads) {
  // 1008 lines of 65 bytes, then 15 bytes: the CR is the 65536th byte, the
  // last of the first 64 KiB read, and its LF opens the next read.
  std::string bytes;
  for (int i = 0; i < 1008; ++i) bytes += std::string(63, 'a') + "\r\n";
  bytes += std::string(15, 'b');
  // Guards the sum 1008 * 65 + 15: with another length the CR could miss the read boundary and the
  // join would go untested.
  ASSERT_EQ(bytes.size(), 65535u);
  bytes += "\r\nc";

  const std::vector<Text> lines = LinesOf(bytes, 2000);
  ASSERT_EQ(lines.size(), 1010u);
  EXPECT_EQ(lines[1008], Text(15, u'b'));
  EXPECT_EQ(lines[1009], u"c");
}

// The marker is read through an open file, no further than a byte limit,
// which ends the data as the file's end does.
TEST(ReadTextLinesTest, ReadsAnOpenFileNoFurtherThanTheByteLimit) {
  TempFolder temp;
  // The first line fills the first 64 KiB read but its LF.
  WriteFile(temp.path() / "lines.txt", std::string(65535, 'a') + "\nxy\r\nz");
  const HeldFolder folder = *HeldFolder::Open(temp.text());
  const Text kept(kLineByteLimit, u'a');
  // The file has 65541 bytes: 65535 of a, LF, x, y, CR, LF, z. Limit 65536 takes in the first LF
  // yet gives no empty line after it; 65539 stops between CR and LF, and 65540 includes both.
  const struct {
    std::uint64_t limit;
    std::vector<Text> lines;
  } cases[] = {
      {0, {}},
      {3, {Text(3, u'a')}},
      {65536, {kept}},
      {65537, {kept, u"x"}},
      {65539, {kept, u"xy\r"}},  // a CR that ends the data belongs to the line
      {65540, {kept, u"xy"}},
      {kWholeFile, {kept, u"xy", u"z"}},
  };
  for (const auto& c : cases) {
    std::optional<File> file = folder.OpenForReading(u"lines.txt", Sharing::None);
    ASSERT_TRUE(file);
    std::vector<Text> lines;
    EXPECT_TRUE(ReadTextLines(*file, lines, 10, c.limit)) << c.limit;
    EXPECT_EQ(lines, c.lines) << c.limit;
  }
}

TEST(ReadTextLinesTest, FailsWithoutTouchingTheList) {
  TempFolder temp;
  WriteFile(temp.path() / "held.txt", "line\n");
  fs::create_directory(temp.path() / "folder");
  // Must live until the loop ends: this open, unshared handle is what makes opening held.txt fail.
  const std::optional<File> holder = File::OpenForReading(temp.text("held.txt"), Sharing::None);
  ASSERT_TRUE(holder);

  const struct {
    const char* label;
    const char* name;
  } cases[] = {
      {"missing file", "missing.txt"},
      {"held open without sharing", "held.txt"},
      {"opened but unreadable (a folder)", "folder"},
  };
  for (const auto& c : cases) {
    std::vector<Text> lines = {u"kept"};
    EXPECT_FALSE(ReadTextLines(temp.text(c.name), lines, 10)) << c.label;
    EXPECT_EQ(lines, std::vector<Text>{u"kept"}) << c.label;
  }
}

TEST(WriteTextLinesTest, WritesUtf8LinesEachEndedByCarriageReturnLineFeed) {
  TempFolder temp;
  // The lone surrogate U+D800 has no UTF-8 form and comes out as U+FFFD, bytes EF BF BD. The CR
  // inside a line is written as it is.
  const std::vector<Text> lines = {u"120831", u"", u"\u00E9 a\rb", Text(1, char16_t{0xD800})};
  ASSERT_TRUE(WriteTextLines(temp.text("out.txt"), lines));
  EXPECT_EQ(ReadFile(temp.path() / "out.txt"), "120831\r\n\r\n\xC3\xA9 a\rb\r\n\xEF\xBF\xBD\r\n");

  // An empty list still truncates: the file from the first write stays, with no bytes.
  ASSERT_TRUE(WriteTextLines(temp.text("out.txt"), {}));
  EXPECT_TRUE(fs::exists(temp.path() / "out.txt"));
  EXPECT_EQ(fs::file_size(temp.path() / "out.txt"), 0u);
}

TEST(WriteTextLinesTest, WhatIsWrittenReadsBackTheSame) {
  TempFolder temp;
  // Lines chosen to survive the round trip: an LF inside one would split it, 0x1A would end the
  // data, and bytes beyond 1023 would be cut.
  const std::vector<Text> lines = {u"first", u"", u"\u00E9\U0001F600", Text(u"x\0y", 3), u"a\rb"};
  ASSERT_TRUE(WriteTextLines(temp.text("round.txt"), lines));
  std::vector<Text> read;
  ASSERT_TRUE(ReadTextLines(temp.text("round.txt"), read, 0));
  EXPECT_EQ(read, lines);
}

TEST(WriteTextLinesTest, FailsAndKeepsTheFileWhenItCannotBeCreated) {
  TempFolder temp;
  WriteFile(temp.path() / "readonly.txt", "old content\r\n");
  MakeReadOnly(temp.path() / "readonly.txt");
  WriteFile(temp.path() / "held.txt", "old content\r\n");
  fs::create_directory(temp.path() / "folder");
  const std::optional<File> holder = File::OpenForReading(temp.text("held.txt"), Sharing::None);
  ASSERT_TRUE(holder);

  const struct {
    const char* label;
    const char* name;
  } cases[] = {
      {"read-only file", "readonly.txt"},
      {"held open elsewhere", "held.txt"},
      {"a folder", "folder"},
      {"missing parent folder", "missing/out.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(WriteTextLines(temp.text(c.name), {u"120831"})) << c.label;
  }
  // The open has to fail before anything is truncated, or the old content would be gone.
  EXPECT_EQ(ReadFile(temp.path() / "readonly.txt"), "old content\r\n");
  EXPECT_EQ(ReadFile(temp.path() / "held.txt"), "old content\r\n");
  EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

}  // namespace
}  // namespace tovren::test
