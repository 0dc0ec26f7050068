// Ciphers and RSA of the simulated token, checked against published
// vectors and against OpenSSL and libgcrypt called by the test itself.
#include <gcrypt.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include "token_fixture.h"

namespace t11 {
namespace {

struct Kat {
  const char* name;
  CK_KEY_TYPE keyType;
  CK_MECHANISM_TYPE mech;
  const char* key;
  const char* iv;  // RC2: effective bits as 4 hex digits, then the IV
  const char* plain;
  const char* cipher;
};

// Published vectors: FIPS 81 (DES CBC), SP 800-67 (TDEA, one block at a time
// with a zero IV is ECB), SP 800-38A F.2.1 (AES-128 CBC), RFC 2268 (RC2),
// the IDEA reference vector, RFC 6229 (RC4, 40-bit key) and RFC 3713
// (Camellia-128, the stand-in for the vendor cipher).
const Kat kKats[] = {
    {"DES", CKK_DES, CKM_DES_CBC, "0123456789abcdef", "1234567890abcdef",
     "4e6f772069732074 68652074696d6520 666f7220616c6c20", "e5c7cdde872bf27c 43e934008c389c0f 683788499a7c05f6"},
    {"3DES", CKK_DES3, CKM_DES3_CBC, "0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123", "0000000000000000",
     "5468652071756663", "A826FD8CE53B855F"},
    {"AES", CKK_AES, CKM_AES_CBC, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51",
     "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"},
    {"RC2/63", CKK_RC2, CKM_RC2_CBC, "0000000000000000", "003f 0000000000000000", "0000000000000000",
     "ebb773f993278eff"},
    {"RC2/64", CKK_RC2, CKM_RC2_CBC, "ffffffffffffffff", "0040 0000000000000000", "ffffffffffffffff",
     "278b27e42e2f0d49"},
    {"RC2/128", CKK_RC2, CKM_RC2_CBC, "88bca90e90875a7f0f79c384627bafb2", "0080 0000000000000000",
     "0000000000000000", "2269552ab0f85ca6"},
    {"IDEA", CKK_IDEA, CKM_IDEA_CBC, "00010002000300040005000600070008", "0000000000000000", "0000000100020003",
     "11fbed2b01986de5"},
    {"RC4", CKK_RC4, CKM_RC4, "0102030405", "", "00000000000000000000000000000000",
     "b2396305f03dc027ccc3524a0a1118a8"},
    {"SSF33", CKK_SSF33, CKM_SSF33_CBC, "0123456789abcdeffedcba9876543210", "00000000000000000000000000000000",
     "0123456789abcdeffedcba9876543210", "67673138549669730857065648eabe43"},
};

Bytes Param(const Kat& k) {
  if (k.keyType != CKK_RC2) return Hex(k.iv);
  Bytes p = Hex(k.iv);  // 2 bytes of bits (big-endian here), 8 of IV
  CK_RC2_CBC_PARAMS params;
  params.ulEffectiveBits = (p[0] << 8) | p[1];
  memcpy(params.iv, p.data() + 2, 8);
  Bytes out(sizeof params);
  memcpy(out.data(), &params, sizeof params);
  return out;
}

using Crypto = TokenTest;

TEST_F(Crypto, KnownAnswers) {
  CK_SESSION_HANDLE s = Open();
  for (const auto& k : kKats) {
    CK_OBJECT_HANDLE key = SecretKey(s, k.keyType, Hex(k.key));
    Bytes out;
    ASSERT_EQ(CKR_OK, Crypt(true, s, k.mech, key, Param(k), Hex(k.plain), &out)) << k.name;
    EXPECT_EQ(Hex(k.cipher), out) << k.name;
    ASSERT_EQ(CKR_OK, Crypt(false, s, k.mech, key, Param(k), Hex(k.cipher), &out)) << k.name;
    EXPECT_EQ(Hex(k.plain), out) << k.name;
  }
}

// The padded mechanisms against the same cipher in the test's own OpenSSL
// (IDEA: libgcrypt), over lengths around the block size.
struct Ref {
  const char* name;
  CK_KEY_TYPE kt;
  CK_MECHANISM_TYPE pad, plain;
  size_t keyLen, block;
  const char* ossl;  // null: IDEA through libgcrypt
};
const Ref kRefs[] = {
    {"DES", CKK_DES, CKM_DES_CBC_PAD, CKM_DES_CBC, 8, 8, "DES-CBC"},
    {"3DES", CKK_DES3, CKM_DES3_CBC_PAD, CKM_DES3_CBC, 24, 8, "DES-EDE3-CBC"},
    {"RC2", CKK_RC2, CKM_RC2_CBC_PAD, CKM_RC2_CBC, 16, 8, "RC2-CBC"},
    {"AES", CKK_AES, CKM_AES_CBC_PAD, CKM_AES_CBC, 32, 16, "AES-256-CBC"},
    {"SSF33", CKK_SSF33, CKM_SSF33_CBC_PAD, CKM_SSF33_CBC, 16, 16, "CAMELLIA-128-CBC"},
    {"IDEA", CKK_IDEA, CKM_IDEA_CBC_PAD, CKM_IDEA_CBC, 16, 8, nullptr},
};

Bytes Reference(const Ref& r, const Bytes& key, const Bytes& iv, const Bytes& in) {
  Bytes padded = in;
  size_t p = r.block - in.size() % r.block;
  padded.insert(padded.end(), p, static_cast<uint8_t>(p));
  Bytes out(padded.size());
  if (!r.ossl) {
    gcry_cipher_hd_t h;
    EXPECT_EQ(0u, gcry_cipher_open(&h, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_CBC, 0));
    gcry_cipher_setkey(h, key.data(), key.size());
    gcry_cipher_setiv(h, iv.data(), iv.size());
    gcry_cipher_encrypt(h, out.data(), out.size(), padded.data(), padded.size());
    gcry_cipher_close(h);
    return out;
  }
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(c, "default");
    OSSL_PROVIDER_load(c, "legacy");
    return c;
  }();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(ctx, r.ossl, nullptr);
  EVP_CIPHER_CTX* cc = EVP_CIPHER_CTX_new();
  int n = 0;
  EXPECT_EQ(1, EVP_EncryptInit_ex2(cc, cipher, key.data(), iv.data(), nullptr));
  EVP_CIPHER_CTX_set_padding(cc, 0);
  EXPECT_EQ(1, EVP_EncryptUpdate(cc, out.data(), &n, padded.data(), static_cast<int>(padded.size())));
  EVP_CIPHER_CTX_free(cc);
  EVP_CIPHER_free(cipher);
  return out;
}

TEST_F(Crypto, PaddedEncryptionMatchesTheReferenceCipher) {
  CK_SESSION_HANDLE s = Open();
  for (const auto& r : kRefs) {
    Bytes key(r.keyLen), iv(r.block);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<uint8_t>(0xA0 + i);
    CK_OBJECT_HANDLE h = SecretKey(s, r.kt, key);
    Bytes param = iv;
    if (r.kt == CKK_RC2) {  // 128 effective bits, as OpenSSL's RC2-CBC with a 16-byte key
      CK_RC2_CBC_PARAMS p;
      p.ulEffectiveBits = 128;
      memcpy(p.iv, iv.data(), 8);
      param.assign(reinterpret_cast<uint8_t*>(&p), reinterpret_cast<uint8_t*>(&p) + sizeof p);
    }
    for (size_t len : {size_t(0), size_t(1), r.block - 1, r.block, r.block + 1, 3 * r.block}) {
      Bytes in(len);
      for (size_t i = 0; i < len; ++i) in[i] = static_cast<uint8_t>(i);
      Bytes out;
      ASSERT_EQ(CKR_OK, Crypt(true, s, r.pad, h, param, in, &out)) << r.name << " " << len;
      EXPECT_EQ(Reference(r, key, iv, in), out) << r.name << " " << len;
      EXPECT_EQ(len / r.block * r.block + r.block, out.size());
      // The provider decrypts with the plain mechanism and strips the pad itself.
      Bytes back;
      ASSERT_EQ(CKR_OK, Crypt(false, s, r.plain, h, param, out, &back));
      ASSERT_EQ(out.size(), back.size());
      back.resize(back.size() - back.back());
      EXPECT_EQ(in, back) << r.name;
      ASSERT_EQ(CKR_OK, Crypt(false, s, r.pad, h, param, out, &back));
      EXPECT_EQ(in, back) << r.name;
    }
  }
}

// Multi-part: every whole block comes out of Update; a length query neither
// consumes input nor ends the operation; Final with no length pointer is
// refused and ends it.
TEST_F(Crypto, MultiPartLengthRules) {
  CK_SESSION_HANDLE s = Open();
  Bytes key = Hex("0123456789abcdef"), iv(8, 0);
  CK_OBJECT_HANDLE h = SecretKey(s, CKK_DES, key);
  CK_MECHANISM m{CKM_DES_CBC_PAD, iv.data(), 8};
  ASSERT_EQ(CKR_OK, f->C_EncryptInit(s, &m, h));
  Bytes in(20, 0x5A), out(64);
  CK_ULONG n = 0;
  ASSERT_EQ(CKR_OK, f->C_EncryptUpdate(s, in.data(), 20, nullptr, &n));
  EXPECT_EQ(16u, n);
  n = 8;
  ASSERT_EQ(CKR_BUFFER_TOO_SMALL, f->C_EncryptUpdate(s, in.data(), 20, out.data(), &n));
  EXPECT_EQ(16u, n);
  ASSERT_EQ(CKR_OK, f->C_EncryptUpdate(s, in.data(), 20, out.data(), &n));
  ASSERT_EQ(16u, n);
  CK_ULONG fn = 0;
  ASSERT_EQ(CKR_OK, f->C_EncryptFinal(s, nullptr, &fn));
  EXPECT_EQ(8u, fn);
  ASSERT_EQ(CKR_OK, f->C_EncryptFinal(s, out.data() + 16, &fn));
  Bytes whole;
  ASSERT_EQ(CKR_OK, Crypt(true, s, CKM_DES_CBC_PAD, h, iv, in, &whole));
  EXPECT_EQ(whole, Bytes(out.begin(), out.begin() + 24));
  EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, f->C_EncryptFinal(s, nullptr, &fn));

  // An Init replaces an operation in progress; a Final without a length
  // pointer is refused and ends one.
  ASSERT_EQ(CKR_OK, f->C_EncryptInit(s, &m, h));
  ASSERT_EQ(CKR_OK, f->C_EncryptUpdate(s, in.data(), 3, out.data(), &n));
  ASSERT_EQ(CKR_OK, f->C_EncryptInit(s, &m, h));
  Bytes again(24);
  n = 24;
  ASSERT_EQ(CKR_OK, f->C_Encrypt(s, in.data(), 20, again.data(), &n));
  EXPECT_EQ(whole, again);
  // A token that refuses a second Init keeps the active operation.
  ASSERT_EQ(CKR_OK, ctl.RefuseInitWhileActive(CK_TRUE));
  ASSERT_EQ(CKR_OK, f->C_EncryptInit(s, &m, h));
  CK_MECHANISM other{CKM_DES_CBC, iv.data(), 8};
  EXPECT_EQ(CKR_OPERATION_ACTIVE, f->C_EncryptInit(s, &other, h));
  n = 24;
  EXPECT_EQ(CKR_OK, f->C_Encrypt(s, in.data(), 20, again.data(), &n));
  EXPECT_EQ(whole, again);
  EXPECT_EQ(CKR_OK, f->C_EncryptInit(s, &other, h));
  ASSERT_EQ(CKR_OK, ctl.RefuseInitWhileActive(CK_FALSE));
  CK_MECHANISM rc4{CKM_RC4, nullptr, 0};
  CK_OBJECT_HANDLE k4 = SecretKey(s, CKK_RC4, Bytes{1, 2});
  ASSERT_EQ(CKR_OK, f->C_DecryptInit(s, &rc4, k4));
  n = 5;
  ASSERT_EQ(CKR_OK, f->C_DecryptUpdate(s, in.data(), 5, out.data(), &n));
  EXPECT_EQ(CKR_ARGUMENTS_BAD, f->C_DecryptFinal(s, nullptr, nullptr));
  EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, f->C_DecryptUpdate(s, in.data(), 5, out.data(), &n));
  // Decryption without padding: a length of 0 stays 0 at Final.
  CK_MECHANISM plain{CKM_DES_CBC, iv.data(), 8};
  ASSERT_EQ(CKR_OK, f->C_DecryptInit(s, &plain, h));
  n = 16;
  ASSERT_EQ(CKR_OK, f->C_DecryptUpdate(s, whole.data(), 16, out.data(), &n));
  EXPECT_EQ(16u, n);
  CK_ULONG zero = 0;
  EXPECT_EQ(CKR_OK, f->C_DecryptFinal(s, out.data() + 16, &zero));
  EXPECT_EQ(0u, zero);
}

TEST_F(Crypto, Des3AcceptsTwentyOneByteAndTwoKeyValues) {
  CK_SESSION_HANDLE s = Open();
  Bytes k24 = Hex("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123"), iv(8, 0), out, ref;
  // The same keys without their parity bits: 3 x 56 bits.
  Bytes k21(21, 0);
  for (int key = 0; key < 3; ++key) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 7) | (k24[key * 8 + i] >> 1);
    for (int i = 0; i < 7; ++i) k21[key * 7 + i] = static_cast<uint8_t>(bits >> (48 - 8 * i));
  }
  Bytes plain = Hex("5468652071756663");
  ASSERT_EQ(CKR_OK, Crypt(true, s, CKM_DES3_CBC, SecretKey(s, CKK_DES3, k21), iv, plain, &out));
  EXPECT_EQ(Hex("A826FD8CE53B855F"), out);
  Bytes k16(k24.begin(), k24.begin() + 16), k16x3 = k16;
  k16x3.insert(k16x3.end(), k24.begin(), k24.begin() + 8);
  ASSERT_EQ(CKR_OK, Crypt(true, s, CKM_DES3_CBC, SecretKey(s, CKK_DES3, k16), iv, plain, &out));
  ASSERT_EQ(CKR_OK, Crypt(true, s, CKM_DES3_CBC, SecretKey(s, CKK_DES3, k16x3), iv, plain, &ref));
  EXPECT_EQ(ref, out);
}

TEST_F(Crypto, Rc2EffectiveBitsZeroMeansTheKeyLength) {
  CK_SESSION_HANDLE s = Open();
  CK_OBJECT_HANDLE k = SecretKey(s, CKK_RC2, Hex("88bca90e90875a7f0f79c384627bafb2"));
  CK_RC2_CBC_PARAMS p;
  p.ulEffectiveBits = 0;
  memset(p.iv, 0, 8);
  Bytes param(reinterpret_cast<uint8_t*>(&p), reinterpret_cast<uint8_t*>(&p) + sizeof p), out;
  ASSERT_EQ(CKR_OK, Crypt(true, s, CKM_RC2_CBC, k, param, Bytes(8, 0), &out));
  EXPECT_EQ(Hex("2269552ab0f85ca6"), out);
}

// RSA through the token, checked by OpenSSL in the test from the public
// components the token hands out.
EVP_PKEY* PublicKey(const Bytes& n, const Bytes& e) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM* be = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(pc);
  EVP_PKEY_fromdata(pc, &pkey, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(pc);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn);
  BN_free(be);
  return pkey;
}

class Rsa : public TokenTest {
 protected:
  void GenerateIn(CK_SESSION_HANDLE s, CK_ULONG bits) {
    ASSERT_EQ(CKR_OK, Login(s));
    CK_MECHANISM m{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    std::string container = std::string(CKA_VENDOR_CONTAINER_PREFIX) + "box";
    Template pub, priv;
    pub.Bool(CKA_TOKEN, true).Str(CKA_LABEL, "nolabel").Bool(CKA_ENCRYPT, true).Bool(CKA_VERIFY, false)
        .U32(CKA_MODULUS_BITS, bits).Str(CKA_ID, "box1").Str(CKA_VENDOR_CONTAINER, container, true)
        .Add(CKA_PUBLIC_EXPONENT, Bytes{0, 1, 0, 1});
    priv.Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true).Str(CKA_LABEL, "nolabel").Bool(CKA_SENSITIVE, true)
        .Bool(CKA_DECRYPT, true).Bool(CKA_SIGN, false).Str(CKA_ID, "box1").Str(CKA_VENDOR_CONTAINER, container, true);
    ASSERT_EQ(CKR_OK, f->C_GenerateKeyPair(s, &m, pub.data(), pub.size(), priv.data(), priv.size(), &hPub, &hPriv));
    Bytes n = Attribute(s, hPub, CKA_MODULUS), e = Attribute(s, hPub, CKA_PUBLIC_EXPONENT);
    EXPECT_EQ(bits / 8, n.size());
    EXPECT_EQ(n, Attribute(s, hPriv, CKA_MODULUS));
    pkey = PublicKey(n, e);
    ASSERT_NE(nullptr, pkey);
  }
  void TearDown() override { EVP_PKEY_free(pkey); }
  CK_OBJECT_HANDLE hPub = 0, hPriv = 0;
  EVP_PKEY* pkey = nullptr;
};

TEST_F(Rsa, SignaturesVerifyInOpenSsl) {
  CK_SESSION_HANDLE s = Open();
  GenerateIn(s, 1024);
  CK_RV rv;
  Attribute(s, hPriv, CKA_PRIVATE_EXPONENT, &rv);
  EXPECT_EQ(CKR_ATTRIBUTE_SENSITIVE, rv);
  Bytes digestInfo = Hex("3021300906052b0e03021a05000414 a9993e364706816aba3e25717850c26c9cd0d89d");
  CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(CKR_OK, f->C_SignInit(s, &m, hPriv));
  CK_ULONG n = 0;
  ASSERT_EQ(CKR_OK, f->C_Sign(s, digestInfo.data(), static_cast<CK_ULONG>(digestInfo.size()), nullptr, &n));
  ASSERT_EQ(128u, n);
  Bytes sig(n);
  CK_ULONG small = 64;
  ASSERT_EQ(CKR_BUFFER_TOO_SMALL, f->C_Sign(s, digestInfo.data(), static_cast<CK_ULONG>(digestInfo.size()), sig.data(), &small));
  EXPECT_EQ(128u, small);
  ASSERT_EQ(CKR_OK, f->C_Sign(s, digestInfo.data(), static_cast<CK_ULONG>(digestInfo.size()), sig.data(), &n));

  EVP_PKEY_CTX* vc = EVP_PKEY_CTX_new(pkey, nullptr);
  ASSERT_EQ(1, EVP_PKEY_verify_init(vc));
  EVP_PKEY_CTX_set_rsa_padding(vc, RSA_PKCS1_PADDING);
  EXPECT_EQ(1, EVP_PKEY_verify(vc, sig.data(), sig.size(), digestInfo.data(), digestInfo.size()));
  EVP_PKEY_CTX_free(vc);

  ASSERT_EQ(CKR_OK, f->C_VerifyInit(s, &m, hPub));
  EXPECT_EQ(CKR_OK, f->C_Verify(s, digestInfo.data(), static_cast<CK_ULONG>(digestInfo.size()), sig.data(), n));
  sig[5] ^= 1;
  ASSERT_EQ(CKR_OK, f->C_VerifyInit(s, &m, hPub));
  EXPECT_EQ(CKR_SIGNATURE_INVALID, f->C_Verify(s, digestInfo.data(), static_cast<CK_ULONG>(digestInfo.size()), sig.data(), n));
  Bytes tooLong(118);
  ASSERT_EQ(CKR_OK, f->C_SignInit(s, &m, hPriv));
  EXPECT_EQ(CKR_DATA_LEN_RANGE, f->C_Sign(s, tooLong.data(), 118, sig.data(), &n));
}

Bytes Component(EVP_PKEY* k, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(k, name, &bn);
  Bytes b(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, b.data());
  BN_clear_free(bn);
  return b;
}

// A key made by OpenSSL in the test and imported: OpenSSL encrypts and the
// token decrypts in place, the token encrypts in place and OpenSSL decrypts.
TEST_F(Rsa, EncryptionInPlaceAgainstOpenSsl) {
  CK_SESSION_HANDLE s = Open();
  ASSERT_EQ(CKR_OK, Login(s));
  pkey = EVP_RSA_gen(2048);
  ASSERT_NE(nullptr, pkey);
  Template pub, priv;
  pub.U32(CKA_CLASS, CKO_PUBLIC_KEY).U32(CKA_KEY_TYPE, CKK_RSA).Bool(CKA_TOKEN, false)
      .Add(CKA_MODULUS, Component(pkey, OSSL_PKEY_PARAM_RSA_N)).Add(CKA_PUBLIC_EXPONENT, Component(pkey, OSSL_PKEY_PARAM_RSA_E));
  priv.U32(CKA_CLASS, CKO_PRIVATE_KEY).U32(CKA_KEY_TYPE, CKK_RSA).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true)
      .Add(CKA_MODULUS, Component(pkey, OSSL_PKEY_PARAM_RSA_N))
      .Add(CKA_PUBLIC_EXPONENT, Component(pkey, OSSL_PKEY_PARAM_RSA_E))
      .Add(CKA_PRIVATE_EXPONENT, Component(pkey, OSSL_PKEY_PARAM_RSA_D))
      .Add(CKA_PRIME_1, Component(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1))
      .Add(CKA_PRIME_2, Component(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2))
      .Add(CKA_EXPONENT_1, Component(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1))
      .Add(CKA_EXPONENT_2, Component(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2))
      .Add(CKA_COEFFICIENT, Component(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1));
  hPub = Create(s, pub);
  hPriv = Create(s, priv);
  EXPECT_EQ(2048u / 8 * 8, [&] { CK_ULONG b; memcpy(&b, Attribute(s, hPub, CKA_MODULUS_BITS).data(), 4); return b; }());

  Bytes secret = Hex("00112233445566778899aabbccddeeff");
  EVP_PKEY_CTX* ec = EVP_PKEY_CTX_new(pkey, nullptr);
  ASSERT_EQ(1, EVP_PKEY_encrypt_init(ec));
  EVP_PKEY_CTX_set_rsa_padding(ec, RSA_PKCS1_PADDING);
  Bytes buf(256);
  size_t len = buf.size();
  ASSERT_EQ(1, EVP_PKEY_encrypt(ec, buf.data(), &len, secret.data(), secret.size()));
  EVP_PKEY_CTX_free(ec);
  CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(CKR_OK, f->C_DecryptInit(s, &m, hPriv));
  CK_ULONG n = 256;
  ASSERT_EQ(CKR_OK, f->C_Decrypt(s, buf.data(), n, buf.data(), &n));
  EXPECT_EQ(secret, Bytes(buf.begin(), buf.begin() + n));

  Bytes data(256);
  memcpy(data.data(), secret.data(), secret.size());
  ASSERT_EQ(CKR_OK, f->C_EncryptInit(s, &m, hPub));
  n = 0;
  ASSERT_EQ(CKR_OK, f->C_Encrypt(s, data.data(), 16, nullptr, &n));
  ASSERT_EQ(256u, n);
  CK_ULONG small = 100;
  EXPECT_EQ(CKR_BUFFER_TOO_SMALL, f->C_Encrypt(s, data.data(), 16, data.data(), &small));
  EXPECT_EQ(256u, small);
  ASSERT_EQ(CKR_OK, f->C_Encrypt(s, data.data(), 16, data.data(), &n));
  EVP_PKEY_CTX* dc = EVP_PKEY_CTX_new(pkey, nullptr);
  ASSERT_EQ(1, EVP_PKEY_decrypt_init(dc));
  EVP_PKEY_CTX_set_rsa_padding(dc, RSA_PKCS1_PADDING);
  Bytes back(256);
  len = back.size();
  ASSERT_EQ(1, EVP_PKEY_decrypt(dc, back.data(), &len, data.data(), 256));
  EVP_PKEY_CTX_free(dc);
  EXPECT_EQ(secret, Bytes(back.begin(), back.begin() + len));

  // Too much input for type-2 padding, and ciphertext of the wrong length.
  ASSERT_EQ(CKR_OK, f->C_EncryptInit(s, &m, hPub));
  EXPECT_EQ(CKR_DATA_LEN_RANGE, f->C_Encrypt(s, data.data(), 246, data.data(), &n));
  ASSERT_EQ(CKR_OK, f->C_DecryptInit(s, &m, hPriv));
  n = 256;
  EXPECT_EQ(CKR_ENCRYPTED_DATA_LEN_RANGE, f->C_Decrypt(s, data.data(), 255, back.data(), &n));
  EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, f->C_EncryptInit(s, &m, hPriv));
}

TEST_F(Rsa, ContainerSearchFindsBothKeysOfAPair) {
  CK_SESSION_HANDLE s = Open();
  GenerateIn(s, 2048);
  Template search;
  search.Bool(CKA_TOKEN, true).U32(CKA_KEY_TYPE, CKK_RSA).Str(CKA_VENDOR_CONTAINER, "box", true);
  EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{hPub, hPriv}), Find(s, search));
  EXPECT_EQ(CKR_OK, f->C_Logout(s));
  EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{hPub}), Find(s, search));
}

}  // namespace
}  // namespace t11
