// The progress an installation or a read-back tells, recorded as a run
// posts it: "Updating <target>" or "Checking <target>" with the bar's
// position, in the order told.
#pragma once

#include <vector>

#include "payload/installation_progress.h"
#include "status/message_catalog.h"
#include "status/status_board.h"

namespace tovren::testing {

class RecordedProgress : public InstallationProgress {
 public:
  void Installing(const Text& target, std::int32_t position) override {
    posts.push_back({FormatText(LookupMessage("updating"), target), Text(), position, false});
  }
  void Checking(const Text& target, std::int32_t position) override {
    posts.push_back({FormatText(LookupMessage("checking"), target), Text(), position, false});
  }

  std::vector<BoardSnapshot> posts;
};

}  // namespace tovren::testing
