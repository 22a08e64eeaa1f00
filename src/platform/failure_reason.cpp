/*
 * Words failures and sizes for people, and puts a failure's reason on standard error.
 */
#include "platform/failure_reason.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tovren {

void TellFailureReason(const Text& reason) {
  // Scrubbing comes before the newline is added, which would otherwise be replaced as a control
  // too.
  const std::string line = "tovren: " + EncodeUtf8Text(ScrubForDisplay(reason)) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

Text ErrorText(int errorNumber) {
  char buffer[256];
  // The GNU form: the text may or may not be in the buffer given.
  const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
  return DecodeUtf8(text);
}

Text SizeText(std::uint64_t bytes) {
  // Units are decimal, and the decimal place is dropped from 10 MB up: 4000 gives "4.0 KB",
  // 9500000 gives "9.5 MB" and 120000000 gives "120 MB".
  constexpr double kKilo = 1000.0;
  char buffer[64];
  if (bytes < 1000) {
    std::snprintf(buffer, sizeof buffer, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1000 * 1000) {
    std::snprintf(buffer, sizeof buffer, "%.1f KB", static_cast<double>(bytes) / kKilo);
  } else if (bytes < 10ULL * 1000 * 1000) {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / (kKilo * kKilo));
  } else {
    std::snprintf(buffer, sizeof buffer, "%.0f MB", static_cast<double>(bytes) / (kKilo * kKilo));
  }
  return Widen(buffer);
}

}  // namespace tovren
