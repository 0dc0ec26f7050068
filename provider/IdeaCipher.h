// IDEA block encryption under OpenSSL's names. OpenSSL builds without IDEA
// (the distribution's among them) lack it; this one computes it with
// libgcrypt, or where OpenSSL is linked into the module with the IDEA of
// OpenSSL's legacy provider, so the derivation code reads the same either way.
#pragma once

#include <openssl/opensslconf.h>

#if !defined(OPENSSL_NO_IDEA) && !defined(CSP_OPENSSL_LEGACY_PROVIDER)
#include <openssl/idea.h>
#else

#define IDEA_BLOCK 8
#define IDEA_KEY_LENGTH 16

// The key itself: the library schedules it for each block. Wipe it after use.
typedef struct idea_key_st {
  unsigned char key[IDEA_KEY_LENGTH];
} IDEA_KEY_SCHEDULE;

void idea_set_encrypt_key(const unsigned char* key, IDEA_KEY_SCHEDULE* ks);
// One 8-byte block. Unlike OpenSSL's, it can fail (a library that refuses
// IDEA): it then returns 0 and leaves out untouched.
int idea_ecb_encrypt(const unsigned char* in, unsigned char* out, IDEA_KEY_SCHEDULE* ks);

#endif
