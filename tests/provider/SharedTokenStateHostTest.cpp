// What lasts across contexts on one token, through the host with the real
// module and the simulated token: session keys, the login, the public key
// made from a certificate, and the token's open sessions, while other
// contexts come and go as an application's do (a verification context to
// hash, a second context on the same container, one per operation). Where
// state must last, a context stays open, so the module stays loaded.
#include <gtest/gtest.h>
#include <winsub_uia.h>

#include <stddef.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "HostTokenFixture.h"
#include "KeyBlobUtil.h"
#include "PinDialogAnswer.h"
#include "resource.h"

namespace providertest {
namespace {

using blobtest::Bytes;
using blobtest::Pattern;

const DWORD kWaitMs = 10000;

class SharedTokenStateHostTest : public HostTokenTest {
 protected:
  void TearDown() override {
    for (HCRYPTPROV h : m_open) t.CPReleaseContext(h, 0);
  }

  // A context that the test releases at its end unless it does so itself.
  HCRYPTPROV Acquire(const char* name, DWORD flags = 0) {
    HCRYPTPROV h = 0;
    EXPECT_TRUE(t.CPAcquireContext(&h, name, flags, NULL)) << (name ? name : "(null)") << ": " << std::hex
                                                          << GetLastError();
    if (h != 0) m_open.push_back(h);
    return h;
  }
  void Release(HCRYPTPROV h) {
    EXPECT_TRUE(t.CPReleaseContext(h, 0)) << std::hex << GetLastError();
    m_open.erase(std::remove(m_open.begin(), m_open.end(), h), m_open.end());
  }
  // An acquisition released at once, as a passing piece of the application.
  void AcquireAndRelease(const char* name, DWORD flags = 0) {
    HCRYPTPROV h = 0;
    ASSERT_TRUE(t.CPAcquireContext(&h, name, flags, NULL)) << (name ? name : "(null)") << ": " << std::hex
                                                          << GetLastError();
    ASSERT_TRUE(t.CPReleaseContext(h, 0)) << std::hex << GetLastError();
  }

  BOOL SetPin(HCRYPTPROV h, DWORD param, const char* pin) {
    return t.CPSetProvParam(h, param, reinterpret_cast<const BYTE*>(pin), 0);
  }

  void AddToken(CK_SLOT_ID slot, const std::string& reader, const char* containers, size_t size) {
    ASSERT_EQ(control.AddSlot(slot), CKR_OK);
    ASSERT_EQ(control.SetText(slot, TSIM_SLOT_DESCRIPTION, reader.data(), reader.size()), CKR_OK);
    PutTokenIn(slot, containers, size);
  }
  void PutTokenIn(CK_SLOT_ID slot, const char* containers, size_t size) {
    ASSERT_EQ(control.InsertToken(slot), CKR_OK);
    ASSERT_EQ(control.SetTokenFlags(slot, 0x1), CKR_OK);
    ASSERT_EQ(control.SetPin(slot, 1 /* CKU_USER */, kPin, sizeof(kPin) - 1), CKR_OK);
    ASSERT_EQ(control.SetContainerNames(slot, containers, size), CKR_OK);
  }

  CK_FUNCTION_LIST* Functions() {
    CK_FUNCTION_LIST* f = nullptr;
    EXPECT_EQ(Token<CK_C_GetFunctionList>("C_GetFunctionList")(&f), CKR_OK);
    return f;
  }

  // The sessions this process has open on the slot's token.
  CK_ULONG SessionCount(CK_SLOT_ID slot) {
    CK_TOKEN_INFO info;
    memset(&info, 0, sizeof(info));
    EXPECT_EQ(Token<CK_C_GetTokenInfo>("C_GetTokenInfo")(slot, &info), CKR_OK);
    CK_ULONG count = 0;
    memcpy(&count, reinterpret_cast<const BYTE*>(&info) + offsetof(CK_TOKEN_INFO, ulSessionCount), sizeof(count));
    return count;
  }

  int TriesLeft() {
    AUX_FUNCTION_LIST* list = nullptr;
    EXPECT_EQ(Token<CK_E_GetAuxFunctionList>("E_GetAuxFunctionList")(&list), CKR_OK);
    AUX_PIN_INFO info = {};
    EXPECT_EQ(PKCS11_ENTRY(list, E_GetPinInfo)(1, &info), CKR_OK);
    return info.bUserPinTriesLeft;
  }

  // Logs the token in through a session of the test's own, as another
  // component of the process would.
  CK_SESSION_HANDLE LoginElsewhere() {
    CK_FUNCTION_LIST* f = Functions();
    CK_SESSION_HANDLE s = 0;
    EXPECT_EQ(PKCS11_ENTRY(f, C_OpenSession)(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &s), CKR_OK);
    CK_UTF8CHAR pin[] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    EXPECT_EQ(PKCS11_ENTRY(f, C_Login)(s, CKU_USER, pin, 8), CKR_OK);
    return s;
  }

  // The data enciphered and deciphered again with the key; the round trip
  // must give it back.
  void RoundTrip(HCRYPTPROV h, HCRYPTKEY key) {
    Bytes plain = Pattern(20, 0x33);
    Bytes data = plain;
    data.resize(64);
    DWORD length = static_cast<DWORD>(plain.size());
    ASSERT_TRUE(t.CPEncrypt(h, key, 0, TRUE, 0, data.data(), &length, static_cast<DWORD>(data.size())))
        << std::hex << GetLastError();
    EXPECT_NE(Bytes(data.begin(), data.begin() + plain.size()), plain);
    ASSERT_TRUE(t.CPDecrypt(h, key, 0, TRUE, 0, data.data(), &length)) << std::hex << GetLastError();
    data.resize(length);
    EXPECT_EQ(data, plain);
  }

  // A SHA-1 signature with the signature pair; *pError its code when it
  // failed.
  BOOL Sign(HCRYPTPROV h, DWORD* pError = nullptr) {
    HCRYPTHASH hash = 0;
    if (!t.CPCreateHash(h, CALG_SHA1, 0, 0, &hash)) return FALSE;
    BYTE data[] = "shared";
    EXPECT_TRUE(t.CPHashData(h, hash, data, sizeof(data), 0));
    BYTE signature[256];
    DWORD length = sizeof(signature);
    BOOL ok = t.CPSignHash(h, hash, AT_SIGNATURE, NULL, 0, signature, &length);
    DWORD error = ok ? 0 : GetLastError();
    t.CPDestroyHash(h, hash);
    if (pError != nullptr) *pError = error;
    return ok;
  }

  // "alpha" gets a signature pair; the token is logged out afterwards.
  void MakeSignaturePair() {
    HCRYPTPROV h = Acquire("alpha");
    ASSERT_TRUE(SetPin(h, PP_KEYEXCHANGE_PIN, kPin));
    HCRYPTKEY pair = 0;
    ASSERT_TRUE(t.CPGenKey(h, AT_SIGNATURE, 0x02000000, &pair)) << std::hex << GetLastError();
    ASSERT_TRUE(t.CPSetProvParam(h, PP_KEYEXCHANGE_PIN, NULL, 0));
    Release(h);
  }

  std::vector<HCRYPTPROV> m_open;
};

TEST_F(SharedTokenStateHostTest, SessionKeysOutliveOtherAcquisitions) {
  ASSERT_EQ(control.SetContainerNames(1, "alpha\0beta", 11), CKR_OK);
  HCRYPTPROV a = Acquire("alpha");
  ASSERT_TRUE(SetPin(a, PP_KEYEXCHANGE_PIN, kPin));

  HCRYPTKEY generated = 0, derived = 0, imported = 0, exchange = 0, wrapped = 0;
  ASSERT_TRUE(t.CPGenKey(a, CALG_DES, 0, &generated)) << std::hex << GetLastError();
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(t.CPCreateHash(a, CALG_SHA1, 0, 0, &hash));
  BYTE secret[] = "derived from this";
  ASSERT_TRUE(t.CPHashData(a, hash, secret, sizeof(secret), 0));
  ASSERT_TRUE(t.CPDeriveKey(a, CALG_3DES, hash, 0, &derived)) << std::hex << GetLastError();
  ASSERT_TRUE(t.CPDestroyHash(a, hash));
  ASSERT_TRUE(t.CPGenKey(a, AT_KEYEXCHANGE, 0x02000000, &exchange)) << std::hex << GetLastError();
  ASSERT_TRUE(t.CPGenKey(a, CALG_DES, 0, &wrapped)) << std::hex << GetLastError();
  Bytes blob(512);
  DWORD length = static_cast<DWORD>(blob.size());
  ASSERT_TRUE(t.CPExportKey(a, wrapped, exchange, SIMPLEBLOB, 0, blob.data(), &length)) << std::hex << GetLastError();
  ASSERT_TRUE(t.CPImportKey(a, blob.data(), length, exchange, 0, &imported)) << std::hex << GetLastError();

  AcquireAndRelease(NULL, CRYPT_VERIFYCONTEXT);
  AcquireAndRelease("alpha");
  AcquireAndRelease("beta");

  for (HCRYPTKEY key : {generated, derived, imported}) {
    SCOPED_TRACE(key);
    RoundTrip(a, key);
  }

  // A token event reads the table again into new container objects; the
  // context's keys go with it to the new one. The event also forgets the
  // login, so the PIN is given again.
  ASSERT_EQ(control.FireEvent(1, 0x100C), CKR_OK);
  ASSERT_EQ(control.WaitEventsDelivered(kWaitMs), CKR_OK);
  ASSERT_TRUE(SetPin(a, PP_KEYEXCHANGE_PIN, kPin));
  for (HCRYPTKEY key : {generated, derived, imported}) {
    SCOPED_TRACE(key);
    RoundTrip(a, key);
  }

  // They end with the context, and leave the container that outlives it:
  // a token may give a later key the same handle.
  Release(a);
  HCRYPTPROV b = Acquire("alpha");
  ASSERT_TRUE(SetPin(b, PP_KEYEXCHANGE_PIN, kPin));
  ASSERT_EQ(control.ForceNextObjectHandle(static_cast<CK_OBJECT_HANDLE>(generated)), CKR_OK);
  HCRYPTKEY again = 0;
  ASSERT_TRUE(t.CPGenKey(b, CALG_DES, 0, &again)) << std::hex << GetLastError();
  EXPECT_EQ(again, generated);
  RoundTrip(b, again);
}

TEST_F(SharedTokenStateHostTest, ALoginServesEveryContextOnTheToken) {
  MakeSignaturePair();
  HCRYPTPROV a = Acquire("alpha");
  DWORD error = 0;
  int dialogs = 0;
  EXPECT_TRUE(CallTypingPin([&] { return Sign(a); }, &error, &dialogs)) << std::hex << error;
  EXPECT_EQ(dialogs, 1);

  HCRYPTPROV b = Acquire("alpha");
  EXPECT_TRUE(CallTypingPin([&] { return Sign(b); }, &error, &dialogs)) << std::hex << error;
  EXPECT_EQ(dialogs, 0) << "asked again on the second context";

  HCRYPTPROV silent = Acquire("alpha", CRYPT_SILENT);
  EXPECT_TRUE(Sign(silent, &error)) << std::hex << error;
}

TEST_F(SharedTokenStateHostTest, AVerificationContextDoesNotUndoASignaturePin) {
  MakeSignaturePair();
  HCRYPTPROV silent = Acquire("alpha", CRYPT_SILENT);
  DWORD error = 0;
  EXPECT_FALSE(Sign(silent, &error));
  EXPECT_EQ(error, (DWORD)SCARD_W_CARD_NOT_AUTHENTICATED);

  HCRYPTPROV d = Acquire("alpha");
  ASSERT_TRUE(SetPin(d, PP_SIGNATURE_PIN, kPin));
  std::thread elsewhere([&] { AcquireAndRelease(NULL, CRYPT_VERIFYCONTEXT); });
  elsewhere.join();
  EXPECT_TRUE(Sign(silent, &error)) << std::hex << error;
}

// Verification, container and a second token's container, acquired and
// released over and over: the open sessions stay where the first round
// left them, also after a token was taken out and put back.
TEST_F(SharedTokenStateHostTest, AcquisitionsLeaveNoSessionOpen) {
  AddToken(2, "Reader 2", "beta", 5);
  HCRYPTPROV kept = Acquire(NULL, CRYPT_VERIFYCONTEXT);
  auto round = [&] {
    AcquireAndRelease(NULL, CRYPT_VERIFYCONTEXT);
    AcquireAndRelease("alpha");
    AcquireAndRelease("beta");
  };
  round();
  CK_ULONG sessions1 = SessionCount(1), sessions2 = SessionCount(2);
  for (int i = 1; i < 1000 && !HasFatalFailure(); ++i) round();
  EXPECT_EQ(SessionCount(1), sessions1);
  EXPECT_EQ(SessionCount(2), sessions2);

  ASSERT_EQ(control.RemoveToken(2), CKR_OK);
  PutTokenIn(2, "beta", 5);
  for (int i = 0; i < 20 && !HasFatalFailure(); ++i) round();
  EXPECT_EQ(SessionCount(1), sessions1);
  EXPECT_EQ(SessionCount(2), sessions2);
  Release(kept);
}

// A token certificate whose key pair has no public key object: the public
// key made from the certificate serves every context, also after the
// context that had it made is released.
TEST_F(SharedTokenStateHostTest, APublicKeyMadeFromTheCertificateOutlivesItsContext) {
  Acquire(NULL, CRYPT_VERIFYCONTEXT);  // the library is initialised while it is open
  blobtest::PKey key(EVP_RSA_gen(1024));
  ASSERT_TRUE(key);
  CK_FUNCTION_LIST* f = Functions();
  CK_SESSION_HANDLE s = 0;
  ASSERT_EQ(PKCS11_ENTRY(f, C_OpenSession)(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &s), CKR_OK);
  // Readable without a login, so that the public pass ties the certificate
  // to the pair.
  blobtest::WithRsaKeyTemplate(key.get(), true, "alpha", "alpha1", true, [&](std::vector<CK_ATTRIBUTE>& tmpl) {
    static const CK_BBOOL no = CK_FALSE;
    for (CK_ATTRIBUTE& a : tmpl)
      if (a.type == CKA_PRIVATE) a.pValue = const_cast<CK_BBOOL*>(&no);
    return blobtest::CreateObject(f, s, tmpl);
  });
  blobtest::CreateCertificate(f, s, blobtest::SelfSignedCertificate(key.get()), "alpha", "alpha1", "holder");
  ASSERT_EQ(PKCS11_ENTRY(f, C_CloseSession)(s), CKR_OK);

  HCRYPTPROV b = Acquire("alpha");
  HCRYPTPROV a = Acquire("alpha");
  ASSERT_TRUE(SetPin(a, PP_KEYEXCHANGE_PIN, kPin));  // a login loads the keys afresh
  auto exported = [&](HCRYPTPROV h) {
    HCRYPTKEY pair = 0;
    Bytes blob(512);
    DWORD length = static_cast<DWORD>(blob.size());
    EXPECT_TRUE(t.CPGetUserKey(h, AT_KEYEXCHANGE, &pair)) << std::hex << GetLastError();
    EXPECT_TRUE(t.CPExportKey(h, pair, 0, PUBLICKEYBLOB, 0, blob.data(), &length)) << std::hex << GetLastError();
    blob.resize(length);
    return blob;
  };
  Bytes fromA = exported(a);
  EXPECT_EQ(fromA, blobtest::PublicKeyBlob(key.get(), CALG_RSA_KEYX));
  Release(a);
  EXPECT_EQ(exported(b), fromA);
}

// On a logged-in token a wrong PIN still fails, through the parameter and
// through the PIN dialog, and costs one try; the right one passes.
TEST_F(SharedTokenStateHostTest, AWrongPinFailsWhileTheTokenIsLoggedIn) {
  HCRYPTPROV a = Acquire("alpha");
  ASSERT_TRUE(SetPin(a, PP_KEYEXCHANGE_PIN, kPin));
  int tries = TriesLeft();
  EXPECT_FALSE(SetPin(a, PP_KEYEXCHANGE_PIN, "00000000"));
  EXPECT_EQ(TriesLeft(), tries - 1);

  // Another component logs the token in, which the slot, logged out by the
  // wrong PIN, does not count as its own: the next private-key use asks.
  CK_SESSION_HANDLE other = LoginElsewhere();
  EXPECT_EQ(TriesLeft(), tries);
  HCRYPTPROV b = Acquire("alpha");
  BOOL made = FALSE;
  DWORD error = 0;
  std::thread caller([&] {
    HCRYPTKEY pair = 0;
    made = t.CPGenKey(b, AT_SIGNATURE, 0x02000000, &pair);
    error = made ? 0 : GetLastError();
  });
  HWND hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, kWaitMs);
  ASSERT_NE(hDlg, nullptr);
  ASSERT_TRUE(WinSubUiaWaitForIdle(hDlg, kWaitMs));
  ASSERT_TRUE(WinSubUiaTypeText("00000000\n"));
  HWND hBox = WinSubUiaWaitForMessageBox(hDlg, kWaitMs);
  EXPECT_NE(hBox, nullptr) << "the wrong PIN was accepted";
  EXPECT_EQ(TriesLeft(), tries - 1);
  if (hBox != nullptr) {
    ASSERT_TRUE(WinSubUiaAnswerMessageBox(hBox, IDOK));
    ASSERT_TRUE(WinSubUiaWaitForWindowGone(hBox, kWaitMs));
    ASSERT_TRUE(WinSubUiaWaitForIdle(hDlg, kWaitMs));
    ASSERT_TRUE(WinSubUiaTypeText((std::string(kPin) + "\n").c_str()));
  }
  ASSERT_TRUE(WinSubUiaWaitForWindowGone(hDlg, kWaitMs));
  caller.join();
  EXPECT_TRUE(made) << std::hex << error;
  EXPECT_EQ(TriesLeft(), tries);
  EXPECT_TRUE(SetPin(a, PP_KEYEXCHANGE_PIN, kPin));
  PKCS11_ENTRY(Functions(), C_CloseSession)(other);
}

// A slot list that fails on its second call (a slot came after the count)
// enumerates nothing: no reader is read, and the contexts on the token go
// on as before.
TEST_F(SharedTokenStateHostTest, AFailedSlotListLeavesTheTable) {
  csptest::WriteFile(CwdConfigPath(), "LOG_TO_FILE\nCSP=info\n");
  HCRYPTPROV a = Acquire("alpha");
  ASSERT_TRUE(SetPin(a, PP_KEYEXCHANGE_PIN, kPin));
  HCRYPTKEY key = 0;
  ASSERT_TRUE(t.CPGenKey(a, CALG_DES, 0, &key)) << std::hex << GetLastError();
  auto readerLines = [] {
    size_t count = 0;
    for (const std::string& line : logtest::ReadLogLines())
      if (line.find("ReaderName: [") != std::string::npos) ++count;
    return count;
  };
  size_t before = readerLines();
  CK_ULONG sessions = SessionCount(1);
  ASSERT_EQ(control.FailCall("C_GetSlotList", CKR_BUFFER_TOO_SMALL, 1, 1), CKR_OK);
  HCRYPTPROV v = Acquire(NULL, CRYPT_VERIFYCONTEXT);
  EXPECT_EQ(readerLines(), before);
  Release(v);
  EXPECT_EQ(SessionCount(1), sessions);
  RoundTrip(a, key);
  HCRYPTKEY pair = 0;
  HCRYPTPROV silent = Acquire("alpha", CRYPT_SILENT);
  EXPECT_TRUE(t.CPGenKey(silent, AT_SIGNATURE, 0x02000000, &pair)) << std::hex << GetLastError();
}

}  // namespace
}  // namespace providertest
