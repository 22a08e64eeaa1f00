/*
 * Checks the conversions, the formatting and the display escaping against fixed inputs and
 * results. The larger tests walk a table with EXPECT and print the label or unit of a failing
 * case, so one failure does not hide the cases after it. Native names are followed through
 * decoding, encoding back and showing. The tests share no state and can run in any order.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace tovren {
namespace {

struct DecodeCase {
  const char* label;
  // A std::string rather than a C string, because one case holds a zero byte; that case passes its
  // length of 3, as the literal alone would end at the zero.
  std::string bytes;
  Text expected;
};

// The number of U+FFFD depends on how many bytes a fault takes. C0 is no valid lead and AF is then
// a stray, which makes two; ED A0 80 has the shape of a whole sequence and is refused only for its
// value, which makes one.
TEST(TextTest, DecodesUtf8LenientlyWithOneReplacementPerFault) {
  const DecodeCase cases[] = {
      {"ascii", "abc", u"abc"},
      {"two-byte", "\xC3\xA9", u"\u00e9"},
      {"three-byte", "\xE2\x82\xAC", u"\u20ac"},
      {"four-byte becomes a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"stray continuation", "a\x80z", u"a\uFFFDz"},
      {"cut sequence then ascii", "\xE2\x82z", u"\uFFFDz"},
      {"cut at the end", "a\xC3", u"a\uFFFD"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"zero byte kept", std::string("a\0b", 3), Text(u"a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeUtf8(c.bytes), c.expected) << c.label;
}

TEST(TextTest, EncodesUtf8AndReplacesUnpairedSurrogates) {
  EXPECT_EQ(EncodeUtf8Text(u"Indorma\u00e7\u00e3o"), "Indorma\xC3\xA7\xC3\xA3o");
  EXPECT_EQ(EncodeUtf8Text(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(EncodeUtf8Text(Text(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(EncodeUtf8Text(Text(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(TextTest, FormatsTheOnePlaceholder) {
  EXPECT_EQ(FormatText(u"Found device on %s", u"/media/KESTRIN"),
            u"Found device on /media/KESTRIN");
  EXPECT_EQ(FormatText(u"?", u"/media/KESTRIN"), u"?");
  EXPECT_EQ(FormatText(u"100%% of %s", u"a"), u"100% of a");
  // Only the first placeholder is filled; the second stays in the text.
  EXPECT_EQ(FormatText(u"%s and %s", u"a"), u"a and %s");
  // A "%s" that comes from the argument is not taken for a placeholder.
  EXPECT_EQ(FormatText(u"Updating %s", u"x%sy"), u"Updating x%sy");
}

TEST(TextTest, ScrubsWhatWouldSteerTheDisplay) {
  // Every unit that a terminal, a log reader or the line's direction would
  // act on instead of showing, and its neighbours that are plain text.
  const struct {
    char16_t unit;
    bool shownAsIs;
  } cases[] = {{0x00, false},  {0x09, false},  {0x1B, false},   {0x1F, false},   {0x20, true},
               {0x7E, true},   {0x7F, false},  {0x80, false},   {0x9B, false},   {0x9F, false},
               {0xA0, true},   {0xE9, true},   {0x2029, true},  {0x202A, false}, {0x202E, false},
               {0x202F, true}, {0x2065, true}, {0x2066, false}, {0x2069, false}, {0x206A, true},
               {0xFFFD, true}};
  // The letters on both sides show that only the unit under test changes. Adding it as a single
  // unit lets 0x00 into the text without ending it.
  for (const auto& item : cases) {
    const Text text = Text(u"a") + item.unit + u"b";
    EXPECT_EQ(ScrubForDisplay(text), item.shownAsIs ? text : Text(u"a?b"))
        << std::hex << static_cast<int>(item.unit);
  }
  // Only the escape character is replaced; the rest of the sequence stays as readable text.
  EXPECT_EQ(ScrubForDisplay(u"E:/Vantrel/\x1B[2J"), u"E:/Vantrel/?[2J");
}

TEST(TextTest, NativeNamesKeepEveryByteAndShowThemEscaped) {
  // Bytes as the mount table gives them, the Text that keeps them (a kept
  // byte is U+DC00 plus the byte), and how the user is shown them.
  const Text kept5C(1, char16_t{0xDC5C});
  // The highest kept byte, from FF, a byte that no valid UTF-8 contains.
  const Text keptFF(1, char16_t{0xDCFF});
  const struct {
    const char* label;
    std::string bytes;
    Text kept;
    Text shown;
  } cases[] = {
      {"plain", "/media/KESTRIN", u"/media/KESTRIN", u"/media/KESTRIN"},
      {"valid UTF-8", "/m/\xC3\xA9\xF0\x9F\x98\x80", u"/m/\u00e9\U0001F600",
       u"/m/\u00e9\U0001F600"},
      {"invalid byte", "/m/a\xFF", u"/m/a" + keptFF, u"/m/a\\xFF"},
      {"backslash", "/m/a\\b", u"/m/a" + kept5C + u"b", u"/m/a\\\\b"},
      {"cut sequence: every byte kept", "\xE2\x82z", Text{char16_t{0xDCE2}, char16_t{0xDC82}, u'z'},
       u"\\xE2\\x82z"},
      {"encoded surrogate", "\xED\xA0\x80",
       Text{char16_t{0xDCED}, char16_t{0xDCA0}, char16_t{0xDC80}}, u"\\xED\\xA0\\x80"},
      {"controls", "a b\n\t\x1B", u"a b\n\t\x1B", u"a b\\u000A\\u0009\\u001B"},
      {"C1 control and override", "\xC2\x85\xE2\x80\xAE", u"\u0085\u202E", u"\\u0085\\u202E"},
      {"escape-like text stays apart", "\\xFF", kept5C + u"xFF", u"\\\\xFF"},
  };
  // Encoding the kept text must give back the exact input bytes. Scrubbing the shown form must
  // change nothing, which proves that no steering unit is left in it. In the last case the four
  // characters \xFF get a doubled backslash, while a real byte FF is shown with a single one.
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeNativeName(c.bytes), c.kept) << c.label;
    EXPECT_EQ(EncodeNativeName(c.kept), c.bytes) << c.label;
    EXPECT_EQ(ShowNativeName(c.kept), c.shown) << c.label;
    EXPECT_EQ(ScrubForDisplay(c.shown), c.shown) << c.label;
  }
  // A surrogate that keeps no byte is no byte.
  EXPECT_EQ(EncodeNativeName(Text(1, char16_t{0xDC41})), "\xEF\xBF\xBD");
  // U+DC41 would stand for "A", which is never kept, and U+D800 is a high half without a partner,
  // so both end as U+FFFD.
  EXPECT_EQ(EncodeNativeName(Text(1, char16_t{0xD800})), "\xEF\xBF\xBD");
}

TEST(TextTest, WidensAscii) { EXPECT_EQ(Widen("search.devices"), u"search.devices"); }

}  // namespace
}  // namespace tovren
