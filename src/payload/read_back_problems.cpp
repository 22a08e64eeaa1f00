/*
 * Joins fixed words with decimal sizes, hexadecimal sums or the system's error text into one
 * clause, whose opening words the tests compare literally.
 */
#include "payload/read_back_problems.h"

#include <cstdio>
#include <string>

#include "platform/failure_reason.h"

namespace tovren {

namespace {

Text Hex(std::uint32_t value) {
  // Eight digits and the terminating zero: padding keeps leading zeros, so 0x1f gives 0000001f.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", value);
  return Widen(digits);
}

Text Number(std::uint64_t value) { return Widen(std::to_string(value)); }

}  // namespace

Text ReopenFailedProblem(int error) { return u"it cannot be opened again: " + ErrorText(error); }

Text OtherSizeProblem(std::uint64_t size, std::uint64_t written) {
  return u"it is " + Number(size) + u" bytes long, not " + Number(written);
}

Text ReadFailedProblem(int error) { return u"reading it back failed: " + ErrorText(error); }

// Callers count read from the file's start, not from the range that came up short.
Text ReadsBackShortProblem(std::uint64_t read, std::uint64_t written) {
  return u"it reads back " + Number(read) + u" of its " + Number(written) + u" bytes";
}

Text OtherBytesProblem(std::uint32_t crc, std::uint32_t written) {
  return u"it reads back other bytes than were written (CRC-32 " + Hex(crc) + u", not " +
         Hex(written) + u")";
}

}  // namespace tovren
