#include "LegacyProvider.h"

#ifdef CSP_OPENSSL_LEGACY_PROVIDER

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <mutex>

namespace {

// A static built at load, destroyed at unload after the context table (built
// at the first acquisition), whose hash objects may still hold methods of
// this context. OpenSSL is linked into the module, so its clean-up is the
// module's too: it runs here, at unload, instead of at process exit from a
// module already gone.
class CLegacyLibCtx {
 public:
  CLegacyLibCtx() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, NULL); }
  ~CLegacyLibCtx() {
    EVP_MD_free(m_pMd2);
    EVP_CIPHER_free(m_pIdeaEcb);
    if (m_pCtx != NULL) {
      OSSL_PROVIDER_unload(m_pLegacy);
      OSSL_PROVIDER_unload(m_pDefault);
      OSSL_LIB_CTX_free(m_pCtx);
    }
    OPENSSL_cleanup();
  }
  CLegacyLibCtx(const CLegacyLibCtx&) = delete;
  CLegacyLibCtx& operator=(const CLegacyLibCtx&) = delete;

  OSSL_LIB_CTX* Get() {
    std::call_once(m_once, [this]() {
      OSSL_LIB_CTX* pCtx = OSSL_LIB_CTX_new();
      if (pCtx == NULL) return;
      m_pDefault = OSSL_PROVIDER_load(pCtx, "default");
      m_pLegacy = OSSL_PROVIDER_load(pCtx, "legacy");
      if (m_pDefault == NULL || m_pLegacy == NULL) {
        OSSL_PROVIDER_unload(m_pLegacy);
        OSSL_PROVIDER_unload(m_pDefault);
        OSSL_LIB_CTX_free(pCtx);
        return;
      }
      m_pCtx = pCtx;
      m_pMd2 = EVP_MD_fetch(pCtx, "MD2", NULL);
      m_pIdeaEcb = EVP_CIPHER_fetch(pCtx, "IDEA-ECB", NULL);
    });
    return m_pCtx;
  }
  const EVP_MD* Md2() {
    Get();
    return m_pMd2;
  }
  const EVP_CIPHER* IdeaEcb() {
    Get();
    return m_pIdeaEcb;
  }

 private:
  std::once_flag m_once;
  OSSL_LIB_CTX* m_pCtx = NULL;
  OSSL_PROVIDER* m_pDefault = NULL;
  OSSL_PROVIDER* m_pLegacy = NULL;
  EVP_MD* m_pMd2 = NULL;
  EVP_CIPHER* m_pIdeaEcb = NULL;
};

CLegacyLibCtx g_legacyLibCtx;

}  // namespace

OSSL_LIB_CTX* LegacyLibCtx() { return g_legacyLibCtx.Get(); }
const EVP_MD* LegacyMd2() { return g_legacyLibCtx.Md2(); }
const EVP_CIPHER* LegacyIdeaEcb() { return g_legacyLibCtx.IdeaEcb(); }

#endif
