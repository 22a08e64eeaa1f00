// ZIP archives of entries deflated in independent segments, for tests: the
// stored bytes and the segment index under the test's control, so that a
// test can damage either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "payload/segment_index.h"

namespace tovren::test {

// data deflated raw in segments of segmentBytes of it (the last the rest),
// each but the last ended by a full flush, the last by the stream's end.
struct DeflatedSegments {
  std::string stored;
  std::vector<DeflateSegment> segments;  // the first at 0, 0
};
DeflatedSegments DeflateInSegments(std::string_view data, std::size_t segmentBytes);

// An entry of stored bytes as they are, recorded with size and crc and
// centralExtra in its central record: deflated, or stored when not.
struct RawDeflatedEntry {
  std::string name;
  std::string stored;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::vector<std::uint8_t> centralExtra;
  bool deflated = true;
};
// The entry of data deflated in segments and indexed so.
RawDeflatedEntry SegmentedEntry(const std::string& name, std::string_view data,
                                std::size_t segmentBytes);
std::uint32_t Crc32Of(std::string_view data);

void WriteRawDeflatedZip(const std::filesystem::path& path,
                         const std::vector<RawDeflatedEntry>& entries);

}  // namespace tovren::test
