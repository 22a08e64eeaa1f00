/* The traditional ZIP encryption keys, from minizip's own crypt.h. It is a C
   header (it uses "register" and an unsigned long CRC table), so it is kept
   in this one C file behind the small interface of
   traditional_encryption_keys.h. */
#include "payload/traditional_encryption_keys.h"

#include <crypt.h>
#include <zlib.h>

void TovrenInitKeys(TovrenEncryptionKeys* keys, const char* password) {
  const z_crc_t* zlibTable = get_crc_table();
  for (int i = 0; i < 256; ++i) keys->crcTable[i] = zlibTable[i];
  init_keys(password, keys->keys, keys->crcTable);
}

unsigned char TovrenDecryptByte(TovrenEncryptionKeys* keys, unsigned char cipher) {
  int c = cipher;
  return (unsigned char)zdecode(keys->keys, keys->crcTable, c);
}
