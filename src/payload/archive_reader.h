// The archive reader: opens a ZIP archive by path, counts and describes its
// entries, and extracts one entry at a time to a target path.
#pragma once

#include <cstdint>
#include <optional>

#include "payload/archive_result.h"
#include "platform/file_time.h"
#include "platform/held_folder.h"
#include "platform/text.h"

namespace tovren {

// The record of one entry. In the answer to the count query (index -1),
// index holds the number of entries and every other field is empty.
struct ArchiveEntry {
  std::int32_t index = 0;
  Text name;                     // cleaned: relative, never climbing; a folder keeps its "/"
  std::uint32_t attributes = 0;  // the kAttribute* bits of platform/files.h
  FileTime lastAccessTime = 0;
  FileTime creationTime = 0;
  FileTime lastWriteTime = 0;
  std::uint64_t compressedSize = 0;    // as stored in the archive
  std::uint64_t uncompressedSize = 0;  // once extracted
};

inline constexpr std::int32_t kArchiveHandleKind = 1;

struct ArchiveReader;

// Made by OpenArchive, freed with everything it owns by CloseArchive; the
// caller holds it and never looks inside.
struct ArchiveHandle {
  std::int32_t kind = 0;
  ArchiveReader* reader = nullptr;
};

// The archive at path, open for reading and shared with other readers;
// nullptr when the file cannot be opened or is not a readable ZIP archive.
ArchiveHandle* OpenArchive(const Text& path);

// Index -1 asks for the number of entries; 0 to count-1 for one entry.
// Whatever the outcome, entry's index, name and uncompressedSize are reset
// first, so that a failed count query reads as 0 entries.
ArchiveResult GetArchiveEntry(ArchiveHandle* handle, std::int32_t index, ArchiveEntry& entry);

// Produces the entry at target, the path of the file or folder below the
// destination (slash and backslash both separate); missing folders along
// the way are created beneath the destination. A file is written beside its
// target and takes its place once whole and checked, with the entry's times;
// a link or special file in the place fails the entry, and an existing
// read-only file is kept: Ok when it already holds the entry's bytes,
// CannotOpenFile otherwise.
ArchiveResult ExtractArchiveEntry(ArchiveHandle* handle, std::int32_t index,
                                  const HeldFolder& destination, const Text& target);

// Closes the archive and frees the handle, which must not be used again.
ArchiveResult CloseArchive(ArchiveHandle* handle);

// For an installation that reads and inflates the entries' data itself and
// places each entry by the same rules as ExtractArchiveEntry.

// Where a file entry's stored bytes lie in the archive file, and how they
// are packed.
struct EntryData {
  std::uint64_t offset = 0;  // of the first stored byte, in the archive file
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint32_t crc = 0;  // CRC-32 of the uncompressed bytes, as recorded
  bool deflated = false;  // otherwise stored
  bool encrypted = false;
};

// The data of the entry at index; read with its record, so that asking right
// after GetArchiveEntry for the same index reads nothing more.
ArchiveResult LocateEntryData(ArchiveHandle* handle, std::int32_t index, EntryData& data);

// The sum of every entry's uncompressed size, from the central directory.
std::uint64_t TotalUncompressedSize(ArchiveHandle* handle);

// A folder entry's folders, made at target as ExtractArchiveEntry makes them.
ArchiveResult PlaceFolderEntry(const HeldFolder& destination, const Text& target);

// Readies the place of a file entry at target as ExtractArchiveEntry does:
// Ok with output set to the replacement that the entry's bytes go to; Ok
// with output left empty when a read-only file there already holds them;
// CannotOpenFile when the entry cannot be placed there.
ArchiveResult BeginFileEntry(const HeldFolder& destination, const Text& target,
                             const ArchiveEntry& entry, const EntryData& data,
                             std::optional<FileReplacement>& output);

// Gives the written file the entry's times and puts it in the target's
// place: Ok, or WriteFailed.
ArchiveResult CompleteFileEntry(FileReplacement& output, const ArchiveEntry& entry);

}  // namespace tovren
