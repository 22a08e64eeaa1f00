// Writes a synthetic release tree shaped like a map release for the device:
// the product folder with its traffic library, the map folder with two
// content description files, the new map release folder with its map files
// and a world map folder. The data is our own, made by a seeded generator,
// so the same arguments always give the same tree (contents and times).
// Map data is made to compress the way map data does: structured records
// with small deltas, a skewed choice of classes and a share of noise.
//
//   tovren_sample_release <folder> <payload-bytes>
//
// <payload-bytes> is the payload size aimed at once the tree is packed
// (101194580 for a full-scale release); every file grows with it except the
// content descriptions. The folder must not exist or be empty.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What deflate at its default level makes of the map data below, measured:
// the packed size is the generated size divided by this.
constexpr double kMapDataRatio = 1.67;
constexpr double kLibraryRatio = 1.3;

// splitmix64: small, fast and the same on every machine.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(Next() % bound); }

 private:
  std::uint64_t state_;
};

void PutLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Road and place records: ids counting up, coordinates walking in small
// steps, a few common classes, names from a small vocabulary, and a checksum
// word that does not compress.
std::string MapRecords(Generator& random, std::size_t count, std::uint32_t& id,
                       std::int32_t& latitude, std::int32_t& longitude) {
  static constexpr std::string_view kSyllables[] = {"ana", "bel", "cor", "dri", "est", "fan",
                                                    "gio", "lur", "mon", "nor", "ose", "pra",
                                                    "ri",  "san", "tor", "val", "ver", "zio"};
  std::string out;
  out.reserve(count * 40);
  for (std::size_t i = 0; i < count; ++i) {
    ++id;
    latitude += static_cast<std::int32_t>(random.Below(2001)) - 1000;
    longitude += static_cast<std::int32_t>(random.Below(2001)) - 1000;
    const std::uint32_t roll = random.Below(100);
    const std::uint32_t roadClass = roll < 60 ? 5 : roll < 85 ? 4 : roll < 95 ? 3 : random.Below(8);
    PutLittleEndian(out, id, 4);
    PutLittleEndian(out, static_cast<std::uint32_t>(latitude), 4);
    PutLittleEndian(out, static_cast<std::uint32_t>(longitude), 4);
    PutLittleEndian(out, roadClass, 2);
    PutLittleEndian(out, roadClass * 10 + 30, 2);
    PutLittleEndian(out, random.Next(), 6);
    std::string name;
    const std::uint32_t parts = 2 + random.Below(2);
    for (std::uint32_t p = 0; p < parts; ++p) {
      name += kSyllables[random.Below(std::size(kSyllables))];
    }
    PutLittleEndian(out, name.size(), 1);
    out += name;
  }
  return out;
}

// A library's code: short instruction-like sequences drawn from a small set,
// with operands that vary.
std::string LibraryCode(Generator& random, std::size_t size) {
  static constexpr unsigned char kOpcodes[] = {0x55, 0x48, 0x89, 0xE5, 0x8B, 0x45, 0xFC, 0x83,
                                               0xC0, 0x01, 0x5D, 0xC3, 0xE8, 0x0F, 0x85, 0x74};
  std::string out;
  out.reserve(size + 8);
  while (out.size() < size) {
    const std::uint32_t length = 2 + random.Below(5);
    for (std::uint32_t i = 0; i < length; ++i)
      out.push_back(static_cast<char>(kOpcodes[random.Below(8) * 2 % 16]));
    PutLittleEndian(out, random.Below(1u << 16), 2);
  }
  out.resize(size);
  return out;
}

struct Failure {
  std::string what;
};

void WriteMapFile(const fs::path& path, std::uint64_t seed, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw Failure{"cannot create " + path.string()};
  Generator random(seed);
  std::uint32_t id = 0;
  std::int32_t latitude = 45'000'000;
  std::int32_t longitude = 7'000'000;
  std::string header = "VTMAP\x01";
  PutLittleEndian(header, size, 8);
  std::uint64_t written = 0;
  auto put = [&](std::string_view bytes) {
    const std::uint64_t take = std::min<std::uint64_t>(bytes.size(), size - written);
    out.write(bytes.data(), static_cast<std::streamsize>(take));
    written += take;
  };
  put(header);
  while (written < size) put(MapRecords(random, 4096, id, latitude, longitude));
  if (!out.flush()) throw Failure{"cannot write " + path.string()};
}

void WriteBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush()) {
    throw Failure{"cannot write " + path.string()};
  }
}

// Every entry gets a fixed local time in the release month, so that the
// packed DOS times are the same in every time zone.
void SetLocalTime(const fs::path& path, int minuteOfRelease) {
  std::tm local{};
  local.tm_year = 2012 - 1900;
  local.tm_mon = 7;
  local.tm_mday = 31;
  local.tm_hour = 9;
  local.tm_min = minuteOfRelease;
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  const timespec times[2] = {{when, 0}, {when, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw Failure{"cannot set the time of " + path.string() + ": " + std::strerror(errno)};
  }
}

std::uint64_t Share(std::uint64_t payloadBytes, double fraction, double ratio,
                    std::uint64_t minimum) {
  const auto size =
      static_cast<std::uint64_t>(static_cast<double>(payloadBytes) * fraction * ratio);
  return size < minimum ? minimum : size;
}

struct MapFile {
  std::string_view name;
  double fraction;  // of the payload, once packed
  std::uint64_t seed;
};

// The share of the payload each file takes once packed, as in a full release.
constexpr MapFile kReleaseMaps[] = {
    {"tur.adr", 0.2233, 11},
    {"tur.cty", 0.0346, 12},
    {"tur.dbp", 0.7412, 13},
};
constexpr MapFile kWorldMap = {"world.dbp", 0.0004, 21};
constexpr double kLibraryFraction = 0.0011;

void MakeRelease(const fs::path& root, std::uint64_t payloadBytes) {
  std::error_code error;
  if (fs::exists(root, error) && !fs::is_empty(root, error)) {
    throw Failure{root.string() + " already holds something; give a new or empty folder"};
  }
  const fs::path product = root / "Vantrel";
  const fs::path maps = product / "Maps";
  const fs::path release = maps / "tur.it.2012.08";
  const fs::path world = maps / "world";
  for (const fs::path& folder : {root, product, maps, release, world}) {
    fs::create_directories(folder, error);
    if (error) throw Failure{"cannot create " + folder.string() + ": " + error.message()};
  }

  Generator libraryRandom(1);
  WriteBytes(product / "TMC.dll", LibraryCode(libraryRandom, Share(payloadBytes, kLibraryFraction,
                                                                   kLibraryRatio, 4096)));
  SetLocalTime(product / "TMC.dll", 1);

  std::string contents = "[release]\nid=120831\nregion=tur.it\nversion=2012.08\n\n[files]\n";
  int minute = 10;
  for (const MapFile& map : kReleaseMaps) {
    const std::uint64_t size = Share(payloadBytes, map.fraction, kMapDataRatio, 4096);
    WriteMapFile(release / map.name, map.seed, size);
    SetLocalTime(release / map.name, minute++);
    contents += "tur.it.2012.08/" + std::string(map.name) + "=" + std::to_string(size) + "\n";
  }
  const std::uint64_t worldSize = Share(payloadBytes, kWorldMap.fraction, kMapDataRatio, 4096);
  WriteMapFile(world / kWorldMap.name, kWorldMap.seed, worldSize);
  SetLocalTime(world / kWorldMap.name, minute++);
  contents += "world/" + std::string(kWorldMap.name) + "=" + std::to_string(worldSize) + "\n";

  WriteBytes(maps / "content.info", contents);
  SetLocalTime(maps / "content.info", 20);
  WriteBytes(maps / "content.lst", "tur.it.2012.08\nworld\n");
  SetLocalTime(maps / "content.lst", 20);

  // Folders last, deepest first: writing into a folder changes its time.
  SetLocalTime(world, 30);
  SetLocalTime(release, 30);
  SetLocalTime(maps, 30);
  SetLocalTime(product, 30);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t payloadBytes = 0;
  const std::string_view size = argc == 3 ? argv[2] : "";
  const auto parsed = std::from_chars(size.data(), size.data() + size.size(), payloadBytes);
  if (argc != 3 || parsed.ec != std::errc() || parsed.ptr != size.data() + size.size() ||
      payloadBytes == 0) {
    std::fprintf(stderr, "usage: %s <folder> <payload-bytes>\n",
                 argc > 0 ? argv[0] : "tovren_sample_release");
    return 2;
  }
  try {
    MakeRelease(argv[1], payloadBytes);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "tovren_sample_release: %s\n", failure.what.c_str());
    return 1;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tovren_sample_release: %s\n", failure.what());
    return 1;
  }
  return 0;
}
