// Key blobs of a container context on the simulated token, checked byte for
// byte against OpenSSL: the container's pairs and every imported key come
// from OpenSSL keys, wrapped keys are unwrapped by OpenSSL and the token's
// signatures recovered by it.
#include "KeyBlobUtil.h"

#include <openssl/sha.h>

#include "Container.h"
#include "CspContext.h"
#include "KeyContextFixture.h"
#include "token_test_util.h"

using namespace tokentest;
using namespace blobtest;

namespace {

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Container "alpha" on slot 1 with an exchange and a signature pair made by
// OpenSSL, and a container context on its own session, logged in.
class KeyBlobTest : public keytest::KeyContextTest {
 protected:
  void SetUp() override {
    KeyContextTest::SetUp();
    if (HasFatalFailure()) return;
    Login();

    exchange.reset(EVP_RSA_gen(1024));
    signature.reset(EVP_RSA_gen(1024));
    exPub = RsaKey(exchange.get(), false, "alpha1", true);
    exPri = RsaKey(exchange.get(), true, "alpha1", true);
    sigPub = RsaKey(signature.get(), false, "alpha2", false);
    sigPri = RsaKey(signature.get(), true, "alpha2", false);

    ASSERT_TRUE(container->LoadKeys(session, false));
    ASSERT_TRUE(container->LoadKeys(session, true));
    ASSERT_EQ(container->GetRSAPriKeyHandle(AT_KEYEXCHANGE), exPri);
  }

  CK_OBJECT_HANDLE Create(std::vector<CK_ATTRIBUTE> t) {
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(PKCS11_ENTRY(f, C_CreateObject)(session, t.data(), t.size(), &h), CKR_OK);
    return h;
  }

  CK_OBJECT_HANDLE RsaKey(EVP_PKEY* key, bool bPrivate, const std::string& id, bool usage) {
    return CreateRsaKey(f, session, key, bPrivate, "alpha", id, usage);
  }

  // A session key as key generation leaves it: readable, in the container.
  HCRYPTKEY SessionKey(CK_KEY_TYPE type, const Bytes& value) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_BBOOL no = CK_FALSE;
    CK_OBJECT_HANDLE h = Create({Attr(CKA_CLASS, &cls, 4), Attr(CKA_KEY_TYPE, &type, 4), Attr(CKA_TOKEN, &no, 1),
                                 Attr(CKA_SENSITIVE, &no, 1), Attr(CKA_VALUE, value.data(), value.size())});
    EXPECT_TRUE(ctx->_AddSessionKey(static_cast<DWORD>(h)));
    return h;
  }

  Bytes Read(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type, CK_RV* pRv = NULL) {
    return tokentest::ReadAttribute(f, session, h, type, pRv);
  }
  DWORD ReadDword(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
    Bytes v = Read(h, type);
    return v.size() == 4 ? DwordAt(v, 0) : 0xFFFFFFFF;
  }
  // Every object of the class that the process sees on the token.
  size_t CountObjects(CK_OBJECT_CLASS cls) {
    CK_ATTRIBUTE t = {CKA_CLASS, &cls, 4};
    EXPECT_EQ(PKCS11_ENTRY(f, C_FindObjectsInit)(session, &t, 1), CKR_OK);
    CK_OBJECT_HANDLE found[64];
    CK_ULONG count = 0;
    PKCS11_ENTRY(f, C_FindObjects)(session, found, 64, &count);
    PKCS11_ENTRY(f, C_FindObjectsFinal)(session);
    return count;
  }

  Bytes Sign(CK_OBJECT_HANDLE hPrivate, const Bytes& data) {
    CK_MECHANISM m = {CKM_RSA_PKCS, NULL, 0};
    EXPECT_EQ(PKCS11_ENTRY(f, C_SignInit)(session, &m, hPrivate), CKR_OK);
    Bytes sig(512);
    CK_ULONG length = sig.size();
    EXPECT_EQ(PKCS11_ENTRY(f, C_Sign)(session, const_cast<BYTE*>(data.data()), data.size(), sig.data(), &length),
              CKR_OK);
    sig.resize(length);
    return sig;
  }

  Bytes Export(HCRYPTKEY hKey, HCRYPTKEY hPubKey, DWORD type) {
    DWORD length = 0;
    if (!ctx->OnExportKey(hKey, hPubKey, type, 0, NULL, &length)) return Bytes();
    Bytes blob(length);
    if (!ctx->OnExportKey(hKey, hPubKey, type, 0, blob.data(), &length)) return Bytes();
    blob.resize(length);
    return blob;
  }

  HCRYPTKEY Import(const Bytes& blob) {
    HCRYPTKEY h = 0;
    EXPECT_TRUE(ctx->OnImportKey(blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &h)) << std::hex
                                                                                         << GetLastError();
    return h;
  }

  // The code a refused call left; the sentinel when it set none.
  template <typename Call>
  DWORD Refused(Call call) {
    SetLastError(0x5E5E5E5E);
    EXPECT_FALSE(call());
    return GetLastError();
  }

  PKey exchange, signature;
  CK_OBJECT_HANDLE exPub = 0, exPri = 0, sigPub = 0, sigPri = 0;
};

TEST_F(KeyBlobTest, SimpleBlobExportUnwrapsWithThePairsPrivateKeyInOpenSsl) {
  struct Case {
    CK_KEY_TYPE type;
    size_t length;
    ALG_ID algid;
  } cases[] = {{CKK_DES, 8, CALG_DES},      {CKK_DES3, 24, CALG_3DES},     {CKK_IDEA, 16, kAlgIdea},
               {CKK_SSF33, 16, kAlgSsf33},  {CKK_RC2, 16, CALG_RC2},       {CKK_RC4, 16, CALG_RC4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algid);
    Bytes value = Pattern(c.length, static_cast<BYTE>(c.algid));
    HCRYPTKEY hKey = SessionKey(c.type, value);
    for (HCRYPTKEY pair : {EXCHANGE_PAIR_HANDLE, SIGNATURE_PAIR_HANDLE}) {
      Bytes blob = Export(hKey, pair, SIMPLEBLOB);
      ASSERT_EQ(blob.size(), 140u);
      EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 4), (Bytes{SIMPLEBLOB, 2, 0, 0}));
      EXPECT_EQ(DwordAt(blob, 4), c.algid);
      // Also when the signature pair wrapped it.
      EXPECT_EQ(DwordAt(blob, 8), (DWORD)CALG_RSA_KEYX);
      EVP_PKEY* key = pair == EXCHANGE_PAIR_HANDLE ? exchange.get() : signature.get();
      EXPECT_EQ(RsaPkcs1(key, Reversed(Bytes(blob.begin() + 12, blob.end())), false), value);
    }
  }
}

TEST_F(KeyBlobTest, SaltedKeysExportTheirBaseKeyOnly) {
  Bytes value = Pattern(16, 3);
  HCRYPTKEY rc2 = SessionKey(CKK_RC2, value);
  HCRYPTKEY rc4 = SessionKey(CKK_RC4, value);
  ctx->m_salts->rc2SaltLen = 11;
  ctx->m_salts->rc4SaltLen = 5;
  Bytes blob = Export(rc2, EXCHANGE_PAIR_HANDLE, SIMPLEBLOB);
  ASSERT_EQ(blob.size(), 140u);
  EXPECT_EQ(RsaPkcs1(exchange.get(), Reversed(Bytes(blob.begin() + 12, blob.end())), false),
            Bytes(value.begin(), value.begin() + 5));
  blob = Export(rc4, EXCHANGE_PAIR_HANDLE, SIMPLEBLOB);
  EXPECT_EQ(RsaPkcs1(exchange.get(), Reversed(Bytes(blob.begin() + 12, blob.end())), false),
            Bytes(value.begin(), value.begin() + 11));

  // A context salt that leaves no base key is refused, never wrapped around.
  ctx->m_salts->rc2SaltLen = 16;
  DWORD length = 0;
  EXPECT_EQ(Refused([&] { return ctx->OnExportKey(rc2, EXCHANGE_PAIR_HANDLE, SIMPLEBLOB, 0, NULL, &length); }),
            (DWORD)NTE_BAD_KEY);
}

TEST_F(KeyBlobTest, SimpleBlobBufferRule) {
  HCRYPTKEY hKey = SessionKey(CKK_DES3, Pattern(24, 9));
  DWORD length = 0;
  ASSERT_TRUE(ctx->OnExportKey(hKey, EXCHANGE_PAIR_HANDLE, SIMPLEBLOB, 0, NULL, &length));
  EXPECT_EQ(length, 140u);

  Bytes buffer(200, 0xCC);
  length = 100;
  EXPECT_EQ(Refused([&] {
              return ctx->OnExportKey(hKey, EXCHANGE_PAIR_HANDLE, SIMPLEBLOB, 0, buffer.data(), &length);
            }),
            (DWORD)ERROR_MORE_DATA);
  EXPECT_EQ(length, 140u);
  EXPECT_EQ(buffer, Bytes(200, 0xCC));

  // The refused call left no encryption running: the next one starts afresh.
  length = 200;
  ASSERT_TRUE(ctx->OnExportKey(hKey, EXCHANGE_PAIR_HANDLE, SIMPLEBLOB, 0, buffer.data(), &length));
  EXPECT_EQ(length, 140u);
  EXPECT_EQ(Bytes(buffer.begin() + 140, buffer.end()), Bytes(60, 0));
  EXPECT_EQ(RsaPkcs1(exchange.get(), Reversed(Bytes(buffer.begin() + 12, buffer.begin() + 140)), false),
            Pattern(24, 9));
}

TEST_F(KeyBlobTest, ExportRefusals) {
  HCRYPTKEY des = SessionKey(CKK_DES, Pattern(8, 1));
  HCRYPTKEY aes = SessionKey(CKK_AES, Pattern(16, 1));
  struct Case {
    const char* what;
    HCRYPTKEY hKey, hPubKey;
    DWORD type, flags;
    DWORD code;
  } cases[] = {
      {"simple blob without a wrapping key", des, 0, SIMPLEBLOB, 0, (DWORD)NTE_BAD_KEY},
      {"simple blob with flags", des, EXCHANGE_PAIR_HANDLE, SIMPLEBLOB, 0x40, (DWORD)NTE_BAD_FLAGS},
      {"wrapping key not a pair", des, des, SIMPLEBLOB, 0, (DWORD)NTE_BAD_KEY},
      {"wrapping key only low half of a pair", des, (HCRYPTKEY)0x1FFFF0F1Aull, SIMPLEBLOB, 0, (DWORD)NTE_BAD_KEY},
      {"AES key", aes, EXCHANGE_PAIR_HANDLE, SIMPLEBLOB, 0, (DWORD)NTE_BAD_KEY},
      {"a pair's private key object, no session key", exPri, EXCHANGE_PAIR_HANDLE, SIMPLEBLOB, 0, (DWORD)NTE_BAD_KEY},
      {"not a key of the context", 0x7777, EXCHANGE_PAIR_HANDLE, SIMPLEBLOB, 0, (DWORD)NTE_BAD_KEY},
      {"a key pair", EXCHANGE_PAIR_HANDLE, EXCHANGE_PAIR_HANDLE, SIMPLEBLOB, 0, (DWORD)NTE_BAD_KEY},
      {"public blob with a wrapping key", EXCHANGE_PAIR_HANDLE, EXCHANGE_PAIR_HANDLE, PUBLICKEYBLOB, 0,
       (DWORD)NTE_BAD_KEY},
      {"public blob with flags", EXCHANGE_PAIR_HANDLE, 0, PUBLICKEYBLOB, 1, (DWORD)NTE_BAD_FLAGS},
      {"public blob of a session key", des, 0, PUBLICKEYBLOB, 0, (DWORD)NTE_BAD_KEY},
      {"private blob", EXCHANGE_PAIR_HANDLE, 0, PRIVATEKEYBLOB, 0, (DWORD)NTE_BAD_TYPE},
      {"plain text blob", des, 0, PLAINTEXTKEYBLOB, 0, (DWORD)NTE_BAD_TYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool query : {true, false}) {
      Bytes buffer(300);
      DWORD length = 300;
      EXPECT_EQ(Refused([&] {
                  return ctx->OnExportKey(c.hKey, c.hPubKey, c.type, c.flags, query ? NULL : buffer.data(), &length);
                }),
                c.code);
    }
  }

  ctx->m_hSession = 0;
  DWORD length = 0;
  EXPECT_EQ(Refused([&] { return ctx->OnExportKey(des, EXCHANGE_PAIR_HANDLE, SIMPLEBLOB, 0, NULL, &length); }),
            (DWORD)NTE_FAIL);
}

TEST_F(KeyBlobTest, TokenFailuresWhileWrappingAreNteFail) {
  HCRYPTKEY hKey = SessionKey(CKK_DES, Pattern(8, 1));
  for (const char* function : {"C_GetAttributeValue", "C_EncryptInit", "C_Encrypt"}) {
    SCOPED_TRACE(function);
    control.FailNextCall(function, CKR_DEVICE_ERROR);
    Bytes buffer(140);
    DWORD length = 140;
    EXPECT_EQ(Refused([&] {
                return ctx->OnExportKey(hKey, EXCHANGE_PAIR_HANDLE, SIMPLEBLOB, 0, buffer.data(), &length);
              }),
              (DWORD)NTE_FAIL);
    control.ClearFailures();
  }
}

TEST_F(KeyBlobTest, PublicKeyBlobsOfBothPairsAndTheirReimport) {
  for (HCRYPTKEY pair : {EXCHANGE_PAIR_HANDLE, SIGNATURE_PAIR_HANDLE}) {
    EVP_PKEY* key = pair == EXCHANGE_PAIR_HANDLE ? exchange.get() : signature.get();
    // Both pairs say CALG_RSA_KEYX.
    Bytes expected = PublicKeyBlob(key, CALG_RSA_KEYX);
    Bytes small(expected.size() - 1);
    DWORD length = static_cast<DWORD>(small.size());
    EXPECT_EQ(Refused([&] { return ctx->OnExportKey(pair, 0, PUBLICKEYBLOB, 0, small.data(), &length); }),
              (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(length, 148u);
    EXPECT_EQ(Export(pair, 0, PUBLICKEYBLOB), expected);

    size_t before = container->GetObjectHandles().size();
    HCRYPTKEY hPub = Import(expected);
    ASSERT_NE(hPub, 0u);
    EXPECT_TRUE(container->HasObject((CK_OBJECT_HANDLE)hPub));
    EXPECT_EQ(container->GetObjectHandles().size(), before + 1);
    Bytes modulus = Number(key, OSSL_PKEY_PARAM_RSA_N, 128, false);
    Bytes id(SHA_DIGEST_LENGTH);
    SHA1(modulus.data(), modulus.size(), id.data());
    EXPECT_EQ(Read(hPub, CKA_ID), id);
    EXPECT_EQ(Read(hPub, CKA_MODULUS), modulus);
    EXPECT_EQ(Read(hPub, CKA_PUBLIC_EXPONENT), (Bytes{0, 1, 0, 1}));
    EXPECT_EQ(ReadDword(hPub, CKA_MODULUS_BITS), 1024u);
    EXPECT_EQ(Read(hPub, CKA_TOKEN), Bytes{CK_FALSE});
    EXPECT_EQ(Read(hPub, CKA_LABEL), Bytes({'n', 'o', 'l', 'a', 'b', 'e', 'l'}));
    std::string name = "alpha";
    EXPECT_EQ(Read(hPub, CKA_VENDOR_CONTAINER), Bytes(name.c_str(), name.c_str() + name.size() + 1));
    // The container's own pairs are untouched.
    EXPECT_EQ(container->GetRSAPubKeyHandle(AT_KEYEXCHANGE), exPub);
    EXPECT_EQ(container->GetRSAPubKeyHandle(AT_SIGNATURE), sigPub);

    // The imported key encrypts for the OpenSSL key it came from.
    Bytes message = Pattern(20, 5), cipher(128);
    CK_ULONG cipherLength = 128;
    CK_MECHANISM m = {CKM_RSA_PKCS, NULL, 0};
    ASSERT_EQ(PKCS11_ENTRY(f, C_EncryptInit)(session, &m, (CK_OBJECT_HANDLE)hPub), CKR_OK);
    ASSERT_EQ(PKCS11_ENTRY(f, C_Encrypt)(session, message.data(), 20, cipher.data(), &cipherLength), CKR_OK);
    EXPECT_EQ(RsaPkcs1(key, cipher, false), message);
  }
}

TEST_F(KeyBlobTest, SimpleBlobImportMakesADecryptOnlySessionKey) {
  struct Case {
    ALG_ID algid;
    CK_KEY_TYPE type;
    size_t length;
  } cases[] = {{CALG_DES, CKK_DES, 8},    {CALG_3DES, CKK_DES3, 24},   {kAlgIdea, CKK_IDEA, 16},
               {CALG_AES, CKK_AES, 32},   {kAlgSsf33, CKK_SSF33, 16},  {CALG_RC2, CKK_RC2, 13},
               {CALG_RC4, CKK_RC4, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algid);
    ctx->m_salts->rc2SaltLen = 11;
    ctx->m_salts->rc4SaltLen = 11;
    Bytes value = Pattern(c.length, 0x40);
    Bytes blob = SimpleBlobFor(exchange.get(), c.algid, value);
    const Bytes original = blob;
    HCRYPTKEY first = Import(blob);
    HCRYPTKEY second = Import(blob);
    EXPECT_EQ(blob, original);
    ASSERT_NE(first, 0u);
    EXPECT_NE(first, second);
    for (HCRYPTKEY h : {first, second}) {
      CK_OBJECT_HANDLE o = (CK_OBJECT_HANDLE)h;
      EXPECT_TRUE(container->HasObject(o));
      EXPECT_EQ(Read(o, CKA_VALUE), value);
      EXPECT_EQ(ReadDword(o, CKA_KEY_TYPE), c.type);
      EXPECT_EQ(ReadDword(o, CKA_CLASS), (DWORD)CKO_SECRET_KEY);
      EXPECT_EQ(Read(o, CKA_TOKEN), Bytes{CK_FALSE});
      EXPECT_EQ(Read(o, CKA_DECRYPT), Bytes{CK_TRUE});
      EXPECT_EQ(Read(o, CKA_ID), Bytes({'a', 'l', 'p', 'h', 'a'}));
    }
    EXPECT_EQ(ctx->m_salts->rc2SaltLen, c.algid == CALG_RC2 ? 0u : 11u);
    EXPECT_EQ(ctx->m_salts->rc4SaltLen, c.algid == CALG_RC4 ? 0u : 11u);
    if (c.algid == CALG_RC2) {
      EXPECT_EQ(ctx->m_rc2EffectiveBits, 8 * c.length);
    }
  }
}

TEST_F(KeyBlobTest, SimpleBlobImportIntoAContainerFoundAfterTheLogin) {
  // A container the slot found while the user was already logged in, as one
  // another process made: its public pass ran, its private pass not yet.
  CContainer later(1, "alpha");
  ASSERT_TRUE(later.LoadKeys(session, false));
  ASSERT_EQ(later.GetRSAPriKeyHandle(AT_KEYEXCHANGE), 0u);
  ctx->m_pContainer = &later;
  HCRYPTKEY h = Import(SimpleBlobFor(exchange.get(), CALG_DES, Pattern(8, 0x61)));
  EXPECT_EQ(Read((CK_OBJECT_HANDLE)h, CKA_VALUE), Pattern(8, 0x61));
  ctx->m_pContainer = container.get();
}

TEST_F(KeyBlobTest, ImportRefusalsCreateNothing) {
  Bytes simple = SimpleBlobFor(exchange.get(), CALG_DES, Pattern(8, 1));
  Bytes pub = PublicKeyBlob(signature.get(), CALG_RSA_SIGN);
  Bytes pri = PrivateKeyBlob(signature.get(), CALG_RSA_KEYX);
  auto with = [](Bytes blob, size_t offset, std::initializer_list<BYTE> bytes) {
    std::copy(bytes.begin(), bytes.end(), blob.begin() + offset);
    return blob;
  };
  auto cut = [](const Bytes& blob, size_t length) { return Bytes(blob.begin(), blob.begin() + length); };
  Bytes longer = simple;
  longer.push_back(0);
  const char kPublicMagic[] = "Err:CCspContext::_ImportKeyPubBlob PUBLIC BLOB bad magic!";
  const char kPrivateMagic[] = "Err: CPImportKey() PRIVATEKEY BLOB bad magic!";
  struct Case {
    const char* what;
    Bytes blob;
    DWORD code;
    const char* report = nullptr;  // reported once by the refusal
  } cases[] = {
      {"version 3 before the type", with(Header(PLAINTEXTKEYBLOB, CALG_DES), 1, {3}), (DWORD)NTE_BAD_VER},
      {"reserved not zero", with(simple, 3, {1}), (DWORD)NTE_BAD_VER},
      {"plain text blob", with(simple, 0, {PLAINTEXTKEYBLOB}), (DWORD)NTE_BAD_TYPE},
      {"unknown type", with(simple, 0, {0x42}), (DWORD)NTE_BAD_TYPE},
      {"shorter than a header", cut(simple, 7), (DWORD)NTE_BAD_DATA},
      {"simple blob without wrapped key", cut(simple, 12), (DWORD)NTE_BAD_DATA},
      {"simple blob without wrapping ALG_ID", cut(simple, 10), (DWORD)NTE_BAD_DATA},
      {"simple blob wrapped by the signature algorithm", with(simple, 8, {0x00, 0x24}), (DWORD)NTE_BAD_ALGID},
      {"12-byte simple blob wrapped by the signature algorithm", with(cut(simple, 12), 8, {0x00, 0x24}),
       (DWORD)NTE_BAD_ALGID},
      {"simple blob a byte short of the modulus", cut(simple, simple.size() - 1), (DWORD)NTE_BAD_DATA},
      {"simple blob a byte past the modulus", longer, (DWORD)NTE_BAD_DATA},
      {"simple blob of an unknown session algorithm", SimpleBlobFor(exchange.get(), CALG_3DES_112, Pattern(16, 1)),
       (DWORD)NTE_BAD_ALGID},
      {"simple blob the exchange key does not open", SimpleBlobFor(signature.get(), CALG_DES, Pattern(8, 1)),
       (DWORD)NTE_FAIL},
      {"public blob of an unknown algorithm", with(pub, 4, {0x01, 0x66}), (DWORD)NTE_BAD_ALGID},
      {"public blob with magic RSA2", with(pub, 11, {'2'}), (DWORD)NTE_BAD_DATA, kPublicMagic},
      {"12-byte public blob with magic RSA2", with(cut(pub, 12), 11, {'2'}), (DWORD)NTE_BAD_DATA, kPublicMagic},
      {"public blob cut in its modulus", cut(pub, pub.size() - 1), (DWORD)NTE_BAD_DATA},
      {"public blob without RSAPUBKEY", cut(pub, 19), (DWORD)NTE_BAD_DATA},
      {"public blob with bitlen 0", with(pub, 12, {0, 0, 0, 0}), (DWORD)NTE_BAD_DATA},
      {"public blob with a huge bitlen", with(pub, 12, {0xF8, 0xFF, 0xFF, 0xFF}), (DWORD)NTE_BAD_DATA},
      {"private blob of an unknown algorithm", with(pri, 4, {0x01, 0x66}), (DWORD)NTE_BAD_ALGID},
      {"private blob with magic RSA1", with(pri, 11, {'1'}), (DWORD)NTE_BAD_DATA, kPrivateMagic},
      {"19-byte private blob with magic RSA1", with(cut(pri, 19), 11, {'1'}), (DWORD)NTE_BAD_DATA, kPrivateMagic},
      {"private blob cut in its private exponent", cut(pri, pri.size() - 1), (DWORD)NTE_BAD_DATA},
      {"private blob without RSAPUBKEY", cut(pri, 16), (DWORD)NTE_BAD_DATA},
      {"private blob with bitlen 8", with(pri, 12, {8, 0, 0, 0}), (DWORD)NTE_BAD_DATA},
      {"private blob whose sizes wrap 32 bits", with(pri, 12, {0xF0, 0xFF, 0xFF, 0xFF}), (DWORD)NTE_BAD_DATA},
  };
  size_t secrets = CountObjects(CKO_SECRET_KEY), publics = CountObjects(CKO_PUBLIC_KEY),
         privates = CountObjects(CKO_PRIVATE_KEY);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Exactly the blob's bytes, so a read past them is the sanitizers' to see.
    std::unique_ptr<BYTE[]> exact(new BYTE[c.blob.size()]);
    std::copy(c.blob.begin(), c.blob.end(), exact.get());
    HCRYPTKEY h = 0;
    size_t reported = c.report != nullptr ? Occurrences(Log(), c.report) : 0;
    EXPECT_EQ(Refused([&] { return ctx->OnImportKey(exact.get(), static_cast<DWORD>(c.blob.size()), 0, 0, &h); }),
              c.code);
    if (c.report != nullptr) {
      EXPECT_EQ(Occurrences(Log(), c.report), reported + 1);
    }
  }
  EXPECT_EQ(CountObjects(CKO_SECRET_KEY), secrets);
  EXPECT_EQ(CountObjects(CKO_PUBLIC_KEY), publics);
  EXPECT_EQ(CountObjects(CKO_PRIVATE_KEY), privates);
  EXPECT_EQ(container->GetRSAPriKeyHandle(AT_KEYEXCHANGE), exPri);

  EXPECT_EQ(Refused([&] { return ctx->OnImportKey(simple.data(), (DWORD)simple.size(), 0, 0, NULL); }),
            (DWORD)ERROR_INVALID_PARAMETER);
  HCRYPTKEY h = 0;
  EXPECT_EQ(Refused([&] { return ctx->OnImportKey(NULL, 140, 0, 0, &h); }), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(KeyBlobTest, ImportTokenFailures) {
  Bytes simple = SimpleBlobFor(exchange.get(), CALG_DES, Pattern(8, 1));
  HCRYPTKEY h = 0;
  control.FailNextCall("C_DecryptInit", CKR_DEVICE_ERROR);
  EXPECT_EQ(Refused([&] { return ctx->OnImportKey(simple.data(), (DWORD)simple.size(), 0, 0, &h); }),
            (DWORD)NTE_FAIL);
  control.FailNextCall("C_CreateObject", CKR_DEVICE_MEMORY);
  EXPECT_EQ(Refused([&] { return ctx->OnImportKey(simple.data(), (DWORD)simple.size(), 0, 0, &h); }),
            (DWORD)NTE_FAIL);

  Bytes pub = PublicKeyBlob(exchange.get(), CALG_RSA_KEYX);
  control.FailNextCall("C_CreateObject", CKR_DEVICE_MEMORY);
  EXPECT_EQ(Refused([&] { return ctx->OnImportKey(pub.data(), (DWORD)pub.size(), 0, 0, &h); }), (DWORD)NTE_FAIL);
}

TEST_F(KeyBlobTest, WithoutALoginASilentContextImportsNoSecret) {
  slot->Logout();
  ctx->m_bSilent = 1;
  PKey fresh(EVP_RSA_gen(1024));
  for (const Bytes& blob : {SimpleBlobFor(exchange.get(), CALG_DES, Pattern(8, 1)),
                            PrivateKeyBlob(fresh.get(), CALG_RSA_KEYX)}) {
    HCRYPTKEY h = 0;
    EXPECT_EQ(Refused([&] { return ctx->OnImportKey(blob.data(), (DWORD)blob.size(), 0, 0, &h); }),
              (DWORD)SCARD_W_CARD_NOT_AUTHENTICATED);
  }
  // A public key needs no login.
  Bytes pub = PublicKeyBlob(fresh.get(), CALG_RSA_SIGN);
  Import(pub);
}

TEST_F(KeyBlobTest, PrivateKeyBlobReplacesThePairOfItsSpec) {
  struct Case {
    ALG_ID algid;
    DWORD keySpec;
    HCRYPTKEY pair;
    const char* id;
  } cases[] = {{CALG_RSA_KEYX, AT_KEYEXCHANGE, EXCHANGE_PAIR_HANDLE, "alpha1"},
               {CALG_RSA_SIGN, AT_SIGNATURE, SIGNATURE_PAIR_HANDLE, "alpha2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    CK_OBJECT_HANDLE oldPub = container->GetRSAPubKeyHandle(c.keySpec);
    CK_OBJECT_HANDLE oldPri = container->GetRSAPriKeyHandle(c.keySpec);
    CK_OBJECT_HANDLE otherPri = container->GetRSAPriKeyHandle(3 - c.keySpec);
    PKey fresh(EVP_RSA_gen(1024));
    HCRYPTKEY h = Import(PrivateKeyBlob(fresh.get(), c.algid));
    EXPECT_EQ(h, c.pair);
    EXPECT_FALSE(Exists(oldPub));
    EXPECT_FALSE(Exists(oldPri));
    EXPECT_EQ(container->GetRSAPriKeyHandle(3 - c.keySpec), otherPri);
    CK_OBJECT_HANDLE newPub = container->GetRSAPubKeyHandle(c.keySpec);
    CK_OBJECT_HANDLE newPri = container->GetRSAPriKeyHandle(c.keySpec);
    ASSERT_NE(newPub, 0u);
    ASSERT_NE(newPri, 0u);
    EXPECT_TRUE(container->HasObject(newPub));
    EXPECT_TRUE(container->HasObject(newPri));
    HCRYPTKEY user = 0;
    EXPECT_TRUE(ctx->OnGetUserKey(c.keySpec, &user));
    EXPECT_EQ(user, c.pair);

    std::string id = c.id;
    for (CK_OBJECT_HANDLE o : {newPub, newPri}) {
      EXPECT_EQ(Read(o, CKA_ID), Bytes(id.begin(), id.end()));
      EXPECT_EQ(Read(o, CKA_TOKEN), Bytes{CK_TRUE});
      EXPECT_EQ(Read(o, CKA_LABEL), Bytes({'n', 'o', 'l', 'a', 'b', 'e', 'l'}));
      EXPECT_EQ(Read(o, CKA_PUBLIC_EXPONENT), (Bytes{0, 1, 0, 1}));
      EXPECT_EQ(Read(o, CKA_MODULUS), Number(fresh.get(), OSSL_PKEY_PARAM_RSA_N, 128, false));
    }
    // Both halves sign and verify; encrypt and decrypt tell the exchange
    // pair from the signature pair when the container is loaded again.
    Bytes exchangeUse{static_cast<BYTE>(c.keySpec == AT_KEYEXCHANGE ? CK_TRUE : CK_FALSE)};
    EXPECT_EQ(Read(newPri, CKA_SIGN), Bytes{CK_TRUE});
    EXPECT_EQ(Read(newPri, CKA_DECRYPT), exchangeUse);
    EXPECT_EQ(Read(newPub, CKA_VERIFY), Bytes{CK_TRUE});
    EXPECT_EQ(Read(newPub, CKA_ENCRYPT), exchangeUse);
    CK_RV rv = CKR_OK;
    Read(newPri, CKA_PRIVATE_EXPONENT, &rv);
    EXPECT_EQ(rv, (CK_RV)CKR_ATTRIBUTE_SENSITIVE);

    // The token's key is OpenSSL's: it signs for it, its public blob is
    // OpenSSL's, and it wraps and unwraps for it.
    Bytes digest = Pattern(35, 0x11);
    EXPECT_EQ(RecoverSigned(fresh.get(), Sign(newPri, digest)), digest);
    EXPECT_EQ(Export(c.pair, 0, PUBLICKEYBLOB), PublicKeyBlob(fresh.get(), CALG_RSA_KEYX));
    HCRYPTKEY des = SessionKey(CKK_DES, Pattern(8, 0x21));
    Bytes blob = Export(des, c.pair, SIMPLEBLOB);
    EXPECT_EQ(RsaPkcs1(fresh.get(), Reversed(Bytes(blob.begin() + 12, blob.end())), false), Pattern(8, 0x21));
    if (c.algid == CALG_RSA_KEYX) {
      HCRYPTKEY imported = Import(SimpleBlobFor(fresh.get(), CALG_3DES, Pattern(24, 0x31)));
      EXPECT_EQ(Read((CK_OBJECT_HANDLE)imported, CKA_VALUE), Pattern(24, 0x31));
    }

    // A fresh look at the container, as after a login or in another
    // process, finds the pair under its own spec and the other pair under its.
    CContainer reloaded(1, "alpha");
    ASSERT_TRUE(reloaded.LoadKeys(session, false));
    ASSERT_TRUE(reloaded.LoadKeys(session, true));
    EXPECT_EQ(reloaded.GetRSAPubKeyHandle(c.keySpec), newPub);
    EXPECT_EQ(reloaded.GetRSAPriKeyHandle(c.keySpec), newPri);
    EXPECT_EQ(reloaded.GetRSAPubKeyHandle(3 - c.keySpec), container->GetRSAPubKeyHandle(3 - c.keySpec));
    EXPECT_EQ(reloaded.GetRSAPriKeyHandle(3 - c.keySpec), otherPri);
  }
}

TEST_F(KeyBlobTest, PrivateKeyBlobWhosePublicHalfFailsLeavesThePairAsItWas) {
  PKey fresh(EVP_RSA_gen(1024));
  Bytes blob = PrivateKeyBlob(fresh.get(), CALG_RSA_KEYX);
  size_t privates = CountObjects(CKO_PRIVATE_KEY);
  control.FailCall("C_CreateObject", CKR_DEVICE_MEMORY, 1, 1);
  HCRYPTKEY h = 0;
  EXPECT_EQ(Refused([&] { return ctx->OnImportKey(blob.data(), (DWORD)blob.size(), 0, 0, &h); }), (DWORD)NTE_FAIL);
  EXPECT_EQ(h, EXCHANGE_PAIR_HANDLE);
  EXPECT_EQ(CountObjects(CKO_PRIVATE_KEY), privates);
  EXPECT_EQ(container->GetRSAPriKeyHandle(AT_KEYEXCHANGE), exPri);
  EXPECT_EQ(container->GetRSAPubKeyHandle(AT_KEYEXCHANGE), exPub);
  EXPECT_TRUE(Exists(exPri));
}

TEST_F(KeyBlobTest, GetUserKeyBySpec) {
  HCRYPTKEY h = 0;
  EXPECT_TRUE(ctx->OnGetUserKey(AT_KEYEXCHANGE, &h));
  EXPECT_EQ(h, EXCHANGE_PAIR_HANDLE);
  EXPECT_TRUE(ctx->OnGetUserKey(AT_SIGNATURE, &h));
  EXPECT_EQ(h, SIGNATURE_PAIR_HANDLE);
  EXPECT_EQ(Refused([&] { return ctx->OnGetUserKey(3, &h); }), (DWORD)NTE_NO_KEY);
  for (DWORD spec : {0u, 4u, (DWORD)CALG_RSA_KEYX}) {
    EXPECT_EQ(Refused([&] { return ctx->OnGetUserKey(spec, &h); }), (DWORD)NTE_FAIL);
  }
  ctx->m_hSession = 0;
  EXPECT_EQ(Refused([&] { return ctx->OnGetUserKey(AT_KEYEXCHANGE, &h); }), (DWORD)NTE_FAIL);
}

TEST_F(KeyBlobTest, WithoutAContainerNothingMoves) {
  ctx->m_pContainer = NULL;
  Bytes blobs[] = {SimpleBlobFor(exchange.get(), CALG_DES, Pattern(8, 1)),
                   PublicKeyBlob(exchange.get(), CALG_RSA_KEYX), PrivateKeyBlob(exchange.get(), CALG_RSA_KEYX)};
  for (const Bytes& blob : blobs) {
    HCRYPTKEY h = 0;
    EXPECT_EQ(Refused([&] { return ctx->OnImportKey(blob.data(), (DWORD)blob.size(), 0, 0, &h); }),
              (DWORD)NTE_FAIL);
  }
  DWORD length = 0;
  EXPECT_EQ(Refused([&] { return ctx->OnExportKey(EXCHANGE_PAIR_HANDLE, 0, PUBLICKEYBLOB, 0, NULL, &length); }),
            (DWORD)NTE_FAIL);
}

}  // namespace
