// What the status dialog shows at a moment: the model the dialog logic
// (app/status_dialog.h) changes and every front end draws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "platform/text.h"

namespace tovren {

// A place in the dialog, in dialog units of its font: a horizontal unit is a
// quarter of the font's average character width, a vertical one an eighth
// of its height.
struct DialogRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool operator==(const DialogRect&) const = default;
};

// Where the dialog's parts sit.
struct StatusLayout {
  int width = 0;  // the client area
  int height = 0;
  DialogRect banner;
  DialogRect about;
  DialogRect title;
  DialogRect message;
  DialogRect progress;
  DialogRect ok;

  bool operator==(const StatusLayout&) const = default;
};

// The figures beneath the bar while bytes go to the device or are read back
// from it; shown only while there is a total.
struct ProgressFigures {
  bool checking = false;  // the read-back's; otherwise the device's
  std::uint64_t doneBytes = 0;
  std::uint64_t totalBytes = 0;
  double bytesPerSecond = 0;      // 0 while not known
  std::int64_t secondsLeft = -1;  // -1 while not known

  bool Shown() const { return totalBytes > 0; }
  bool operator==(const ProgressFigures&) const = default;
};

// One device's row while several devices are updated in one run: what its
// own run last posted, and how it ended.
struct DeviceRowView {
  // The device as the user knows it: its mount point, shown.
  Text device;
  Text title;
  Text message;
  // Why its run failed; empty otherwise.
  Text reason;
  int progress = 0;
  ProgressFigures figures;
  // How its run ended, in the outcome's word ("updated", "up-to-date",
  // "failed", "cancelled"); empty while it runs.
  std::string outcome;

  bool operator==(const DeviceRowView&) const = default;
};

struct StatusView {
  // Fixed for the dialog's life.
  StatusLayout layout;
  Text caption;
  Text aboutText;
  const ResourceRecord* banner = nullptr;  // a bitmap; null when missing
  const ResourceRecord* icon = nullptr;    // an icon group; null when missing

  // Changed by the dialog.
  Text title;
  Text message;
  // Why the run failed, shown beneath the message; empty otherwise.
  Text reason;
  bool progressShown = false;
  int progress = 0;
  int progressEnd = 1024;
  ProgressFigures figures;
  bool okEnabled = false;
  // Said while a close waits for the update to finish; empty otherwise.
  Text closeHeldNotice;
  // While several devices are updated in one run: one row per device, in
  // the order they were found, and a line that counts their outcomes so
  // far ("2 updated, 1 failed, 1 running"). Empty in a run of one device,
  // which the title, message and bar above tell alone.
  std::vector<DeviceRowView> devices;
  Text summary;

  bool operator==(const StatusView&) const = default;
};

}  // namespace tovren
