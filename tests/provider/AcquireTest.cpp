// Acquisition and release through the host, with the real provider module
// and the simulated token library that lies beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <winsub_uia.h>

#include <string>
#include <thread>
#include <vector>

#include "ProviderHost.h"
#include "resource.h"
#include "tovrap11_control.h"

namespace providertest {
namespace {

const HCRYPTPROV kFailedHandle = 0xFFFFFFFFu;
const DWORD kWaitMs = 10000;

struct Acquired {
  BOOL ok;
  DWORD error;
  HCRYPTPROV hProv;
};

class AcquireTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(control.Load(CSP_BIN_DIR "/tovrap11.dll"));
    for (CK_SLOT_ID id = 0; id < 32; ++id) control.DeleteSlot(id);
    LoadProvider(&t);
  }

  void TearDown() override {
    if (m_dialogThread.joinable()) {
      HWND hDlg = WinSubUiaWaitForDialog(IDD_SELECT_SLOT, 0);
      if (hDlg != nullptr) WinSubUiaClose(hDlg);
      m_dialogThread.join();
    }
  }

  void AddSlot(CK_SLOT_ID id, const std::string& reader, bool withToken, const std::string& label = "Token") {
    ASSERT_EQ(control.AddSlot(id), CKR_OK);
    ASSERT_EQ(control.SetText(id, TSIM_SLOT_DESCRIPTION, reader.data(), reader.size()), CKR_OK);
    if (!withToken) return;
    ASSERT_EQ(control.InsertToken(id), CKR_OK);
    ASSERT_EQ(control.SetText(id, TSIM_TOKEN_LABEL, label.data(), label.size()), CKR_OK);
    ASSERT_EQ(control.SetTokenFlags(id, 0x1), CKR_OK);
  }

  Acquired Acquire(const char* name, DWORD flags) {
    Acquired result = {FALSE, 0, 0x5A5A};
    SetLastError(0);
    result.ok = t.CPAcquireContext(&result.hProv, name, flags, NULL);
    result.error = result.ok ? 0 : GetLastError();
    return result;
  }

  // The acquisition on a thread of its own, for the token-selection dialog
  // it shows; returns the dialog once it is up and idle.
  HWND AcquireWithDialog(const char* name, DWORD flags) {
    m_dialogThread = std::thread([this, name, flags] { m_dialogResult = Acquire(name, flags); });
    HWND hDlg = WinSubUiaWaitForDialog(IDD_SELECT_SLOT, kWaitMs);
    if (hDlg != nullptr) WinSubUiaWaitForIdle(hDlg, kWaitMs);
    return hDlg;
  }

  // Sessions this process has open on the slot's token.
  CK_ULONG SessionCount(CK_SLOT_ID slot) {
    auto getTokenInfo = reinterpret_cast<CK_RV (*)(CK_SLOT_ID, CK_TOKEN_INFO*)>(dlsym(control.module, "C_GetTokenInfo"));
    CK_TOKEN_INFO info;
    memset(&info, 0, sizeof(info));
    EXPECT_EQ(getTokenInfo(slot, &info), CKR_OK);
    CK_ULONG count = 0;
    memcpy(&count, reinterpret_cast<const BYTE*>(&info) + offsetof(CK_TOKEN_INFO, ulSessionCount), sizeof(count));
    return count;
  }

  void EnableLog() { csptest::WriteFile(CwdConfigPath(), "LOG_TO_FILE\nCSP=info\n"); }

  // The log's lines from the first one that ends with first on, each cut to
  // what follows the level marker.
  std::vector<std::string> ReportsFrom(const std::string& first) {
    std::vector<std::string> reports;
    for (const std::string& line : logtest::ReadLogLines()) {
      size_t at = line.find("ERR: >> ");
      std::string text = at == std::string::npos ? line : line.substr(at + 8);
      if (reports.empty() && text != first) continue;
      reports.push_back(text);
    }
    return reports;
  }

  Tovrap11Control control;
  CRYPTOHOST_CP_TABLE t;
  std::thread m_dialogThread;
  Acquired m_dialogResult = {FALSE, 0, 0};
};

// Refused before any slot is looked at: no slot exists at all here.
TEST_F(AcquireTest, RefusesConflictingFlagsAndBadNames) {
  struct Case {
    const char* name;
    DWORD flags;
  } cases[] = {
      {"box", CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET},
      {NULL, CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET},
      {"box", 0x80000000u | CRYPT_NEWKEYSET},
      {"box", 0x10000000u | CRYPT_DELETEKEYSET},
      {"\\\\.\\a\\b\\c", 0},
      {"box\\x", 0},
      {"\\\\.\\", 0},
      {"\\\\.\\Reader 1\\box\\", CRYPT_VERIFYCONTEXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.name ? c.name : "(null)") << " flags 0x" << std::hex << c.flags);
    Acquired a = Acquire(c.name, c.flags);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, (DWORD)NTE_BAD_FLAGS);
    EXPECT_EQ(a.hProv, kFailedHandle);
  }
}

TEST_F(AcquireTest, VerificationContextNeedsASlotButNoToken) {
  Acquired none = Acquire(NULL, CRYPT_VERIFYCONTEXT);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error, (DWORD)NTE_FAIL);

  AddSlot(3, "Empty Reader", false);
  for (DWORD flags : {CRYPT_VERIFYCONTEXT, CRYPT_VERIFYCONTEXT | CRYPT_SILENT}) {
    Acquired a = Acquire(NULL, flags);
    ASSERT_TRUE(a.ok) << std::hex << a.error;
    EXPECT_NE(a.hProv, kFailedHandle);
    // Nothing was opened, so release has nothing to close.
    ASSERT_EQ(control.FailNextCall("C_CloseSession", CKR_DEVICE_ERROR), CKR_OK);
    EXPECT_TRUE(t.CPReleaseContext(a.hProv, 0));
    ASSERT_EQ(control.ClearFailures(), CKR_OK);
  }
  // An empty name with only the reader, and the slot-id form, are names
  // without a container too.
  for (const char* name : {"", "1EC38D36-F10D-453d-BD02-130751050FE4", "UpdateCert_TOVRA slotid 9"}) {
    SCOPED_TRACE(name);
    Acquired a = Acquire(name, CRYPT_VERIFYCONTEXT);
    EXPECT_TRUE(a.ok) << std::hex << a.error;
  }
}

// Reader names and slot ids that lead nowhere fail with the smart-card
// codes, even when another token would be there to take.
TEST_F(AcquireTest, SlotChoiceFailures) {
  EnableLog();
  AddSlot(1, "Reader 1", true);
  AddSlot(7, "Reader 7", false);
  struct Case {
    const char* name;
    DWORD flags;
    DWORD code;
    const char* report;
  } cases[] = {
      {"\\\\.\\Nowhere\\box", 0, SCARD_E_UNKNOWN_READER, "Error:CCspContext::_GetSlotPtr pSlot is NULL"},
      {"\\\\.\\reader 1", 0, SCARD_E_UNKNOWN_READER, "Error:CCspContext::_GetSlotPtr pSlot is NULL"},
      {"\\\\.\\Reader 7\\box", 0, SCARD_E_NO_SMARTCARD, "Error:CCspContext::_GetSlotPtr Token is removed"},
      {"UpdateCert_TOVRA slotid 5", 0, SCARD_E_UNKNOWN_READER, "no slot with id: 5"},
      {"UpdateCert_TOVRA slotid ", CRYPT_NEWKEYSET, SCARD_E_UNKNOWN_READER, "no slot with id: 0"},
      {"\\\\.\\Reader 1\\UpdateCert_TOVRA slotid 7", 0, SCARD_E_NO_SMARTCARD, "no token in slot with id: 7"},
      {"UpdateCert_TOVRA slotid 7", 0, SCARD_E_NO_SMARTCARD, "no token in slot with id: 7"},
      // The slot-id form is looked for before the GUID goes, and again by
      // the slot choice after it.
      {"1EC38D36-F10D-453d-BD02-130751050FE4UpdateCert_TOVRA slotid 7", 0, SCARD_E_NO_SMARTCARD,
       "no token in slot with id: 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Acquired a = Acquire(c.name, c.flags);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.code);
    char codeText[32];
    snprintf(codeText, sizeof(codeText), "CSP return 0x%08X", (unsigned)c.code);
    std::vector<std::string> reports = ReportsFrom(c.report);
    EXPECT_EQ(reports, std::vector<std::string>({c.report, codeText}));
    csptest::WriteFile(logtest::LogFilePath(), "");
  }
}

TEST_F(AcquireTest, NoTokenPresent) {
  EnableLog();
  AddSlot(1, "Reader 1", false);
  AddSlot(2, "Reader 2", false);
  Acquired a = Acquire("box", 0);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, (DWORD)SCARD_E_NO_SMARTCARD);
  EXPECT_EQ(ReportsFrom("Error:CCspContext::_GetSlotPtr No Token Present"),
            std::vector<std::string>({"Error:CCspContext::_GetSlotPtr No Token Present", "CSP return 0x8010000C"}));
}

// The only token is taken without looking for the container first; the
// context's three sessions are opened there, and given back when the
// acquisition fails afterwards.
TEST_F(AcquireTest, TheOnlyTokenIsChosenAndFailedAcquisitionsLeaveNoSession) {
  AddSlot(1, "Reader 1", true);
  AddSlot(2, "Reader 2", false);
  ASSERT_TRUE(Acquire(NULL, CRYPT_VERIFYCONTEXT).ok);
  CK_ULONG before = SessionCount(1);

  // An enumeration gives the slot a fresh object with a session of its own.
  Acquired missing = Acquire("absent", 0);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, (DWORD)NTE_BAD_KEYSET);
  EXPECT_EQ(SessionCount(1), before + 1);

  // The n-th of the three sessions fails; the slot's own session is the
  // enumeration's call before them.
  for (CK_ULONG failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE(failing);
    before = SessionCount(1);
    ASSERT_EQ(control.FailCall("C_OpenSession", CKR_DEVICE_MEMORY, 1 + failing, 1), CKR_OK);
    Acquired a = Acquire("absent", 0);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, (DWORD)NTE_FAIL);
    EXPECT_EQ(a.hProv, kFailedHandle);
    EXPECT_EQ(SessionCount(1), before + 1);
    ASSERT_EQ(control.ClearFailures(), CKR_OK);
  }
}

// Several tokens: an empty or plain name looks for the container on them;
// a new container may go on any token, so the user has to choose, which a
// silent context cannot ask for.
TEST_F(AcquireTest, SeveralTokens) {
  AddSlot(1, "Reader 1", true, "alpha");
  AddSlot(2, "Reader 2", true, "beta");
  for (const char* name : {"box", ""}) {
    SCOPED_TRACE(name);
    Acquired a = Acquire(name, 0);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, (DWORD)NTE_BAD_KEYSET);
  }
  Acquired silent = Acquire("box", CRYPT_NEWKEYSET | CRYPT_SILENT);
  EXPECT_FALSE(silent.ok);
  EXPECT_EQ(silent.error, (DWORD)NTE_SILENT_CONTEXT);
}

TEST_F(AcquireTest, CancelledTokenSelectionFails) {
  AddSlot(1, "Reader 1", true, "alpha");
  AddSlot(2, "Reader 2", true, "beta");
  HWND hDlg = AcquireWithDialog("box", CRYPT_NEWKEYSET);
  ASSERT_NE(hDlg, nullptr);
  EXPECT_EQ(WinSubUiaListGetRowCount(::GetDlgItem(hDlg, IDC_LIST_SLOTS)), 2);
  ASSERT_TRUE(WinSubUiaClick(::GetDlgItem(hDlg, IDCANCEL)));
  m_dialogThread.join();
  EXPECT_FALSE(m_dialogResult.ok);
  EXPECT_EQ(m_dialogResult.error, (DWORD)NTE_FAIL);
  EXPECT_EQ(m_dialogResult.hProv, kFailedHandle);
}

}  // namespace
}  // namespace providertest
