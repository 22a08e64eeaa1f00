// Fitting a line of the dialog into the room its front end has for it, so
// that no text is ever cut without a sign: a line that names a path keeps
// what comes before the path and the path's end (the file's name) behind a
// leading "…"; any other line is wrapped at blanks.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace tovren {

// The width of a text in the front end's own measure (pixels, cells).
using TextMeasure = std::function<int(std::u16string_view text)>;

inline constexpr char16_t kEllipsis = u'\u2026';

// Whether the line names a path: a "/" that starts a word.
bool NamesAPath(std::u16string_view line);

// The line as it fits into width: unchanged when it fits; for a line that
// names a path, its start up to the path, "…" and as much of the path's end
// as fits (only "…" and the end when even the start does not fit).
Text ElideInsidePath(std::u16string_view line, int width, const TextMeasure& measure);

// The line broken into lines that each fit into width, at blanks where it
// can and inside a word only where the word alone is too wide. A surrogate
// pair is never split.
std::vector<Text> WrapLine(std::u16string_view line, int width, const TextMeasure& measure);

// Every line of a text of several lines (split at its line breaks), each
// wrapped into width; a wrapped part keeps its line's indent (its leading
// blanks).
std::vector<Text> WrapText(std::u16string_view text, int width, const TextMeasure& measure);

// The line as it fits into width: unchanged when it fits, else its start
// and "…". A surrogate pair is never split.
Text CutAtEnd(std::u16string_view line, int width, const TextMeasure& measure);

// The lines cut to the first count, the last of them ending in "…" inside
// width when any line was left out.
std::vector<Text> KeepLines(std::vector<Text> lines, std::size_t count, int width,
                            const TextMeasure& measure);

}  // namespace tovren
