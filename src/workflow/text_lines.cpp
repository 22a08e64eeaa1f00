#include "workflow/text_lines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>

#include "platform/files.h"

namespace tovren {

namespace {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfData = '\x1A';
constexpr std::size_t kReadChunk = 64 * 1024;

// Turns the file's bytes into lines as they arrive. Only the first
// kLineByteLimit bytes of a line are kept, so a huge line costs no memory.
class LineCutter {
 public:
  LineCutter(std::vector<Text>& lines, std::size_t maxLines) : lines_(lines), maxLines_(maxLines) {}

  // Feeds bytes; false once no more are wanted (0x1A seen or enough lines).
  bool Feed(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const char byte = bytes[i];
      if (byte == kEndOfData) return false;
      if (pendingReturn_) {
        pendingReturn_ = false;
        if (byte == kLineFeed) {
          EndLine();
          if (Full()) return false;
          continue;
        }
        Keep(kCarriageReturn);
      }
      if (byte == kCarriageReturn) {
        pendingReturn_ = true;
      } else if (byte == kLineFeed) {
        EndLine();
        if (Full()) return false;
      } else {
        Keep(byte);
      }
    }
    return true;
  }

  // The end of the data: a last line without LF is still a line.
  void Finish() {
    if (Full()) return;
    if (pendingReturn_) Keep(kCarriageReturn);
    if (inLine_) EndLine();
  }

 private:
  void Keep(char byte) {
    inLine_ = true;
    if (current_.size() < kLineByteLimit) current_.push_back(byte);
  }
  void EndLine() {
    lines_.push_back(DecodeLine(current_));
    current_.clear();
    inLine_ = false;
  }
  bool Full() const { return lines_.size() >= maxLines_; }

  std::vector<Text>& lines_;
  const std::size_t maxLines_;
  std::string current_;
  bool inLine_ = false;
  bool pendingReturn_ = false;
};

}  // namespace

bool ReadTextLines(File& file, std::vector<Text>& lines, int maxLines, std::uint64_t byteLimit) {
  if (maxLines < 1) maxLines = kDefaultMaxLines;

  // Lines are gathered apart, so that a file that fails half-way through
  // adds nothing: a marker whose end cannot be read is not trusted.
  std::vector<Text> read;
  LineCutter cutter(read, static_cast<std::size_t>(maxLines));
  std::array<char, kReadChunk> buffer;
  std::uint64_t left = byteLimit;
  while (left > 0) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    const std::optional<std::size_t> count = file.Read(buffer.data(), wanted);
    if (!count) return false;
    if (*count == 0) break;
    left -= *count;
    if (!cutter.Feed(buffer.data(), *count)) break;
  }
  cutter.Finish();
  lines.insert(lines.end(), std::make_move_iterator(read.begin()),
               std::make_move_iterator(read.end()));
  return true;
}

bool ReadTextLines(const Text& path, std::vector<Text>& lines, int maxLines) {
  std::optional<File> file = File::OpenForReading(path, Sharing::None);
  return file && ReadTextLines(*file, lines, maxLines);
}

bool WriteTextLines(File& file, const std::vector<Text>& lines) {
  std::string content;
  for (const Text& line : lines) {
    content += EncodeUtf8Text(line);
    content += "\r\n";
  }
  // The file counts as written only once it is on the device itself.
  return file.TryWrite(content.data(), content.size()) && file.Sync();
}

bool WriteTextLines(const Text& path, const std::vector<Text>& lines) {
  std::optional<File> file = File::CreateForWriting(path);
  if (!file) return false;
  const bool written = WriteTextLines(*file, lines);
  return file->Close() && written;
}

Text DecodeLine(std::string_view lineBytes) {
  return DecodeUtf8(lineBytes.substr(0, std::min(lineBytes.size(), kLineByteLimit)));
}

}  // namespace tovren
