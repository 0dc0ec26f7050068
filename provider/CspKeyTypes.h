// The session-key types the provider knows: where each keeps its IV in the
// context's IV block, which flag bytes track its token operations, and the
// mechanisms and answers that go with it.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <stddef.h>

#include "CspContext.h"
#include "pkcs11.h"

struct CSP_KEY_TYPE_INFO {
  DWORD keyType;
  DWORD opIndex;       // CSP_OP_*: byte of m_opInitialised for encryption
  size_t ivOffset;     // in CSP_IV_BLOCK; ivLength 0: no IV
  DWORD ivLength;      // the IV the cipher uses (IDEA: 8 of its 16-byte slot)
  DWORD ivSlotLength;  // the slot a reset clears
  ALG_ID algId;        // KP_ALGID; 0: none to give
  DWORD blockBits;     // KP_BLOCKLEN
  CK_MECHANISM_TYPE encryptMechanism;
  CK_MECHANISM_TYPE decryptMechanism;
};

inline const CSP_KEY_TYPE_INFO* CspFindKeyType(DWORD keyType) {
  static const CSP_KEY_TYPE_INFO kTypes[] = {
      {CKK_RC4, CSP_OP_RC4, 0, 0, 0, CALG_RC4, 0, CKM_RC4, CKM_RC4},
      {CKK_DES, CSP_OP_DES, offsetof(CSP_IV_BLOCK, des), 8, 8, CALG_DES, 64, CKM_DES_CBC_PAD, CKM_DES_CBC},
      {CKK_DES3, CSP_OP_3DES, offsetof(CSP_IV_BLOCK, des3), 8, 8, CALG_3DES, 64, CKM_DES3_CBC_PAD, CKM_DES3_CBC},
      {CKK_RC2, CSP_OP_RC2, offsetof(CSP_IV_BLOCK, rc2), 8, 8, CALG_RC2, 64, CKM_RC2_CBC_PAD, CKM_RC2_CBC},
      {CKK_IDEA, CSP_OP_IDEA, offsetof(CSP_IV_BLOCK, idea), 8, 16, CSP_ALG_IDEA, 64, CKM_IDEA_CBC_PAD, CKM_IDEA_CBC},
      {CKK_AES, CSP_OP_AES, offsetof(CSP_IV_BLOCK, aes), 16, 16, 0, 128, CKM_AES_CBC_PAD, CKM_AES_CBC},
      {CKK_SSF33, CSP_OP_SSF33, offsetof(CSP_IV_BLOCK, ssf33), 16, 16, CSP_ALG_SSF33, 128, CKM_SSF33_CBC_PAD,
       CKM_SSF33_CBC},
  };
  for (const CSP_KEY_TYPE_INFO& info : kTypes) {
    if (info.keyType == keyType) return &info;
  }
  return NULL;
}
