// The device proves that it holds what the installation wrote: once
// everything is flushed, every written file is read back from the device
// itself, past the machine's cache, and compared with what was written.
// Flash that holds less than it claims, or gives back other bytes than it
// was given, is caught here instead of in the navigation device.
#pragma once

#include "payload/installation_progress.h"
#include "payload/written_files.h"
#include "platform/held_folder.h"
#include "platform/text.h"

namespace tovren {

// Every file held as written; otherwise the first one that is not, as the
// user reads its path, and how it fails.
struct ReadBackReport {
  bool held = true;
  Text failedTarget;
  Text problem;
};

// Reads the files back, in large blocks, checking each one's size and the
// CRC-32 of its bytes; stops at the first that fails in the order written.
// Many small files are read on threads of their own, a little ahead of the
// one being told; the larger ones in large ranges on a thread of their own,
// ahead of the one being told, where the calling thread has more than one
// core (on one core, it reads them alone), and a file read back in part
// while it was written (WrittenFiles::AddReadBackPart) from that part on. Each file is told in the
// order written: progress is told Checking with its target before its bytes count, and again as the
// bar moves with its bytes checked (by each range, in order, for a file read in ranges): the bar is
// the share of all written bytes read back and checked, below 1024. A file added as read back
// already (WrittenFiles::Add) is passed over.
ReadBackReport ReadBackWrittenFiles(const HeldFolder& device, const WrittenFiles& files,
                                    InstallationProgress& progress);

}  // namespace tovren
