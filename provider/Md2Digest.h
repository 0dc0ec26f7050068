// MD2 as an EVP digest. OpenSSL builds without MD2 (the distribution's
// among them) lack EVP_md2; this one computes it with nettle, so hash code
// uses it through the EVP calls like every other digest. Where OpenSSL is
// linked into the module it has MD2, in its legacy provider (see
// LegacyProvider.h).
#pragma once

#include <openssl/evp.h>

#if defined(OPENSSL_NO_MD2) && !defined(CSP_OPENSSL_LEGACY_PROVIDER)
const EVP_MD* EVP_md2();
#endif

// The MD2 method hash objects use; null when MD2 is unavailable.
const EVP_MD* CspMd2();
