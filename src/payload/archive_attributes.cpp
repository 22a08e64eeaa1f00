/*
 * Turns an entry's external attributes into file attribute bits, either by masking the stored bits
 * or by deriving them from a Unix mode, as the host decides.
 */
#include "payload/archive_attributes.h"

#include "platform/files.h"

namespace tovren {

namespace {

constexpr std::uint32_t kUnixFolderType = 0x40000000;  // S_IFDIR << 16
constexpr std::uint32_t kUnixOwnerWrite = 0x00800000;  // S_IWUSR << 16

bool StoresOwnAttributeBits(std::uint32_t host) {
  return host == 0 || host == 7 || host == 11 || host == 14;
}

}  // namespace

std::uint32_t EntryAttributes(std::uint16_t versionMadeBy, std::uint32_t externalAttributes) {
  const std::uint32_t host = versionMadeBy >> 8;
  if (StoresOwnAttributeBits(host)) {
    return externalAttributes & (kAttributeReadOnly | kAttributeHidden | kAttributeSystem |
                                 kAttributeDirectory | kAttributeArchive);
  }
  // Archive is always set here. For example, 0x416D0000 has the folder bit but not owner-write,
  // giving 0x20 | 0x10 | 0x01 = 0x31.
  std::uint32_t attributes = kAttributeArchive;
  if (externalAttributes & kUnixFolderType) attributes |= kAttributeDirectory;
  if (!(externalAttributes & kUnixOwnerWrite)) attributes |= kAttributeReadOnly;
  return attributes;
}

}  // namespace tovren
