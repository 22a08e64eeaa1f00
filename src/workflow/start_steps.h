// The steps that the start sequence of one device and that of every device
// share: holding a device found, and writing the payload's spill with the
// reason of its failure.
#pragma once

#include <optional>

#include "platform/message_box.h"
#include "platform/text.h"
#include "workflow/update_run.h"

namespace tovren {

// Why the search leaves no device to update at all: the outcome, message
// key and reason the run fails with.
struct SearchFailure {
  RunOutcome outcome;
  const char* messageKey;
  Text reason;
};
// For the count of devices the search found (kDiscoveryFailed when the
// volumes cannot be listed), and the reason the volumes gave for listing
// none; nothing when a device was found.
std::optional<SearchFailure> NoDeviceFound(int count, const Text& whyNone);
// The release folders that make a volume a device, as reasons name them.
Text ReleaseFoldersShown();

// The device found at drive, opened and locked for the rest of the run: one
// update per device at a time. False when that cannot be; the run has then
// failed with the reason.
bool HoldDevice(UpdateRun& run, const Text& drive, const Text& folder);

// Writes the payload to the settings' spill file. Nothing when it is
// written; otherwise the reason it is not (its message box already shown).
// A failed write raises FileError, which passes through.
std::optional<Text> WriteSpill(const RunSettings& settings,
                               const MessageBoxPresenter& showMessageBox);

// The reason of a spill whose write failed with the error number.
Text SpillWriteFailure(const RunSettings& settings, int errorNumber);

}  // namespace tovren
