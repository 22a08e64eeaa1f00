// An entry's place on the device: its folders made, what stands in a file's
// place looked at, and the written file put there once whole. Only a
// regular file is replaced: a link or a special file in the target's place
// fails the entry, and a read-only file stays, counting as installed when it
// already holds the entry's bytes. A regular file that already holds them
// is kept as it stands, given the entry's times and attributes, so that a
// rerun writes only what is missing or different. A file entry's failure
// leaves the system's reason in errno: the error number of the call that
// failed, or 0 when what stands in the place refuses the entry and no call
// failed.
#pragma once

#include <optional>

#include "payload/archive_entry.h"
#include "payload/archive_result.h"
#include "platform/held_folder.h"
#include "platform/text.h"

namespace tovren {

// A folder entry's folders, made at target below destination (slash and
// backslash both separate): Ok, or CannotOpenFile when one of them cannot
// be made (a file, a link or another mount in its place), as for a file
// that cannot be created.
ArchiveResult PlaceFolderEntry(const HeldFolder& destination, const Text& target);

// The regular file at target below destination, opened for reading (never
// through a link, never a special file), when it already holds the entry's
// bytes: the same size, looked at before anything is read, and the same
// CRC-32 of the bytes read past the machine's cache, as the device gives
// them back (a file kept needs no read-back). Nothing otherwise; a file
// that cannot be read does not hold them.
std::optional<File> OpenIfItHolds(const HeldFolder& destination, const Text& target,
                                  const ArchiveEntry& entry);

// Whether BeginFileEntry reads what stands in the place: Look compares a
// regular file of the entry's size with the entry; Looked tells that
// OpenIfItHolds already found that it does not hold the entry's bytes;
// Nothing tells that nothing stands there (the folder held nothing when
// the installation came to it, and no entry placed since took the place),
// so that the place is not looked at.
enum class Contents { Look, Looked, Nothing };

// Readies the place of a file entry at target below destination, its
// missing folders made: Ok with output set to the replacement that the
// entry's bytes go to; Ok with kept set to the file there when it already
// holds them (a read-only file is only ever kept); CannotOpenFile when the
// entry cannot be placed there. With leftover set, the name of a temporary
// file that a run cut short left in the target's folder, the replacement
// goes on in that file, its bytes as they are
// (HeldFolder::ContinueReplacement), where it can be taken over; leftover is
// reset when a fresh replacement was begun instead. A fresh replacement
// where nothing stands writes an interim file as interim says
// (HeldFolder::BeginReplacement): Unnamed for an entry that no later run
// would go on in.
ArchiveResult BeginFileEntry(const HeldFolder& destination, const Text& target,
                             const ArchiveEntry& entry, Contents contents,
                             std::optional<FileReplacement>& output, std::optional<File>& kept,
                             std::optional<Text>& leftover, Interim interim = Interim::Named);
ArchiveResult BeginFileEntry(const HeldFolder& destination, const Text& target,
                             const ArchiveEntry& entry, Contents contents,
                             std::optional<FileReplacement>& output, std::optional<File>& kept,
                             Interim interim = Interim::Named);

// Gives a kept file the entry's times and, when the entry is read-only, its
// read-only attribute; a read-only file stays read-only.
void KeepFileEntry(File& kept, const ArchiveEntry& entry);

// Gives the written file the entry's times. It takes the target's place
// with PutFileEntryInPlace, once the device holds its bytes.
void FinishFileEntry(FileReplacement& output, const ArchiveEntry& entry);

// Puts the written file in the target's place: Ok, or WriteFailed.
ArchiveResult PutFileEntryInPlace(FileReplacement& output);

}  // namespace tovren
