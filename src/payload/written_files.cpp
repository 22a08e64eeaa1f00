#include "payload/written_files.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <numeric>

#include "payload/archive_paths.h"

namespace tovren {

void WrittenFiles::Add(const ArchiveDirectory& directory, std::size_t index, bool readBack) {
  assert(count_ == 0 || directory_.SharesEntriesWith(directory));
  if (count_ == 0) directory_ = directory;
  // A directory's indices fit: it holds fewer than 2^32 entries.
  if (runs_.empty() || EntryOf(count_ - 1) + 1 != index) {
    runs_.push_back(Run{static_cast<std::uint32_t>(count_), static_cast<std::uint32_t>(index)});
  }
  readBack_.push_back(readBack);
  ++count_;
  totalBytes_ += directory.SizeOf(index);
}

void WrittenFiles::AddReadBackPart(ReadBackPart part) {
  assert(count_ > 0 && (parts_.empty() || parts_.back().first < count_ - 1));
  if (part.bytes > 0) parts_.emplace_back(count_ - 1, part);
}

WrittenFiles::ReadBackPart WrittenFiles::ReadBackPartAt(std::size_t index) const {
  const auto at = std::lower_bound(parts_.begin(), parts_.end(), index,
                                   [](const std::pair<std::size_t, ReadBackPart>& part,
                                      std::size_t i) { return part.first < i; });
  return at != parts_.end() && at->first == index ? at->second : ReadBackPart{};
}

std::size_t WrittenFiles::EntryOf(std::size_t file) const {
  const auto after =
      std::upper_bound(runs_.begin(), runs_.end(), file,
                       [](std::size_t f, const Run& run) { return f < run.firstFile; });
  const Run& run = *(after - 1);
  return run.firstEntry + (file - run.firstFile);
}

WrittenFile WrittenFiles::At(std::size_t index) const {
  const std::size_t entry = EntryOf(index);
  return WrittenFile{WithSlashes(directory_.NameOf(entry)), directory_.SizeOf(entry),
                     directory_.CrcOf(entry)};
}

std::vector<bool> WrittenFiles::LastAtTheirPlace() const {
  // A release lists its files in the order of their places, as a packer
  // walks its tree: then no two files share a place, and nothing is sorted.
  bool ordered = true;
  for (std::size_t k = 0; ordered && k + 1 < count_; ++k) {
    ordered = directory_.ComparePlaces(EntryOf(k), EntryOf(k + 1)) < 0;
  }
  if (ordered) return std::vector<bool>(count_, true);
  // The files sorted by place, in the order written within one place.
  std::vector<std::uint32_t> order(count_);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
    const int placed = directory_.ComparePlaces(EntryOf(a), EntryOf(b));
    return placed != 0 ? placed < 0 : a < b;
  });
  std::vector<bool> last(count_, true);
  for (std::size_t k = 0; k + 1 < order.size(); ++k) {
    if (directory_.ComparePlaces(EntryOf(order[k]), EntryOf(order[k + 1])) == 0) {
      last[order[k]] = false;
    }
  }
  return last;
}

}  // namespace tovren
