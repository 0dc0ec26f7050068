// MD2 as an EVP digest. OpenSSL builds without MD2 (the distribution's
// among them) lack EVP_md2; this one computes it with nettle, so hash code
// uses it through the EVP calls like every other digest.
#pragma once

#include <openssl/evp.h>

#ifdef OPENSSL_NO_MD2
const EVP_MD* EVP_md2();
#endif
