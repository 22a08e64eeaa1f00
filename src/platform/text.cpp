/*
 * Converts between UTF-8 bytes and UTF-16 texts, and prepares texts for messages and for display.
 * Decode and Encode each serve two public functions: keptBytes decides whether a malformed byte
 * ends as U+FFFD or survives as a kept byte. Decode reads through ReadSequence and writes through
 * AppendUtf16; Encode joins surrogate pairs and writes through AppendUtf8. Decode, Encode and
 * ShowNativeName share the kept-byte range, so they must change together.
 */
#include "platform/text.h"

#include <algorithm>
#include <cstdint>

namespace tovren {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Above U+FFFF, the 20 bits left after the subtraction are split ten and ten: U+1F600 leaves
// 0xF600, which gives 0xD83D and 0xDE00.
void AppendUtf16(Text& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Does not check for surrogates, which would come out as three bytes; Encode replaces unpaired
// ones before calling. U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// One UTF-8 sequence read at a position: its code point when it is valid,
// and how many bytes it takes. A sequence that is cut short takes the bytes
// up to the offending one, which starts the next.
struct Sequence {
  char32_t codePoint = 0;
  // The defaults are the answer for a bad lead byte; a length of at least 1 keeps Decode moving
  // forward.
  size_t length = 1;
  bool valid = false;
};

// The position must lie inside bytes, since the lead is read unchecked.
Sequence ReadSequence(std::string_view bytes, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const unsigned char lead = p[i];
  if (lead < 0x80) return {lead, 1, true};
  size_t length = 0;
  char32_t cp = 0;
  // The smallest code point that needs this length. E0 80 AF adds up to 0x2F, below 0x800, and is
  // refused as overlong.
  char32_t minimum = 0;
  // C0 and C1 could only begin overlong forms, and leads above F4 only values past U+10FFFF, so
  // neither gets a branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return {};  // continuation byte or invalid lead
  }
  size_t taken = 1;
  // Stops before the first byte that is no continuation: in E2 82 7A it takes two, and the 7A is
  // read afresh as "z".
  while (taken < length && i + taken < n && (p[i + taken] & 0xC0) == 0x80) {
    cp = (cp << 6) | (p[i + taken] & 0x3F);
    ++taken;
  }
  const bool valid =
      taken == length && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
  return {cp, taken, valid};
}

// A byte of a native name held in a Text: the unpaired surrogate U+DC00 plus
// the byte, for a backslash and for every byte that no valid sequence holds.
constexpr char16_t kKeptByteBase = 0xDC00;

// The other ASCII bytes are left out because they always decode as themselves.
bool IsKeptByte(char16_t unit) {
  return unit == kKeptByteBase + '\\' ||
         (unit >= kKeptByteBase + 0x80 && unit <= kKeptByteBase + 0xFF);
}

// UTF-8 to UTF-16; one U+FFFD for each malformed sequence, or, with
// keptBytes, each byte of it and each backslash as a kept byte.
Text Decode(std::string_view bytes, bool keptBytes) {
  Text out;
  // Enough for any input: no sequence gives more units than it has bytes.
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Sequence sequence = ReadSequence(bytes, i);
    // Advances by one byte, not by the sequence, so that each malformed byte gets a unit of its
    // own: E2 82 becomes U+DCE2, then 82 is read as a stray and becomes U+DC82.
    if (keptBytes && (!sequence.valid || sequence.codePoint == '\\')) {
      out.push_back(static_cast<char16_t>(kKeptByteBase + static_cast<unsigned char>(bytes[i])));
      ++i;
      continue;
    }
    if (sequence.valid) {
      AppendUtf16(out, sequence.codePoint);
    } else {
      out.push_back(kReplacement);
    }
    i += sequence.length;
  }
  return out;
}

// UTF-16 to UTF-8; an unpaired surrogate as U+FFFD, or, with keptBytes, a
// kept byte as the byte it keeps.
std::string Encode(std::u16string_view text, bool keptBytes) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // Pairs must be tested before kept bytes: the second half of a real pair can lie in the kept
    // range, as in D800 DC80 for U+10080. Decode emits no lone high surrogate, so a kept byte of
    // its making is never swallowed here.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (keptBytes && IsKeptByte(text[i])) {
      out.push_back(static_cast<char>(unit - kKeptByteBase));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace

Text Widen(std::string_view ascii) {
  Text out;
  out.reserve(ascii.size());
  // Going through unsigned char prevents sign extension: a byte E9 gives 0x00E9, not 0xFFE9.
  for (char c : ascii) out.push_back(static_cast<unsigned char>(c));
  return out;
}

Text DecodeUtf8(std::string_view bytes) { return Decode(bytes, false); }

std::string EncodeUtf8Text(std::u16string_view text) { return Encode(text, false); }

// The argument is appended without being scanned, so a "%s" or "%%" inside it stays as it is.
Text FormatText(std::u16string_view format, std::u16string_view argument) {
  Text out;
  out.reserve(format.size() + argument.size());
  bool used = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == u'%' && i + 1 < format.size()) {
      if (format[i + 1] == u'%') {
        out.push_back(u'%');
        ++i;
        continue;
      }
      // A later "%s", a "%" before any other character and a "%" at the end are copied unchanged.
      if (format[i + 1] == u's' && !used) {
        out.append(argument);
        used = true;
        ++i;
        continue;
      }
    }
    out.push_back(format[i]);
  }
  return out;
}

namespace {

// ScrubForDisplay and ShowNativeName both rely on this test, so a change of range alters both.
bool SteersTheDisplay(char16_t unit) {
  return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || (unit >= 0x202A && unit <= 0x202E) ||
         (unit >= 0x2066 && unit <= 0x2069);
}

}  // namespace

// Replaces unit for unit, so length and positions stay the same.
Text ScrubForDisplay(std::u16string_view text) {
  Text shown(text);
  for (char16_t& unit : shown) {
    if (SteersTheDisplay(unit)) unit = u'?';
  }
  return shown;
}

Text DecodeNativeName(std::string_view bytes) { return Decode(bytes, true); }

std::string EncodeNativeName(std::u16string_view text) { return Encode(text, true); }

Text ShowNativeName(std::u16string_view text) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  Text shown;
  shown.reserve(text.size());
  for (const char16_t unit : text) {
    // Must come before the kept-byte test, which also accepts a kept backslash and would show it
    // as "\x5C". Doubling it tells a literal backslash from the start of an escape.
    if (unit == u'\\' || unit == kKeptByteBase + u'\\') {
      shown += u"\\\\";
    } else if (IsKeptByte(unit)) {
      const unsigned byte = unit - kKeptByteBase;
      shown += u"\\x";
      shown.push_back(kDigits[byte >> 4]);
      shown.push_back(kDigits[byte & 0xF]);
    } else if (SteersTheDisplay(unit)) {
      shown += u"\\u";
      // Four digits, highest first: U+202E gives 2, 0, 2, E.
      for (int shift = 12; shift >= 0; shift -= 4) shown.push_back(kDigits[(unit >> shift) & 0xF]);
    } else {
      shown.push_back(unit);
    }
  }
  return shown;
}

char16_t FoldAsciiCase(char16_t unit) {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

// When one text is the folded beginning of the other, the shorter comes first: "ab" is before
// "ABC".
int CompareIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char16_t x = FoldAsciiCase(a[i]);
    const char16_t y = FoldAsciiCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace tovren
