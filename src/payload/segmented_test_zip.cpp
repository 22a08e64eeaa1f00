/*
 * Builds ZIP archives for tests in two steps. Data is first deflated into one raw stream cut at
 * full flushes, with the place of each cut noted as a segment; the finished entries are then
 * copied into an archive through minizip's raw mode. A RawDeflatedEntry carries the result between
 * the steps, so a test can alter its bytes, size, CRC or index before writing.
 */
#include "payload/segmented_test_zip.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>

namespace tovren::test {

// segmentBytes must be above zero for the loop to advance. Ten bytes in segments of 4 give three
// segments, starting at 0, 4 and 8 of the data; eight bytes give two, and empty data one.
DeflatedSegments DeflateInSegments(std::string_view data, std::size_t segmentBytes) {
  DeflatedSegments result;
  z_stream stream{};
  EXPECT_EQ(
      deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string output(64 * 1024, '\0');
  result.segments.push_back({});
  for (std::size_t at = 0;;) {
    const std::size_t count = std::min(segmentBytes, data.size() - at);
    const bool last = at + count == data.size();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    stream.avail_in = static_cast<uInt>(count);
    int status;
    // A full output buffer may mean that deflate holds more, so it is called again with the same
    // flush; the last segment goes on until the stream's end is reported.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      status = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
      result.stored.append(output.data(), output.size() - stream.avail_out);
    } while (stream.avail_out == 0 || (last && status != Z_STREAM_END));
    at += count;
    if (last) break;
    // Taken after the flush, the totals are where the next segment begins, in the deflated and in
    // the plain bytes.
    result.segments.push_back({static_cast<std::uint32_t>(stream.total_out),
                               static_cast<std::uint32_t>(stream.total_in)});
  }
  deflateEnd(&stream);
  return result;
}

std::uint32_t Crc32Of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

RawDeflatedEntry SegmentedEntry(const std::string& name, std::string_view data,
                                std::size_t segmentBytes) {
  DeflatedSegments deflated = DeflateInSegments(data, segmentBytes);
  return RawDeflatedEntry{name, std::move(deflated.stored), data.size(), Crc32Of(data),
                          EncodeSegmentIndex(deflated.segments)};
}

void WriteRawDeflatedZip(const std::filesystem::path& path,
                         const std::vector<RawDeflatedEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const RawDeflatedEntry& entry : entries) {
    zip_fileinfo info{};
    info.dosDate = 0x41234567;
    info.external_fa = 0x20;
    ASSERT_EQ(
        zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0,
                                entry.centralExtra.empty() ? nullptr : entry.centralExtra.data(),
                                static_cast<uInt>(entry.centralExtra.size()), nullptr,
                                entry.deflated ? Z_DEFLATED : 0, Z_DEFAULT_COMPRESSION, 1,
                                -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0x0014, 0, 0),
        ZIP_OK);
    ASSERT_EQ(
        zipWriteInFileInZip(zip, entry.stored.data(), static_cast<unsigned>(entry.stored.size())),
        ZIP_OK);
    // In raw mode minizip never sees the plain bytes, so their size and CRC are handed over here.
    ASSERT_EQ(zipCloseFileInZipRaw64(zip, entry.size, entry.crc), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

}  // namespace tovren::test
