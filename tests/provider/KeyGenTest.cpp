// Key generation and random numbers on the simulated token: the templates
// as the token received them, the objects it made, the container's view of
// them, and the failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "KeyContextFixture.h"

using namespace keytest;

namespace {

const Bytes kTrue = {1}, kFalse = {0};

std::string CreationForm(const std::string& name) {
  return std::string(CKA_VENDOR_CONTAINER_PREFIX) + name + std::string(1, '\0');
}

class KeyGenTest : public KeyContextTest {};

TEST_F(KeyGenTest, KeyPairsAsTheTokenReceivesAndKeepsThem) {
  struct Case {
    ALG_ID algid;
    DWORD flags;
    CK_ULONG bits;
    const char* id;
    HCRYPTKEY handle;
    DWORD keySpec;
  } cases[] = {
      {AT_KEYEXCHANGE, 0, 1024, "alpha1", (HCRYPTKEY)0xFFFF0F1Au, AT_KEYEXCHANGE},
      {CALG_RSA_SIGN, 0x08000000, 2048, "alpha2", (HCRYPTKEY)0xFFFF0E1Bu, AT_SIGNATURE},
  };
  Login();
  StartRecording();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id);
    calls = TokenCalls();
    HCRYPTKEY h = 0;
    ASSERT_TRUE(ctx->OnGenKey(k.algid, k.flags, &h)) << std::hex << GetLastError();
    EXPECT_EQ(h, k.handle);

    bool ex = k.keySpec == AT_KEYEXCHANGE;
    const Bytes& e = ex ? kTrue : kFalse;
    const Bytes& s = ex ? kFalse : kTrue;
    Bytes id = B(k.id), form = B(CreationForm("alpha"));
    ASSERT_EQ(calls.mechanisms.size(), 1u);
    EXPECT_EQ(calls.mechanisms[0].type, CKM_RSA_PKCS_KEY_PAIR_GEN);
    EXPECT_TRUE(calls.mechanisms[0].nullParameter);
    EXPECT_EQ(calls.mechanisms[0].parameterLength, 0u);
    EXPECT_EQ(calls.publicTemplates[0], (RecordedTemplate{{CKA_TOKEN, kTrue},
                                                          {CKA_LABEL, B("nolabel")},
                                                          {CKA_ENCRYPT, e},
                                                          {CKA_VERIFY, s},
                                                          {CKA_VERIFY_RECOVER, s},
                                                          {CKA_WRAP, kTrue},
                                                          {CKA_MODULUS_BITS, U32(k.bits)},
                                                          {CKA_ID, id},
                                                          {CKA_VENDOR_CONTAINER, form},
                                                          {CKA_PUBLIC_EXPONENT, Bytes{0, 1, 0, 1}}}));
    EXPECT_EQ(calls.privateTemplates[0], (RecordedTemplate{{CKA_TOKEN, kTrue},
                                                           {CKA_PRIVATE, kTrue},
                                                           {CKA_LABEL, B("nolabel")},
                                                           {CKA_SENSITIVE, kTrue},
                                                           {CKA_DECRYPT, e},
                                                           {CKA_SIGN, s},
                                                           {CKA_SIGN_RECOVER, s},
                                                           {CKA_UNWRAP, kTrue},
                                                           {CKA_ID, id},
                                                           {CKA_VENDOR_CONTAINER, form}}));

    // The token's objects, bound to the record and in the object table.
    CK_OBJECT_HANDLE pub = container->GetRSAPubKeyHandle(k.keySpec), pri = container->GetRSAPriKeyHandle(k.keySpec);
    ASSERT_NE(pub, 0u);
    ASSERT_NE(pri, 0u);
    EXPECT_TRUE(container->HasObject(pub));
    EXPECT_TRUE(container->HasObject(pri));
    for (CK_OBJECT_HANDLE o : {pub, pri}) {
      EXPECT_EQ(Read(o, CKA_ID), id);
      EXPECT_EQ(Read(o, CKA_VENDOR_CONTAINER), B(std::string("alpha") + '\0'));
      EXPECT_EQ(Read(o, CKA_TOKEN), kTrue);
    }
    EXPECT_EQ(Read(pub, CKA_MODULUS).size(), k.bits / 8);
    EXPECT_EQ(Read(pub, CKA_PUBLIC_EXPONENT), (Bytes{1, 0, 1}));
    EXPECT_EQ(Read(pri, CKA_PRIVATE), kTrue);
  }
  // Each pair keeps its own record.
  EXPECT_NE(container->GetRSAPubKeyHandle(AT_KEYEXCHANGE), container->GetRSAPubKeyHandle(AT_SIGNATURE));
}

TEST_F(KeyGenTest, ANewPairReplacesOnlyThePairOfItsKeySpec) {
  CK_BBOOL yes = CK_TRUE;
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  std::string marker = "NEWKEYSET_alpha";
  CK_ATTRIBUTE markerTemplate[] = {{CKA_CLASS, &dataClass, 4},
                                   {CKA_TOKEN, &yes, 1},
                                   {CKA_LABEL, &marker[0], static_cast<CK_ULONG>(marker.size())}};
  CK_OBJECT_HANDLE hMarker = 0;
  ASSERT_EQ(PKCS11_ENTRY(f, C_CreateObject)(session, markerTemplate, 3, &hMarker), CKR_OK);

  Login();
  GeneratePair(AT_KEYEXCHANGE, 0x02000000);
  EXPECT_FALSE(Exists(hMarker));
  CK_OBJECT_HANDLE oldPub = container->GetRSAPubKeyHandle(AT_KEYEXCHANGE);
  CK_OBJECT_HANDLE oldPri = container->GetRSAPriKeyHandle(AT_KEYEXCHANGE);
  GeneratePair(AT_SIGNATURE, 0x02000000);
  CK_OBJECT_HANDLE sigPub = container->GetRSAPubKeyHandle(AT_SIGNATURE);
  CK_OBJECT_HANDLE sigPri = container->GetRSAPriKeyHandle(AT_SIGNATURE);
  // The signature pair left the exchange pair alone.
  EXPECT_EQ(container->GetRSAPubKeyHandle(AT_KEYEXCHANGE), oldPub);
  EXPECT_TRUE(Exists(oldPub));
  EXPECT_TRUE(Exists(oldPri));

  GeneratePair(CALG_RSA_KEYX, 0x02000000);
  CK_OBJECT_HANDLE newPub = container->GetRSAPubKeyHandle(AT_KEYEXCHANGE);
  CK_OBJECT_HANDLE newPri = container->GetRSAPriKeyHandle(AT_KEYEXCHANGE);
  EXPECT_NE(newPub, oldPub);
  EXPECT_NE(newPri, oldPri);
  EXPECT_FALSE(Exists(oldPub));
  EXPECT_FALSE(Exists(oldPri));
  EXPECT_EQ(container->GetObjectHandles(), (CObjectHandleSet{newPub, newPri, sigPub, sigPri}));

  // The pairs outlive the session, and a fresh look at the container finds them.
  CContainer reloaded(1, "alpha");
  ASSERT_TRUE(reloaded.LoadKeys(session, false));
  ASSERT_TRUE(reloaded.LoadKeys(session, true));
  EXPECT_EQ(reloaded.GetRSAPubKeyHandle(AT_KEYEXCHANGE), newPub);
  EXPECT_EQ(reloaded.GetRSAPriKeyHandle(AT_KEYEXCHANGE), newPri);
  EXPECT_EQ(reloaded.GetRSAPubKeyHandle(AT_SIGNATURE), sigPub);
  EXPECT_EQ(reloaded.GetRSAPriKeyHandle(AT_SIGNATURE), sigPri);
}

TEST_F(KeyGenTest, SessionKeysByAlgorithm) {
  struct Case {
    ALG_ID algid;
    DWORD flags;
    CK_KEY_TYPE keyType;
    CK_MECHANISM_TYPE mechanism;
    CK_ULONG length;
    const char* id;
  } cases[] = {
      {0x6601, 0, CKK_DES, CKM_DES_KEY_GEN, 8, "alpha_des"},
      {0x6602, 0, CKK_RC2, CKM_RC2_KEY_GEN, 5, "alpha_rc2"},
      {0x6602, 0x00800000, CKK_RC2, CKM_RC2_KEY_GEN, 16, "alpha_rc2"},
      {0x6603, 0x00400000, CKK_DES3, CKM_DES3_KEY_GEN, 24, "alpha_3des"},  // fixed length wins
      {0x6605, 0, CKK_IDEA, CKM_IDEA_KEY_GEN, 16, "alpha_idea"},
      {0x6621, 0x00010001, CKK_SSF33, CKM_SSF33_KEY_GEN, 16, "alpha_ssf33"},
      {0x6801, 0, CKK_RC4, CKM_RC4_KEY_GEN, 5, "alpha_rc4"},
      {0x6801, 0x00380002, CKK_RC4, CKM_RC4_KEY_GEN, 7, "alpha_rc4"},
  };
  StartRecording();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id + std::string(" ") + std::to_string(k.length));
    calls = TokenCalls();
    HCRYPTKEY h = 0;
    SetLastError(kSentinel);
    ASSERT_TRUE(ctx->OnGenKey(k.algid, k.flags, &h)) << std::hex << GetLastError();
    ASSERT_EQ(calls.mechanisms.size(), 1u);
    EXPECT_EQ(calls.mechanisms[0].type, k.mechanism);
    EXPECT_TRUE(calls.mechanisms[0].nullParameter);
    EXPECT_EQ(calls.mechanisms[0].parameterLength, k.length);
    EXPECT_EQ(calls.secretTemplates[0], (RecordedTemplate{{CKA_CLASS, U32(CKO_SECRET_KEY)},
                                                          {CKA_KEY_TYPE, U32(k.keyType)},
                                                          {CKA_TOKEN, kFalse},
                                                          {CKA_PRIVATE, kFalse},
                                                          {CKA_SENSITIVE, kFalse},
                                                          {CKA_ENCRYPT, kTrue},
                                                          {CKA_DECRYPT, kTrue},
                                                          {CKA_ID, B(k.id)},
                                                          {CKA_VALUE_LEN, U32(k.length)}}));
    // A session object of the main session, known to the container by its
    // handle, which fills the key handle with its upper half zero.
    EXPECT_EQ(h >> 32, 0u);
    CK_OBJECT_HANDLE o = static_cast<CK_OBJECT_HANDLE>(h);
    EXPECT_TRUE(container->HasObject(o));
    EXPECT_EQ(Read(o, CKA_VALUE).size(), k.length);
    EXPECT_EQ(Read(o, CKA_KEY_TYPE), U32(k.keyType));
    EXPECT_EQ(Read(o, CKA_TOKEN), kFalse);
  }
  // Gone with the session that made them.
  CObjectHandleSet keys = container->GetObjectHandles();
  ASSERT_EQ(PKCS11_ENTRY(f, C_CloseSession)(session), CKR_OK);
  ASSERT_EQ(PKCS11_ENTRY(f, C_OpenSession)(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
            CKR_OK);
  for (CK_OBJECT_HANDLE o : keys) EXPECT_FALSE(Exists(o)) << o;
}

TEST_F(KeyGenTest, Rc4KeysCarryNoSalt) {
  for (DWORD flags : {0u, static_cast<DWORD>(CRYPT_CREATE_SALT)}) {
    SCOPED_TRACE(flags);
    ctx->m_salts->rc4SaltLen = 11;
    ctx->m_salts->rc2SaltLen = 11;
    ctx->m_ivs->rc2[0] = 0x5A;
    HCRYPTKEY h = 0;
    ASSERT_TRUE(ctx->OnGenKey(CALG_RC4, flags, &h));
    EXPECT_EQ(ctx->m_salts->rc4SaltLen, 0u);
    EXPECT_EQ(Read(static_cast<CK_OBJECT_HANDLE>(h), CKA_VALUE).size(), 5u);
    EXPECT_EQ(ctx->m_salts->rc2SaltLen, 11u);
    EXPECT_EQ(ctx->m_ivs->rc2[0], 0x5A);
    // Other ciphers leave the RC4 salt alone.
    ctx->m_salts->rc4SaltLen = 11;
    ASSERT_TRUE(ctx->OnGenKey(CALG_RC2, flags, &h));
    EXPECT_EQ(ctx->m_salts->rc4SaltLen, 11u);
  }
}

TEST_F(KeyGenTest, RefusedAlgorithmsAndTokenFailures) {
  Login();
  size_t before = Find(CKO_PUBLIC_KEY).size() + Find(CKO_PRIVATE_KEY).size() + Find(CKO_SECRET_KEY).size();
  struct Case {
    const char* what;
    ALG_ID algid;
    const char* failFunction;
    DWORD code;
    const char* text;
  } cases[] = {
      {"AES-256", CALG_AES_256, nullptr, NTE_BAD_ALGID, "CSP return 0x80090008"},
      {"algorithm 0", 0, nullptr, NTE_BAD_ALGID, "CSP return 0x80090008"},
      {"key exchange algid 3", 3, nullptr, NTE_BAD_ALGID, "CSP return 0x80090008"},
      {"token refuses the pair", AT_SIGNATURE, "C_GenerateKeyPair", NTE_FAIL,
       "Error:CCspContext::_GenerateRSAKeyPair ret = 0x00000030"},
      {"token refuses the key", CALG_DES, "C_GenerateKey", NTE_FAIL,
       "Error:CCspContext::_GenerateKey ret = 0x00000030"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.failFunction) control.FailNextCall(k.failFunction, CKR_DEVICE_ERROR);
    HCRYPTKEY h = 0x1234;
    SetLastError(kSentinel);
    EXPECT_FALSE(ctx->OnGenKey(k.algid, 0, &h));
    EXPECT_EQ(GetLastError(), k.code);
    EXPECT_EQ(h, 0x1234u);
    EXPECT_TRUE(Logged(k.text));
    control.ClearFailures();
  }
  EXPECT_TRUE(Logged("Error:CCspContext::_GenKeyRSA _GenerateRSAKeyPair"));
  EXPECT_EQ(Find(CKO_PUBLIC_KEY).size() + Find(CKO_PRIVATE_KEY).size() + Find(CKO_SECRET_KEY).size(), before);
  EXPECT_TRUE(container->GetObjectHandles().empty());
  EXPECT_EQ(container->GetRSAPubKeyHandle(AT_SIGNATURE), 0u);
}

TEST_F(KeyGenTest, AHandleTheContainerAlreadyKnowsIsRefused) {
  Login();
  // The token hands out a handle the container already holds.
  struct Case {
    const char* what;
    ALG_ID algid;
    const char* text;
  } cases[] = {
      {"session key", CALG_RC2, nullptr},
      {"public key", AT_KEYEXCHANGE, "Error:CCspContext::_GenKeyRSA _AddObject 1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    container->AddObject(0x77);
    ASSERT_EQ(control.ForceNextObjectHandle(0x77), CKR_OK);
    HCRYPTKEY h = 0;
    SetLastError(kSentinel);
    EXPECT_FALSE(ctx->OnGenKey(k.algid, 0x02000000, &h));
    EXPECT_EQ(GetLastError(), NTE_FAIL);
    if (k.text) {
      EXPECT_TRUE(Logged(k.text));
      EXPECT_EQ(h, 0u);
      // Made on the token, but bound to nothing.
      EXPECT_EQ(container->GetRSAPubKeyHandle(AT_KEYEXCHANGE), 0u);
    } else {
      EXPECT_EQ(h, 0x77u);  // already written
    }
    EXPECT_TRUE(Exists(0x77));
  }
}

TEST_F(KeyGenTest, ContextsWithoutWhatGenerationNeeds) {
  HCRYPTKEY h = 0x1234;

  // A silent context that is not logged in: no dialog, nothing generated.
  ctx->m_bSilent = 1;
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx->OnGenKey(AT_KEYEXCHANGE, 0, &h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(SCARD_W_CARD_NOT_AUTHENTICATED));
  EXPECT_TRUE(Logged("Error:CCspContext::_GenKeyRSA _LoginWithUIMgr"));
  EXPECT_TRUE(Find(CKO_PUBLIC_KEY).empty());
  EXPECT_EQ(h, 0x1234u);

  // A container whose name is empty.
  Login();
  UseContainer("");
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx->OnGenKey(AT_SIGNATURE, 0, &h));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  EXPECT_TRUE(Find(CKO_PUBLIC_KEY).empty());

  // A verification context: no session, no container.
  ctx.reset(new CCspContext(2));
  ctx->m_slotId = 1;
  ctx->m_bVerifyOnly = 1;
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx->OnGenKey(AT_KEYEXCHANGE, 0, &h));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx->OnGenKey(CALG_DES, 0, &h));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  BYTE buffer[8];
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx->OnGenRandom(sizeof(buffer), buffer));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  EXPECT_EQ(h, 0x1234u);
}

TEST_F(KeyGenTest, RandomNumbersFromTheToken) {
  BYTE a[32] = {0}, b[32] = {0};
  const BYTE zero[32] = {0};
  ASSERT_TRUE(ctx->OnGenRandom(sizeof(a), a));
  ASSERT_TRUE(ctx->OnGenRandom(sizeof(b), b));
  EXPECT_NE(memcmp(a, zero, sizeof(a)), 0);
  EXPECT_NE(memcmp(a, b, sizeof(a)), 0);

  // Length 0 goes to the token as it is.
  control.FailNextCall("C_GenerateRandom", CKR_DEVICE_ERROR);
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx->OnGenRandom(0, a));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  EXPECT_TRUE(Logged("CSP return 0x80090020"));
  EXPECT_TRUE(ctx->OnGenRandom(0, a));
}

}  // namespace
