// Software hash object. The context owns its hash objects and destroys them
// through this destructor; m_hHash is the CryptoAPI handle it gave out.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <openssl/evp.h>

// m_state
#define XHASH_STATE_NONE 0     // not created, or closed
#define XHASH_STATE_CREATED 1
#define XHASH_STATE_HASHING 2
#define XHASH_STATE_FIXED 3    // m_value holds the value

#define XHASH_MAX_VALUE 128

// Every operation sets the thread's last error on FALSE, after its report.
class XHashMan {
 public:
  XHashMan();
  virtual ~XHashMan();

  XHashMan(const XHashMan&) = delete;
  XHashMan& operator=(const XHashMan&) = delete;

  BOOL CreateHash(ALG_ID algid, HCRYPTKEY hKey);
  // Once, right after a successful CreateHash.
  BOOL Init();
  BOOL HashUpdate(const BYTE* pbData, DWORD cbData);
  // Writes m_size bytes to pbOut, which the caller guarantees room for;
  // the first call fixes the value.
  BOOL HashFinal(BYTE* pbOut, DWORD* pcbOut);
  // Fixes the value from m_size bytes at pbValue.
  BOOL SetHashValue(const BYTE* pbValue);
  BOOL Close();

  ALG_ID m_algid;
  DWORD m_size;
  DWORD m_state;
  BYTE m_value[XHASH_MAX_VALUE];
  const EVP_MD* m_pMd;  // none for CALG_SSL3_SHAMD5
  EVP_MD_CTX* m_pMdCtx;  // owned; released once the value is fixed
  HCRYPTHASH m_hHash;    // 0 until the context lists the object

  // A digest call failed: the object gives no value but one set by
  // SetHashValue.
  bool m_digestFailed;

 private:
  void ReleaseDigestContext();
};
