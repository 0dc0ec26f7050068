// Cryptography of the simulated token: OpenSSL in a library context of its
// own (default and legacy providers), so the host process's OpenSSL
// configuration is neither used nor changed; IDEA from libgcrypt, which
// Debian's OpenSSL is built without (on Windows, where OpenSSL is linked in,
// from its legacy provider). The vendor 16-byte-block cipher is played by
// Camellia-128.
#ifndef TOVRAP11_IDEA_FROM_OPENSSL
#include <gcrypt.h>
#endif
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "tsim.h"

namespace tsim {
namespace {

struct Ossl {
  OSSL_LIB_CTX* ctx = nullptr;
  EVP_MD* sha256 = nullptr;
  bool ok = false;
};

Ossl& O() {
  static Ossl* o = [] {
    auto* s = new Ossl;
    s->ctx = OSSL_LIB_CTX_new();
    if (s->ctx && OSSL_PROVIDER_load(s->ctx, "default") && OSSL_PROVIDER_load(s->ctx, "legacy")) {
      s->sha256 = EVP_MD_fetch(s->ctx, "SHA256", nullptr);
      s->ok = s->sha256 != nullptr;
    }
    return s;
  }();
  return *o;
}

class EvpCipher : public BlockCipher {
 public:
  ~EvpCipher() override {
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_free(cipher_);
  }
  bool Init(const char* name, const CipherParams& p, bool encrypt) {
    cipher_ = EVP_CIPHER_fetch(O().ctx, name, nullptr);
    ctx_ = EVP_CIPHER_CTX_new();
    if (!cipher_ || !ctx_) return false;
    if (!EVP_CipherInit_ex2(ctx_, cipher_, nullptr, nullptr, encrypt ? 1 : 0, nullptr)) return false;
    size_t keylen = p.key.size();
    OSSL_PARAM params[3];
    int n = 0;
    unsigned int rc2bits = static_cast<unsigned int>(p.rc2Bits);
    params[n++] = OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_KEYLEN, &keylen);
    if (p.keyType == CKK_RC2) params[n++] = OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_RC2_KEYBITS, &rc2bits);
    params[n] = OSSL_PARAM_construct_end();
    if (!EVP_CIPHER_CTX_set_params(ctx_, params)) return false;
    if (!EVP_CipherInit_ex2(ctx_, nullptr, p.key.data(), p.iv.empty() ? nullptr : p.iv.data(), encrypt ? 1 : 0,
                            nullptr))
      return false;
    return EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
  }
  bool Run(const uint8_t* in, size_t n, uint8_t* out) override {
    if (n == 0) return true;
    int outl = 0;
    return EVP_CipherUpdate(ctx_, out, &outl, in, static_cast<int>(n)) == 1 && static_cast<size_t>(outl) == n;
  }

 private:
  EVP_CIPHER* cipher_ = nullptr;
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

#ifndef TOVRAP11_IDEA_FROM_OPENSSL
void InitGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Another module of the process may have set libgcrypt up already.
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
  });
}

class IdeaCipher : public BlockCipher {
 public:
  ~IdeaCipher() override {
    if (h_) gcry_cipher_close(h_);
  }
  bool Init(const CipherParams& p, bool encrypt) {
    InitGcrypt();
    encrypt_ = encrypt;
    return gcry_cipher_open(&h_, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_CBC, 0) == 0 &&
           gcry_cipher_setkey(h_, p.key.data(), p.key.size()) == 0 &&
           gcry_cipher_setiv(h_, p.iv.data(), p.iv.size()) == 0;
  }
  bool Run(const uint8_t* in, size_t n, uint8_t* out) override {
    if (n == 0) return true;
    return (encrypt_ ? gcry_cipher_encrypt(h_, out, n, in, n) : gcry_cipher_decrypt(h_, out, n, in, n)) == 0;
  }

 private:
  gcry_cipher_hd_t h_ = nullptr;
  bool encrypt_ = true;
};

#endif

// Three 56-bit DES keys given without their parity bits (21 bytes) spread
// to the usual 24-byte form.
Bytes SpreadDes3Key(const Bytes& k21) {
  Bytes out(24);
  for (int key = 0; key < 3; ++key) {
    uint64_t bits = 0;
    for (int i = 0; i < 7; ++i) bits = (bits << 8) | k21[key * 7 + i];
    for (int i = 0; i < 8; ++i) out[key * 8 + i] = static_cast<uint8_t>(((bits >> (49 - 7 * i)) & 0x7F) << 1);
  }
  SetDesParity(&out);
  return out;
}

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

EVP_PKEY* BuildRsaUncached(const Object& key, bool priv);

// Keys built from their components, kept so that every signature does not
// rebuild them (the provider starts each one with a fresh C_SignInit).
EVP_PKEY* BuildRsa(const Object& key, bool priv) {
  Bytes id{static_cast<uint8_t>(priv)};
  for (CK_ATTRIBUTE_TYPE a : {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
                              CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}) {
    const Bytes* v = key.Get(a);
    uint32_t n = v ? static_cast<uint32_t>(v->size()) : 0xFFFFFFFFu;
    id.insert(id.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 4);
    if (v) id.insert(id.end(), v->begin(), v->end());
  }
  uint8_t digest[32];
  if (!Sha256(id.data(), id.size(), digest)) return nullptr;
  OPENSSL_cleanse(id.data(), id.size());
  std::string k(reinterpret_cast<char*>(digest), 32);
  static std::mutex mu;
  static auto* cache = new std::map<std::string, EVP_PKEY*>;
  {
    std::lock_guard<std::mutex> lk(mu);
    auto it = cache->find(k);
    if (it != cache->end()) {
      EVP_PKEY_up_ref(it->second);
      return it->second;
    }
  }
  EVP_PKEY* pkey = BuildRsaUncached(key, priv);
  if (!pkey) return nullptr;
  std::lock_guard<std::mutex> lk(mu);
  if (cache->size() >= 32) {
    for (auto& [id2, p] : *cache) EVP_PKEY_free(p);
    cache->clear();
  }
  EVP_PKEY_up_ref(pkey);
  (*cache)[k] = pkey;
  return pkey;
}

EVP_PKEY* BuildRsaUncached(const Object& key, bool priv) {
  static const struct {
    CK_ATTRIBUTE_TYPE attr;
    const char* name;
    bool isPrivate;
  } parts[] = {
      {CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N, false},
      {CKA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E, false},
      {CKA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D, true},
      {CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1, true},
      {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2, true},
      {CKA_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1, true},
      {CKA_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2, true},
      {CKA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, true},
  };
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  if (!bld) return nullptr;
  std::vector<Bn> nums;
  bool ok = true, crt = priv;
  for (CK_ATTRIBUTE_TYPE a : {CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}) {
    const Bytes* v = key.Get(a);
    if (!v || v->empty()) crt = false;
  }
  for (const auto& part : parts) {
    if (part.isPrivate && !priv) continue;
    const Bytes* v = key.Get(part.attr);
    if (!v || v->empty()) {
      if (part.attr == CKA_MODULUS || part.attr == CKA_PRIVATE_EXPONENT) ok = false;
      if (part.attr == CKA_PUBLIC_EXPONENT && !priv) ok = false;
      continue;
    }
    if (part.attr >= CKA_PRIME_1 && !crt) continue;
    nums.emplace_back(BN_bin2bn(v->data(), static_cast<int>(v->size()), nullptr));
    if (!nums.back() || !OSSL_PARAM_BLD_push_BN(bld, part.name, nums.back().get())) ok = false;
  }
  EVP_PKEY* pkey = nullptr;
  OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
  if (params) {
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(O().ctx, "RSA", nullptr);
    if (pc && EVP_PKEY_fromdata_init(pc) == 1)
      EVP_PKEY_fromdata(pc, &pkey, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(pc);
  }
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return pkey;
}

Bytes BnBytes(EVP_PKEY* pkey, const char* name) {
  BIGNUM* bn = nullptr;
  Bytes out;
  if (EVP_PKEY_get_bn_param(pkey, name, &bn) == 1) {
    out.resize(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
  }
  BN_clear_free(bn);
  return out;
}

}  // namespace

void PrepareCrypto() {
  O();
#ifndef TOVRAP11_IDEA_FROM_OPENSSL
  InitGcrypt();
#endif
}

void ReleaseThreadCrypto() {
  OPENSSL_thread_stop_ex(O().ctx);
  OPENSSL_thread_stop();
}

bool RandomBytes(uint8_t* p, size_t n) { return n == 0 || RAND_bytes_ex(O().ctx, p, n, 0) == 1; }

bool Sha256(const uint8_t* p, size_t n, uint8_t out[32]) {
  unsigned int len = 0;
  return O().ok && EVP_Digest(p, n, out, &len, O().sha256, nullptr) == 1;
}

bool Pbkdf2(const uint8_t* pin, size_t len, const Bytes& salt, uint8_t out[32]) {
  static const uint8_t empty = 0;
  return O().ok && PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(len ? pin : &empty), static_cast<int>(len),
                                     salt.data(), static_cast<int>(salt.size()), 4096, O().sha256, 32, out) == 1;
}

bool CipherMechanism(CK_MECHANISM_TYPE m, size_t* block, bool* pad, CK_KEY_TYPE* kt) {
  static const struct {
    CK_MECHANISM_TYPE m;
    size_t block;
    bool pad;
    CK_KEY_TYPE kt;
  } table[] = {
      {CKM_DES_CBC, 8, false, CKK_DES},         {CKM_DES_CBC_PAD, 8, true, CKK_DES},
      {CKM_DES3_CBC, 8, false, CKK_DES3},       {CKM_DES3_CBC_PAD, 8, true, CKK_DES3},
      {CKM_RC2_CBC, 8, false, CKK_RC2},         {CKM_RC2_CBC_PAD, 8, true, CKK_RC2},
      {CKM_IDEA_CBC, 8, false, CKK_IDEA},       {CKM_IDEA_CBC_PAD, 8, true, CKK_IDEA},
      {CKM_AES_CBC, 16, false, CKK_AES},        {CKM_AES_CBC_PAD, 16, true, CKK_AES},
      {CKM_SSF33_CBC, 16, false, CKK_SSF33},    {CKM_SSF33_CBC_PAD, 16, true, CKK_SSF33},
      {CKM_RC4, 1, false, CKK_RC4},
  };
  for (const auto& e : table) {
    if (e.m == m) {
      *block = e.block;
      *pad = e.pad;
      *kt = e.kt;
      return true;
    }
  }
  return false;
}

std::unique_ptr<BlockCipher> MakeCipher(const CipherParams& p, bool encrypt, CK_RV* rv) {
  *rv = CKR_OK;
  if (p.keyType == CKK_IDEA) {
#ifdef TOVRAP11_IDEA_FROM_OPENSSL
    auto c = std::make_unique<EvpCipher>();
    if (c->Init("IDEA-CBC", p, encrypt)) return c;
#else
    auto c = std::make_unique<IdeaCipher>();
    if (c->Init(p, encrypt)) return c;
#endif
    *rv = CKR_DEVICE_ERROR;
    return nullptr;
  }
  const char* name = nullptr;
  CipherParams q = p;
  switch (p.keyType) {
    case CKK_DES: name = "DES-CBC"; break;
    case CKK_DES2:
    case CKK_DES3:
      name = "DES-EDE3-CBC";
      if (q.key.size() == 16) q.key.insert(q.key.end(), p.key.begin(), p.key.begin() + 8);
      if (q.key.size() == 21) q.key = SpreadDes3Key(p.key);
      break;
    case CKK_RC2: name = "RC2-CBC"; break;
    case CKK_RC4: name = "RC4"; break;
    case CKK_AES:
      name = q.key.size() == 16 ? "AES-128-CBC" : q.key.size() == 24 ? "AES-192-CBC" : "AES-256-CBC";
      break;
    case CKK_SSF33: name = "CAMELLIA-128-CBC"; break;
    default: *rv = CKR_KEY_TYPE_INCONSISTENT; return nullptr;
  }
  auto c = std::make_unique<EvpCipher>();
  bool ok = c->Init(name, q, encrypt);
  OPENSSL_cleanse(q.key.data(), q.key.size());
  if (ok) return c;
  *rv = CKR_DEVICE_ERROR;
  return nullptr;
}

bool ValidSecretLength(CK_KEY_TYPE kt, size_t len) {
  switch (kt) {
    case CKK_DES: return len == 8;
    case CKK_DES2: return len == 16;
    case CKK_DES3: return len == 16 || len == 21 || len == 24;
    case CKK_IDEA:
    case CKK_SSF33: return len == 16;
    case CKK_AES: return len == 16 || len == 24 || len == 32;
    case CKK_RC2: return len >= 1 && len <= 128;
    case CKK_RC4: return len >= 1 && len <= 256;
    case CKK_GENERIC_SECRET: return len >= 1;
    default: return false;
  }
}

bool SecretKeyGen(CK_MECHANISM_TYPE m, CK_KEY_TYPE* kt, size_t* fixedLen) {
  static const struct {
    CK_MECHANISM_TYPE m;
    CK_KEY_TYPE kt;
    size_t len;
  } table[] = {
      {CKM_DES_KEY_GEN, CKK_DES, 8},  {CKM_DES3_KEY_GEN, CKK_DES3, 24}, {CKM_RC2_KEY_GEN, CKK_RC2, 0},
      {CKM_RC4_KEY_GEN, CKK_RC4, 0},  {CKM_IDEA_KEY_GEN, CKK_IDEA, 16}, {CKM_AES_KEY_GEN, CKK_AES, 0},
      {CKM_SSF33_KEY_GEN, CKK_SSF33, 16},
  };
  for (const auto& e : table) {
    if (e.m == m) {
      *kt = e.kt;
      *fixedLen = e.len;
      return true;
    }
  }
  return false;
}

void SetDesParity(Bytes* key) {
  for (auto& b : *key) {
    uint8_t v = b & 0xFE;
    b = v | ((__builtin_popcount(v) & 1) ? 0 : 1);
  }
}

size_t RsaModulusLen(const Object& key) {
  const Bytes* n = key.Get(CKA_MODULUS);
  if (!n) return 0;
  size_t i = 0;
  while (i < n->size() && (*n)[i] == 0) ++i;
  return n->size() - i;
}

CK_RV RsaGenerate(CK_ULONG bits, const Bytes& exponent, Object* pub, Object* priv) {
  if (bits < 512 || bits > 4096) return CKR_KEY_SIZE_RANGE;
  Bn e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
  if (!e || BN_is_zero(e.get()) || !BN_is_odd(e.get())) return CKR_TEMPLATE_INCONSISTENT;
  EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(O().ctx, "RSA", nullptr);
  EVP_PKEY* pkey = nullptr;
  bool ok = pc && EVP_PKEY_keygen_init(pc) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(pc, static_cast<int>(bits)) == 1 &&
            EVP_PKEY_CTX_set1_rsa_keygen_pubexp(pc, e.get()) == 1 && EVP_PKEY_generate(pc, &pkey) == 1;
  EVP_PKEY_CTX_free(pc);
  if (!ok) {
    EVP_PKEY_free(pkey);
    return CKR_FUNCTION_FAILED;
  }
  Bytes n = BnBytes(pkey, OSSL_PKEY_PARAM_RSA_N), ee = BnBytes(pkey, OSSL_PKEY_PARAM_RSA_E);
  pub->attrs[CKA_MODULUS] = n;
  pub->attrs[CKA_PUBLIC_EXPONENT] = ee;
  priv->attrs[CKA_MODULUS] = n;
  priv->attrs[CKA_PUBLIC_EXPONENT] = ee;
  priv->attrs[CKA_PRIVATE_EXPONENT] = BnBytes(pkey, OSSL_PKEY_PARAM_RSA_D);
  priv->attrs[CKA_PRIME_1] = BnBytes(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1);
  priv->attrs[CKA_PRIME_2] = BnBytes(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2);
  priv->attrs[CKA_EXPONENT_1] = BnBytes(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1);
  priv->attrs[CKA_EXPONENT_2] = BnBytes(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2);
  priv->attrs[CKA_COEFFICIENT] = BnBytes(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  EVP_PKEY_free(pkey);
  return CKR_OK;
}

// PKCS #1 v1.5: type-2 encryption, type-1 signing of the raw input.
CK_RV RsaOp(const Object& key, bool priv, bool encryptOrSign, bool sign, const Bytes& in, Bytes* out) {
  size_t k = RsaModulusLen(key);
  if (k == 0) return CKR_KEY_HANDLE_INVALID;
  if (encryptOrSign && in.size() + 11 > k) return CKR_DATA_LEN_RANGE;
  if (!encryptOrSign && in.size() != k) return CKR_ENCRYPTED_DATA_LEN_RANGE;
  EVP_PKEY* pkey = BuildRsa(key, priv);
  if (!pkey) return CKR_KEY_HANDLE_INVALID;
  EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_pkey(O().ctx, pkey, nullptr);
  CK_RV rv = CKR_FUNCTION_FAILED;
  size_t outlen = 0;
  if (pc) {
    int init = sign ? EVP_PKEY_sign_init(pc) : encryptOrSign ? EVP_PKEY_encrypt_init(pc) : EVP_PKEY_decrypt_init(pc);
    if (init == 1 && EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PADDING) == 1) {
      out->assign(k, 0);
      outlen = k;
      int r = sign            ? EVP_PKEY_sign(pc, out->data(), &outlen, in.data(), in.size())
              : encryptOrSign ? EVP_PKEY_encrypt(pc, out->data(), &outlen, in.data(), in.size())
                              : EVP_PKEY_decrypt(pc, out->data(), &outlen, in.data(), in.size());
      if (r == 1) {
        out->resize(outlen);
        rv = CKR_OK;
      } else {
        rv = encryptOrSign ? CKR_FUNCTION_FAILED : CKR_ENCRYPTED_DATA_INVALID;
      }
    }
    EVP_PKEY_CTX_free(pc);
  }
  EVP_PKEY_free(pkey);
  return rv;
}

CK_RV RsaVerify(const Object& key, const Bytes& data, const Bytes& sig) {
  size_t k = RsaModulusLen(key);
  if (k == 0) return CKR_KEY_HANDLE_INVALID;
  if (sig.size() != k) return CKR_SIGNATURE_LEN_RANGE;
  if (data.size() + 11 > k) return CKR_DATA_LEN_RANGE;
  EVP_PKEY* pkey = BuildRsa(key, false);
  if (!pkey) return CKR_KEY_HANDLE_INVALID;
  EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_pkey(O().ctx, pkey, nullptr);
  CK_RV rv = CKR_FUNCTION_FAILED;
  if (pc && EVP_PKEY_verify_init(pc) == 1 && EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PADDING) == 1)
    rv = EVP_PKEY_verify(pc, sig.data(), sig.size(), data.data(), data.size()) == 1 ? CKR_OK : CKR_SIGNATURE_INVALID;
  EVP_PKEY_CTX_free(pc);
  EVP_PKEY_free(pkey);
  return rv;
}

}  // namespace tsim
