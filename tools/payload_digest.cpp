// Takes the digest an updater carries of its payload: the CRC-32 of the
// whole file, written as its 4 bytes, least significant first. The build
// runs it when it embeds a payload (cmake/updater.cmake); the spill takes
// the same CRC-32 of the bytes it writes and refuses a payload that differs.
// zlib's CRC-32 here and ISA-L's in the spill are the same function from two
// implementations.
//
//   tovren_payload_digest <payload.zip> <digest-file>
//
// The digest file is written beside its final name and takes it only once
// it is complete.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tovren_payload_digest <payload.zip> <digest-file>\n");
    return 64;
  }
  std::ifstream payload(argv[1], std::ios::binary);
  if (!payload) {
    std::fprintf(stderr, "tovren_payload_digest: cannot open %s\n", argv[1]);
    return 1;
  }
  uLong crc = crc32(0, nullptr, 0);
  std::vector<char> block(1 << 20);
  while (payload.read(block.data(), static_cast<std::streamsize>(block.size())) ||
         payload.gcount() > 0) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()),
                static_cast<uInt>(payload.gcount()));
  }
  if (payload.bad()) {
    std::fprintf(stderr, "tovren_payload_digest: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::filesystem::path digest = argv[2];
  const std::filesystem::path partial = digest.string() + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    for (int shift = 0; shift < 32; shift += 8) out.put(static_cast<char>(crc >> shift & 0xFF));
    if (!out.flush()) {
      std::fprintf(stderr, "tovren_payload_digest: cannot write %s\n", partial.c_str());
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(partial, digest, error);
  if (error) {
    std::fprintf(stderr, "tovren_payload_digest: cannot write %s\n", digest.c_str());
    return 1;
  }
  return 0;
}
