// Signing and verification on a context built over a container of the
// simulated token, whose key pairs are made by OpenSSL: every signature is
// checked against OpenSSL, which also makes signatures for verification.
#include "pin_cache_writer.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <winsub_registry_control.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Container.h"
#include "ContextTokenFixture.h"
#include "KeyBlobUtil.h"
#include "XHashMan.h"

using namespace ctxtest;

namespace {

typedef CCspContextTestAccess Access;
typedef std::vector<BYTE> Bytes;
using blobtest::Attr;
using blobtest::BigEndian;
using blobtest::PKey;

const char kContainer[] = "signing container";

// The data that a PKCS #1 v1.5 signature (little endian) carries.
Bytes Recover(EVP_PKEY* key, const Bytes& littleEndian) {
  Bytes signature(littleEndian.rbegin(), littleEndian.rend());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, NULL);
  Bytes out(EVP_PKEY_size(key));
  size_t length = out.size();
  bool ok = ctx != NULL && EVP_PKEY_verify_recover_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_verify_recover(ctx, out.data(), &length, signature.data(), signature.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  out.resize(ok ? length : 0);
  return out;
}

// The digest algorithm and value of a DER DigestInfo; NID_undef when the
// bytes are not exactly one DigestInfo with NULL parameters.
int DecodeDigestInfo(const Bytes& der, Bytes* pDigest) {
  const unsigned char* p = der.data();
  X509_SIG* sig = d2i_X509_SIG(NULL, &p, static_cast<long>(der.size()));
  if (sig == NULL) return NID_undef;
  int nid = NID_undef;
  const X509_ALGOR* alg = NULL;
  const ASN1_OCTET_STRING* digest = NULL;
  X509_SIG_get0(sig, &alg, &digest);
  const ASN1_OBJECT* obj = NULL;
  int ptype = 0;
  X509_ALGOR_get0(&obj, &ptype, NULL, alg);
  if (p == der.data() + der.size() && ptype == V_ASN1_NULL) {
    nid = OBJ_obj2nid(obj);
    pDigest->assign(digest->data, digest->data + digest->length);
  }
  X509_SIG_free(sig);
  return nid;
}

// An OpenSSL PKCS #1 v1.5 signature of data under the digest, little endian.
Bytes OpenSslSign(EVP_PKEY* key, const EVP_MD* md, const std::string& data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Bytes out(EVP_PKEY_size(key));
  size_t length = out.size();
  EXPECT_EQ(EVP_DigestSignInit(ctx, NULL, md, NULL, key), 1);
  EXPECT_EQ(EVP_DigestSign(ctx, out.data(), &length, reinterpret_cast<const BYTE*>(data.data()), data.size()), 1);
  EVP_MD_CTX_free(ctx);
  out.resize(length);
  std::reverse(out.begin(), out.end());
  return out;
}

Bytes Sha1(const std::string& data) {
  Bytes out(20);
  EVP_Digest(data.data(), data.size(), out.data(), NULL, EVP_sha1(), NULL);
  return out;
}

std::vector<std::string> DebugOutput() { return winsub::CapturedDebugOutput(); }

bool Said(const std::string& text) {
  std::vector<std::string> lines = DebugOutput();
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool Logged(const std::string& text) { return tokentest::ReadLog().find(text) != std::string::npos; }

class SignTest : public ContextTokenTest {
 protected:
  void SetUp() override {
    ContextTokenTest::SetUp();
    f = Functions();
    signatureKey.reset(EVP_RSA_gen(1024));
    exchangeKey.reset(EVP_RSA_gen(1024));
    CK_SESSION_HANDLE session = OpenSession();
    std::string pin = kPin;
    ASSERT_EQ(PKCS11_ENTRY(f, C_Login)(session, 1, reinterpret_cast<CK_UTF8CHAR*>(&pin[0]), pin.size()), CKR_OK);
    KeyPair(session, signatureKey.get(), "2", false, true);
    KeyPair(session, exchangeKey.get(), "1", true, true);
    PKCS11_ENTRY(f, C_Logout)(session);
    PKCS11_ENTRY(f, C_CloseSession)(session);

    container.reset(new CContainer(kSlot, kContainer));
    context->m_hSession = OpenSession();
    ASSERT_TRUE(container->LoadKeys(context->m_hSession, false));
    context->m_pContainer = container.get();
  }

  void TearDown() override {
    ContextTokenTest::TearDown();
    container.reset();
  }

  CK_SESSION_HANDLE OpenSession() {
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(PKCS11_ENTRY(f, C_OpenSession)(kSlot, 6, nullptr, nullptr, &session), CKR_OK);
    return session;
  }

  // A token key pair of the container: exchange keys may encrypt and
  // decrypt, signature keys not. The public key is left out on request.
  void KeyPair(CK_SESSION_HANDLE session, EVP_PKEY* key, const char* idSuffix, bool exchange, bool withPublic) {
    std::string id = std::string(kContainer) + idSuffix;
    for (int bPrivate = withPublic ? 0 : 1; bPrivate < 2; ++bPrivate) {
      blobtest::CreateRsaKey(f, session, key, bPrivate != 0, kContainer, id, exchange);
    }
  }

  HCRYPTHASH Hash(ALG_ID algid, const std::string& data = "abc") {
    HCRYPTHASH h = 0;
    EXPECT_TRUE(context->OnCreateHash(algid, 0, 0, &h));
    if (algid != CALG_SSL3_SHAMD5) {
      EXPECT_TRUE(context->OnHashData(h, reinterpret_cast<const BYTE*>(data.data()), data.size(), 0));
    }
    return h;
  }

  Bytes HashValue(HCRYPTHASH h) {
    Bytes value(64);
    DWORD length = value.size();
    EXPECT_TRUE(context->OnGetHashParam(h, HP_HASHVAL, value.data(), &length, 0));
    value.resize(length);
    return value;
  }

  // Signs on a thread that holds the provider lock; no PIN dialog may show.
  Outcome Sign(HCRYPTHASH h, DWORD keySpec, DWORD flags, Bytes* pSignature, DWORD bufferLength = 128) {
    pSignature->assign(bufferLength, 0);
    DWORD length = bufferLength;
    Outcome outcome = RunWithoutDialog([&](CCspContext* p) {
      return p->OnSignHash(h, keySpec, NULL, flags, pSignature->data(), &length);
    });
    pSignature->resize(outcome.result ? length : 0);
    return outcome;
  }

  Outcome Verify(HCRYPTHASH h, const Bytes& signature, HCRYPTKEY hPubKey) {
    return RunWithoutDialog([&](CCspContext* p) {
      return p->OnVerifySignature(h, signature.data(), signature.size(), hPubKey, NULL, 0);
    });
  }

  void LoginSlot() { ASSERT_TRUE(Slot()->LoginAsUser(kPin, 8)); }

  bool TokenLoggedIn() {
    CK_SESSION_HANDLE session = OpenSession();
    CK_SESSION_INFO info;
    memset(&info, 0, sizeof(info));
    EXPECT_EQ(PKCS11_ENTRY(f, C_GetSessionInfo)(session, &info), CKR_OK);
    PKCS11_ENTRY(f, C_CloseSession)(session);
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
  }

  CK_FUNCTION_LIST* f = nullptr;
  PKey signatureKey, exchangeKey;
  std::unique_ptr<CContainer> container;
};

struct AlgCase {
  ALG_ID algid;
  int nid;
  bool sha2;
  const char* debugText;  // or null
};

TEST_F(SignTest, SignsTheDigestInfoOfEachHashAndLogsOutAfterSha2) {
  const AlgCase cases[] = {
      {CALG_MD2, NID_md2, false, nullptr},
      {CALG_MD5, NID_md5, false, "OnSignHash:CALG_MD5"},
      {CALG_SHA1, NID_sha1, false, "OnSignHash:CALG_SHA1"},
      {CALG_SHA_256, NID_sha256, true, "OnSignHash:CALG_SHA_256"},
      {CALG_SHA_384, NID_sha384, true, nullptr},
      {CALG_SHA_512, NID_sha512, true, nullptr},
  };
  for (const AlgCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "ALG_ID 0x" << std::hex << c.algid);
    if (context->m_hSession == 0) context->m_hSession = OpenSession();
    LoginSlot();
    WinSubDebugOutputCapture(TRUE);
    HCRYPTHASH h = Hash(c.algid);
    Bytes signature;
    Outcome outcome = Sign(h, AT_SIGNATURE, 0, &signature);
    ASSERT_TRUE(outcome.result) << std::hex << outcome.error;
    ASSERT_EQ(signature.size(), 128u);

    Bytes digest;
    EXPECT_EQ(DecodeDigestInfo(Recover(signatureKey.get(), signature), &digest), c.nid);
    EXPECT_EQ(digest, HashValue(h));
    if (c.algid == CALG_SHA1) {
      EXPECT_EQ(digest, Sha1("abc"));
    }
    if (c.debugText != nullptr) {
      EXPECT_TRUE(Said(c.debugText));
    }
    EXPECT_TRUE(Said("not  CRYPT_NOHASHOID"));

    // The value is fixed by the signature.
    BYTE more = 'd';
    EXPECT_FALSE(context->OnHashData(h, &more, 1, 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_HASH_STATE);

    EXPECT_EQ(Said("333 clear pin state"), c.sha2);
    EXPECT_EQ(Said("333 not clear pin state"), !c.sha2);
    EXPECT_EQ(context->m_hSession == 0, c.sha2);
    EXPECT_EQ(TokenLoggedIn(), !c.sha2);
  }
}

TEST_F(SignTest, ExchangeKeySpecsSignWithTheExchangePair) {
  for (DWORD keySpec : {(DWORD)AT_KEYEXCHANGE, (DWORD)3, (DWORD)CALG_RSA_KEYX, (DWORD)CALG_RSA_SIGN}) {
    SCOPED_TRACE(keySpec);
    LoginSlot();
    Bytes signature;
    ASSERT_TRUE(Sign(Hash(CALG_SHA1), keySpec, 0, &signature).result);
    EVP_PKEY* key = keySpec == CALG_RSA_SIGN ? signatureKey.get() : exchangeKey.get();
    Bytes digest;
    EXPECT_EQ(DecodeDigestInfo(Recover(key, signature), &digest), NID_sha1);
  }
}

TEST_F(SignTest, NoHashOidSignsTheBareValueOnlyForFlagsExactlyOne) {
  LoginSlot();
  Bytes signature;
  ASSERT_TRUE(Sign(Hash(CALG_SHA1), AT_SIGNATURE, CRYPT_NOHASHOID, &signature).result);
  EXPECT_EQ(Recover(signatureKey.get(), signature), Sha1("abc"));
  EXPECT_TRUE(Said("CRYPT_NOHASHOID"));

  ASSERT_TRUE(Sign(Hash(CALG_SHA1), AT_SIGNATURE, 3, &signature).result);
  Bytes digest;
  EXPECT_EQ(DecodeDigestInfo(Recover(signatureKey.get(), signature), &digest), NID_sha1);
}

TEST_F(SignTest, Ssl3ShaMd5ValueIsSignedBare) {
  LoginSlot();
  Bytes value(36);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<BYTE>(0xA0 + i);
  for (DWORD flags : {(DWORD)0, (DWORD)CRYPT_NOHASHOID}) {
    HCRYPTHASH h = Hash(CALG_SSL3_SHAMD5);
    ASSERT_TRUE(context->OnSetHashParam(h, HP_HASHVAL, value.data(), 0));
    Bytes signature;
    ASSERT_TRUE(Sign(h, AT_SIGNATURE, flags, &signature).result);
    EXPECT_EQ(Recover(signatureKey.get(), signature), value);
  }
  // Without a value the hash object refuses.
  Bytes signature;
  Outcome outcome = Sign(Hash(CALG_SSL3_SHAMD5), AT_SIGNATURE, 0, &signature);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.error, (DWORD)NTE_BAD_HASH_STATE);
  EXPECT_TRUE(Logged("Err: CPSignHash::HashFinal() failed!"));
}

TEST_F(SignTest, LengthQueriesNeedNoLoginAndStillRecordTheHashId) {
  // A silent context that is not logged in: any login attempt fails.
  context->m_bSilent = 1;
  pincache::WriteSetting("isCachePin", std::string("1", 2), REG_SZ);
  HCRYPTHASH h = Hash(CALG_SHA1);
  DWORD length = 0;
  Outcome outcome = RunWithoutDialog(
      [&](CCspContext* p) { return p->OnSignHash(h, AT_SIGNATURE, NULL, 0, NULL, &length); });
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(length, 128u);

  HKEY hKey = NULL;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, pincache::kSettingsKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &hKey),
            ERROR_SUCCESS);
  BYTE data[8] = {0x55, 0x55, 0x55, 0x55};
  DWORD type = 0, size = sizeof(data);
  EXPECT_EQ(RegQueryValueExA(hKey, "hashid", NULL, &type, data, &size), ERROR_SUCCESS);
  RegCloseKey(hKey);
  EXPECT_EQ(type, (DWORD)REG_SZ);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(data[0], '0');
  EXPECT_TRUE(Said("333 cache true"));

  // A short buffer: nothing is sent to the token (faults armed for the
  // login and the signature are still armed afterwards) and the hash is
  // not finished (it takes more data).
  const char* const kUntouchedCalls[] = {"C_Login", "C_SignInit", "C_Sign"};
  for (const char* fn : kUntouchedCalls) control.FailNextCall(fn, CKR_DEVICE_REMOVED);
  Bytes signature(100);
  length = 100;
  outcome = RunWithoutDialog(
      [&](CCspContext* p) { return p->OnSignHash(h, AT_SIGNATURE, NULL, 0, signature.data(), &length); });
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.error, (DWORD)ERROR_MORE_DATA);
  EXPECT_EQ(length, 128u);
  EXPECT_EQ(PKCS11_ENTRY(f, C_Login)(0, CKU_USER, NULL, 0), (CK_RV)CKR_DEVICE_REMOVED);
  EXPECT_EQ(PKCS11_ENTRY(f, C_SignInit)(0, NULL, 0), (CK_RV)CKR_DEVICE_REMOVED);
  EXPECT_EQ(PKCS11_ENTRY(f, C_Sign)(0, NULL, 0, NULL, NULL), (CK_RV)CKR_DEVICE_REMOVED);
  EXPECT_TRUE(context->OnHashData(h, reinterpret_cast<const BYTE*>("def"), 3, 0));
  EXPECT_EQ(HashValue(h), Sha1("abcdef"));
}

TEST_F(SignTest, WithoutTheSettingsKeyNothingIsCreated) {
  LoginSlot();
  Bytes signature;
  ASSERT_TRUE(Sign(Hash(CALG_SHA1), AT_SIGNATURE, 0, &signature).result);
  HKEY hKey = NULL;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, pincache::kSettingsKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &hKey),
            ERROR_SUCCESS);
}

TEST_F(SignTest, ReadOnlyMachineRegistryStillSignsAndReadsTheCacheSetting) {
  pincache::WriteSetting("isCachePin", std::string("0", 2), REG_SZ);
  WinSubRegistrySetReadOnly(HKEY_LOCAL_MACHINE, TRUE);
  LoginSlot();
  Bytes signature;
  ASSERT_TRUE(Sign(Hash(CALG_SHA1), AT_SIGNATURE, 0, &signature).result);
  WinSubRegistrySetReadOnly(HKEY_LOCAL_MACHINE, FALSE);
  HKEY hKey = NULL;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, pincache::kSettingsKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &hKey),
            ERROR_SUCCESS);
  EXPECT_NE(RegQueryValueExA(hKey, "hashid", NULL, NULL, NULL, NULL), ERROR_SUCCESS);
  RegCloseKey(hKey);
  // "isCachePin" 0: the SHA-1 signature logged the token out too.
  EXPECT_TRUE(Said("333 cache false"));
  EXPECT_TRUE(Said("333 clear pin state"));
  EXPECT_EQ(context->m_hSession, 0u);
  EXPECT_FALSE(TokenLoggedIn());
}

TEST_F(SignTest, ClosedMainSessionFailsLaterOperations) {
  LoginSlot();
  HCRYPTHASH h = Hash(CALG_SHA_256);
  Bytes signature;
  ASSERT_TRUE(Sign(h, AT_SIGNATURE, 0, &signature).result);
  ASSERT_EQ(context->m_hSession, 0u);
  LoginSlot();
  Outcome outcome = Sign(Hash(CALG_SHA1), AT_SIGNATURE, 0, &signature);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.error, (DWORD)NTE_FAIL);
  outcome = Verify(Hash(CALG_SHA1), signature, SIGNATURE_PAIR_HANDLE);
  EXPECT_EQ(outcome.error, (DWORD)NTE_FAIL);
}

struct ErrorCase {
  const char* what;
  std::function<void(HCRYPTHASH*, DWORD*)> arrange;
  DWORD code;
  const char* report;  // or null
};

TEST_F(SignTest, SignatureFailures) {
  const ErrorCase cases[] = {
      {"unknown hash handle", [](HCRYPTHASH* h, DWORD*) { *h = 0xDEADBEEF; }, NTE_BAD_UID, nullptr},
      {"no main session", [this](HCRYPTHASH*, DWORD*) { context->m_hSession = 0; }, NTE_FAIL, nullptr},
      {"no container", [this](HCRYPTHASH*, DWORD*) { context->m_pContainer = nullptr; }, NTE_FAIL,
       nullptr},
      {"MD4", [this](HCRYPTHASH*, DWORD*) { context->m_hashes.back()->m_algid = CALG_MD4; },
       NTE_BAD_ALGID, "Err: CPSignHash(): Unknown Alg."},
      {"key spec 7", [](HCRYPTHASH*, DWORD* spec) { *spec = 7; }, NTE_FAIL,
       "Err: CPSignHash::GetMinSignSize() failed"},
      {"no signature key pair",
       [this](HCRYPTHASH*, DWORD*) { container->m_signatureKeys = CKeyRecord(); }, NTE_FAIL,
       "Err: CPSignHash::GetMinSignSize() failed"},
      {"C_SignInit", [this](HCRYPTHASH*, DWORD*) { control.FailNextCall("C_SignInit", CKR_DEVICE_ERROR); },
       NTE_FAIL, "CPSignHash::C_SignInit() failed!(0x00000030)"},
      {"C_Sign", [this](HCRYPTHASH*, DWORD*) { control.FailNextCall("C_Sign", CKR_DEVICE_ERROR); },
       NTE_FAIL, "Err: CPSignHash::C_Sign() failed!(0x00000030)"},
  };
  LoginSlot();
  ASSERT_TRUE(container->LoadKeys(context->m_hSession, true));
  CK_SESSION_HANDLE session = context->m_hSession;
  CKeyRecord keys = container->m_signatureKeys;
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    HCRYPTHASH h = Hash(CALG_SHA1);
    DWORD keySpec = AT_SIGNATURE;
    c.arrange(&h, &keySpec);
    Bytes signature;
    Outcome outcome = Sign(h, keySpec, 0, &signature);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.error, c.code);
    if (c.report != nullptr) {
      EXPECT_TRUE(Logged(c.report));
    }
    EXPECT_TRUE(Logged(ReturnText(c.code)));
    // A failed signature leaves the login as it was.
    EXPECT_TRUE(TokenLoggedIn());
    context->m_hSession = session;
    context->m_pContainer = container.get();
    container->m_signatureKeys = keys;
    control.ClearFailures();
  }

  // With CRYPT_NOHASHOID the C_Sign report has no code.
  control.FailNextCall("C_Sign", CKR_DEVICE_ERROR);
  Bytes signature;
  EXPECT_FALSE(Sign(Hash(CALG_SHA1), AT_SIGNATURE, CRYPT_NOHASHOID, &signature).result);
  EXPECT_TRUE(Logged("Err: CPSignHash::C_Sign() failed!\r\n") || Logged("Err: CPSignHash::C_Sign() failed!\n"));
}

TEST_F(SignTest, SilentContextWithoutLoginIsNotAuthenticated) {
  context->m_bSilent = 1;
  Bytes signature;
  Outcome outcome = Sign(Hash(CALG_SHA1), AT_SIGNATURE, 0, &signature);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.error, (DWORD)SCARD_W_CARD_NOT_AUTHENTICATED);
}

TEST_F(SignTest, NotLoggedInAsksForThePin) {
  HCRYPTHASH h = Hash(CALG_SHA1);
  Bytes signature(128);
  DWORD length = 128;
  Outcome outcome = RunWithDialog(
      [&](CCspContext* p) { return p->OnSignHash(h, AT_SIGNATURE, NULL, 0, signature.data(), &length); }, EnterPin);
  ASSERT_TRUE(outcome.result);
  signature.resize(length);
  Bytes digest;
  EXPECT_EQ(DecodeDigestInfo(Recover(signatureKey.get(), signature), &digest), NID_sha1);
}

TEST_F(SignTest, TokenSettingTwentyTwoAsksForThePinAtEverySignature) {
  ASSERT_EQ(control.SetTokenSetting(kSlot, "22000000000", 11), CKR_OK);
  context->m_bSilent = 1;
  LoginSlot();
  HCRYPTHASH h = Hash(CALG_SHA1);
  Bytes signature(128);
  DWORD length = 128;
  Operation sign = [&](CCspContext* p) { return p->OnSignHash(h, AT_SIGNATURE, NULL, 0, signature.data(), &length); };
  Outcome outcome = RunWithDialog(sign, EnterPin);
  ASSERT_TRUE(outcome.result);

  // Logged in, still asked; a cancel is no authentication.
  length = 128;
  outcome = RunWithDialog(sign, Cancel);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.error, (DWORD)SCARD_W_CARD_NOT_AUTHENTICATED);

  // Another setting, or a failed read, asks nothing of a logged-in slot.
  LoginSlot();
  ASSERT_EQ(control.SetTokenSetting(kSlot, "02000000000", 11), CKR_OK);
  EXPECT_TRUE(Sign(Hash(CALG_SHA1), AT_SIGNATURE, 0, &signature).result);
  ASSERT_EQ(control.SetTokenSetting(kSlot, "22000000000", 11), CKR_OK);
  control.FailNextCall("E_GetTokenSetting", CKR_DEVICE_ERROR);
  EXPECT_TRUE(Sign(Hash(CALG_SHA1), AT_SIGNATURE, 0, &signature).result);
}

TEST_F(SignTest, SignatureSizeOfEachKeySpec) {
  struct {
    DWORD keySpec;
    bool removeKeys;
    DWORD code;  // 0: 128 bytes
  } cases[] = {
      {AT_KEYEXCHANGE, false, 0},         {3, false, 0},
      {CALG_RSA_KEYX, false, 0},          {AT_SIGNATURE, false, 0},
      {CALG_RSA_SIGN, false, 0},          {7, false, NTE_BAD_KEY},
      {AT_KEYEXCHANGE, true, NTE_BAD_KEYSET}, {CALG_RSA_KEYX, true, NTE_BAD_KEYSET},
      {AT_SIGNATURE, true, NTE_NO_KEY},   {CALG_RSA_SIGN, true, NTE_NO_KEY},
  };
  CKeyRecord exchange = container->m_exchangeKeys, signature = container->m_signatureKeys;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.keySpec << (c.removeKeys ? " without keys" : ""));
    if (c.removeKeys) container->m_exchangeKeys = container->m_signatureKeys = CKeyRecord();
    DWORD size = 0;
    Outcome outcome = RunWithoutDialog([&](CCspContext* p) { return Access::GetMinSignSize(p, c.keySpec, &size); });
    EXPECT_EQ(outcome.result, c.code == 0 ? TRUE : FALSE);
    if (c.code == 0) {
      EXPECT_EQ(size, 128u);
    } else {
      EXPECT_EQ(outcome.error, c.code);
    }
    container->m_exchangeKeys = exchange;
    container->m_signatureKeys = signature;
  }
  Outcome outcome = RunWithoutDialog([&](CCspContext* p) { return Access::GetMinSignSize(p, AT_SIGNATURE, NULL); });
  EXPECT_EQ(outcome.error, (DWORD)ERROR_INVALID_PARAMETER);
  control.FailNextCall("C_GetAttributeValue", CKR_DEVICE_ERROR);
  DWORD size = 0;
  outcome = RunWithoutDialog([&](CCspContext* p) { return Access::GetMinSignSize(p, AT_SIGNATURE, &size); });
  EXPECT_EQ(outcome.error, (DWORD)NTE_FAIL);
  EXPECT_TRUE(Logged("Error:CCspContext::_GetMinSignSize C_GetAttributeValue dwKeySpec = 0x00000002 ret = 0x00000030"));
}

TEST_F(SignTest, SizeFromAPrivateKeyAloneNeedsTheLogin) {
  // The container knows the private key, not the public one.
  LoginSlot();
  ASSERT_TRUE(container->LoadKeys(context->m_hSession, true));
  Slot()->Logout();
  container->m_signatureKeys.hPubKey = 0;
  context->m_bSilent = 1;
  DWORD size = 0;
  Outcome outcome = RunWithoutDialog([&](CCspContext* p) { return Access::GetMinSignSize(p, AT_SIGNATURE, &size); });
  EXPECT_EQ(outcome.error, (DWORD)SCARD_W_CARD_NOT_AUTHENTICATED);

  // Once logged in, the private key gives the size.
  LoginSlot();
  outcome = RunWithoutDialog([&](CCspContext* p) { return Access::GetMinSignSize(p, AT_SIGNATURE, &size); });
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(size, 128u);
}

TEST_F(SignTest, VerifiesOwnAndOpenSslSignatures) {
  LoginSlot();
  Bytes signature;
  ASSERT_TRUE(Sign(Hash(CALG_SHA1), AT_SIGNATURE, 0, &signature).result);
  Outcome outcome = Verify(Hash(CALG_SHA1), signature, SIGNATURE_PAIR_HANDLE);
  EXPECT_TRUE(outcome.result) << std::hex << outcome.error;
  EXPECT_EQ(signature, OpenSslSign(signatureKey.get(), EVP_sha1(), "abc"));

  Bytes flipped = signature;
  flipped[5] ^= 0x01;
  outcome = Verify(Hash(CALG_SHA1), flipped, SIGNATURE_PAIR_HANDLE);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.error, (DWORD)NTE_BAD_SIGNATURE);
  EXPECT_TRUE(Logged("Err: CPVerifySignature::C_Verify() failed! ulDigestLen:35,dwSigLen:128,"));

  // Verification needs no login, and uses the DigestInfo of every hash.
  Slot()->Logout();
  struct {
    ALG_ID algid;
    const EVP_MD* md;
  } algs[] = {{CALG_MD5, EVP_md5()}, {CALG_SHA1, EVP_sha1()}, {CALG_SHA_256, EVP_sha256()},
              {CALG_SHA_384, EVP_sha384()}, {CALG_SHA_512, EVP_sha512()}};
  for (const auto& a : algs) {
    SCOPED_TRACE(a.algid);
    EXPECT_TRUE(Verify(Hash(a.algid, "message"), OpenSslSign(exchangeKey.get(), a.md, "message"), EXCHANGE_PAIR_HANDLE)
                    .result);
    EXPECT_FALSE(
        Verify(Hash(a.algid, "message"), OpenSslSign(exchangeKey.get(), a.md, "message"), SIGNATURE_PAIR_HANDLE)
            .result);
  }
  EXPECT_FALSE(TokenLoggedIn());
}

TEST_F(SignTest, VerifiesWithASessionPublicKeyObject) {
  PKey other(EVP_RSA_gen(1024));
  Bytes n = BigEndian(other.get(), OSSL_PKEY_PARAM_RSA_N), e = BigEndian(other.get(), OSSL_PKEY_PARAM_RSA_E);
  CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
  CK_KEY_TYPE type = CKK_RSA;
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE t[] = {Attr(CKA_CLASS, &cls, 4), Attr(CKA_KEY_TYPE, &type, 4), Attr(CKA_TOKEN, &no, 1),
                      Attr(CKA_MODULUS, n.data(), n.size()), Attr(CKA_PUBLIC_EXPONENT, e.data(), e.size())};
  CK_OBJECT_HANDLE hObject = 0;
  ASSERT_EQ(PKCS11_ENTRY(f, C_CreateObject)(context->m_hSession, t, 5, &hObject), CKR_OK);
  Bytes signature = OpenSslSign(other.get(), EVP_sha256(), "abc");
  EXPECT_TRUE(Verify(Hash(CALG_SHA_256), signature, (HCRYPTKEY)hObject).result);
  // Only the low 32 bits name the object.
  if (sizeof(HCRYPTKEY) > 4) {
    HCRYPTKEY wide = (HCRYPTKEY)(((unsigned long long)0xABCD << 32) | hObject);
    EXPECT_TRUE(Verify(Hash(CALG_SHA_256), signature, wide).result);
  }
}

TEST_F(SignTest, VerificationFailures) {
  Bytes signature = OpenSslSign(signatureKey.get(), EVP_sha1(), "abc");
  struct {
    const char* what;
    std::function<void(HCRYPTHASH*, HCRYPTKEY*)> arrange;
    DWORD code;
    const char* report;
  } cases[] = {
      {"unknown hash handle", [](HCRYPTHASH* h, HCRYPTKEY*) { *h = 0xDEADBEEF; }, NTE_BAD_UID, nullptr},
      {"no main session", [this](HCRYPTHASH*, HCRYPTKEY*) { context->m_hSession = 0; }, NTE_FAIL, nullptr},
      {"no container", [this](HCRYPTHASH*, HCRYPTKEY*) { context->m_pContainer = nullptr; }, NTE_FAIL,
       nullptr},
      {"MD4", [this](HCRYPTHASH*, HCRYPTKEY*) { context->m_hashes.back()->m_algid = CALG_MD4; },
       NTE_FAIL, "Err: CPVerifySignature() Invalid ALG type."},
      {"null key handle", [](HCRYPTHASH*, HCRYPTKEY* k) { *k = 0; }, NTE_BAD_KEY,
       "To verify signature with a NULL key handle!"},
      {"no such key object", [](HCRYPTHASH*, HCRYPTKEY* k) { *k = 0x7777; }, NTE_BAD_SIGNATURE,
       "Err: CPVerifysignature::C_VerifyInit() failed!"},
  };
  CK_SESSION_HANDLE session = context->m_hSession;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HCRYPTHASH h = Hash(CALG_SHA1);
    HCRYPTKEY hKey = SIGNATURE_PAIR_HANDLE;
    c.arrange(&h, &hKey);
    Outcome outcome = Verify(h, signature, hKey);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.error, c.code);
    if (c.report != nullptr) {
      EXPECT_TRUE(Logged(c.report));
    }
    context->m_hSession = session;
    context->m_pContainer = container.get();
  }

  // A null key handle is refused once the value is fixed.
  HCRYPTHASH h = Hash(CALG_SHA1);
  EXPECT_FALSE(Verify(h, signature, 0).result);
  BYTE more = 'd';
  EXPECT_FALSE(context->OnHashData(h, &more, 1, 0));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_HASH_STATE);

  // A short signature, and none at all.
  Bytes shortSignature(signature.begin(), signature.begin() + 64);
  EXPECT_EQ(Verify(Hash(CALG_SHA1), shortSignature, SIGNATURE_PAIR_HANDLE).error, (DWORD)NTE_BAD_SIGNATURE);
  Outcome outcome = RunWithoutDialog([&](CCspContext* p) {
    return p->OnVerifySignature(Hash(CALG_SHA1), NULL, 128, SIGNATURE_PAIR_HANDLE, NULL, 0);
  });
  EXPECT_EQ(outcome.error, (DWORD)ERROR_INVALID_PARAMETER);
}

}  // namespace
