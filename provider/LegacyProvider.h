// The provider's own OpenSSL library context with OpenSSL's default and
// legacy providers loaded, for the algorithms OpenSSL keeps in its legacy
// provider (MD2, IDEA). Used where OpenSSL is linked into the module (the
// Windows build); null when the legacy provider cannot be loaded.
#pragma once

#include <openssl/types.h>

OSSL_LIB_CTX* LegacyLibCtx();
// MD2 and IDEA in ECB mode from that context, fetched once; null when
// unavailable. They live as long as the module.
const EVP_MD* LegacyMd2();
const EVP_CIPHER* LegacyIdeaEcb();
