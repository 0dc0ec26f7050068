#include "CspContext.h"

#include <string.h>

#include "XHashMan.h"

CCspContext::CCspContext(DWORD hProv)
    : m_enumContainerPos(m_enumContainers.end()),
      m_enumAlgsIndex(0),
      m_enumAlgsExIndex(0),
      m_hRc4EncryptKey(0),
      m_hRc4DecryptKey(0),
      m_decryptKeyType(CSP_NO_KEY_TYPE),
      m_encryptKeyType(CSP_NO_KEY_TYPE),
      m_pContainer(NULL),
      m_hProv(hProv),
      m_slotId(0),
      m_hSession(0),
      m_hSessionEn(0),
      m_hSessionDe(0),
      m_opInitialised(NULL),
      m_ivs(NULL),
      m_salts(NULL),
      m_flags(new BYTE[CSP_FLAG_BLOCK_SIZE]()),
      m_bVerifyOnly(m_flags[0]),
      m_bSilent(m_flags[1]),
      m_bHasContainer(m_flags[2]),
      m_rc2EffectiveBits(0) {
  memset(m_tokenSerial, 0, sizeof(m_tokenSerial));
  try {
    m_opInitialised = new BYTE[CSP_OP_BLOCK_SIZE]();
    m_ivs = new CSP_IV_BLOCK();
    m_salts = new CSP_SALT_BLOCK();
  } catch (...) {
    delete m_salts;
    delete m_ivs;
    delete[] m_opInitialised;
    delete[] m_flags;
    throw;
  }
}

CCspContext::~CCspContext() {
  for (XHashMan* hash : m_hashes) delete hash;
  m_hashes.clear();

  delete m_ivs;
  delete[] m_opInitialised;
  delete m_salts;
  delete[] m_flags;
}

DWORD CCspContext::GetSessionHandle() { return m_hSession; }

void ReverseBytes(BYTE* pbBuffer, DWORD dwLength) {
  if (dwLength < 2) return;
  for (DWORD i = 0; i < dwLength / 2; ++i) {
    BYTE b = pbBuffer[i];
    pbBuffer[i] = pbBuffer[dwLength - 1 - i];
    pbBuffer[dwLength - 1 - i] = b;
  }
}
