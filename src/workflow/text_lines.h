// UTF-8 text files as lists of lines: the format of the version marker.
//
// Reading is in text mode: CR LF reads as LF, the byte 0x1A ends the data,
// every other byte passes unchanged (a byte-order mark is not skipped). A
// line ends at LF. Writing ends every line with CR LF.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace tovren {

// The longest part of a line, in bytes, that reading keeps.
inline constexpr std::size_t kLineByteLimit = 1023;
// The number of lines read when the caller asks for fewer than one.
inline constexpr int kDefaultMaxLines = 1024;

// Reading every byte of a file, as opposed to stopping after a given count.
inline constexpr std::uint64_t kWholeFile = std::numeric_limits<std::uint64_t>::max();

// Appends at most maxLines lines read from the open file (maxLines below 1
// means kDefaultMaxLines), reading no more than byteLimit bytes of it: the
// limit ends the data as the file's end would. False, with lines unchanged,
// when a read fails; true otherwise, also for an empty file. The file stays
// open.
bool ReadTextLines(File& file, std::vector<Text>& lines, int maxLines,
                   std::uint64_t byteLimit = kWholeFile);

// The same for the file at path, which is opened without sharing and read
// to its end or its last wanted line. False, with lines unchanged, also
// when it cannot be opened.
bool ReadTextLines(const Text& path, std::vector<Text>& lines, int maxLines);

// Writes every line followed by CR LF into the open file. True only once
// every byte is written and flushed to stable storage. The file stays open.
bool WriteTextLines(File& file, const std::vector<Text>& lines);

// Creates or truncates the file at path, not shared, and writes the lines
// into it as above. False also when the file cannot be created or the close
// fails.
bool WriteTextLines(const Text& path, const std::vector<Text>& lines);

// Decodes the first kLineByteLimit bytes of one line from UTF-8; a malformed
// sequence, such as one cut by the limit, becomes U+FFFD, and a zero byte
// stays U+0000.
Text DecodeLine(std::string_view lineBytes);

}  // namespace tovren
