/*
 * Scrubs and encodes both texts, then writes them with one call.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <string>

namespace tovren {

void WriteMessageBoxToStandardError(const Text& text, const Text& caption) {
  // The separator and newline are added after scrubbing, which therefore cannot alter them.
  const std::string line = EncodeUtf8Text(ScrubForDisplay(caption)) + ": " +
                           EncodeUtf8Text(ScrubForDisplay(text)) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace tovren
