// The method calls for digests of one's own are deprecated in OpenSSL 3 but
// are its only way to a digest outside its providers.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "Md2Digest.h"

#ifdef OPENSSL_NO_MD2

#include <nettle/md2.h>
#include <openssl/obj_mac.h>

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

// Built on first use, freed when the module unloads. Only memory can run
// out here; that throws, and the next use tries again.
class CMd2Method {
 public:
  CMd2Method() : m_pMd(EVP_MD_meth_new(NID_md2, NID_md2WithRSAEncryption)) {
    if (m_pMd == NULL) throw std::bad_alloc();
    if (!EVP_MD_meth_set_result_size(m_pMd, MD2_DIGEST_SIZE) || !EVP_MD_meth_set_input_blocksize(m_pMd, MD2_BLOCK_SIZE) ||
        !EVP_MD_meth_set_app_datasize(m_pMd, sizeof(md2_ctx)) || !EVP_MD_meth_set_init(m_pMd, Md2Init) ||
        !EVP_MD_meth_set_update(m_pMd, Md2Update) || !EVP_MD_meth_set_final(m_pMd, Md2Final)) {
      EVP_MD_meth_free(m_pMd);
      throw std::bad_alloc();
    }
  }
  ~CMd2Method() { EVP_MD_meth_free(m_pMd); }
  CMd2Method(const CMd2Method&) = delete;
  CMd2Method& operator=(const CMd2Method&) = delete;

  EVP_MD* m_pMd;
};

}  // namespace

const EVP_MD* EVP_md2() {
  static CMd2Method method;
  return method.m_pMd;
}

#endif
