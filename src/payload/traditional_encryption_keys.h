/* The key schedule of the traditional ZIP encryption, for C and C++: what the
   installation decrypts an encrypted entry with. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TovrenEncryptionKeys {
  unsigned long keys[3];
  unsigned long crcTable[256]; /* zlib's CRC-32 table, in the width crypt.h wants */
} TovrenEncryptionKeys;

void TovrenInitKeys(TovrenEncryptionKeys* keys, const char* password);
unsigned char TovrenDecryptByte(TovrenEncryptionKeys* keys, unsigned char cipher);

#ifdef __cplusplus
}
#endif
