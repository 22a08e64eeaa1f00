#include "payload/written_files.h"

namespace tovren {

void WrittenFiles::Add(const Text& relative, std::uint64_t size, std::uint32_t crc) {
  names_ += EncodeUtf8Text(relative);
  records_.push_back(Record{names_.size(), size, crc});
  totalBytes_ += size;
}

WrittenFile WrittenFiles::At(std::size_t index) const {
  const std::size_t start = index == 0 ? 0 : records_[index - 1].nameEnd;
  const Record& record = records_[index];
  return WrittenFile{DecodeUtf8(std::string_view(names_).substr(start, record.nameEnd - start)),
                     record.size, record.crc};
}

}  // namespace tovren
