// Signing and verification through the host, with the real provider module
// over a container of the simulated token whose signature pair OpenSSL made:
// the PIN dialog answered through UI automation, every signature checked by
// OpenSSL against the key the container exports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <winsub_uia.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KeyBlobUtil.h"
#include "ProviderHost.h"
#include "resource.h"
#include "tovrap11_control.h"

namespace providertest {
namespace {

using blobtest::Bytes;
using blobtest::KeyFromBlob;
using blobtest::OpenSslVerifies;
using blobtest::PKey;

const DWORD kWaitMs = 10000;
const CK_SLOT_ID kSlot = 1;
const char kPin[] = "12345678";
const char kContainer[] = "box";
const HCRYPTKEY kSignaturePair = 0xFFFF0E1B;

class SignHostTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(control.Load(CSP_BIN_DIR "/tovrap11.dll"));
    for (CK_SLOT_ID id = 0; id < 32; ++id) control.DeleteSlot(id);
    ASSERT_EQ(control.AddSlot(kSlot), CKR_OK);
    ASSERT_EQ(control.SetText(kSlot, TSIM_SLOT_DESCRIPTION, "Reader 1", 8), CKR_OK);
    ASSERT_EQ(control.InsertToken(kSlot), CKR_OK);
    ASSERT_EQ(control.SetText(kSlot, TSIM_TOKEN_LABEL, "Token", 5), CKR_OK);
    ASSERT_EQ(control.SetTokenFlags(kSlot, 0x1), CKR_OK);
    ASSERT_EQ(control.SetPin(kSlot, 1, kPin, 8), CKR_OK);
    ASSERT_EQ(control.SetContainerNames(kSlot, "box\0", 4), CKR_OK);
    key.reset(EVP_RSA_gen(1024));
    MakeSignaturePair();
    LoadProvider(&t);
  }

  void TearDown() override {
    if (m_thread.joinable()) {
      HWND hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, 0);
      if (hDlg != nullptr) WinSubUiaClose(hDlg);
      m_thread.join();
    }
  }

  template <typename Fn>
  Fn Symbol(const char* name) {
    return reinterpret_cast<Fn>(dlsym(control.module, name));
  }

  // The container's signature pair on the token, as the provider files it.
  void MakeSignaturePair() {
    CK_RV rv = Symbol<CK_RV (*)(void*)>("C_Initialize")(nullptr);
    ASSERT_TRUE(rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(Symbol<CK_RV (*)(CK_SLOT_ID, CK_FLAGS, void*, void*, CK_SESSION_HANDLE*)>("C_OpenSession")(
                  kSlot, 6, nullptr, nullptr, &session),
              CKR_OK);
    ASSERT_EQ(Symbol<CK_RV (*)(CK_SESSION_HANDLE, CK_USER_TYPE, const char*, CK_ULONG)>("C_Login")(session, 1, kPin, 8),
              CKR_OK);
    auto create = Symbol<CK_RV (*)(CK_SESSION_HANDLE, CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE*)>("C_CreateObject");
    std::string id = std::string(kContainer) + "2";
    for (bool bPrivate : {false, true}) {
      CK_RV rv = blobtest::WithRsaKeyTemplate(key.get(), bPrivate, kContainer, id, false,
                                              [&](std::vector<CK_ATTRIBUTE>& a) {
                                                CK_OBJECT_HANDLE h = 0;
                                                return create(session, a.data(), a.size(), &h);
                                              });
      ASSERT_EQ(rv, CKR_OK);
    }
    Symbol<CK_RV (*)(CK_SESSION_HANDLE)>("C_Logout")(session);
    Symbol<CK_RV (*)(CK_SESSION_HANDLE)>("C_CloseSession")(session);
  }

  HCRYPTPROV Acquire(DWORD flags = 0) {
    HCRYPTPROV hProv = 0;
    EXPECT_TRUE(t.CPAcquireContext(&hProv, kContainer, flags, NULL)) << std::hex << GetLastError();
    return hProv;
  }

  HCRYPTHASH Hash(HCRYPTPROV hProv, ALG_ID algid, const std::string& data) {
    HCRYPTHASH hHash = 0;
    EXPECT_TRUE(t.CPCreateHash(hProv, algid, 0, 0, &hHash));
    EXPECT_TRUE(t.CPHashData(hProv, hHash, reinterpret_cast<const BYTE*>(data.data()), data.size(), 0));
    return hHash;
  }

  struct Signed {
    BOOL ok;
    DWORD error;
    Bytes signature;
  };

  Signed Sign(HCRYPTPROV hProv, HCRYPTHASH hHash) {
    Signed s{FALSE, 0, Bytes(128)};
    DWORD length = 128;
    s.ok = t.CPSignHash(hProv, hHash, AT_SIGNATURE, NULL, 0, s.signature.data(), &length);
    s.error = s.ok ? 0 : GetLastError();
    s.signature.resize(s.ok ? length : 0);
    return s;
  }

  // The signature on a thread of its own; the PIN dialog it shows is handed
  // to `answer`.
  Signed SignWithDialog(HCRYPTPROV hProv, HCRYPTHASH hHash, bool enterPin) {
    Signed s;
    m_thread = std::thread([&] { s = Sign(hProv, hHash); });
    HWND hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, kWaitMs);
    EXPECT_NE(hDlg, nullptr) << "no PIN dialog";
    if (hDlg != nullptr) {
      EXPECT_TRUE(WinSubUiaWaitForIdle(hDlg, kWaitMs));
      if (enterPin) {
        EXPECT_TRUE(WinSubUiaTypeText("12345678\n"));
      } else {
        EXPECT_TRUE(WinSubUiaClick(::GetDlgItem(hDlg, IDCANCEL)));
      }
    }
    m_thread.join();
    return s;
  }

  PKey ExportedKey(HCRYPTPROV hProv) {
    HCRYPTKEY hKey = 0;
    EXPECT_TRUE(t.CPGetUserKey(hProv, AT_SIGNATURE, &hKey));
    Bytes blob(512);
    DWORD length = blob.size();
    EXPECT_TRUE(t.CPExportKey(hProv, hKey, 0, PUBLICKEYBLOB, 0, blob.data(), &length)) << std::hex << GetLastError();
    blob.resize(length);
    return KeyFromBlob(blob);
  }

  Tovrap11Control control;
  CRYPTOHOST_CP_TABLE t;
  PKey key;

 private:
  std::thread m_thread;
};

TEST_F(SignHostTest, SignsAfterThePinAndVerifiesUntilASha2SignatureClosesTheSession) {
  HCRYPTPROV hProv = Acquire();
  PKey exported = ExportedKey(hProv);
  ASSERT_TRUE(exported);
  ASSERT_EQ(EVP_PKEY_eq(exported.get(), key.get()), 1);

  // The length needs no PIN: the public key gives it.
  HCRYPTHASH hHash = Hash(hProv, CALG_SHA1, "abc");
  DWORD length = 0;
  ASSERT_TRUE(t.CPSignHash(hProv, hHash, AT_SIGNATURE, NULL, 0, NULL, &length));
  EXPECT_EQ(length, 128u);

  Signed s = SignWithDialog(hProv, hHash, true);
  ASSERT_TRUE(s.ok) << std::hex << s.error;
  EXPECT_TRUE(OpenSslVerifies(exported.get(), EVP_sha1(), "abc", s.signature));

  EXPECT_TRUE(t.CPVerifySignature(hProv, Hash(hProv, CALG_SHA1, "abc"), s.signature.data(), s.signature.size(),
                                  kSignaturePair, NULL, 0))
      << std::hex << GetLastError();
  Bytes flipped = s.signature;
  flipped[0] ^= 0x80;
  EXPECT_FALSE(t.CPVerifySignature(hProv, Hash(hProv, CALG_SHA1, "abc"), flipped.data(), flipped.size(),
                                   kSignaturePair, NULL, 0));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_SIGNATURE);

  // Still logged in with the cache on: no dialog. SHA-256 then logs out and
  // closes the main session.
  s = Sign(hProv, Hash(hProv, CALG_SHA_256, "message"));
  ASSERT_TRUE(s.ok) << std::hex << s.error;
  EXPECT_TRUE(OpenSslVerifies(exported.get(), EVP_sha256(), "message", s.signature));
  s = Sign(hProv, Hash(hProv, CALG_SHA1, "abc"));
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.error, (DWORD)NTE_FAIL);
  EXPECT_TRUE(t.CPReleaseContext(hProv, 0));

  // A new handle asks for the PIN again.
  hProv = Acquire();
  s = SignWithDialog(hProv, Hash(hProv, CALG_MD5, "abc"), true);
  ASSERT_TRUE(s.ok) << std::hex << s.error;
  EXPECT_TRUE(OpenSslVerifies(key.get(), EVP_md5(), "abc", s.signature));
  EXPECT_TRUE(t.CPReleaseContext(hProv, 0));
}

TEST_F(SignHostTest, TokenSettingAsksEvenASilentLoggedInContext) {
  ASSERT_EQ(control.SetTokenSetting(kSlot, "22000000000", 11), CKR_OK);
  HCRYPTPROV hProv = Acquire(CRYPT_SILENT);
  Signed s = SignWithDialog(hProv, Hash(hProv, CALG_SHA1, "abc"), true);
  ASSERT_TRUE(s.ok) << std::hex << s.error;
  EXPECT_TRUE(OpenSslVerifies(key.get(), EVP_sha1(), "abc", s.signature));

  s = SignWithDialog(hProv, Hash(hProv, CALG_SHA1, "abc"), false);
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.error, (DWORD)SCARD_W_CARD_NOT_AUTHENTICATED);
  EXPECT_TRUE(t.CPReleaseContext(hProv, 0));
}

}  // namespace
}  // namespace providertest
