// UTF-8 text files as lists of lines: the format of the version marker.
//
// Reading is in text mode: CR LF reads as LF, the byte 0x1A ends the data,
// every other byte passes unchanged (a byte-order mark is not skipped). A
// line ends at LF. Writing ends every line with CR LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace tovren {

// The longest part of a line, in bytes, that reading keeps.
inline constexpr std::size_t kLineByteLimit = 1023;
// The number of lines read when the caller asks for fewer than one.
inline constexpr int kDefaultMaxLines = 1024;

// Appends at most maxLines lines of the file to lines (maxLines below 1
// means kDefaultMaxLines). The file is opened without sharing. False, with
// lines unchanged, when the file cannot be opened or a read fails; true
// otherwise, also for an empty file.
bool ReadTextLines(const Text& path, std::vector<Text>& lines, int maxLines);

// Creates or truncates the file, not shared, and writes every line followed
// by CR LF. True only once every byte is written and flushed to stable
// storage; false when the file cannot be created or a write, the flush or
// the close fails.
bool WriteTextLines(const Text& path, const std::vector<Text>& lines);

// Decodes the first kLineByteLimit bytes of one line from UTF-8; a malformed
// sequence, such as one cut by the limit, becomes U+FFFD, and a zero byte
// stays U+0000.
Text DecodeLine(std::string_view lineBytes);

// The whole Text as UTF-8, without a terminating zero; an unpaired surrogate
// becomes U+FFFD.
std::string EncodeUtf8(const Text& text);

}  // namespace tovren
