// The floor of an update: the time to inflate one entry's stored bytes with
// ISA-L alone, from memory into a buffer that is thrown away, with nothing
// read from a device or written to one. update_bench.py passes the largest
// entry's place.
//
//   tovren_bench_inflate <archive> <data-offset> <stored-size> [runs]
//
// Prints the best time in seconds and the bytes the entry inflates to.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <archive> <data-offset> <stored-size> [runs]\n", argv[0]);
    return 2;
  }
  const std::uint64_t offset = std::strtoull(argv[2], nullptr, 10);
  const std::uint64_t size = std::strtoull(argv[3], nullptr, 10);
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  std::vector<std::uint8_t> stored(size);
  std::ifstream file(argv[1], std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  if (!file.read(reinterpret_cast<char*>(stored.data()), static_cast<std::streamsize>(size))) {
    std::fprintf(stderr, "cannot read %llu bytes at %llu of %s\n",
                 static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset),
                 argv[1]);
    return 1;
  }
  std::vector<std::uint8_t> out(1 << 20);
  auto state = std::make_unique<inflate_state>();
  double best = 1e9;
  std::uint64_t inflated = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_DEFLATE;
    state->next_in = stored.data();
    state->avail_in = static_cast<std::uint32_t>(size);
    inflated = 0;
    while (state->block_state != ISAL_BLOCK_FINISH) {
      state->next_out = out.data();
      state->avail_out = static_cast<std::uint32_t>(out.size());
      if (isal_inflate(state.get()) < 0) {
        std::fprintf(stderr, "the entry's data does not inflate\n");
        return 1;
      }
      const std::uint64_t made = out.size() - state->avail_out;
      if (made == 0 && state->avail_in == 0 && state->block_state != ISAL_BLOCK_FINISH) {
        std::fprintf(stderr, "the entry's data ends early\n");
        return 1;
      }
      inflated += made;
    }
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("%.6f %llu\n", best, static_cast<unsigned long long>(inflated));
  return 0;
}
