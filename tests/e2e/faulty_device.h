// The tests' own FUSE device (faulty_device.py), for the whole-program
// tests: whether it can be had here, and its process, mounted at a folder
// for as long as it lives. It mounts only in a private mount namespace.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tovren::test {

// Why the faulty device cannot be had here; empty when it can.
std::string WhyNoFaultyDevice();

// The faulty device's process, mounted at a folder, for as long as it lives.
class FaultyDevice {
 public:
  // Mounts the device over the backing folder at the mount point, with
  // faulty_device.py's options (faults); its lines go to log.
  FaultyDevice(const std::filesystem::path& backing, const std::filesystem::path& mountPoint,
               const std::vector<std::string>& faults, const std::filesystem::path& log);
  FaultyDevice(const FaultyDevice&) = delete;
  FaultyDevice& operator=(const FaultyDevice&) = delete;
  ~FaultyDevice();

  // True once the FUSE file system answers at the mount point; false when
  // the process ended or the time ran out first.
  bool WaitUntilMounted(int timeoutSeconds = 20);

  // Unmounts it and waits for the process to end by itself; false when
  // either fails.
  bool Unmount(int timeoutSeconds = 20);

 private:
  std::filesystem::path mountPoint_;
  pid_t child_ = -1;
};

}  // namespace tovren::test
