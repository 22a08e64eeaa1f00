#include "platform/resources.h"

#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/native_path.h"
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

// The resource's extent in the executable's address space, and, once found,
// where it lies in the executable's file.
struct FileOffsetSearch {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  std::optional<std::uint64_t> offset;
};

// The executable itself is the first object listed; its loadable segments
// map the file's bytes at p_offset to the address p_vaddr past the load
// base, for p_filesz bytes (the rest of a segment is zero-filled memory, not
// the file).
int FindInExecutable(dl_phdr_info* info, std::size_t /*size*/, void* data) {
  auto& search = *static_cast<FileOffsetSearch*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (search.begin >= start && search.end <= start + segment.p_filesz) {
      search.offset = segment.p_offset + (search.begin - start);
      break;
    }
  }
  return 1;  // only the executable, never a shared object after it
}

}  // namespace

std::optional<std::uint64_t> ResourceFileOffset(const ResourceRecord* found) {
  if (found == nullptr || found->begin == found->end) return std::nullopt;
  FileOffsetSearch search;
  search.begin = reinterpret_cast<std::uintptr_t>(found->begin);
  search.end = reinterpret_cast<std::uintptr_t>(found->end);
  dl_iterate_phdr(FindInExecutable, &search);
  return search.offset;
}

Text ExecutableFileShown() {
  std::string target(4096, '\0');
  for (;;) {
    const ssize_t length =
        readlink(NativePath(kExecutableFilePath).c_str(), target.data(), target.size());
    if (length < 0) return kExecutableFilePath;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return DecodeUtf8(target);
    }
    target.resize(target.size() * 2);
  }
}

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
