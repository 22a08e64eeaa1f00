// An entry's place on the device: its folders made, what stands in a file's
// place looked at, and the written file put there once whole. Only a
// regular file is replaced: a link or a special file in the target's place
// fails the entry, and a read-only file stays, counting as installed when it
// already holds the entry's bytes. A file entry's failure leaves the
// system's reason in errno: the error number of the call that failed, or 0
// when what stands in the place refuses the entry and no call failed.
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

// Readies the place of a file entry at target below destination, its
// missing folders made: Ok with output set to the replacement that the
// entry's bytes go to; Ok with output left empty when a read-only file there
// already holds them; CannotOpenFile when the entry cannot be placed there.
ArchiveResult BeginFileEntry(const HeldFolder& destination, const Text& target,
                             const ArchiveEntry& entry, std::optional<FileReplacement>& output);

// Gives the written file the entry's times. It takes the target's place
// with PutFileEntryInPlace, once the device holds its bytes.
void FinishFileEntry(FileReplacement& output, const ArchiveEntry& entry);

// Puts the written file in the target's place: Ok, or WriteFailed.
ArchiveResult PutFileEntryInPlace(FileReplacement& output);

}  // namespace tovren
