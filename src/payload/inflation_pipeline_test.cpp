#include "payload/inflation_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "payload/archive.h"
#include "payload/segmented_test_zip.h"
#include "temp_folder.h"
#include "test_zip.h"

namespace tovren::test {
namespace {

// Sizes around the block size, so that entries end inside, at and just past
// a buffer's end, stored and deflated.
std::vector<TestZipEntry> VariedEntries() {
  const std::size_t block = kInstallationBlockSize;
  std::vector<TestZipEntry> entries;
  const std::size_t sizes[] = {0, 1, 1000, block - 1, block, block + 1, 3 * block + 17, 70000};
  int n = 0;
  for (const bool stored : {false, true}) {
    for (const std::size_t size : sizes) {
      TestZipEntry entry;
      entry.name = "e" + std::to_string(n++);
      // Different bytes in each entry, so that none can stand in for another.
      entry.data = PatternBytes(size + n).substr(n);
      entry.deflated = !stored;
      entries.push_back(entry);
    }
  }
  return entries;
}

// The archive opened as the installation takes it: every entry's data located.
std::optional<Archive> OpenAll(const TempFolder& temp, std::size_t count) {
  OpenedArchive opened = Archive::Open(temp.text("a.zip"));
  EXPECT_TRUE(opened.archive) << EncodeUtf8Text(opened.problem);
  if (opened.archive) {
    EXPECT_EQ(opened.archive->entries().size(), count);
  }
  return std::move(opened.archive);
}

struct Taken {
  std::string bytes;
  ArchiveResult result = ArchiveResult::Ok;
};

// The writer's side: the oldest entry's pieces until its end.
Taken TakeEntry(InflationPipeline& pipeline) {
  Taken taken;
  for (;;) {
    const InflationPipeline::Piece piece = pipeline.Next();
    if (piece.end) {
      taken.result = piece.result;
      break;
    }
    taken.bytes.append(reinterpret_cast<const char*>(piece.bytes), piece.size);
    pipeline.Release(piece);
  }
  pipeline.Finish();
  return taken;
}

// The writer's side of an entry written in place into the file at path:
// the pieces of the segments inflated before written at their offsets, the
// room kept window bytes past what is written in order, and no byte of the
// file ever written past the room. With dropAfterFirst, the writer leaves
// the entry after its first news.
Taken PlaceEntry(InflationPipeline& pipeline, const Text& path, std::uint64_t window,
                 bool dropAfterFirst = false) {
  std::optional<File> file = File::CreateForWriting(path);
  EXPECT_TRUE(file);
  Taken taken;
  if (!file) return taken;
  std::uint64_t through = 0;
  std::uint64_t room = window;
  pipeline.PlaceInFile(*file, room);
  for (;;) {
    const InflationPipeline::Placed placed = pipeline.NextPlaced(through, false);
    EXPECT_LE(file->Size().value_or(0), room);
    if (placed.end) {
      taken.result = placed.result;
      if (taken.result == ArchiveResult::Ok) {
        EXPECT_EQ(placed.through, file->Size().value_or(0));
      }
      break;
    }
    if (placed.size > 0) {
      EXPECT_EQ(placed.offset, through);
      EXPECT_TRUE(file->TryWriteAt(placed.bytes, placed.size, placed.offset));
      pipeline.Release(
          InflationPipeline::Piece{placed.bytes, placed.size, false, ArchiveResult::Ok});
      through += placed.size;
    } else {
      EXPECT_GT(placed.through, through);
      through = std::max(through, placed.through);
    }
    if (dropAfterFirst) break;
    room = through + window;
    pipeline.SetRoom(room);
  }
  pipeline.Finish();
  EXPECT_TRUE(file->Close());
  if (taken.result == ArchiveResult::Ok && !dropAfterFirst)
    taken.bytes = ReadFile(EncodeUtf8Text(path));
  return taken;
}

// Three threads and the fewest buffers: every entry comes back whole, in the
// order queued, whichever thread inflated it, and never more buffers than
// given are in use.
TEST(InflationPipelineTest, GivesEachEntrysBytesInOrderWithinItsBuffers) {
  TempFolder temp;
  const std::vector<TestZipEntry> entries = VariedEntries();
  WriteTestZip(temp.path() / "a.zip", entries);
  const std::optional<Archive> archive = OpenAll(temp, entries.size());
  ASSERT_TRUE(archive);
  for (const std::size_t buffers : {std::size_t{2}, std::size_t{5}}) {
    SCOPED_TRACE(buffers);
    InflationPipeline pipeline(archive->file(), 3, buffers);
    for (const ArchiveEntry& entry : archive->entries()) pipeline.Queue(entry);
    for (const TestZipEntry& entry : entries) {
      const Taken taken = TakeEntry(pipeline);
      EXPECT_EQ(taken.result, ArchiveResult::Ok) << entry.name;
      EXPECT_TRUE(taken.bytes == entry.data) << entry.name;
    }
    EXPECT_EQ(pipeline.Queued(), 0u);
    EXPECT_LE(pipeline.PeakBuffersInUse(), buffers);
  }
}

// A damaged entry in the middle fails alone, an entry the writer leaves
// half-taken is dropped, and the entries after both come whole.
TEST(InflationPipelineTest, ADamagedOrDroppedEntryLeavesTheOthersWhole) {
  TempFolder temp;
  std::vector<TestZipEntry> entries = VariedEntries();
  entries[6].recordedCrc = 0x01020304;  // several blocks, CRC-32 disagreeing
  WriteTestZip(temp.path() / "a.zip", entries);
  const std::optional<Archive> archive = OpenAll(temp, entries.size());
  ASSERT_TRUE(archive);
  // And a deflated entry's data changed in the middle.
  const ArchiveEntry& changed = archive->entries()[5];
  const std::size_t at = changed.dataOffset + changed.compressedSize / 2;
  std::string byte = ReadFile(temp.path() / "a.zip").substr(at, 1);
  byte[0] = static_cast<char>(byte[0] ^ 0x5A);
  PatchFile(temp.path() / "a.zip", at, byte);

  InflationPipeline pipeline(archive->file(), 3, 3);
  for (const ArchiveEntry& entry : archive->entries()) pipeline.Queue(entry);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    if (i == 13) {
      // Dropped after its first piece.
      const InflationPipeline::Piece first = pipeline.Next();
      ASSERT_FALSE(first.end);
      pipeline.Release(first);
      pipeline.Finish();
      continue;
    }
    const Taken taken = TakeEntry(pipeline);
    if (i == 5 || i == 6) {
      EXPECT_EQ(taken.result, ArchiveResult::EntryDataFailed);
    } else {
      EXPECT_EQ(taken.result, ArchiveResult::Ok);
      EXPECT_TRUE(taken.bytes == entries[i].data);
    }
  }
}

// Segments that end inside, at and past a buffer's end.
constexpr std::size_t kSegmentBytes = kInstallationBlockSize + 1000;
const std::string& SegmentedData() {
  static const std::string data = PatternBytes(4 * kSegmentBytes + 123);
  return data;
}

// A segmented entry between two entries of one stream each: every byte comes
// back in order, whatever the buffers, and each segment was a job of its own.
TEST(InflationPipelineTest, GivesASegmentedEntrysBytesInOrder) {
  TempFolder temp;
  const std::string before = PatternBytes(3 * kInstallationBlockSize + 7).substr(7);
  const std::string after = PatternBytes(1000);
  WriteRawDeflatedZip(temp.path() / "a.zip", {SegmentedEntry("before", before, before.size()),
                                              SegmentedEntry("big", SegmentedData(), kSegmentBytes),
                                              SegmentedEntry("after", after, after.size())});
  const std::optional<Archive> archive = OpenAll(temp, 3);
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->entries()[1].segments.size(), 5u);
  for (const std::size_t buffers : {std::size_t{2}, std::size_t{5}}) {
    SCOPED_TRACE(buffers);
    InflationPipeline pipeline(archive->file(), 3, buffers);
    for (const ArchiveEntry& entry : archive->entries()) pipeline.Queue(entry);
    EXPECT_EQ(pipeline.Queued(), 3u);
    for (const std::string* data : {&before, &SegmentedData(), &after}) {
      const Taken taken = TakeEntry(pipeline);
      EXPECT_EQ(taken.result, ArchiveResult::Ok);
      EXPECT_TRUE(taken.bytes == *data);
    }
    EXPECT_EQ(pipeline.Queued(), 0u);
    EXPECT_EQ(pipeline.SegmentsInflated(), 5u);
    EXPECT_LE(pipeline.PeakBuffersInUse(), buffers);
  }
}

// A segmented entry written in place, its first segment inflated into the
// buffers before the file was begun: every byte lands at its offset, none
// past the room, the CRC-32s combine in order whichever segment ends
// first, and the entry after it comes whole, also after an entry left
// mid-way (Finish returns once no thread writes into the file).
TEST(InflationPipelineTest, WritesASegmentedEntryInPlaceWithinTheRoom) {
  TempFolder temp;
  const std::string& data = SegmentedData();
  const std::string after = PatternBytes(2 * kInstallationBlockSize + 5).substr(5);
  WriteRawDeflatedZip(temp.path() / "a.zip", {SegmentedEntry("big", data, kSegmentBytes / 2),
                                              SegmentedEntry("after", after, after.size())});
  const std::optional<Archive> archive = OpenAll(temp, 2);
  ASSERT_TRUE(archive);
  const std::size_t segments = archive->entries()[0].segments.size();
  ASSERT_EQ(segments, 9u);
  for (const int threads : {1, 4}) {
    for (const bool dropped : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + (dropped ? " dropped" : " whole"));
      InflationPipeline pipeline(archive->file(), threads, 2, kPlacingBlockSize, 1);
      for (const ArchiveEntry& entry : archive->entries()) pipeline.Queue(entry);
      // The first segment is taken into the buffers.
      while (pipeline.PeakBuffersInUse() == 0) std::this_thread::yield();
      const Taken placed =
          PlaceEntry(pipeline, temp.text("big.part"), kInstallationBlockSize, dropped);
      if (!dropped) {
        EXPECT_EQ(placed.result, ArchiveResult::Ok);
        EXPECT_TRUE(placed.bytes == data);
        EXPECT_EQ(pipeline.SegmentsInflated(), segments);
      }
      const Taken taken = TakeEntry(pipeline);
      EXPECT_EQ(taken.result, ArchiveResult::Ok);
      EXPECT_TRUE(taken.bytes == after);
      EXPECT_EQ(pipeline.Queued(), 0u);
    }
  }
}

// Damage that leaves the bytes whole is caught as surely as damage that
// does not; the entry after it comes back whole.
struct SegmentDamage {
  const char* what;
  void (*damage)(DeflatedSegments& deflated, RawDeflatedEntry& entry);
};

class SegmentDamageTest : public ::testing::TestWithParam<SegmentDamage> {};

TEST_P(SegmentDamageTest, FailsTheEntry) {
  DeflatedSegments deflated = DeflateInSegments(SegmentedData(), kSegmentBytes);
  RawDeflatedEntry entry{"big", "", SegmentedData().size(), Crc32Of(SegmentedData()), {}};
  GetParam().damage(deflated, entry);
  entry.stored += deflated.stored;
  entry.centralExtra = EncodeSegmentIndex(deflated.segments);
  TempFolder temp;
  const std::string after = PatternBytes(2 * kInstallationBlockSize);
  WriteRawDeflatedZip(temp.path() / "a.zip", {entry, SegmentedEntry("after", after, 1 << 20)});
  const std::optional<Archive> archive = OpenAll(temp, 2);
  ASSERT_TRUE(archive);
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "in order");
    InflationPipeline pipeline(archive->file(), 3, 3, kPlacingBlockSize);
    for (const ArchiveEntry& queued : archive->entries()) pipeline.Queue(queued);
    const Taken failed = inPlace
                             ? PlaceEntry(pipeline, temp.text("big.part"), kInstallationBlockSize)
                             : TakeEntry(pipeline);
    EXPECT_EQ(failed.result, ArchiveResult::EntryDataFailed);
    const Taken taken = TakeEntry(pipeline);
    EXPECT_EQ(taken.result, ArchiveResult::Ok);
    EXPECT_TRUE(taken.bytes == after);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Segments, SegmentDamageTest,
    ::testing::Values(
        SegmentDamage{"ShareShort", [](DeflatedSegments& d,
                                       RawDeflatedEntry&) { --d.segments[2].uncompressedOffset; }},
        SegmentDamage{"ShareLong", [](DeflatedSegments& d,
                                      RawDeflatedEntry&) { ++d.segments[2].uncompressedOffset; }},
        // The sync marker ending segment 1 counted as segment 2's: segment
        // 1's stream runs on past its bytes.
        SegmentDamage{"RunsOn", [](DeflatedSegments& d,
                                   RawDeflatedEntry&) { d.segments[2].compressedOffset -= 4; }},
        // Segment 0 deflated as a stream of its own, ended by a final block:
        // every byte right, and the stream ended before its last segment.
        SegmentDamage{
            "EndsEarly",
            [](DeflatedSegments& d, RawDeflatedEntry&) {
              const std::string first =
                  DeflateInSegments(SegmentedData().substr(0, kSegmentBytes), kSegmentBytes).stored;
              const std::uint32_t cut = d.segments[1].compressedOffset;
              d.stored = first + d.stored.substr(cut);
              for (std::size_t k = 1; k < d.segments.size(); ++k) {
                d.segments[k].compressedOffset += first.size() - cut;
              }
            }},
        // Bytes after the last segment's final block.
        SegmentDamage{"BytesAfterTheEnd",
                      [](DeflatedSegments& d, RawDeflatedEntry&) { d.stored += "xyz"; }},
        SegmentDamage{"DamagedSegment",
                      [](DeflatedSegments& d, RawDeflatedEntry&) {
                        d.stored[d.segments[3].compressedOffset + 100] ^= 0x5A;
                      }},
        SegmentDamage{"CrcMismatch", [](DeflatedSegments&, RawDeflatedEntry& e) { e.crc ^= 1; }}),
    [](const ::testing::TestParamInfo<SegmentDamage>& info) { return info.param.what; });

// The build's sample payload, packed as a release is: its large file's
// segments are inflated as jobs of their own and the whole payload comes
// back checked.
TEST(InflationPipelineTest, InflatesTheSamplePayloadsLargeFileBySegments) {
  OpenedArchive opened = Archive::Open(DecodeUtf8(TOVREN_SAMPLE_PAYLOAD_FILE));
  ASSERT_TRUE(opened.archive) << EncodeUtf8Text(opened.problem);
  std::size_t segments = 0;
  std::size_t files = 0;
  InflationPipeline pipeline(opened.archive->file(), 3, 8);
  for (const ArchiveEntry& entry : opened.archive->entries()) {
    if (entry.folder) continue;
    segments += entry.segments.size();
    ++files;
    pipeline.Queue(entry);
  }
  ASSERT_GE(segments, 2u);
  for (std::size_t i = 0; i < files; ++i) EXPECT_EQ(TakeEntry(pipeline).result, ArchiveResult::Ok);
  EXPECT_EQ(pipeline.SegmentsInflated(), segments);
}

// The pipeline can be dropped with entries still queued and buffers full.
TEST(InflationPipelineTest, StopsWithEntriesLeft) {
  TempFolder temp;
  const std::vector<TestZipEntry> entries = VariedEntries();
  WriteTestZip(temp.path() / "a.zip", entries);
  const std::optional<Archive> archive = OpenAll(temp, entries.size());
  ASSERT_TRUE(archive);
  InflationPipeline pipeline(archive->file(), 2, 2);
  for (const ArchiveEntry& entry : archive->entries()) pipeline.Queue(entry);
  EXPECT_TRUE(TakeEntry(pipeline).bytes.empty());
}

}  // namespace
}  // namespace tovren::test
