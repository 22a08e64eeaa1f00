// A test double of InstallationProgress: every call recorded, in order.
#pragma once

#include <cstdint>
#include <vector>

#include "payload/installation_progress.h"
#include "platform/text.h"

namespace tovren::test {

class RecordedProgress : public InstallationProgress {
 public:
  struct Call {
    bool checking = false;  // Checking; otherwise Installing
    Text target;
    std::int32_t position = 0;
    ByteProgress bytes;
  };

  void Installing(const Text& target, std::int32_t position, ByteProgress bytes) override {
    calls.push_back({false, target, position, bytes});
  }
  void Checking(const Text& target, std::int32_t position, ByteProgress bytes) override {
    calls.push_back({true, target, position, bytes});
  }

  // The targets, one repeated by the calls in a row listed once: one per
  // file, in the order they were told of.
  std::vector<Text> Targets() const {
    std::vector<Text> targets;
    for (const Call& call : calls) {
      if (targets.empty() || targets.back() != call.target) targets.push_back(call.target);
    }
    return targets;
  }

  std::vector<Call> calls;
};

}  // namespace tovren::test
