#include "XHashMan.h"

#include <openssl/crypto.h>
#include <string.h>

#include <new>

#include "Md2Digest.h"
#include "MsgLog.h"

namespace {

struct HashAlgorithm {
  ALG_ID algid;
  const EVP_MD* (*digest)();  // NULL: the value can only be set
  DWORD size;
  const char* createText;     // debugger output at creation, or NULL
};

const HashAlgorithm kAlgorithms[] = {
    {CALG_MD2, CspMd2, 16, NULL},
    {CALG_MD5, EVP_md5, 16, "CreateHash: CALG_MD5"},
    {CALG_SHA1, EVP_sha1, 20, "CreateHash: CALG_SHA1"},
    {CALG_SSL3_SHAMD5, NULL, 36, NULL},
    {CALG_SHA_256, EVP_sha256, 32, "CreateHash: CALG_SHA_256"},
    {CALG_SHA_384, EVP_sha384, 48, NULL},
    {CALG_SHA_512, EVP_sha512, 64, NULL},
};

const HashAlgorithm* FindAlgorithm(ALG_ID algid) {
  for (const HashAlgorithm& a : kAlgorithms) {
    if (a.algid == algid) return &a;
  }
  return NULL;
}

}  // namespace

XHashMan::XHashMan()
    : m_algid(0),
      m_size(0),
      m_state(XHASH_STATE_NONE),
      m_value(),
      m_pMd(NULL),
      m_pMdCtx(EVP_MD_CTX_new()),
      m_hHash(0),
      m_digestFailed(false) {
  if (m_pMdCtx == NULL) throw std::bad_alloc();
}

// The value may be key material: a derived key is made from it.
XHashMan::~XHashMan() {
  ReleaseDigestContext();
  OPENSSL_cleanse(m_value, sizeof(m_value));
}

void XHashMan::ReleaseDigestContext() {
  EVP_MD_CTX_free(m_pMdCtx);
  m_pMdCtx = NULL;
}

BOOL XHashMan::CreateHash(ALG_ID algid, HCRYPTKEY hKey) {
  m_algid = algid;
  const HashAlgorithm* pAlg = FindAlgorithm(algid);
  if (pAlg == NULL) {
    if (algid == CALG_HMAC && hKey == 0) return ReportAndFail((DWORD)NTE_BAD_KEY);
    return ReportAndFail((DWORD)NTE_BAD_ALGID);
  }
  if (pAlg->createText != NULL) OutputDebugStringA(pAlg->createText);
  m_pMd = pAlg->digest != NULL ? pAlg->digest() : NULL;
  m_size = pAlg->size;
  if (hKey != 0) return ReportAndFail(ERROR_INVALID_PARAMETER);
  m_state = XHASH_STATE_CREATED;
  return TRUE;
}

// A digest the library cannot compute (one whose provider is not loaded, say)
// fails its call; the object then never gives a value of its own, so no
// caller takes a half-computed or empty digest for a hash value.
BOOL XHashMan::Init() {
  if (m_algid == CALG_SSL3_SHAMD5) return TRUE;
  if (m_pMd == NULL || !EVP_DigestInit(m_pMdCtx, m_pMd)) {
    m_digestFailed = true;
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  return TRUE;
}

BOOL XHashMan::HashUpdate(const BYTE* pbData, DWORD cbData) {
  if (m_state == XHASH_STATE_FIXED || m_algid == CALG_SSL3_SHAMD5) return ReportAndFail((DWORD)NTE_BAD_HASH_STATE);
  if (m_digestFailed || !EVP_DigestUpdate(m_pMdCtx, pbData, cbData)) {
    m_digestFailed = true;
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  m_state = XHASH_STATE_HASHING;
  return TRUE;
}

BOOL XHashMan::HashFinal(BYTE* pbOut, DWORD* pcbOut) {
  if (m_state == XHASH_STATE_FIXED) {
    memcpy(pbOut, m_value, m_size);
    *pcbOut = m_size;
    return TRUE;
  }
  if (m_algid == CALG_SSL3_SHAMD5) return ReportAndFail((DWORD)NTE_BAD_HASH_STATE);
  unsigned int length = 0;
  if (m_digestFailed || !EVP_DigestFinal(m_pMdCtx, pbOut, &length) || length == 0 || length > sizeof(m_value)) {
    m_digestFailed = true;
    OPENSSL_cleanse(pbOut, m_size);
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  ReleaseDigestContext();
  *pcbOut = length;
  memcpy(m_value, pbOut, length);
  m_size = length;
  m_state = XHASH_STATE_FIXED;
  return TRUE;
}

BOOL XHashMan::SetHashValue(const BYTE* pbValue) {
  if (m_state == XHASH_STATE_FIXED) return ReportAndFail((DWORD)NTE_BAD_HASH_STATE);
  if (pbValue == NULL || IsBadReadPtr(pbValue, m_size)) return ReportAndFail(ERROR_INVALID_PARAMETER);
  memcpy(m_value, pbValue, m_size);
  ReleaseDigestContext();
  m_digestFailed = false;  // the value no longer comes from the digest
  m_state = XHASH_STATE_FIXED;
  return TRUE;
}

BOOL XHashMan::Close() {
  if (m_state == XHASH_STATE_NONE) return ReportAndFail((DWORD)NTE_BAD_HASH_STATE);
  m_state = XHASH_STATE_NONE;
  return TRUE;
}
