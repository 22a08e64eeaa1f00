/*
 * Fits text into a width by trial: whole candidate strings go to the caller's measure, so nothing
 * is assumed about the width of single characters. WrapText splits at line breaks and passes each
 * line, without its indent, to WrapLine; ElideInsidePath leaves out a middle part, and CutAtEnd
 * and KeepLines share EndInEllipsis. Nothing is kept between calls. A width too small for one
 * character or for "…" still yields text, which is then wider than asked.
 */
#include "ui/text_fit.h"

#include <algorithm>

namespace tovren {

namespace {

bool IsTrailSurrogate(char16_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// The first position at or after at that does not split a surrogate pair.
std::size_t UnitBoundary(std::u16string_view text, std::size_t at) {
  while (at < text.size() && IsTrailSurrogate(text[at])) ++at;
  return at;
}

// A slash inside a word, as in "and/or", does not count.
std::size_t PathStart(std::u16string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == u'/' && (i == 0 || line[i - 1] == u' ')) return i;
  }
  return std::u16string_view::npos;
}

}  // namespace

bool NamesAPath(std::u16string_view line) { return PathStart(line) != std::u16string_view::npos; }

Text ElideInsidePath(std::u16string_view line, int width, const TextMeasure& measure) {
  if (measure(line) <= width) return Text(line);
  const std::size_t pathStart = PathStart(line);
  // The second try drops the start. A line without a path has an empty start in both tries.
  for (std::u16string_view start :
       {line.substr(0, pathStart == std::u16string_view::npos ? 0 : pathStart),
        std::u16string_view()}) {
    // The longest end of the line that fits behind the start and "…".
    Text best;
    // The cut moves right, so the first candidate that fits has the longest end. For "Found device
    // on /media/anna/KESTRIN" at 24 characters, the start takes 16 and "…" 1, which leaves 7 for
    // "KESTRIN".
    for (std::size_t cut = UnitBoundary(line, start.size()); cut < line.size();
         cut = UnitBoundary(line, cut + 1)) {
      Text candidate = Text(start) + kEllipsis + Text(line.substr(cut));
      if (measure(candidate) <= width) {
        best = std::move(candidate);
        break;
      }
    }
    if (!best.empty()) return best;
  }
  return Text(1, kEllipsis);
}

std::vector<Text> WrapLine(std::u16string_view line, int width, const TextMeasure& measure) {
  std::vector<Text> lines;
  std::u16string_view rest = line;
  while (!rest.empty()) {
    if (measure(rest) <= width) {
      lines.emplace_back(rest);
      break;
    }
    // The longest start that fits, then back to its last blank.
    std::size_t fits = 0;
    for (std::size_t end = UnitBoundary(rest, 1); end <= rest.size();
         end = UnitBoundary(rest, end + 1)) {
      if (measure(rest.substr(0, end)) > width) break;
      fits = end;
      if (end == rest.size()) break;
    }
    // Taking one whole character, though too wide, makes rest shrink, so the loop ends.
    if (fits == 0) fits = UnitBoundary(rest, 1);  // not even one character fits
    std::size_t breakAt = fits;
    // A blank right after the fit means that it ends with a whole word, and there is no need to go
    // back.
    if (fits < rest.size() && rest[fits] != u' ') {
      const std::size_t blank = rest.substr(0, fits).rfind(u' ');
      // A break at 0 would add an empty line.
      if (blank != std::u16string_view::npos && blank > 0) breakAt = blank;
    }
    std::u16string_view head = rest.substr(0, breakAt);
    while (!head.empty() && head.back() == u' ') head.remove_suffix(1);
    lines.emplace_back(head);
    rest.remove_prefix(breakAt);
    while (!rest.empty() && rest.front() == u' ') rest.remove_prefix(1);
  }
  // An empty line still gives one part, so WrapText keeps empty lines.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::vector<Text> WrapText(std::u16string_view text, int width, const TextMeasure& measure) {
  std::vector<Text> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(u'\n', start);
    const std::u16string_view line = text.substr(
        start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    // A line of blanks alone is all indent: npos is brought down to its size.
    const std::size_t indent = std::min(line.find_first_not_of(u' '), line.size());
    const Text lead(indent, u' ');
    // A deep indent can leave a width of 0 or less; WrapLine then goes on character by character.
    for (Text& part : WrapLine(line.substr(indent), width - measure(lead), measure)) {
      lines.push_back(lead + part);
    }
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

namespace {

// The line's start and "…" inside width.
Text EndInEllipsis(Text line, int width, const TextMeasure& measure) {
  while (!line.empty() && measure(line + kEllipsis) > width) line.pop_back();
  // Never the first half of a pair without its second.
  if (!line.empty() && line.back() >= 0xD800 && line.back() < 0xDC00) line.pop_back();
  return line + kEllipsis;
}

}  // namespace

Text CutAtEnd(std::u16string_view line, int width, const TextMeasure& measure) {
  if (measure(line) <= width) return Text(line);
  return EndInEllipsis(Text(line), width, measure);
}

std::vector<Text> KeepLines(std::vector<Text> lines, std::size_t count, int width,
                            const TextMeasure& measure) {
  // A count of 0 returns the lines uncut, so back() below always has a line.
  if (lines.size() <= count || count == 0) return lines;
  lines.resize(count);
  lines.back() = EndInEllipsis(std::move(lines.back()), width, measure);
  return lines;
}

}  // namespace tovren
