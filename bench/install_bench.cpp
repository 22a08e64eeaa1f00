// Times the installation of a full-scale payload onto a device folder as the
// worker does it: the archive opened and its directory checked, then every
// entry installed, its progress told (to no one here). Each run starts from
// an empty device folder.
//
//   tovren_bench_install <archive> [device-folder] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "payload/archive.h"
#include "payload/installation_progress.h"
#include "payload/payload_installation.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/text.h"

using namespace tovren;

namespace {

// Both overrides do nothing, so the measured time holds the installation's calls to them but no
// work of showing progress.
class UntoldProgress : public InstallationProgress {
 public:
  void Installing(const Text&, std::int32_t, ByteProgress) override {}
  void Checking(const Text&, std::int32_t, ByteProgress) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <archive> [device-folder] [runs]\n", argv[0]);
    return 2;
  }
  const std::string archive = argv[1];
  const std::filesystem::path device = argc > 2 ? argv[2] : "bench-device";
  // std::atoi gives 0 for text that is not a number, and std::max raises that to 1, so seconds
  // holds at least one time when front() and the median are taken.
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  // A size that cannot be read becomes 0 and distorts only the printed figures; whether the
  // archive can be used is settled by Archive::Open in each run.
  const std::uint64_t size = FileSizeOf(DecodeUtf8(archive)).value_or(0);
  std::printf("archive: %llu bytes, installed to %s, %d runs\n",
              static_cast<unsigned long long>(size), device.c_str(), runs);

  std::vector<double> seconds;
  for (int run = 0; run < runs; ++run) {
    // Everything in the folder is deleted here, before the clock starts, and again after the last
    // run, so the argument must name a folder whose contents can be lost.
    std::filesystem::remove_all(device);
    std::filesystem::create_directories(device);
    const auto start = std::chrono::steady_clock::now();
    const std::optional<HeldFolder> held = HeldFolder::Open(DecodeUtf8(device.string()));
    if (!held) {
      std::fprintf(stderr, "the device folder cannot be opened\n");
      return 1;
    }
    const OpenedArchive opened = Archive::Open(DecodeUtf8(archive));
    if (!opened.archive) {
      std::fprintf(stderr, "the archive is not sound: %s\n",
                   EncodeUtf8Text(opened.problem).c_str());
      return 1;
    }
    UntoldProgress progress;
    const InstallationReport report = InstallPayload(*opened.archive, *held, progress);
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!report.Completed()) {
      std::fprintf(stderr, "the installation did not complete\n");
      return 1;
    }
  }
  std::filesystem::remove_all(device);
  std::sort(seconds.begin(), seconds.end());
  // With 3 runs this is index 1, the middle one; with 4 it is index 2, the slower of the two
  // middle times.
  const double median = seconds[seconds.size() / 2];
  // The rate counts the archive's stored bytes in decimal megabytes: 300,000,000 bytes at a median
  // of 1.5 s print as 200 MB/s.
  std::printf("install: best %.3f s, median %.3f s, %.0f MB/s of archive at the median\n",
              seconds.front(), median, static_cast<double>(size) / median / 1e6);
  return 0;
}
