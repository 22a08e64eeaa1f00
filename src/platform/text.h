// Text: the UTF-16 strings in which every path, key and message travels.
#pragma once

#include <string>
#include <string_view>

namespace tovren {

using Text = std::u16string;

// Widens a plain ASCII literal (message keys, release constants).
Text Widen(std::string_view ascii);

// UTF-8 to UTF-16. Lenient: every malformed sequence (a stray continuation
// byte, a cut or overlong sequence, a surrogate or a value above U+10FFFF)
// becomes one U+FFFD, and decoding goes on with the next byte.
Text DecodeUtf8(std::string_view bytes);

// UTF-16 to UTF-8. An unpaired surrogate is written as U+FFFD.
std::string EncodeUtf8Text(std::u16string_view text);

// A name the machine gives as bytes (a mount point) as a Text that keeps every
// byte: UTF-8 is decoded as DecodeUtf8 does, and each byte that is not part of
// a valid sequence, and each backslash, is held as a kept byte, the unpaired
// surrogate U+DC00 plus the byte. No decoded text holds one, so nothing is
// lost, and a backslash of the name is never taken for a separator.
Text DecodeNativeName(std::string_view bytes);

// The bytes of such a Text: UTF-8, with every kept byte as the byte it keeps.
// Any other unpaired surrogate is written as U+FFFD.
std::string EncodeNativeName(std::u16string_view text);

// Such a Text as it may be shown to the user, in one visible and unambiguous
// form: a kept byte as "\xFF", a unit that ScrubForDisplay would scrub as
// "\u000A", and a backslash (kept or not) as "\\"; everything else as it
// is. Nothing that could steer the display remains.
Text ShowNativeName(std::u16string_view text);

// The one-argument formatting the workflow uses: the first "%s" of the
// format is replaced by the argument, "%%" stands for "%". A format with no
// placeholder ignores the argument.
Text FormatText(std::u16string_view format, std::u16string_view argument);

// The unit as the device's file system tells names apart: an ASCII capital
// as its small letter, every other unit as it is.
char16_t FoldAsciiCase(char16_t unit);

// Orders two texts unit by unit, folded so. Negative, zero or positive, as
// a is before, the same as or after b.
int CompareIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

// A text as it may be shown to the user: every unit that would steer a
// terminal, a log or the direction of the line instead of being read (C0
// controls, DEL, C1 controls, the bidirectional embeddings, overrides and
// isolates) is shown as "?". Names read from the device and from the payload
// pass through here in every front end.
Text ScrubForDisplay(std::u16string_view text);

}  // namespace tovren
