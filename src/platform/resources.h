// The executable's resources: (type, id) -> bytes, carried in the
// executable's read-only data and found through the four calls the workflow
// knows from the Windows resource loader.
//
// The build makes the table (cmake/resource_table.cmake): each resource file
// is assembled into read-only data with .incbin, and a generated table names
// its type, id and extent. A resource type is either a name (a string type
// such as "FILE", matched without regard to ASCII case, the way resource
// names are stored in upper case) or a number (kResourceTypeBitmap, ...).
//
// The calls never copy: LockResource gives a pointer to the bytes where they
// lie in the executable image, valid until the process ends and never to be
// written or freed. An executable linked without a table has no resources.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/text.h"

namespace tovren {

// The numeric resource types in use, with their Windows numbers.
inline constexpr int kResourceTypeBitmap = 2;
inline constexpr int kResourceTypeIcon = 3;
inline constexpr int kResourceTypeRcData = 10;
inline constexpr int kResourceTypeGroupIcon = 14;

// One resource of the table. A string type has a non-empty typeName and
// typeNumber 0; a numeric type has an empty typeName.
struct ResourceRecord {
  std::u16string_view typeName;
  int typeNumber = 0;
  int id = 0;
  const unsigned char* begin = nullptr;
  const unsigned char* end = nullptr;
};

// The resource of a string type and id; null when there is none.
const ResourceRecord* FindResource(std::u16string_view type, int id);
// The resource of a numeric type and id; null when there is none.
const ResourceRecord* FindResource(int type, int id);

// Makes a found resource usable. Its bytes are already mapped with the
// executable, so this only hands the record on; null for null.
const ResourceRecord* LoadResource(const ResourceRecord* found);

// Pointer to the first byte of a loaded resource, in place; null for null and
// for an empty resource.
const void* LockResource(const ResourceRecord* loaded);

// The resource's size in bytes; 0 for null and for a resource too large for
// 32 bits (the size is never cut).
std::uint32_t SizeofResource(const ResourceRecord* found);

// The executable's own file, as the kernel names it for this process.
inline constexpr char16_t kExecutableFilePath[] = u"/proc/self/exe";

// The executable's own file as the user knows it: the path it was started
// from, links resolved. kExecutableFilePath when the kernel does not tell.
Text ExecutableFileShown();

// Where a resource's bytes lie in the executable's file: the offset of its
// first byte, so that they can be sent from the file without touching the
// mapped view. Nothing for null, for an empty resource, and when the bytes
// are not mapped from the file as they are stored there.
std::optional<std::uint64_t> ResourceFileOffset(const ResourceRecord* found);

}  // namespace tovren
