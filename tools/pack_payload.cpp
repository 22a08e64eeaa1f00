// Packs a release tree into a payload ZIP made the way release payloads are
// made: every entry recorded as made on host 0 (the DOS attribute world),
// external attributes 0x30 for folders (directory and archive) and 0x20 for
// files (archive), each entry's DOS date and time from its modification time
// in local time, files deflated, folders stored empty. No extra fields but
// the ZIP64 sizes of a file near 4 GiB and, in the central record of a file
// larger than one segment, its segment index: such a file is deflated in
// independent segments of kSegmentInputBytes (each ended by a full flush, so
// the next starts byte-aligned with an empty window), which the updater can
// inflate side by side while any ZIP reader still reads one stream. No file may be larger than the
// device's file system holds (kLargestEntrySize). Entries come in a fixed
// order: in each folder its files by name, then its folders by name, each
// folder's entry before its contents.
//
//   tovren_pack_payload <release-folder> <payload.zip>
//
// The entries are named relative to <release-folder>. The ZIP is written
// beside its final name and only takes that name once it is complete.
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "payload/archive_limits.h"
#include "payload/segment_index.h"
#include "payload/zip_end_record.h"
#include "payload/zip_format.h"

namespace {

namespace fs = std::filesystem;
using tovren::DeflateSegment;
using tovren::EncodeSegmentIndex;

// Version made by: host 0 in the high byte, format version 2.0 in the low.
constexpr uLong kVersionMadeBy = 20;
constexpr uLong kFolderAttributes = 0x30;
constexpr uLong kFileAttributes = 0x20;
// The payload's directory has no ZIP64 records, so its offsets must stay
// below 4 GiB.
constexpr std::uint64_t kLargestPayloadSize = 0xFFFFFFFEull;
// Sizes from this one up are recorded in an entry's ZIP64 fields.
constexpr std::uint64_t kFirstZip64Size = 0xFFFFFFFFull;
// The least number of entries that the end record cannot count.
constexpr std::uint64_t kFirstZip64Count = 0xFFFF;
// The input of one segment of a large file: small enough for many segments
// to share the work, large enough that the window lost at each start costs
// little.
constexpr std::uint64_t kSegmentInputBytes = 2u << 20;

struct Failure {
  std::string what;
};

struct Entry {
  fs::path path;
  std::string name;  // "/"-separated, a folder's ending in "/"
  bool folder = false;
};

// A folder's entries in packing order: files by name, then folders by name,
// each followed by its own contents.
void CollectEntries(const fs::path& folder, const std::string& prefix,
                    std::vector<Entry>& entries) {
  std::vector<Entry> files;
  std::vector<Entry> folders;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    if (error) break;
    const std::string name = it->path().filename().string();
    if (fs::is_directory(status)) {
      folders.push_back({it->path(), prefix + name + "/", true});
    } else if (fs::is_regular_file(status)) {
      files.push_back({it->path(), prefix + name, false});
    } else {
      throw Failure{it->path().string() + " is neither a file nor a folder"};
    }
  }
  if (error) throw Failure{"cannot list " + folder.string() + ": " + error.message()};
  const auto byName = [](const Entry& a, const Entry& b) { return a.name < b.name; };
  std::sort(files.begin(), files.end(), byName);
  std::sort(folders.begin(), folders.end(), byName);
  entries.insert(entries.end(), files.begin(), files.end());
  for (const Entry& sub : folders) {
    entries.push_back(sub);
    CollectEntries(sub.path, sub.name, entries);
  }
}

// The modification time as a DOS date and time in local time; times before
// 1980, which DOS cannot hold, become 1980-01-01 00:00.
zip_fileinfo FileInfo(const fs::path& path, uLong attributes) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    throw Failure{"cannot look at " + path.string() + ": " + std::strerror(errno)};
  std::tm local{};
  if (localtime_r(&info.st_mtime, &local) == nullptr || local.tm_year < 80) {
    local = std::tm{};
    local.tm_year = 80;
    local.tm_mday = 1;
  }
  zip_fileinfo fileInfo{};
  fileInfo.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  fileInfo.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  fileInfo.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  fileInfo.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  fileInfo.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  fileInfo.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  fileInfo.dosDate =
      (static_cast<uLong>(local.tm_year - 80) << 25) |
      (static_cast<uLong>(local.tm_mon + 1) << 21) | (static_cast<uLong>(local.tm_mday) << 16) |
      (static_cast<uLong>(local.tm_hour) << 11) | (static_cast<uLong>(local.tm_min) << 5) |
      (static_cast<uLong>(local.tm_sec) / 2);
  fileInfo.external_fa = attributes;
  return fileInfo;
}

void PutLittleEndian(std::string& bytes, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// minizip writes ZIP64 end records only for an archive past 4 GiB; one of
// 65,535 entries or more then counts 0xFFFF in its end record, which many
// readers refuse. The ZIP64 end record and its locator go before the end
// record (written without a comment), and carry the real count.
void AddZip64EndRecords(const fs::path& path, std::uint64_t entries) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(0, std::ios::end);
  const auto archiveSize = static_cast<std::uint64_t>(file.tellg());
  std::string tail(static_cast<std::size_t>(tovren::zip::EndRecordTailSize(archiveSize)), '\0');
  file.seekg(static_cast<std::streamoff>(archiveSize - tail.size()));
  file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  const std::optional<tovren::zip::EndRecord> record =
      file ? tovren::zip::FindEndRecord(
                 std::span(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size()),
                 archiveSize)
           : std::nullopt;
  if (!record || record->commentSize != 0) {
    throw Failure{"cannot complete " + path.string() + ": its end record is not where it belongs"};
  }
  const std::string end = tail.substr(tail.size() - tovren::zip::kEndRecordSize);
  std::string records;
  records += "PK\x06\x06";
  PutLittleEndian(records, 44, 8);  // the record's size after this field
  PutLittleEndian(records, kVersionMadeBy, 2);
  PutLittleEndian(records, 45, 2);  // version needed: ZIP64
  PutLittleEndian(records, 0, 4);   // this disk
  PutLittleEndian(records, 0, 4);   // the directory's disk
  PutLittleEndian(records, entries, 8);
  PutLittleEndian(records, entries, 8);
  PutLittleEndian(records, record->directorySize, 8);
  PutLittleEndian(records, record->directoryOffset, 8);
  records += "PK\x06\x07";
  PutLittleEndian(records, 0, 4);  // the ZIP64 end record's disk
  PutLittleEndian(records, record->offset, 8);
  PutLittleEndian(records, 1, 4);  // disks in all
  file.seekp(static_cast<std::streamoff>(record->offset));
  file.write(records.data(), static_cast<std::streamsize>(records.size()));
  file.write(end.data(), static_cast<std::streamsize>(end.size()));
  if (!file.flush()) throw Failure{"cannot complete " + path.string()};
}

class PayloadWriter {
 public:
  explicit PayloadWriter(const fs::path& path)
      : zip_(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)) {
    if (zip_ == nullptr) throw Failure{"cannot create " + path.string()};
  }
  PayloadWriter(const PayloadWriter&) = delete;
  PayloadWriter& operator=(const PayloadWriter&) = delete;
  ~PayloadWriter() {
    if (zip_ != nullptr) zipClose(zip_, nullptr);
  }

  void AddFolder(const Entry& entry) {
    const zip_fileinfo info = FileInfo(entry.path, kFolderAttributes);
    Open(entry.name, info, 0, 0);
    ++entries_;
    Check(zipCloseFileInZip(zip_), entry.name);
  }

  void AddFile(const Entry& entry) {
    const zip_fileinfo info = FileInfo(entry.path, kFileAttributes);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(entry.path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) throw Failure{"cannot open " + entry.path.string() + ": " + std::strerror(errno)};
    std::error_code error;
    const std::uint64_t size = fs::file_size(entry.path, error);
    if (error) throw Failure{"cannot look at " + entry.path.string() + ": " + error.message()};
    if (size > tovren::kLargestEntrySize) throw TooLarge(entry);
    // Deflating can add a little to data that does not compress.
    const bool zip64 = compressBound(static_cast<uLong>(size)) >= kFirstZip64Size;
    if (size > kSegmentInputBytes) {
      AddSegmentedFile(entry, info, file.get(), zip64);
      return;
    }
    Open(entry.name, info, Z_DEFLATED, Z_DEFAULT_COMPRESSION, zip64);
    ++entries_;
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = 0;
    for (;;) {
      const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file.get());
      if (count > 0) {
        total += count;
        // The file may have grown since its size was read.
        if (total > tovren::kLargestEntrySize) throw TooLarge(entry);
        Check(zipWriteInFileInZip(zip_, buffer.data(), static_cast<unsigned>(count)), entry.name);
      }
      if (count < buffer.size()) break;
    }
    if (std::ferror(file.get())) throw Failure{"cannot read " + entry.path.string()};
    Check(zipCloseFileInZip(zip_), entry.name);
  }

  // Deflates the file segment by segment into a scratch file, noting where
  // each segment starts, then stores those bytes as the entry's, raw, with
  // the index in its central record.
  void AddSegmentedFile(const Entry& entry, const zip_fileinfo& info, std::FILE* file, bool zip64) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> scratch(std::tmpfile(), &std::fclose);
    if (!scratch) throw Failure{std::string("cannot make a scratch file: ") + std::strerror(errno)};
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      throw Failure{"cannot pack " + entry.name + ": deflate cannot start"};
    }
    std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&stream, &deflateEnd);
    std::vector<DeflateSegment> segments{{}};
    std::vector<unsigned char> input(kSegmentInputBytes);
    std::vector<unsigned char> output(1 << 20);
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t total = 0;
    for (bool last = false; !last;) {
      const std::size_t count = std::fread(input.data(), 1, input.size(), file);
      if (std::ferror(file)) throw Failure{"cannot read " + entry.path.string()};
      last = count < input.size() || std::feof(file);
      if (!last) {
        // A file that ends on a segment's edge has no segment after it.
        const int next = std::fgetc(file);
        if (next == EOF) {
          last = true;
        } else {
          std::ungetc(next, file);
        }
      }
      total += count;
      if (total > tovren::kLargestEntrySize) throw TooLarge(entry);
      crc = crc32(crc, input.data(), static_cast<uInt>(count));
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(count);
      const int flush = last ? Z_FINISH : Z_FULL_FLUSH;
      int result;
      do {
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        result = deflate(&stream, flush);
        if (result == Z_STREAM_ERROR) throw Failure{"cannot pack " + entry.name};
        const std::size_t made = output.size() - stream.avail_out;
        if (std::fwrite(output.data(), 1, made, scratch.get()) != made) {
          throw Failure{std::string("cannot write a scratch file: ") + std::strerror(errno)};
        }
      } while (stream.avail_out == 0 || (last && result != Z_STREAM_END));
      if (!last) {
        segments.push_back({static_cast<std::uint32_t>(stream.total_out),
                            static_cast<std::uint32_t>(stream.total_in)});
      }
    }
    const std::uint64_t stored = stream.total_out;
    const std::vector<std::uint8_t> index = EncodeSegmentIndex(segments);
    Check(zipOpenNewFileInZip4_64(zip_, entry.name.c_str(), &info, nullptr, 0,
                                  index.empty() ? nullptr : index.data(),
                                  static_cast<uInt>(index.size()), nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, DEF_MEM_LEVEL,
                                  Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeBy, 0, zip64 ? 1 : 0),
          entry.name);
    ++entries_;
    std::rewind(scratch.get());
    for (std::uint64_t copied = 0; copied < stored;) {
      const std::size_t count = std::fread(output.data(), 1, output.size(), scratch.get());
      if (count == 0) throw Failure{"cannot read back a scratch file"};
      Check(zipWriteInFileInZip(zip_, output.data(), static_cast<unsigned>(count)), entry.name);
      copied += count;
    }
    Check(zipCloseFileInZipRaw64(zip_, total, crc), entry.name);
  }

  void Finish(const fs::path& path) {
    const int result = zipClose(zip_, nullptr);
    zip_ = nullptr;
    if (result != ZIP_OK) throw Failure{"cannot complete " + path.string()};
    if (entries_ >= kFirstZip64Count) AddZip64EndRecords(path, entries_);
    std::error_code error;
    if (fs::file_size(path, error) > kLargestPayloadSize || error) {
      throw Failure{path.string() + " is too large for a payload"};
    }
  }

 private:
  void Open(const std::string& name, const zip_fileinfo& info, int method, int level,
            bool zip64 = false) {
    Check(zipOpenNewFileInZip4_64(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  method, level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                  nullptr, 0, kVersionMadeBy, 0, zip64 ? 1 : 0),
          name);
  }

  // The device's file system holds no larger file.
  static Failure TooLarge(const Entry& entry) {
    return Failure{entry.path.string() +
                   " is larger than a payload entry may be (4 GiB less one byte)"};
  }

  static void Check(int result, const std::string& name) {
    if (result != ZIP_OK)
      throw Failure{"cannot pack " + name + " (minizip error " + std::to_string(result) + ")"};
  }

  zipFile zip_;
  std::uint64_t entries_ = 0;
};

void PackRelease(const fs::path& root, const fs::path& output) {
  std::error_code error;
  if (!fs::is_directory(root, error)) throw Failure{root.string() + " is not a folder"};
  std::vector<Entry> entries;
  CollectEntries(root, "", entries);
  if (entries.empty()) throw Failure{root.string() + " is empty"};

  const fs::path partial = output.string() + ".partial";
  try {
    PayloadWriter writer(partial);
    for (const Entry& entry : entries) {
      if (entry.folder) {
        writer.AddFolder(entry);
      } else {
        writer.AddFile(entry);
      }
    }
    writer.Finish(partial);
  } catch (...) {
    fs::remove(partial, error);
    throw;
  }
  fs::rename(partial, output, error);
  if (error) {
    fs::remove(partial, error);
    throw Failure{"cannot name the payload " + output.string() + ": " + error.message()};
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <release-folder> <payload.zip>\n",
                 argc > 0 ? argv[0] : "tovren_pack_payload");
    return 2;
  }
  try {
    PackRelease(argv[1], argv[2]);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "tovren_pack_payload: %s\n", failure.what.c_str());
    return 1;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tovren_pack_payload: %s\n", failure.what());
    return 1;
  }
  return 0;
}
