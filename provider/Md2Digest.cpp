// The method calls for digests of one's own are deprecated in OpenSSL 3 but
// are its only way to a digest outside its providers.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "Md2Digest.h"

#ifdef CSP_OPENSSL_LEGACY_PROVIDER

#include "LegacyProvider.h"

const EVP_MD* CspMd2() { return LegacyMd2(); }

#else

const EVP_MD* CspMd2() { return EVP_md2(); }

#endif

#if defined(OPENSSL_NO_MD2) && !defined(CSP_OPENSSL_LEGACY_PROVIDER)

#include <nettle/md2.h>
#include <openssl/obj_mac.h>

#include <mutex>
#include <new>

namespace {

md2_ctx* State(EVP_MD_CTX* ctx) { return static_cast<md2_ctx*>(EVP_MD_CTX_get0_md_data(ctx)); }

int Md2Init(EVP_MD_CTX* ctx) {
  md2_init(State(ctx));
  return 1;
}

int Md2Update(EVP_MD_CTX* ctx, const void* data, size_t count) {
  md2_update(State(ctx), count, static_cast<const uint8_t*>(data));
  return 1;
}

int Md2Final(EVP_MD_CTX* ctx, unsigned char* md) {
  md2_digest(State(ctx), MD2_DIGEST_SIZE, md);
  return 1;
}

EVP_MD* NewMd2Method() {
  EVP_MD* pMd = EVP_MD_meth_new(NID_md2, NID_md2WithRSAEncryption);
  if (pMd == NULL) throw std::bad_alloc();
  if (!EVP_MD_meth_set_result_size(pMd, MD2_DIGEST_SIZE) || !EVP_MD_meth_set_input_blocksize(pMd, MD2_BLOCK_SIZE) ||
      !EVP_MD_meth_set_app_datasize(pMd, sizeof(md2_ctx)) || !EVP_MD_meth_set_init(pMd, Md2Init) ||
      !EVP_MD_meth_set_update(pMd, Md2Update) || !EVP_MD_meth_set_final(pMd, Md2Final)) {
    EVP_MD_meth_free(pMd);
    throw std::bad_alloc();
  }
  return pMd;
}

// The holder is a static built at load, so it is destroyed after the context
// table, which is built at the first acquisition and destroys the hash
// objects of contexts never released; their digest contexts still point at
// the method. The method itself is built on first use. Only memory can run
// out while building it; that throws, and the next use tries again.
class CMd2Method {
 public:
  constexpr CMd2Method() : m_pMd(NULL) {}
  ~CMd2Method() { EVP_MD_meth_free(m_pMd); }
  CMd2Method(const CMd2Method&) = delete;
  CMd2Method& operator=(const CMd2Method&) = delete;

  const EVP_MD* Get() {
    std::call_once(m_once, [this]() { m_pMd = NewMd2Method(); });
    return m_pMd;
  }

 private:
  std::once_flag m_once;
  EVP_MD* m_pMd;
};

CMd2Method g_md2Method;

}  // namespace

const EVP_MD* EVP_md2() { return g_md2Method.Get(); }

#endif
