/* The traditional ZIP encryption of test archives, for C and C++. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Encrypts the size bytes in place, in order, with the password's keys. */
void TestZipEncrypt(const char* password, unsigned char* bytes, size_t size);

#ifdef __cplusplus
}
#endif
