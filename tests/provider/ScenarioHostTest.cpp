// What an application does with the provider, through the CryptoAPI calls of
// the host, the real module and the simulated token: it enrolls a container
// (key pairs and certificates), signs, wraps and unwraps session keys,
// derives keys, lists and deletes the container, and lives through the token
// being taken out and put back. Every PIN dialog is answered as a user would;
// results are checked against OpenSSL.
#include "CipherReference.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <winsub_uia.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KeyBlobUtil.h"
#include "PinDialogAnswer.h"
#include "ProviderHost.h"
#include "resource.h"
#include "tovrap11_control.h"

namespace providertest {
namespace {

using blobtest::Bytes;
using blobtest::OpenSslVerifies;
using blobtest::PKey;

const DWORD kWaitMs = 10000;
const char kPin[] = "12345678";
const char kContainer[] = "card";

// An OpenSSL key from a PUBLICKEYBLOB, which must be an "RSA1" blob of
// exactly the length its bit length gives.
PKey KeyFromBlob(const Bytes& blob) {
  if (blob.size() < 20 || blobtest::DwordAt(blob, 8) != 0x31415352) return PKey();
  DWORD bits = blobtest::DwordAt(blob, 12);
  if (blob.size() != 20 + bits / 8) return PKey();
  return blobtest::KeyFromBlob(blob);
}

// A certificate that a CA of the test's own issues for the key.
Bytes CertificateFor(EVP_PKEY* key, const char* subject) {
  PKey issuer(EVP_RSA_gen(1024));
  return blobtest::IssueCertificate(key, subject, issuer.get(), "Test CA", 7, 86400);
}

class ScenarioHostTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(control.Load(CSP_BIN_DIR "/tovrap11.dll"));
    for (CK_SLOT_ID id = 0; id < 32; ++id) control.DeleteSlot(id);
    AddToken(1, "Reader 1");
    CRYPTOHOST_CP_TABLE table;
    // The host's own reference keeps the module loaded across the test's
    // contexts, whose releases would each unload it otherwise.
    LoadProvider(&table);
  }

  void AddToken(CK_SLOT_ID slot, const std::string& reader) {
    ASSERT_EQ(control.AddSlot(slot), CKR_OK);
    ASSERT_EQ(control.SetText(slot, TSIM_SLOT_DESCRIPTION, reader.data(), reader.size()), CKR_OK);
    ASSERT_EQ(control.InsertToken(slot), CKR_OK);
    ASSERT_EQ(control.SetTokenFlags(slot, 0x1), CKR_OK);
    ASSERT_EQ(control.SetPin(slot, 1 /* CKU_USER */, kPin, sizeof(kPin) - 1), CKR_OK);
  }

  // The call on a thread of its own, as an application's call that may show
  // the PIN dialog; the PIN is typed into every dialog that comes up.
  BOOL WithPin(std::function<BOOL()> call, DWORD* pError = nullptr) {
    int answered = 0;
    BOOL result = providertest::CallTypingPin(call, pError, &answered);
    dialogs += answered;
    return result;
  }

  HCRYPTPROV Acquire(const std::string& name, DWORD flags = 0) {
    HCRYPTPROV hProv = 0;
    DWORD error = 0;
    EXPECT_TRUE(WithPin([&] { return CryptAcquireContextA(&hProv, name.c_str(), kProvName, PROV_RSA_FULL, flags); },
                        &error))
        << name << ": " << std::hex << error;
    return hProv;
  }

  Bytes Export(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD type) {
    DWORD length = 0;
    EXPECT_TRUE(CryptExportKey(hKey, hExpKey, type, 0, NULL, &length)) << std::hex << GetLastError();
    Bytes blob(length);
    EXPECT_TRUE(CryptExportKey(hKey, hExpKey, type, 0, blob.data(), &length)) << std::hex << GetLastError();
    blob.resize(length);
    return blob;
  }

  HCRYPTHASH Hash(HCRYPTPROV hProv, ALG_ID algid, const std::string& data) {
    HCRYPTHASH hHash = 0;
    EXPECT_TRUE(CryptCreateHash(hProv, algid, 0, 0, &hHash)) << std::hex << GetLastError();
    EXPECT_TRUE(CryptHashData(hHash, reinterpret_cast<const BYTE*>(data.data()), (DWORD)data.size(), 0));
    return hHash;
  }

  // A signature of the data's SHA-1 hash with the context's pair of that
  // spec; empty when the signature failed, with its code in *pError.
  Bytes Sign(HCRYPTPROV hProv, DWORD keySpec, const std::string& data, DWORD* pError = nullptr) {
    HCRYPTHASH hHash = Hash(hProv, CALG_SHA1, data);
    Bytes signature(512);
    DWORD length = (DWORD)signature.size();
    DWORD error = 0;
    BOOL ok = WithPin([&] { return CryptSignHashA(hHash, keySpec, NULL, 0, signature.data(), &length); }, &error);
    CryptDestroyHash(hHash);
    if (pError != nullptr) *pError = error;
    signature.resize(ok ? length : 0);
    return signature;
  }

  Bytes Certificate(HCRYPTKEY hKey) {
    DWORD length = 0;
    if (!CryptGetKeyParam(hKey, KP_CERTIFICATE, NULL, &length, 0)) return Bytes();
    Bytes der(length);
    EXPECT_TRUE(CryptGetKeyParam(hKey, KP_CERTIFICATE, der.data(), &length, 0)) << std::hex << GetLastError();
    der.resize(length);
    return der;
  }

  // Encrypts data in parts of the given lengths, the last one final.
  Bytes EncryptInParts(HCRYPTKEY hKey, const Bytes& plain, const std::vector<size_t>& parts) {
    Bytes out;
    size_t at = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      BOOL final = i + 1 == parts.size();
      Bytes chunk(plain.begin() + at, plain.begin() + at + parts[i]);
      at += parts[i];
      DWORD length = (DWORD)chunk.size();
      chunk.resize(chunk.size() + 16);
      EXPECT_TRUE(CryptEncrypt(hKey, 0, final, 0, chunk.data(), &length, (DWORD)chunk.size()))
          << "part " << i << ": " << std::hex << GetLastError();
      chunk.resize(length);
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
  }

  Bytes Decrypt(HCRYPTKEY hKey, Bytes data) {
    DWORD length = (DWORD)data.size();
    EXPECT_TRUE(CryptDecrypt(hKey, 0, TRUE, 0, data.data(), &length)) << std::hex << GetLastError();
    data.resize(length);
    return data;
  }

  // The token's value of the one session key filed under the CKA_ID, read
  // through a session of the test's own (session objects are the process's).
  Bytes SessionKeyValue(CK_SLOT_ID slot, const std::string& id) {
    auto f = [this](const char* name) { return dlsym(control.module, name); };
    CK_SESSION_HANDLE s = 0;
    EXPECT_EQ(reinterpret_cast<CK_C_OpenSession>(f("C_OpenSession"))(slot, CKF_SERIAL_SESSION, NULL, NULL, &s),
              CKR_OK);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, 4}, {CKA_ID, const_cast<char*>(id.data()), (CK_ULONG)id.size()}};
    CK_OBJECT_HANDLE found[4];
    CK_ULONG n = 0;
    EXPECT_EQ(reinterpret_cast<CK_C_FindObjectsInit>(f("C_FindObjectsInit"))(s, tmpl, 2), CKR_OK);
    reinterpret_cast<CK_C_FindObjects>(f("C_FindObjects"))(s, found, 4, &n);
    reinterpret_cast<CK_C_FindObjectsFinal>(f("C_FindObjectsFinal"))(s);
    Bytes value(32);
    CK_ATTRIBUTE a = {CKA_VALUE, value.data(), (CK_ULONG)value.size()};
    EXPECT_EQ(n, 1u) << id;
    if (n != 1 || reinterpret_cast<CK_C_GetAttributeValue>(f("C_GetAttributeValue"))(s, found[0], &a, 1) != CKR_OK)
      value.clear();
    else
      value.resize(a.ulValueLen);
    reinterpret_cast<CK_C_CloseSession>(f("C_CloseSession"))(s);
    return value;
  }

  // The container names a verification context enumerates.
  std::set<std::string> Containers() {
    HCRYPTPROV hProv = 0;
    EXPECT_TRUE(CryptAcquireContextA(&hProv, NULL, kProvName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        << std::hex << GetLastError();
    std::set<std::string> names;
    char name[300];
    for (DWORD flags = CRYPT_FIRST;; flags = 0) {
      DWORD length = sizeof(name);
      if (!CryptGetProvParam(hProv, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &length, flags)) {
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);
        break;
      }
      names.insert(name);
    }
    CryptReleaseContext(hProv, 0);
    return names;
  }

  // The new container with both pairs; their public keys as OpenSSL reads
  // the exported blobs.
  HCRYPTPROV Enroll(const std::string& name, PKey* pExchange, PKey* pSignature) {
    HCRYPTPROV hProv = Acquire(name, CRYPT_NEWKEYSET);
    HCRYPTKEY hExchange = 0, hSignature = 0;
    DWORD error = 0;
    EXPECT_TRUE(WithPin([&] { return CryptGenKey(hProv, AT_KEYEXCHANGE, 0x04000000, &hExchange); }, &error))
        << std::hex << error;
    EXPECT_TRUE(WithPin([&] { return CryptGenKey(hProv, AT_SIGNATURE, 0x04000000, &hSignature); }, &error))
        << std::hex << error;
    *pExchange = KeyFromBlob(Export(hExchange, 0, PUBLICKEYBLOB));
    *pSignature = KeyFromBlob(Export(hSignature, 0, PUBLICKEYBLOB));
    EXPECT_TRUE(*pExchange && *pSignature);
    CryptDestroyKey(hExchange);
    CryptDestroyKey(hSignature);
    return hProv;
  }

  Tovrap11Control control;
  int dialogs = 0;  // PIN dialogs answered so far
};

TEST_F(ScenarioHostTest, EnrollmentLeavesPairsAndCertificatesThatALaterContextFinds) {
  PKey exchange, signature;
  HCRYPTPROV hProv = Enroll(kContainer, &exchange, &signature);
  ASSERT_TRUE(exchange && signature);
  EXPECT_NE(EVP_PKEY_eq(exchange.get(), signature.get()), 1);
  EXPECT_EQ(EVP_PKEY_get_bits(exchange.get()), 1024);

  Bytes certificates[2] = {CertificateFor(exchange.get(), "Exchange"), CertificateFor(signature.get(), "Signature")};
  const DWORD specs[2] = {AT_KEYEXCHANGE, AT_SIGNATURE};
  for (int i = 0; i < 2; ++i) {
    HCRYPTKEY hKey = 0;
    ASSERT_TRUE(CryptGetUserKey(hProv, specs[i], &hKey)) << std::hex << GetLastError();
    DWORD error = 0;
    EXPECT_TRUE(WithPin([&] { return CryptSetKeyParam(hKey, KP_CERTIFICATE, certificates[i].data(), 0); }, &error))
        << std::hex << error;
    CryptDestroyKey(hKey);
  }
  // The user typed the PIN once, for the new container.
  EXPECT_EQ(dialogs, 1);
  EXPECT_TRUE(CryptReleaseContext(hProv, 0)) << std::hex << GetLastError();

  // A context acquired afresh by name finds both pairs with their
  // certificates, and they are the keys the blobs gave.
  hProv = Acquire(kContainer, CRYPT_SILENT);
  char name[64] = {0};
  DWORD length = sizeof(name);
  EXPECT_TRUE(CryptGetProvParam(hProv, PP_CONTAINER, reinterpret_cast<BYTE*>(name), &length, 0));
  EXPECT_STREQ(name, kContainer);
  PKey keys[2] = {std::move(exchange), std::move(signature)};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(specs[i]);
    HCRYPTKEY hKey = 0;
    ASSERT_TRUE(CryptGetUserKey(hProv, specs[i], &hKey)) << std::hex << GetLastError();
    PKey exported = KeyFromBlob(Export(hKey, 0, PUBLICKEYBLOB));
    ASSERT_TRUE(exported);
    EXPECT_EQ(EVP_PKEY_eq(exported.get(), keys[i].get()), 1);
    EXPECT_EQ(Certificate(hKey), certificates[i]);
    CryptDestroyKey(hKey);
  }
  EXPECT_TRUE(CryptReleaseContext(hProv, 0));
}

TEST_F(ScenarioHostTest, SignWrapDeriveListAndDelete) {
  PKey exchange, signature;
  HCRYPTPROV hProv = Enroll(kContainer, &exchange, &signature);
  ASSERT_TRUE(exchange && signature);
  HCRYPTPROV hOther = Acquire(kContainer);

  // A signature by the signature pair, which OpenSSL and the provider accept
  // and which the exchange pair's key does not verify.
  Bytes signed1 = Sign(hProv, AT_SIGNATURE, "an order to sign");
  ASSERT_EQ(signed1.size(), 128u);
  EXPECT_TRUE(OpenSslVerifies(signature.get(), EVP_sha1(), "an order to sign", signed1));
  EXPECT_FALSE(OpenSslVerifies(exchange.get(), EVP_sha1(), "an order to sign", signed1));
  HCRYPTKEY hSignature = 0;
  ASSERT_TRUE(CryptGetUserKey(hOther, AT_SIGNATURE, &hSignature));
  HCRYPTHASH hHash = Hash(hOther, CALG_SHA1, "an order to sign");
  EXPECT_TRUE(CryptVerifySignatureA(hHash, signed1.data(), (DWORD)signed1.size(), hSignature, NULL, 0))
      << std::hex << GetLastError();
  CryptDestroyHash(hHash);
  hHash = Hash(hOther, CALG_SHA1, "another order");
  EXPECT_FALSE(CryptVerifySignatureA(hHash, signed1.data(), (DWORD)signed1.size(), hSignature, NULL, 0));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_SIGNATURE);
  CryptDestroyHash(hHash);

  // A session key enciphers a message in parts as OpenSSL does with the
  // token's value, travels as a SIMPLEBLOB under the exchange pair, and the
  // other context deciphers with what it imported.
  HCRYPTKEY hSession = 0, hExchange = 0;
  ASSERT_TRUE(WithPin([&] { return CryptGenKey(hProv, CALG_3DES, CRYPT_EXPORTABLE, &hSession); }));
  ASSERT_TRUE(CryptGetUserKey(hProv, AT_KEYEXCHANGE, &hExchange));
  Bytes value = SessionKeyValue(1, std::string(kContainer) + "_3des");
  ASSERT_EQ(value.size(), 24u);
  Bytes plain = keytest::Pattern(45, 0x30);
  Bytes cipher = EncryptInParts(hSession, plain, {16, 8, 21});
  EXPECT_EQ(cipher, keytest::Reference("DES-EDE3-CBC", value, Bytes(8, 0), plain));
  Bytes blob = Export(hSession, hExchange, SIMPLEBLOB);
  ASSERT_EQ(blob.size(), 12u + 128u);
  EXPECT_EQ(blobtest::DwordAt(blob, 4), (DWORD)CALG_3DES);
  EXPECT_EQ(blobtest::DwordAt(blob, 8), (DWORD)CALG_RSA_KEYX);
  HCRYPTKEY hImported = 0;
  DWORD error = 0;
  ASSERT_TRUE(WithPin(
      [&] { return CryptImportKey(hOther, blob.data(), (DWORD)blob.size(), 0, 0, &hImported); }, &error))
      << std::hex << error;
  EXPECT_EQ(Decrypt(hImported, cipher), plain);

  // A blob that OpenSSL wraps for the exported exchange key is as good.
  Bytes ourValue = blobtest::Pattern(24, 0x61);
  Bytes ourBlob = blobtest::SimpleBlobFor(exchange.get(), CALG_3DES, ourValue);
  HCRYPTKEY hOurs = 0;
  ASSERT_TRUE(WithPin([&] { return CryptImportKey(hOther, ourBlob.data(), (DWORD)ourBlob.size(), 0, 0, &hOurs); },
                      &error))
      << std::hex << error;
  EXPECT_EQ(Decrypt(hOurs, keytest::Reference("DES-EDE3-CBC", ourValue, Bytes(8, 0), plain)), plain);

  // The same passphrase derives the same key in both contexts.
  Bytes derived[2];
  HCRYPTPROV contexts[2] = {hProv, hOther};
  for (int i = 0; i < 2; ++i) {
    HCRYPTHASH hBase = Hash(contexts[i], CALG_SHA1, "a shared passphrase");
    HCRYPTKEY hDerived = 0;
    ASSERT_TRUE(WithPin([&] { return CryptDeriveKey(contexts[i], CALG_3DES, hBase, 0, &hDerived); }, &error))
        << std::hex << error;
    derived[i] = EncryptInParts(hDerived, plain, {plain.size()});
    CryptDestroyKey(hDerived);
    CryptDestroyHash(hBase);
  }
  EXPECT_EQ(derived[0].size(), 48u);
  EXPECT_EQ(derived[0], derived[1]);
  EXPECT_NE(derived[0], cipher);

  EXPECT_EQ(Containers(), std::set<std::string>({kContainer}));
  EXPECT_TRUE(CryptReleaseContext(hProv, 0));
  EXPECT_TRUE(CryptReleaseContext(hOther, 0));

  // Deleted: neither listed nor found again.
  HCRYPTPROV hDeleted = Acquire(kContainer, CRYPT_DELETEKEYSET);
  CryptReleaseContext(hDeleted, 0);
  EXPECT_TRUE(Containers().empty());
  HCRYPTPROV hGone = 0;
  EXPECT_FALSE(CryptAcquireContextA(&hGone, kContainer, kProvName, PROV_RSA_FULL, CRYPT_SILENT));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_KEYSET);
}

// The container's token is taken out and put back while a context holds it,
// slowly and quickly; another token beside it has a container of the same
// name.
TEST_F(ScenarioHostTest, TokenTakenOutAndPutBack) {
  AddToken(2, "Reader 2");
  const std::string name = std::string("\\\\.\\Reader 1\\") + kContainer;
  PKey exchange, signature, otherExchange, otherSignature;
  HCRYPTPROV hOn2 = Enroll(std::string("\\\\.\\Reader 2\\") + kContainer, &otherExchange, &otherSignature);
  EXPECT_TRUE(CryptReleaseContext(hOn2, 0));
  // The last acquisition: its slot object is the one token events reach.
  HCRYPTPROV hOld = Enroll(name, &exchange, &signature);
  ASSERT_TRUE(signature && otherSignature);

  // Every operation of a context whose token went fails, also once the
  // token is back: its sessions went with the token, and it uses no other
  // token's container of that name.
  auto contextFails = [&](HCRYPTPROV hProv, const char* when) {
    SCOPED_TRACE(when);
    HCRYPTKEY hSession = 0, hPair = 0;
    DWORD error = 0;
    Bytes signed1 = Sign(hProv, AT_SIGNATURE, "after", &error);
    EXPECT_TRUE(signed1.empty()) << "signed by the other token: "
                                 << OpenSslVerifies(otherSignature.get(), EVP_sha1(), "after", signed1);
    EXPECT_NE(error, 0u);
    if (CryptGetUserKey(hProv, AT_SIGNATURE, &hPair)) {
      DWORD length = 0;
      SetLastError(0);
      EXPECT_FALSE(CryptExportKey(hPair, 0, PUBLICKEYBLOB, 0, NULL, &length));
      EXPECT_NE(GetLastError(), 0u);
    }
    // A token that refuses a session key leaves the last error as it was.
    EXPECT_FALSE(WithPin([&] { return CryptGenKey(hProv, CALG_DES, 0, &hSession); }));
  };
  // The removal destroyed the container object the context held; one made
  // for the token put back is not the context's.
  auto containerLost = [&](HCRYPTPROV hProv) {
    char container[64] = {0};
    DWORD length = sizeof(container);
    EXPECT_FALSE(CryptGetProvParam(hProv, PP_CONTAINER, reinterpret_cast<BYTE*>(container), &length, 0))
        << container;
    EXPECT_EQ(GetLastError(), (DWORD)NTE_FAIL);
    HCRYPTKEY hUser = 0;
    EXPECT_FALSE(CryptGetUserKey(hProv, AT_SIGNATURE, &hUser));
  };
  // A new acquisition finds the container on the token that was put back.
  auto newContextWorks = [&]() {
    HCRYPTPROV hNew = Acquire(name);
    HCRYPTKEY hKey = 0;
    EXPECT_TRUE(CryptGetUserKey(hNew, AT_SIGNATURE, &hKey)) << std::hex << GetLastError();
    PKey exported = KeyFromBlob(Export(hKey, 0, PUBLICKEYBLOB));
    EXPECT_TRUE(exported && EVP_PKEY_eq(exported.get(), signature.get()) == 1);
    EXPECT_TRUE(OpenSslVerifies(signature.get(), EVP_sha1(), "again", Sign(hNew, AT_SIGNATURE, "again")));
    return hNew;
  };
  auto putBack = [&]() {
    ASSERT_EQ(control.InsertToken(1), CKR_OK);
    ASSERT_EQ(control.SetTokenFlags(1, 0x1), CKR_OK);
    ASSERT_EQ(control.WaitEventsDelivered(kWaitMs), CKR_OK);
    // Past a round of the slot monitor.
    Sleep(700);
  };

  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  contextFails(hOld, "token out");
  putBack();
  contextFails(hOld, "token back");
  containerLost(hOld);
  CryptReleaseContext(hOld, 0);
  HCRYPTPROV hNew = newContextWorks();

  // Out and in again at once: the removal reaches the provider only after
  // the token is back, and the container is loaded anew.
  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  putBack();
  contextFails(hNew, "quick");
  containerLost(hNew);
  CryptReleaseContext(hNew, 0);
  EXPECT_TRUE(CryptReleaseContext(newContextWorks(), 0));
}

}  // namespace
}  // namespace providertest
