// A spill file written on a thread of its own beside the update of one
// device or of several, which read the payload from the executable's own
// file meanwhile. Each of their runs waits for it before it ends; a copy
// that fails leaves the updates' outcomes as they are, and its reason is
// told on standard error once, by whoever learns of it first.
#pragma once

#include <memory>
#include <mutex>

#include "payload/payload_spill.h"
#include "platform/text.h"

namespace tovren {

class SpillUnderWay {
 public:
  // copy: the spill's copy, started; failureStart: how its reason begins,
  // the error's text following ("the payload cannot be written to ...").
  SpillUnderWay(std::unique_ptr<SpillCopy> copy, Text failureStart);
  // Waits for the spill, if no one has: it never outlives the runs.
  ~SpillUnderWay();
  SpillUnderWay(const SpillUnderWay&) = delete;
  SpillUnderWay& operator=(const SpillUnderWay&) = delete;

  // Waits until the spill file is committed or dropped; a failure is told
  // on standard error the first time it is waited for.
  void WaitForEnd();

 private:
  std::unique_ptr<SpillCopy> copy_;
  Text failureStart_;
  std::once_flag told_;
};

}  // namespace tovren
