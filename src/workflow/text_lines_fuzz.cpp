// Feeds arbitrary bytes as a file to ReadTextLines and checks its lines
// against a whole-buffer reading of the same bytes (up to the byte limit,
// when one is given).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "workflow/text_lines.h"

namespace {

using tovren::Text;

const Text& ScratchFile() {
  static const Text path = [] {
    const std::string name = "tovren-text-lines-fuzz-" + std::to_string(std::random_device{}());
    return tovren::DecodeUtf8((std::filesystem::temp_directory_path() / name).string());
  }();
  static const bool removedAtExit = [] {
    return std::atexit([] { std::remove(tovren::EncodeUtf8Text(ScratchFile()).c_str()); }) == 0;
  }();
  (void)removedAtExit;
  return path;
}

// Text mode done over the whole buffer at once: cut at 0x1A, CR LF to LF,
// then lines at LF, each decoded from its first bytes.
std::vector<Text> ExpectedLines(std::string_view bytes, std::size_t maxLines) {
  bytes = bytes.substr(0, bytes.find('\x1A'));
  std::string data;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    data.push_back(bytes[i]);
  }
  std::vector<Text> lines;
  std::size_t start = 0;
  while (start < data.size() && lines.size() < maxLines) {
    std::size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    lines.push_back(tovren::DecodeLine(std::string_view(data).substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::optional<tovren::File> file = tovren::File::CreateForWriting(ScratchFile());
    if (!file || !file->TryWrite(bytes.data(), bytes.size()) || !file->Close()) std::abort();
  }
  // The first byte picks the line limit, so that small limits are reached;
  // the second, when odd, a byte limit, read from an open file.
  const int maxLines = size == 0 ? 0 : static_cast<int>(data[0] % 8) - 1;
  const bool byteLimited = size > 1 && data[1] % 2 == 1;
  const std::size_t byteLimit = byteLimited ? std::size_t{data[1]} * 64 : size;
  std::vector<Text> lines;
  if (byteLimited) {
    std::optional<tovren::File> file =
        tovren::File::OpenForReading(ScratchFile(), tovren::Sharing::None);
    if (!file || !tovren::ReadTextLines(*file, lines, maxLines, byteLimit)) std::abort();
  } else if (!tovren::ReadTextLines(ScratchFile(), lines, maxLines)) {
    std::abort();
  }
  const std::size_t limit = maxLines < 1 ? tovren::kDefaultMaxLines : maxLines;
  if (lines.size() > limit) std::abort();
  for (const Text& line : lines) {
    if (line.size() > tovren::kLineByteLimit) std::abort();
  }
  if (lines != ExpectedLines(bytes.substr(0, byteLimit), limit)) std::abort();
  return 0;
}
