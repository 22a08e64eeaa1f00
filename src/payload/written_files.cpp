#include "payload/written_files.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace tovren {

void WrittenFiles::Add(const Text& relative, std::uint64_t size, std::uint32_t crc) {
  names_ += EncodeUtf8Text(relative);
  records_.push_back(Record{names_.size(), size, crc});
  totalBytes_ += size;
}

std::string_view WrittenFiles::NameAt(std::size_t index) const {
  const std::size_t start = index == 0 ? 0 : records_[index - 1].nameEnd;
  return std::string_view(names_).substr(start, records_[index].nameEnd - start);
}

WrittenFile WrittenFiles::At(std::size_t index) const {
  const Record& record = records_[index];
  return WrittenFile{DecodeUtf8(NameAt(index)), record.size, record.crc};
}

std::vector<bool> WrittenFiles::LastAtTheirPlace() const {
  const auto folded = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  const auto before = [&](std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return folded(x) < folded(y); });
  };
  // The files sorted by place, in the order written within one place.
  std::vector<std::uint32_t> order(records_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return before(NameAt(a), NameAt(b)); });
  std::vector<bool> last(records_.size(), true);
  for (std::size_t k = 0; k + 1 < order.size(); ++k) {
    if (!before(NameAt(order[k]), NameAt(order[k + 1]))) last[order[k]] = false;
  }
  return last;
}

}  // namespace tovren
