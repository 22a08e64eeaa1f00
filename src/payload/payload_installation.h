// Payload installation: every entry of the opened archive placed onto the
// device, in archive order, telling of each entry beforehand and moving the
// bar as the device takes the bytes.
#pragma once

#include "payload/archive.h"
#include "payload/archive_result.h"
#include "payload/device_progress.h"
#include "payload/installation_progress.h"
#include "payload/written_files.h"
#include "platform/held_folder.h"
#include "platform/text.h"

namespace tovren {

// What the installation tells the worker. It completed when every entry was
// read and placed; otherwise firstFailure holds the first failing code and
// failedTarget the path of the entry it belongs to, as the user reads it.
struct InstallationReport {
  ArchiveResult firstFailure = ArchiveResult::Ok;
  Text failedTarget;
  // Every file entry that was placed, in archive order, with what it holds:
  // what the device must now give back.
  WrittenFiles placed;
  // The system's reason that came with the first failure: the error number
  // of the call on the device that failed, or 0 when none did.
  int failureErrorNumber = 0;
  // Once the device itself went away (HeldFolder::WhyGone: pulled out,
  // failing, remounted read-only), the error number that told it; the
  // installation stopped at that failure. 0 while the device was there.
  int goneErrorNumber = 0;

  bool Completed() const { return firstFailure == ArchiveResult::Ok; }
};

// Places every entry of the archive beneath the device, each at the entry's
// name below it, one file after another in archive order while the entries
// after it are inflated on threads of their own. A file takes its target's
// name only once the device holds its bytes: written files wait in a small
// batch, which the device flushes once before they are renamed in. An entry
// that fails alone leaves the others to go on. A file already there that
// holds its entry's bytes is kept, not written (entry_placement.h): an entry
// for the threads is looked at before it is inflated, and a kept file
// counts as written everywhere, on the bar too. A failure that tells that
// the device itself is gone ends the installation there. The temporary
// files that runs cut short left in a folder the installation writes into
// are removed (HeldFolder::RemoveLeftoverReplacements). Before each entry
// it tells progress Installing with the target as the user reads it (the
// DriveRoot, "/" and the name), and again as the device takes the entry's
// bytes (device_progress.h): the bar is the share of the release's
// uncompressed bytes the device holds, below 1024.
//
// An entry deflated in segments is written in place where the device's
// file system keeps holes (HeldFolder::KeepsHoles): the threads write each
// segment at its offset in the file as they inflate it, never further
// ahead of the bytes the device holds than the pace allows, and the bar
// moves with the bytes written in order. Elsewhere, in a file an earlier
// run left, and under a pace that holds less than a block, it is written
// in order as every other entry is; segmentWrites InOrder takes that road
// on any device.
enum class SegmentWrites { InPlaceWhereHolesKept, InOrder };
//
// A large entry that is one deflate stream (a release packed by another
// tool) is begun early where the device's file system writes files side by
// side as well (the same test): when it is queued ahead, its file is begun
// and a thread of its own inflates it straight into it while the writer
// goes on with the entries before it, within half the pace; in its turn
// the writer waits for its end and puts it in the batch in archive order.
// One with a file there to keep or to go on in, and any under a small
// pace, is written in order; streamWrites InOrder takes that road on any
// device.
enum class StreamWrites { AheadWhereHolesKept, InOrder };
//
// Where the read-back check (read_back_check.h) follows, the file of a
// stream written ahead is read back from the device as the device confirms
// holding its bytes, on a thread of its own where the calling thread has
// more than one core and the device's file system is not held in memory,
// and the part read back goes with it in placed: the check then reads only
// the rest. AfterAll, for a run without the check,
// leaves every byte to it.
enum class StreamReadBack { WhileWritten, AfterAll };
InstallationReport InstallPayload(
    const Archive& archive, const HeldFolder& device, InstallationProgress& progress,
    const InstallationPace& pace = {},
    SegmentWrites segmentWrites = SegmentWrites::InPlaceWhereHolesKept,
    StreamWrites streamWrites = StreamWrites::AheadWhereHolesKept,
    StreamReadBack streamReadBack = StreamReadBack::WhileWritten);

// What a failed entry's code means, for the reason line, with the system's
// text for the error number that came with it ("writing it failed: No space
// left on device").
Text DescribeArchiveResult(ArchiveResult result, int errorNumber = 0);

}  // namespace tovren
