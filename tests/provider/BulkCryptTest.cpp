// Bulk encryption and decryption on the simulated token, through a context
// built over its slot: every cipher against the test's own reference, the
// operation state across calls, size answers, padding removal and the RSA
// path of the exchange pair.
#include "SessionKeyFixture.h"

#include <openssl/rsa.h>
#include <sys/mman.h>
#include <unistd.h>

#include "CspKeyTypes.h"
#include "KeyBlobUtil.h"

using namespace keytest;
using tokentest::CountOf;
using tokentest::ReadLog;

namespace {

struct Algo {
  const char* name;
  CK_KEY_TYPE keyType;
  size_t keyLength;
  size_t block;
  const char* reference;
};

const Algo kAlgos[] = {
    {"DES", CKK_DES, 8, 8, "DES-CBC"},
    {"3DES", CKK_DES3, 24, 8, "DES-EDE3-CBC"},
    {"RC2", CKK_RC2, 16, 8, "RC2-CBC"},
    {"IDEA", CKK_IDEA, 16, 8, "IDEA-CBC"},
    {"AES-128", CKK_AES, 16, 16, "AES-128-CBC"},
    {"AES-256", CKK_AES, 32, 16, "AES-256-CBC"},
    {"SSF33", CKK_SSF33, 16, 16, "CAMELLIA-128-CBC"},  // the token's stand-in for the vendor cipher
};

// RC2 runs with the effective length the context holds.
const DWORD kRc2Bits = 64;

class BulkCryptTest : public SessionKeyTest {
 protected:
  void SetUp() override {
    SessionKeyTest::SetUp();
    // SSF33 encryption asks for the login first; a logged-in token needs no dialog.
    Login();
  }

  // A key of the algorithm with its IV set (and for RC2 its effective length).
  HCRYPTKEY KeyOf(const Algo& a, Bytes* pKey, Bytes* pIv, BYTE seed = 1) {
    *pKey = Pattern(a.keyLength, seed);
    *pIv = Pattern(a.block, static_cast<BYTE>(0xA0 + seed));
    HCRYPTKEY h = SecretKey(a.keyType, *pKey);
    EXPECT_TRUE(SetIV(h, *pIv)) << std::hex << GetLastError();
    if (a.keyType == CKK_RC2) {
      DWORD bits = kRc2Bits;
      EXPECT_TRUE(context->OnSetKeyParam(h, KP_EFFECTIVE_KEYLEN, reinterpret_cast<BYTE*>(&bits), 0));
    }
    return h;
  }

  Bytes Expected(const Algo& a, const Bytes& key, const Bytes& iv, const Bytes& plain, bool pad = true,
                 bool decrypt = false) {
    return Reference(a.reference, key, iv, plain, pad, decrypt, kRc2Bits);
  }
};

TEST_F(BulkCryptTest, EveryBlockCipherMatchesTheReferenceBothWays) {
  for (const Algo& a : kAlgos) {
    Bytes key, iv;
    HCRYPTKEY h = KeyOf(a, &key, &iv);
    for (size_t length : {size_t(0), size_t(1), a.block - 1, a.block, a.block + 1, 3 * a.block + 5}) {
      SCOPED_TRACE(std::string(a.name) + " length " + std::to_string(length));
      Bytes plain = Pattern(length, 0x30);
      Call e = Encrypt(h, plain);
      ASSERT_TRUE(e.ok) << std::hex << e.error;
      EXPECT_EQ(e.data, Expected(a, key, iv, plain));
      EXPECT_TRUE(e.guardIntact);

      Call d = Decrypt(h, e.data);
      ASSERT_TRUE(d.ok) << std::hex << d.error;
      EXPECT_EQ(d.data, plain);
    }
    EXPECT_EQ(context->m_encryptKeyType, CSP_NO_KEY_TYPE);
    EXPECT_EQ(context->m_decryptKeyType, CSP_NO_KEY_TYPE);
  }
}

TEST_F(BulkCryptTest, NonFinalCallsChainOneOperationPerKeyType) {
  for (const Algo& a : kAlgos) {
    SCOPED_TRACE(a.name);
    Bytes key, iv;
    HCRYPTKEY h = KeyOf(a, &key, &iv);
    Bytes plain = Pattern(5 * a.block + 3, 0x51);
    Bytes first(plain.begin(), plain.begin() + 2 * a.block);
    Bytes second(plain.begin() + 2 * a.block, plain.begin() + 3 * a.block + 1);
    Bytes last(plain.begin() + 3 * a.block + 1, plain.end());

    Bytes cipher;
    for (const Bytes* part : {&first, &second}) {
      Call e = Encrypt(h, *part, FALSE);
      ASSERT_TRUE(e.ok) << std::hex << e.error;
      cipher.insert(cipher.end(), e.data.begin(), e.data.end());
    }
    EXPECT_EQ(cipher.size(), 3 * a.block);  // whole blocks only; the rest waits in the token
    const CSP_KEY_TYPE_INFO* pInfo = CspFindKeyType(a.keyType);
    EXPECT_EQ(context->m_opInitialised[CSP_OP_ENCRYPT_BASE + pInfo->opIndex], 1);
    Call e = Encrypt(h, last, TRUE);
    ASSERT_TRUE(e.ok) << std::hex << e.error;
    cipher.insert(cipher.end(), e.data.begin(), e.data.end());
    EXPECT_EQ(cipher, Expected(a, key, iv, plain));
    EXPECT_EQ(context->m_opInitialised[CSP_OP_ENCRYPT_BASE + pInfo->opIndex], 0);

    // Decryption: whole blocks until the last, then the final call strips.
    Bytes head(cipher.begin(), cipher.end() - a.block), tail(cipher.end() - a.block, cipher.end());
    Call d1 = Decrypt(h, head, FALSE);
    ASSERT_TRUE(d1.ok) << std::hex << d1.error;
    EXPECT_EQ(d1.data.size(), head.size());
    EXPECT_EQ(context->m_opInitialised[CSP_OP_DECRYPT_BASE + pInfo->opIndex], 1);
    Call d2 = Decrypt(h, tail, TRUE);
    ASSERT_TRUE(d2.ok) << std::hex << d2.error;
    d1.data.insert(d1.data.end(), d2.data.begin(), d2.data.end());
    EXPECT_EQ(d1.data, plain);
    EXPECT_EQ(context->m_opInitialised[CSP_OP_DECRYPT_BASE + pInfo->opIndex], 0);
  }
}

TEST_F(BulkCryptTest, AnotherKeyOfTheTypeContinuesTheOpenOperationAndEveryNewOneStartsAtTheStoredIv) {
  const Algo& des = kAlgos[0];
  Bytes key, iv, otherKey, otherIv;
  HCRYPTKEY h = KeyOf(des, &key, &iv);
  HCRYPTKEY other = SecretKey(CKK_DES, Pattern(8, 0x77));
  Bytes plain = Pattern(24, 3);
  Call e1 = Encrypt(h, Bytes(plain.begin(), plain.begin() + 8), FALSE);
  Call e2 = Encrypt(other, Bytes(plain.begin() + 8, plain.end()), TRUE);
  ASSERT_TRUE(e1.ok && e2.ok);
  e1.data.insert(e1.data.end(), e2.data.begin(), e2.data.end());
  EXPECT_EQ(e1.data, Expected(des, key, iv, plain));
  // The chaining stays in the token: the next operation starts again.
  EXPECT_EQ(Encrypt(h, plain).data, Expected(des, key, iv, plain));
}

TEST_F(BulkCryptTest, AnEncryptionAndADecryptionRunSideBySide) {
  Bytes desKey, desIv;
  HCRYPTKEY des = KeyOf(kAlgos[0], &desKey, &desIv);
  Bytes rc4Key = Pattern(16, 5);
  HCRYPTKEY rc4 = SecretKey(CKK_RC4, rc4Key);
  Bytes plain = Pattern(29, 0x15);
  Bytes desCipher = Expected(kAlgos[0], desKey, desIv, plain);
  Bytes rc4Cipher = Reference("RC4", rc4Key, {}, plain, false);

  // DES both ways, each in two calls, the calls of the directions interleaved.
  Call e1 = Encrypt(des, Bytes(plain.begin(), plain.begin() + 16), FALSE);
  Call d1 = Decrypt(des, Bytes(desCipher.begin(), desCipher.begin() + 16), FALSE);
  Call e2 = Encrypt(des, Bytes(plain.begin() + 16, plain.end()), TRUE);
  Call d2 = Decrypt(des, Bytes(desCipher.begin() + 16, desCipher.end()), TRUE);
  ASSERT_TRUE(e1.ok && d1.ok && e2.ok && d2.ok);
  e1.data.insert(e1.data.end(), e2.data.begin(), e2.data.end());
  d1.data.insert(d1.data.end(), d2.data.begin(), d2.data.end());
  EXPECT_EQ(e1.data, desCipher);
  EXPECT_EQ(d1.data, plain);

  // One RC4 key's streams in both directions at once.
  Call r1 = Encrypt(rc4, Bytes(plain.begin(), plain.begin() + 9), FALSE);
  Call s1 = Decrypt(rc4, Bytes(rc4Cipher.begin(), rc4Cipher.begin() + 13), FALSE);
  Call r2 = Encrypt(rc4, Bytes(plain.begin() + 9, plain.end()), TRUE);
  Call s2 = Decrypt(rc4, Bytes(rc4Cipher.begin() + 13, rc4Cipher.end()), TRUE);
  ASSERT_TRUE(r1.ok && s1.ok && r2.ok && s2.ok);
  r1.data.insert(r1.data.end(), r2.data.begin(), r2.data.end());
  s1.data.insert(s1.data.end(), s2.data.begin(), s2.data.end());
  EXPECT_EQ(r1.data, rc4Cipher);
  EXPECT_EQ(s1.data, plain);
}

TEST_F(BulkCryptTest, Rc4StreamsFollowTheirKey) {
  Bytes keyA = Pattern(16, 1), keyB = Pattern(5, 9);
  HCRYPTKEY a = SecretKey(CKK_RC4, keyA), b = SecretKey(CKK_RC4, keyB);
  Bytes plain = Pattern(40, 0x11);
  Bytes p1(plain.begin(), plain.begin() + 7), p2(plain.begin() + 7, plain.end());

  Call a1 = Encrypt(a, p1, FALSE), a2 = Encrypt(a, p2, FALSE);
  ASSERT_TRUE(a1.ok && a2.ok);
  a1.data.insert(a1.data.end(), a2.data.begin(), a2.data.end());
  EXPECT_EQ(a1.data, Reference("RC4", keyA, {}, plain, false));
  EXPECT_EQ(context->m_hRc4EncryptKey, static_cast<DWORD>(a));

  // Key B ends A's stream and opens its own; its final call closes it.
  Call b1 = Encrypt(b, p1, FALSE);
  ASSERT_TRUE(b1.ok);
  EXPECT_EQ(b1.data, Reference("RC4", keyB, {}, p1, false));
  Call b2 = Encrypt(b, p2, TRUE);
  ASSERT_TRUE(b2.ok);
  EXPECT_EQ(b2.length, p2.size());
  b1.data.insert(b1.data.end(), b2.data.begin(), b2.data.end());
  EXPECT_EQ(b1.data, Reference("RC4", keyB, {}, plain, false));
  EXPECT_EQ(context->m_hRc4EncryptKey, 0u);
  EXPECT_EQ(context->m_encryptKeyType, CSP_NO_KEY_TYPE);

  // A starts afresh.
  EXPECT_EQ(Encrypt(a, p1).data, Reference("RC4", keyA, {}, p1, false));

  // Decryption follows its own key the same way.
  Bytes cipher = Reference("RC4", keyA, {}, plain, false);
  Call d1 = Decrypt(a, Bytes(cipher.begin(), cipher.begin() + 7), FALSE);
  Call d2 = Decrypt(a, Bytes(cipher.begin() + 7, cipher.end()), TRUE);
  ASSERT_TRUE(d1.ok && d2.ok);
  d1.data.insert(d1.data.end(), d2.data.begin(), d2.data.end());
  EXPECT_EQ(d1.data, plain);
  EXPECT_EQ(context->m_hRc4DecryptKey, 0u);

  // A block cipher reads its key type afresh afterwards.
  Bytes key, iv;
  HCRYPTKEY des = KeyOf(kAlgos[0], &key, &iv);
  EXPECT_EQ(Encrypt(des, p1).data, Expected(kAlgos[0], key, iv, p1));

  // Each stream ended (A's by B, B's by its final call) was ended cleanly.
  std::string log = ReadLog();
  EXPECT_NE(log.find("CCspContext::_EncryptRealRC4::C_EncryptFinal()"), std::string::npos);
  EXPECT_EQ(log.find("Error:CCspContext::_EncryptRealRC4 C_EncryptFinal rv"), std::string::npos);
}

TEST_F(BulkCryptTest, Rc4NeverWritesPastTheRoom) {
  Bytes key = Pattern(16, 1);
  HCRYPTKEY h = SecretKey(CKK_RC4, key);
  Bytes plain = Pattern(20, 2);
  for (BOOL final : {FALSE, TRUE}) {
    Call e = Encrypt(h, plain, final, 19);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.error, static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(e.length, 20u);  // the room it needs
    EXPECT_TRUE(e.guardIntact);
  }
  // Nothing of the stream was used.
  EXPECT_EQ(Encrypt(h, plain, TRUE, 20).data, Reference("RC4", key, {}, plain, false));
}

TEST_F(BulkCryptTest, SizeRequestsAnswerWithoutTheToken) {
  struct Case {
    CK_KEY_TYPE type;
    size_t keyLength;
    DWORD in, out;
  } cases[] = {
      {CKK_DES, 8, 20, 24},  {CKK_DES, 8, 16, 24},   {CKK_DES, 8, 0, 8},    {CKK_IDEA, 16, 20, 24},
      {CKK_AES, 16, 16, 32}, {CKK_AES, 16, 0, 16},   {CKK_RC4, 16, 20, 20}, {CKK_SSF33, 16, 17, 32},
      {CKK_RC2, 16, 7, 8},   {CKK_DES3, 24, 33, 40},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.type) + " " + std::to_string(k.in));
    HCRYPTKEY h = SecretKey(k.type, Pattern(k.keyLength, 4));
    control.FailCall("C_EncryptInit", CKR_DEVICE_ERROR, 0, 100);
    for (BOOL final : {FALSE, TRUE}) {
      DWORD length = k.in;
      EXPECT_TRUE(context->OnEncrypt(h, 0, final, 0, nullptr, &length, 0)) << std::hex << GetLastError();
      EXPECT_EQ(length, k.out);
    }
    control.ClearFailures();
  }
}

TEST_F(BulkCryptTest, AFinalEncryptionThatDoesNotFitFailsAndTheNextStartsAgain) {
  const Algo& des = kAlgos[0];
  Bytes key, iv;
  HCRYPTKEY h = KeyOf(des, &key, &iv);
  Bytes plain = Pattern(13, 5);

  Call shortRoom = Encrypt(h, plain, TRUE, 15);
  EXPECT_FALSE(shortRoom.ok);
  EXPECT_EQ(shortRoom.error, static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(shortRoom.length, 13u);
  EXPECT_TRUE(shortRoom.guardIntact);
  EXPECT_NE(ReadLog().find("Call C_EncryptFinal(), [dwBufLen(15) < ulFit(8) + tmpDLen(8)]"), std::string::npos);
  EXPECT_EQ(context->m_opInitialised[CSP_OP_DES], 0);

  // Not even the whole block of the update fits: refused before the update.
  Call noRoom = Encrypt(h, Bytes(16, 1), FALSE, 15);
  EXPECT_FALSE(noRoom.ok);
  EXPECT_EQ(noRoom.error, static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_TRUE(noRoom.guardIntact);

  Call fits = Encrypt(h, plain, TRUE, 16);
  ASSERT_TRUE(fits.ok) << std::hex << fits.error;
  EXPECT_EQ(fits.data, Expected(des, key, iv, plain));
}

TEST_F(BulkCryptTest, AFinalCallWithNoDataButABufferGivesThePaddingBlock) {
  const Algo& aes = kAlgos[4];
  Bytes key, iv;
  HCRYPTKEY h = KeyOf(aes, &key, &iv);
  Bytes plain = Pattern(32, 6);
  Call e1 = Encrypt(h, plain, FALSE);
  Call e2 = Encrypt(h, Bytes(), TRUE, 16);
  ASSERT_TRUE(e1.ok && e2.ok) << std::hex << e2.error;
  EXPECT_EQ(e2.length, 16u);
  e1.data.insert(e1.data.end(), e2.data.begin(), e2.data.end());
  EXPECT_EQ(e1.data, Expected(aes, key, iv, plain));
  EXPECT_EQ(Decrypt(h, e1.data).data, plain);
}

TEST_F(BulkCryptTest, DecryptionLengthsAndPadding) {
  struct Case {
    const char* what;
    const Algo* algo;
    size_t length;
    int lastByte;  // -1: leave the pattern's
    BOOL final;
    BOOL ok;
    DWORD code;
    DWORD outLength;
  } cases[] = {
      {"DES non-final 12", &kAlgos[0], 12, -1, FALSE, FALSE, NTE_BAD_DATA, 0},
      {"AES non-final 24", &kAlgos[4], 24, -1, FALSE, FALSE, NTE_BAD_DATA, 0},
      {"IDEA non-final 8", &kAlgos[3], 8, -1, FALSE, TRUE, 0, 8},
      {"DES pad 3", &kAlgos[0], 16, 0x03, TRUE, TRUE, 0, 13},
      {"DES pad 0", &kAlgos[0], 16, 0x00, TRUE, FALSE, NTE_BAD_DATA, 0},
      {"DES pad 9", &kAlgos[0], 16, 0x09, TRUE, FALSE, NTE_BAD_DATA, 0},
      {"AES pad 16", &kAlgos[4], 32, 0x10, TRUE, TRUE, 0, 16},
      {"DES final 0", &kAlgos[0], 0, -1, TRUE, FALSE, NTE_BAD_DATA, 0},
      {"DES final 12", &kAlgos[0], 12, -1, TRUE, FALSE, NTE_FAIL, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes key, iv;
    HCRYPTKEY h = KeyOf(*k.algo, &key, &iv);
    Bytes plain = Pattern(k.length, 0x40);
    if (k.lastByte >= 0) plain.back() = static_cast<BYTE>(k.lastByte);
    Bytes whole = plain;
    whole.resize((k.length + k.algo->block - 1) / k.algo->block * k.algo->block, 0);
    Bytes cipher = Expected(*k.algo, key, iv, whole, false);
    cipher.resize(k.length);
    Call d = Decrypt(h, cipher, k.final);
    EXPECT_EQ(d.ok, k.ok);
    if (k.ok) {
      EXPECT_EQ(d.data, Bytes(plain.begin(), plain.begin() + k.outLength));
    } else {
      EXPECT_EQ(d.error, k.code);
    }
    // A final call ends the operation whatever its outcome.
    if (k.final) {
      EXPECT_EQ(context->m_decryptKeyType, CSP_NO_KEY_TYPE);
    }
    if (!k.ok && k.final) {
      Bytes bytes(k.algo->block, 1);
      Call e = Encrypt(h, bytes);
      EXPECT_EQ(Decrypt(h, e.data).data, bytes);
    }
    // Leave no operation open for the next case.
    Decrypt(h, Encrypt(h, Bytes(1, 1)).data);
  }
  EXPECT_NE(ReadLog().find("StripPKCSPadding 1"), std::string::npos);
  EXPECT_NE(ReadLog().find("Error:CCspContext::_DecryptReal StripPKCSPadding"), std::string::npos);
}

TEST_F(BulkCryptTest, AFailedFinalDecryptionLetsAKeyOfAnotherTypeFollow) {
  Bytes desKey, desIv, aesKey, aesIv;
  HCRYPTKEY des = KeyOf(kAlgos[0], &desKey, &desIv);
  HCRYPTKEY aes = KeyOf(kAlgos[4], &aesKey, &aesIv);
  Bytes garbage = Expected(kAlgos[0], desKey, desIv, Bytes(8, 0), false);  // decrypts to a last byte of 0
  EXPECT_EQ(Decrypt(des, garbage).error, NTE_BAD_DATA);
  Bytes plain = Pattern(20, 8);
  Call d = Decrypt(aes, Expected(kAlgos[4], aesKey, aesIv, plain));
  ASSERT_TRUE(d.ok) << std::hex << d.error;
  EXPECT_EQ(d.data, plain);
}

TEST_F(BulkCryptTest, KeysTheProviderCannotUse) {
  HCRYPTKEY des2 = SecretKey(CKK_DES2, Pattern(16, 1));
  HCRYPTKEY stranger = SecretKey(CKK_DES, Pattern(8, 1), false);
  Bytes data(8, 0x42);
  struct Case {
    const char* what;
    HCRYPTKEY hKey;
    DWORD encryptCode, decryptCode;
  } cases[] = {
      {"2-key DES", des2, NTE_BAD_ALGID, NTE_BAD_KEY},
      {"not the container's", stranger, NTE_BAD_KEY, NTE_BAD_KEY},
      {"signature pair", SIGNATURE_PAIR_HANDLE, NTE_BAD_KEY, NTE_BAD_KEY},
      {"wide handle", static_cast<HCRYPTKEY>(0x1FFFF0F1Aull), NTE_BAD_KEY, NTE_BAD_KEY},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (BOOL final : {FALSE, TRUE}) {
      Call e = Encrypt(k.hKey, data, final);
      EXPECT_FALSE(e.ok);
      EXPECT_EQ(e.error, k.encryptCode);
      Call d = Decrypt(k.hKey, data, final);
      EXPECT_FALSE(d.ok);
      EXPECT_EQ(d.error, k.decryptCode);
    }
    // Nothing of the refused key stays behind: a DES key works next.
    Bytes key, iv;
    HCRYPTKEY des = KeyOf(kAlgos[0], &key, &iv);
    Call e = Encrypt(des, data);
    ASSERT_TRUE(e.ok) << std::hex << e.error;
    EXPECT_EQ(e.data, Expected(kAlgos[0], key, iv, data));
    EXPECT_EQ(Decrypt(des, e.data).data, data);
  }
}

TEST_F(BulkCryptTest, TheCallersArgumentsAndTheContextAreChecked) {
  Bytes key, iv;
  HCRYPTKEY h = KeyOf(kAlgos[0], &key, &iv);

  // A buffer that cannot be written for the length.
  long page = sysconf(_SC_PAGESIZE);
  void* ro = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(ro, MAP_FAILED);
  DWORD length = 8;
  EXPECT_FALSE(context->OnEncrypt(h, 0, TRUE, 0, static_cast<BYTE*>(ro), &length, 16));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(context->OnDecrypt(h, 0, TRUE, 0, static_cast<BYTE*>(ro), &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  munmap(ro, page);
  EXPECT_EQ(CountOf(ReadLog(), "Error:CPEncrypt::_VerifyEncryptDecryptParam pbData invalid!"), 2);

  BYTE buffer[32] = {0};
  EXPECT_FALSE(context->OnEncrypt(h, 0, TRUE, 0, buffer, nullptr, sizeof(buffer)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(context->OnDecrypt(h, 0, TRUE, 0, buffer, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Without the direction's session, or without a container.
  DWORD en = context->m_hSessionEn, de = context->m_hSessionDe;
  context->m_hSessionEn = 0;
  length = 8;
  EXPECT_FALSE(context->OnEncrypt(h, 0, TRUE, 0, buffer, &length, sizeof(buffer)));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  context->m_hSessionEn = en;
  context->m_hSessionDe = 0;
  length = 8;
  EXPECT_FALSE(context->OnDecrypt(h, 0, TRUE, 0, buffer, &length));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  context->m_hSessionDe = de;
  context->m_pContainer = nullptr;
  length = 0;
  // A non-final call of no length passes the check, and still needs the container.
  EXPECT_FALSE(context->OnEncrypt(h, 0, FALSE, 0, buffer, &length, 0));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  EXPECT_FALSE(context->OnDecrypt(h, 0, FALSE, 0, buffer, &length));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
}

TEST_F(BulkCryptTest, TokenFailuresEndTheOperationAndTheNextCallStartsAgain) {
  const Algo& des = kAlgos[0];
  Bytes key, iv;
  HCRYPTKEY h = KeyOf(des, &key, &iv);
  Bytes plain = Pattern(16, 7);
  struct Case {
    const char* function;
    CK_ULONG skip;
    bool encrypt;
  } cases[] = {
      {"C_EncryptInit", 0, true},   {"C_EncryptUpdate", 0, true}, {"C_EncryptUpdate", 1, true},
      {"C_EncryptFinal", 0, true},  {"C_EncryptFinal", 1, true},  {"C_DecryptInit", 0, false},
      {"C_DecryptUpdate", 0, false}, {"C_DecryptFinal", 0, false},
  };
  Bytes cipher = Expected(des, key, iv, plain);
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.function) + " after " + std::to_string(k.skip));
    control.FailCall(k.function, CKR_DEVICE_ERROR, k.skip, 1);
    Call c = k.encrypt ? Encrypt(h, plain) : Decrypt(h, cipher);
    control.ClearFailures();
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, NTE_FAIL);
    EXPECT_EQ(context->m_opInitialised[CSP_OP_DES], 0);
    EXPECT_EQ(context->m_opInitialised[CSP_OP_DECRYPT_BASE + CSP_OP_DES], 0);
    EXPECT_EQ(Encrypt(h, plain).data, cipher);
    EXPECT_EQ(Decrypt(h, cipher).data, plain);
  }
  EXPECT_NE(ReadLog().find("Error:CCspContext::_DecryptReal C_DecryptUpdate ret = 0x00000030"), std::string::npos);
  EXPECT_NE(ReadLog().find("Error:CCspContext::_DecryptReal C_DecryptFinal ret = 0x00000030"), std::string::npos);
}

TEST_F(BulkCryptTest, Rc4TokenFailuresLeaveNoHalfOpenStream) {
  Bytes key = Pattern(16, 3);
  HCRYPTKEY h = SecretKey(CKK_RC4, key);
  Bytes plain = Pattern(10, 1);
  for (const char* function : {"C_EncryptInit", "C_EncryptUpdate", "C_DecryptInit", "C_DecryptUpdate"}) {
    SCOPED_TRACE(function);
    bool encrypt = function[2] == 'E';
    control.FailNextCall(function, CKR_DEVICE_ERROR);
    Call c = encrypt ? Encrypt(h, plain, FALSE) : Decrypt(h, plain, FALSE);
    control.ClearFailures();
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, NTE_FAIL);
    // The same key goes on with a fresh stream.
    Call again = encrypt ? Encrypt(h, plain, TRUE) : Decrypt(h, plain, TRUE);
    ASSERT_TRUE(again.ok) << std::hex << again.error;
    EXPECT_EQ(again.data, Reference("RC4", key, {}, plain, false));
  }
  std::string log = ReadLog();
  EXPECT_NE(log.find("Error:CCspContext::_EncryptRealRC4 C_EncryptInit rv = 0x00000030"), std::string::npos);
  EXPECT_NE(log.find("Error:CCspContext::_EncryptRealRC4 C_EncryptUpdate rv = 0x00000030"), std::string::npos);
  EXPECT_NE(log.find("Error:CCspContext::OnDecrypt C_DecryptInit ret = 0x00000030"), std::string::npos);
  EXPECT_NE(log.find("Error:CCspContext::OnDecrypt C_DecryptUpdate ret = 0x00000030"), std::string::npos);
}

TEST_F(SessionKeyTest, Ssf33EncryptionNeedsTheLoginAndDecryptionDoesNot) {
  context->m_bSilent = 1;  // no dialog: without a login the policy refuses
  const Algo& ssf33 = kAlgos[6];
  Bytes key = Pattern(16, 1), iv(16, 0);
  HCRYPTKEY h = SecretKey(CKK_SSF33, key);
  Bytes plain = Pattern(20, 2);
  Call e = Encrypt(h, plain);
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.error, static_cast<DWORD>(SCARD_W_CARD_NOT_AUTHENTICATED));
  EXPECT_EQ(context->m_encryptKeyType, CSP_NO_KEY_TYPE);

  Call d = Decrypt(h, Reference(ssf33.reference, key, iv, plain));
  ASSERT_TRUE(d.ok) << std::hex << d.error;
  EXPECT_EQ(d.data, plain);

  HCRYPTKEY des = SecretKey(CKK_DES, Pattern(8, 3));
  Call other = Encrypt(des, plain);
  ASSERT_TRUE(other.ok) << std::hex << other.error;
  EXPECT_EQ(other.data, Reference("DES-CBC", Pattern(8, 3), Bytes(8, 0), plain));

  ASSERT_TRUE(Manager()->GetSlot(kSlot)->LoginAsUser(kPin, sizeof(kPin) - 1));
  Call logged = Encrypt(h, plain);
  ASSERT_TRUE(logged.ok) << std::hex << logged.error;
  EXPECT_EQ(logged.data, Reference(ssf33.reference, key, iv, plain));
}

// ---- The exchange key pair ----

using blobtest::BigEndian;
using blobtest::PKey;

class RsaCryptTest : public BulkCryptTest {
 protected:
  void SetUp() override {
    BulkCryptTest::SetUp();
    exchange.reset(EVP_RSA_gen(1024));
    RsaObject(exchange.get(), false, "bulk1");
    RsaObject(exchange.get(), true, "bulk1");
  }

  // usage: the pair's encryption usage (CKA_ENCRYPT of the public key,
  // CKA_DECRYPT of the private one); the token's default is TRUE.
  void RsaObject(EVP_PKEY* key, bool bPrivate, const std::string& id, CK_BBOOL usage = CK_TRUE) {
    CK_OBJECT_CLASS cls = bPrivate ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    CK_BBOOL yes = CK_TRUE;
    Bytes n = BigEndian(key, OSSL_PKEY_PARAM_RSA_N), e = BigEndian(key, OSSL_PKEY_PARAM_RSA_E);
    Bytes d = BigEndian(key, OSSL_PKEY_PARAM_RSA_D);
    std::string form = std::string(CKA_VENDOR_CONTAINER_PREFIX) + kContainer + std::string(1, '\0');
    std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, 4},
                                   {CKA_KEY_TYPE, &type, 4},
                                   {CKA_TOKEN, &yes, 1},
                                   {CKA_MODULUS, n.data(), static_cast<CK_ULONG>(n.size())},
                                   {CKA_PUBLIC_EXPONENT, e.data(), static_cast<CK_ULONG>(e.size())},
                                   {CKA_ID, const_cast<char*>(id.data()), static_cast<CK_ULONG>(id.size())},
                                   {CKA_VENDOR_CONTAINER, &form[0], static_cast<CK_ULONG>(form.size())}};
    if (bPrivate) t.push_back({CKA_PRIVATE_EXPONENT, d.data(), static_cast<CK_ULONG>(d.size())});
    t.push_back({static_cast<CK_ATTRIBUTE_TYPE>(bPrivate ? CKA_DECRYPT : CKA_ENCRYPT), &usage, 1});
    CK_OBJECT_HANDLE h = 0;
    ASSERT_EQ(PKCS11_ENTRY(f, C_CreateObject)(context->m_hSession, t.data(), t.size(), &h), CKR_OK);
  }

  Bytes OpenSslDecrypt(Bytes cipher) {
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(exchange.get(), nullptr);
    EVP_PKEY_decrypt_init(pctx);
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
    Bytes out(256);
    size_t outLength = out.size();
    EXPECT_EQ(EVP_PKEY_decrypt(pctx, out.data(), &outLength, cipher.data(), cipher.size()), 1);
    EVP_PKEY_CTX_free(pctx);
    out.resize(outLength);
    return out;
  }

  PKey exchange;
};

TEST_F(RsaCryptTest, SizeRequestsCountModulusLengthsPerStartedRun) {
  struct {
    DWORD in, out;
  } cases[] = {{200, 256}, {117, 128}, {118, 256}, {1, 128}, {0, 0}};
  for (const auto& k : cases) {
    for (bool encrypt : {true, false}) {
      DWORD length = k.in;
      BOOL ok = encrypt ? context->OnEncrypt(EXCHANGE_PAIR_HANDLE, 0, TRUE, 0, nullptr, &length, 0)
                        : context->OnDecrypt(EXCHANGE_PAIR_HANDLE, 0, TRUE, 0, nullptr, &length);
      EXPECT_TRUE(ok) << std::hex << GetLastError();
      EXPECT_EQ(length, k.out) << k.in << (encrypt ? " encrypt" : " decrypt");
    }
  }
}

TEST_F(RsaCryptTest, EncryptionIsLittleEndianAndDecryptionUndoesIt) {
  Bytes plain = Pattern(20, 0x61);
  Call e = Encrypt(EXCHANGE_PAIR_HANDLE, plain, TRUE, 128);
  ASSERT_TRUE(e.ok) << std::hex << e.error;
  ASSERT_EQ(e.length, 128u);
  EXPECT_TRUE(e.guardIntact);
  Bytes bigEndian(e.data.rbegin(), e.data.rend());
  EXPECT_EQ(OpenSslDecrypt(bigEndian), plain);
  EXPECT_NE(ReadLog().find("WRN: After encrypt by RSA, flip the result."), std::string::npos);

  Call d = Decrypt(EXCHANGE_PAIR_HANDLE, e.data);
  ASSERT_TRUE(d.ok) << std::hex << d.error;
  EXPECT_EQ(d.data, plain);

  Call shortRoom = Encrypt(EXCHANGE_PAIR_HANDLE, plain, TRUE, 64);
  EXPECT_FALSE(shortRoom.ok);
  EXPECT_EQ(shortRoom.error, static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(shortRoom.length, 128u);
  EXPECT_TRUE(shortRoom.guardIntact);

  Call bad = Decrypt(EXCHANGE_PAIR_HANDLE, Bytes(128, 0x5A));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, NTE_BAD_KEY);
  EXPECT_NE(ReadLog().find("Err: RSA Decrypt with Prikey failed!"), std::string::npos);
}

TEST_F(RsaCryptTest, TheSignaturePairBesideItLeavesTheExchangePairInUse) {
  // A signature pair as key generation makes it: no encryption usage.
  PKey signature(EVP_RSA_gen(1024));
  RsaObject(signature.get(), false, "bulk2", CK_FALSE);
  RsaObject(signature.get(), true, "bulk2", CK_FALSE);
  Bytes plain = Pattern(20, 1);
  Call e = Encrypt(EXCHANGE_PAIR_HANDLE, plain, TRUE, 128);
  ASSERT_TRUE(e.ok) << std::hex << e.error;
  EXPECT_EQ(OpenSslDecrypt(Bytes(e.data.rbegin(), e.data.rend())), plain);
  Call d = Decrypt(EXCHANGE_PAIR_HANDLE, e.data);
  ASSERT_TRUE(d.ok) << std::hex << d.error;
  EXPECT_EQ(d.data, plain);
  DWORD length = 20;
  EXPECT_TRUE(context->OnEncrypt(EXCHANGE_PAIR_HANDLE, 0, TRUE, 0, nullptr, &length, 0));
  EXPECT_EQ(length, 128u);
}

TEST_F(RsaCryptTest, AContainerWithoutAnExchangePairHasNoKey) {
  container.reset(new CContainer(kSlot, "empty"));
  context->m_pContainer = container.get();
  Call e = Encrypt(EXCHANGE_PAIR_HANDLE, Pattern(20, 1), TRUE, 128);
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.error, (DWORD)NTE_NO_KEY);
  Call d = Decrypt(EXCHANGE_PAIR_HANDLE, Bytes(128, 1));
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.error, (DWORD)NTE_NO_KEY);
}

TEST_F(RsaCryptTest, TwoPairsForEncryptionInOneContainerFail) {
  PKey second(EVP_RSA_gen(1024));
  RsaObject(second.get(), false, "bulk3");
  RsaObject(second.get(), true, "bulk3");
  Bytes plain = Pattern(20, 1);
  Call e = Encrypt(EXCHANGE_PAIR_HANDLE, plain, TRUE, 128);
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.error, (DWORD)NTE_FAIL);
  Call d = Decrypt(EXCHANGE_PAIR_HANDLE, Bytes(128, 1));
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.error, (DWORD)NTE_FAIL);
  std::string log = ReadLog();
  EXPECT_NE(log.find("Error:CCspContext::_EncryptDecryptRSA C_FindObjects found objs = 2 bEncrypt = 1"),
            std::string::npos);
  EXPECT_NE(log.find("Error:CCspContext::_EncryptDecryptRSA C_FindObjects found objs = 2 bEncrypt = 0"),
            std::string::npos);
}

}  // namespace
