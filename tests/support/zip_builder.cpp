/*
 * Writes small ZIP archives through minizip and makes repeatable sample data for them. WriteZip
 * adds the entries in the order given and throws when minizip reports an error, so a test does not
 * go on with a broken archive.
 */
#include "zip_builder.h"

#include <zip.h>

#include <stdexcept>

namespace tovren::testing {

void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) throw std::runtime_error("cannot create " + path.string());
  for (const ZipEntrySpec& entry : entries) {
    zip_fileinfo info{};
    // Months count from 0, so 7 is August.
    info.tmz_date = {0, 30, 12, 31, 7, 2012};  // 2012-08-31 12:30:00
    info.external_fa = entry.folder() ? 0x30 : 0x20;
    const int method = entry.folder() || entry.stored ? 0 : Z_DEFLATED;
    const int level = method == 0 ? 0 : Z_DEFAULT_COMPRESSION;
    if (zipOpenNewFileInZip4(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                             method, level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                             nullptr, 0, /*versionMadeBy=*/20, /*flagBase=*/0) != ZIP_OK ||
        zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())) !=
            ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      // Releases the handle before the throw; the incomplete file stays on disk.
      zipClose(zip, nullptr);
      throw std::runtime_error("cannot write " + entry.name + " into " + path.string());
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("cannot close " + path.string());
}

std::string SampleBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    // Unsigned overflow wraps, so a seed gives the same bytes each time. Seed 0 starts from state
    // 1; the first step gives 1103527590, whose upper half modulo 16 is 6, an "R".
    state = state * 1103515245u + 12345u;
    // Runs of a few symbols, like road records: compressible, never constant.
    bytes[i] = static_cast<char>("ROADTURNEXIT0123"[(state >> 16) % 16] ^ ((i / 64) & 0x7));
  }
  return bytes;
}

}  // namespace tovren::testing
