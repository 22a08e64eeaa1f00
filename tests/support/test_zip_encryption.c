/* With minizip's own crypt.h, the scheme the installation decrypts with. It
   is a C header (it uses "register" and an unsigned long CRC table), so it
   is kept in this one C file. */
#include "test_zip_encryption.h"

#include <crypt.h>
#include <zlib.h>

void TestZipEncrypt(const char* password, unsigned char* bytes, size_t size) {
  unsigned long crcTable[256];
  unsigned long keys[3];
  const z_crc_t* zlibTable = get_crc_table();
  for (int i = 0; i < 256; ++i) crcTable[i] = zlibTable[i];
  init_keys(password, keys, crcTable);
  for (size_t i = 0; i < size; ++i) {
    int t;
    const int plain = bytes[i];
    bytes[i] = (unsigned char)zencode(keys, crcTable, plain, t);
  }
}
