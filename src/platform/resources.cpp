#include "platform/resources.h"

#include <limits>

#include "platform/resource_table.h"

namespace tovren {

namespace {

char16_t UpperAscii(char16_t unit) {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

bool SameTypeName(std::u16string_view stored, std::u16string_view asked) {
  if (stored.size() != asked.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (UpperAscii(stored[i]) != UpperAscii(asked[i])) return false;
  }
  return true;
}

template <typename Matches>
const ResourceRecord* FindRecord(Matches matches) {
  // The weak table's address is null in an executable built without one.
  const ResourceTable* table = &kExecutableResources;
  if (table == nullptr) return nullptr;
  for (std::size_t i = 0; i < table->count; ++i) {
    if (matches(table->records[i])) return &table->records[i];
  }
  return nullptr;
}

}  // namespace

const ResourceRecord* FindResource(std::u16string_view type, int id) {
  if (type.empty()) return nullptr;
  return FindRecord([&](const ResourceRecord& record) {
    return record.id == id && !record.typeName.empty() && SameTypeName(record.typeName, type);
  });
}

const ResourceRecord* FindResource(int type, int id) {
  return FindRecord([&](const ResourceRecord& record) {
    return record.id == id && record.typeName.empty() && record.typeNumber == type;
  });
}

const ResourceRecord* LoadResource(const ResourceRecord* found) { return found; }

const void* LockResource(const ResourceRecord* loaded) {
  if (loaded == nullptr || loaded->begin == loaded->end) return nullptr;
  return loaded->begin;
}

std::uint32_t SizeofResource(const ResourceRecord* found) {
  if (found == nullptr) return 0;
  const auto size = static_cast<std::uint64_t>(found->end - found->begin);
  if (size > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(size);
}

}  // namespace tovren
