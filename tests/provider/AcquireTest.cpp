// Acquisition and release through the host, with the real provider module
// and the simulated token library that lies beside it.
#include "pin_cache_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <winsub_control.h>
#include <winsub_uia.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "HostTokenFixture.h"
#include "LoginCodes.h"
#include "PinDialogAnswer.h"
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
  CK_ULONG SessionCount(CK_SLOT_ID slot) { return TokenSessionCount(control.module, slot); }

  // The names the token lists for its containers.
  void SetContainers(CK_SLOT_ID slot, const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += name + '\0';
    ASSERT_EQ(control.SetContainerNames(slot, list.data(), list.size()), CKR_OK);
  }

  // PP_CONTAINER of the context; the error code when it fails.
  std::string ContainerOf(HCRYPTPROV hProv) {
    char name[300] = {0};
    DWORD len = sizeof(name);
    if (!t.CPGetProvParam(hProv, PP_CONTAINER, reinterpret_cast<BYTE*>(name), &len, 0)) {
      char code[32];
      snprintf(code, sizeof(code), "error 0x%08X", (unsigned)GetLastError());
      return code;
    }
    return name;
  }

  // The acquisition on a thread of its own; every PIN dialog it shows is
  // answered with the token's PIN.
  Acquired AcquireEnteringPins(const char* name, DWORD flags, int* pDialogs = nullptr) {
    Acquired result = {FALSE, 0, 0};
    providertest::CallTypingPin(
        [&] {
          result = Acquire(name, flags);
          return result.ok;
        },
        nullptr, pDialogs);
    return result;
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

  // The enumeration keeps the slot's object with its session.
  Acquired missing = Acquire("absent", 0);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, (DWORD)NTE_BAD_KEYSET);
  EXPECT_EQ(SessionCount(1), before);

  // The n-th of the three sessions fails.
  for (CK_ULONG failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE(failing);
    ASSERT_EQ(control.FailCall("C_OpenSession", CKR_DEVICE_MEMORY, failing, 1), CKR_OK);
    Acquired a = Acquire("absent", 0);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, (DWORD)NTE_FAIL);
    EXPECT_EQ(a.hProv, kFailedHandle);
    EXPECT_EQ(SessionCount(1), before);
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

// The container-name forms on one token that lists two containers.
TEST_F(AcquireTest, OpensNamedAndDefaultContainers) {
  AddSlot(1, "Reader 1", true);
  SetContainers(1, {"box", "other"});
  ASSERT_TRUE(Acquire(NULL, CRYPT_VERIFYCONTEXT).ok);
  struct Case {
    const char* name;
    DWORD flags;
    const char* container;  // PP_CONTAINER; null: the default container
  } cases[] = {
      {"box", 0, "box"},
      {"\\\\.\\Reader 1\\box", 0, "box"},
      {"1EC38D36-F10D-453d-BD02-130751050FE4box", 0, "box"},
      {"other", CRYPT_VERIFYCONTEXT, "other"},
      {"other", 0x80000000u, "other"},
      {"", 0, nullptr},
      {NULL, CRYPT_SILENT, nullptr},
      {"\\\\.\\Reader 1", 0, nullptr},
      {"\\\\.\\Reader 1\\", 0, nullptr},
      {"1EC38D36-F10D-453d-BD02-130751050FE4", 0, nullptr},
      {"UpdateCert_TOVRA slotid 1", 0, nullptr},
      {"\\\\.\\Nowhere\\UpdateCert_TOVRA slotid 1", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    CK_ULONG sessions = SessionCount(1);
    Acquired a = Acquire(c.name, c.flags);
    ASSERT_TRUE(a.ok) << std::hex << a.error;
    std::string container = ContainerOf(a.hProv);
    if (c.container != nullptr)
      EXPECT_EQ(container, c.container);
    else
      EXPECT_TRUE(container == "box" || container == "other") << container;
    // The context has three sessions; release ends them. The slot keeps its
    // object and the one session of its own.
    EXPECT_EQ(SessionCount(1), sessions + 3);
    EXPECT_TRUE(t.CPReleaseContext(a.hProv, 0));
    EXPECT_EQ(SessionCount(1), sessions);
  }

  for (const char* name : {"Box", "1EC38D36-F10D-453D-BD02-130751050FE4box", "\\\\.\\Reader 1\\absent"}) {
    SCOPED_TRACE(name);
    Acquired a = Acquire(name, 0);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, (DWORD)NTE_BAD_KEYSET);
  }
}

TEST_F(AcquireTest, ReleaseReportsAMainSessionThatWouldNotClose) {
  AddSlot(1, "Reader 1", true);
  SetContainers(1, {"box"});
  Acquired a = Acquire("box", 0);
  ASSERT_TRUE(a.ok) << std::hex << a.error;
  ASSERT_EQ(control.FailCall("C_CloseSession", CKR_DEVICE_ERROR, 2, 1), CKR_OK);
  SetLastError(0);
  EXPECT_FALSE(t.CPReleaseContext(a.hProv, 0));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_FAIL);
  // The context is gone whatever release answered.
  EXPECT_FALSE(t.CPReleaseContext(a.hProv, 0));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID);
}

// A context keeps its container while later acquisitions enumerate the
// slots again, and loses it, without touching it, once the token is gone.
TEST_F(AcquireTest, TheContainerOutlivesLaterAcquisitionsButNotTheToken) {
  AddSlot(1, "Reader 1", true);
  SetContainers(1, {"box"});
  Acquired a = Acquire("box", 0);
  ASSERT_TRUE(a.ok) << std::hex << a.error;
  Acquired b = Acquire(NULL, CRYPT_VERIFYCONTEXT);
  ASSERT_TRUE(b.ok);
  Acquired c = Acquire("box", 0);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(ContainerOf(a.hProv), "box");
  EXPECT_EQ(ContainerOf(c.hProv), "box");

  // The slot monitor drops the current slot's containers.
  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  std::string after;
  for (int i = 0; i < 100 && (after = ContainerOf(c.hProv)) == "box"; ++i) Sleep(50);
  EXPECT_EQ(after, "error 0x80090020");
}

// Every context on the token loses the container once it is gone, also one
// whose slot object a later acquisition has replaced meanwhile.
TEST_F(AcquireTest, EveryContextLosesAContainerThatIsGone) {
  AddSlot(1, "Reader 1", true);
  SetContainers(1, {"box", "other"});
  Acquired early = Acquire("box", 0);
  ASSERT_TRUE(early.ok) << std::hex << early.error;
  Acquired keeps = Acquire("other", 0);
  ASSERT_TRUE(keeps.ok) << std::hex << keeps.error;

  Acquired gone = AcquireEnteringPins("box", CRYPT_DELETEKEYSET);
  ASSERT_TRUE(gone.ok) << std::hex << gone.error;
  EXPECT_EQ(ContainerOf(early.hProv), "error 0x80090020");
  EXPECT_EQ(ContainerOf(keeps.hProv), "other");

  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  std::string after;
  for (int i = 0; i < 100 && (after = ContainerOf(keeps.hProv)) == "other"; ++i) Sleep(50);
  EXPECT_EQ(after, "error 0x80090020");
}

// A token event rebuilds the slot's table; the context finds its container
// again by name. Another token in the reader holding a container of that
// name is not that container.
TEST_F(AcquireTest, AContextFollowsItsContainerOnItsOwnTokenOnly) {
  AddSlot(1, "Reader 1", true);
  ASSERT_EQ(control.SetText(1, TSIM_TOKEN_SERIAL, "0123456789ABCDEF", 16), CKR_OK);
  SetContainers(1, {"box", "other"});
  Acquired a = Acquire("box", 0);
  ASSERT_TRUE(a.ok) << std::hex << a.error;

  for (CK_ULONG code : {2ul, 3ul, 0x100Cul}) {
    ASSERT_EQ(control.FireEvent(1, code), CKR_OK);
    ASSERT_EQ(control.WaitEventsDelivered(30000), CKR_OK);
    EXPECT_EQ(ContainerOf(a.hProv), "box") << std::hex << code;
  }

  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  ASSERT_EQ(control.InsertToken(1), CKR_OK);
  ASSERT_EQ(control.SetText(1, TSIM_TOKEN_SERIAL, "FEDCBA9876543210", 16), CKR_OK);
  ASSERT_EQ(control.SetTokenFlags(1, 0x1), CKR_OK);
  SetContainers(1, {"box"});
  Acquired b = Acquire("box", 0);
  ASSERT_TRUE(b.ok) << std::hex << b.error;
  EXPECT_EQ(ContainerOf(b.hProv), "box");
  EXPECT_EQ(ContainerOf(a.hProv), "error 0x80090020");
}

TEST_F(AcquireTest, SeveralTokensHoldingTheContainer) {
  AddSlot(1, "Reader 1", true, "alpha");
  AddSlot(2, "Reader 2", true, "beta");
  SetContainers(1, {"a"});
  SetContainers(2, {"box"});
  // Only one token holds it: no question.
  Acquired only = Acquire("box", CRYPT_SILENT);
  ASSERT_TRUE(only.ok) << std::hex << only.error;
  EXPECT_EQ(ContainerOf(only.hProv), "box");

  SetContainers(1, {"a", "box"});
  Acquired silent = Acquire("box", CRYPT_SILENT);
  EXPECT_FALSE(silent.ok);
  EXPECT_EQ(silent.error, (DWORD)NTE_SILENT_CONTEXT);

  CK_ULONG sessions1 = SessionCount(1), sessions2 = SessionCount(2);
  HWND hDlg = AcquireWithDialog("box", 0);
  ASSERT_NE(hDlg, nullptr);
  HWND hList = ::GetDlgItem(hDlg, IDC_LIST_SLOTS);
  ASSERT_EQ(WinSubUiaListGetRowCount(hList), 2);
  ASSERT_TRUE(WinSubUiaListClickRow(hList, 1));
  ASSERT_TRUE(WinSubUiaClick(::GetDlgItem(hDlg, IDOK)));
  m_dialogThread.join();
  ASSERT_TRUE(m_dialogResult.ok) << std::hex << m_dialogResult.error;
  EXPECT_EQ(ContainerOf(m_dialogResult.hProv), "box");
  // The chosen token is the one the context's sessions are on.
  EXPECT_EQ(SessionCount(1), sessions1);
  EXPECT_EQ(SessionCount(2), sessions2 + 3);
}

TEST_F(AcquireTest, CreatesAndDeletesContainers) {
  AddSlot(1, "Reader 1", true);
  SetContainers(1, {"box"});

  int dialogs = 0;
  Acquired made = AcquireEnteringPins("fresh", CRYPT_NEWKEYSET, &dialogs);
  ASSERT_TRUE(made.ok) << std::hex << made.error;
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(ContainerOf(made.hProv), "fresh");
  Acquired opened = Acquire("fresh", 0);
  ASSERT_TRUE(opened.ok) << std::hex << opened.error;

  Acquired again = AcquireEnteringPins("box", CRYPT_NEWKEYSET);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, (DWORD)NTE_EXISTS);

  const GUID guid = {0x0A1B2C3D, 0x4E5F, 0x0607, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7}};
  WinSubSetFixedGuid(&guid);
  for (const char* name : {(const char*)NULL, "UpdateCert_TOVRA slotid 1", "\\\\.\\Reader 1"}) {
    SCOPED_TRACE(name ? name : "(null)");
    Acquired generated = AcquireEnteringPins(name, CRYPT_NEWKEYSET);
    ASSERT_TRUE(generated.ok) << std::hex << generated.error;
    EXPECT_EQ(ContainerOf(generated.hProv), "0A1B2C3D-4E5F-0607-8091-A2B3C4D5E6F7");
    Acquired gone = AcquireEnteringPins("0A1B2C3D-4E5F-0607-8091-A2B3C4D5E6F7", CRYPT_DELETEKEYSET);
    ASSERT_TRUE(gone.ok) << std::hex << gone.error;
  }
  WinSubSetFixedGuid(nullptr);

  // A deletion hands out a context with no container.
  Acquired deleted = AcquireEnteringPins("fresh", CRYPT_DELETEKEYSET);
  ASSERT_TRUE(deleted.ok) << std::hex << deleted.error;
  EXPECT_EQ(ContainerOf(deleted.hProv), "error 0x80090020");
  EXPECT_TRUE(t.CPReleaseContext(deleted.hProv, 0));
  Acquired missing = Acquire("fresh", 0);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, (DWORD)NTE_BAD_KEYSET);

  dialogs = -1;
  Acquired unknown = AcquireEnteringPins("never", CRYPT_DELETEKEYSET, &dialogs);
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, (DWORD)NTE_BAD_KEYSET);
  EXPECT_EQ(unknown.hProv, kFailedHandle);
  EXPECT_EQ(dialogs, 0);
}

// A creation or deletion that needs a login: a silent context is refused
// without a dialog, a cancelled dialog fails with the cancel code; neither
// changes what the token holds. A PIN cached for the process serves a
// silent context too, without a dialog.
TEST_F(AcquireTest, CreationAndDeletionWithoutALogin) {
  AddSlot(1, "Reader 1", true);
  SetContainers(1, {"box"});
  // Held throughout, so the slot table and its login state stay.
  Acquired held = Acquire("box", CRYPT_SILENT);
  ASSERT_TRUE(held.ok) << std::hex << held.error;

  struct Case {
    const char* name;
    DWORD flags;
    DWORD code;
    int dialogs;
  } cases[] = {
      {"fresh", CRYPT_NEWKEYSET | CRYPT_SILENT, SCARD_W_CARD_NOT_AUTHENTICATED, 0},
      {"box", CRYPT_DELETEKEYSET | CRYPT_SILENT, SCARD_W_CARD_NOT_AUTHENTICATED, 0},
      {"fresh", CRYPT_NEWKEYSET, CSP_E_LOGIN_CANCELLED, 1},
      {"box", CRYPT_DELETEKEYSET, CSP_E_LOGIN_CANCELLED, 1},
      {"never", CRYPT_DELETEKEYSET | CRYPT_SILENT, NTE_BAD_KEYSET, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " flags 0x" << std::hex << c.flags);
    Acquired a = {FALSE, 0, 0};
    int dialogs = -1;
    CallAnsweringPin(
        [&] {
          a = Acquire(c.name, c.flags);
          return a.ok;
        },
        PinAnswer::kCancel, nullptr, &dialogs);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.code);
    EXPECT_EQ(dialogs, c.dialogs);
    EXPECT_EQ(Acquire("fresh", CRYPT_SILENT).error, (DWORD)NTE_BAD_KEYSET);
    EXPECT_EQ(ContainerOf(held.hProv), "box");
  }

  ASSERT_EQ(control.SetText(1, TSIM_TOKEN_SERIAL, "0123456789ABCDEF", 16), CKR_OK);
  pincache::CachePinForSerial("0123456789ABCDEF", "12345678");
  for (const char* name : {"fresh", "box"}) {
    for (DWORD flags : {CRYPT_NEWKEYSET | CRYPT_SILENT, CRYPT_DELETEKEYSET | CRYPT_SILENT}) {
      SCOPED_TRACE(testing::Message() << name << " flags 0x" << std::hex << flags);
      if (std::string(name) == "box" && flags & CRYPT_NEWKEYSET) continue;
      int dialogs = -1;
      Acquired a = {FALSE, 0, 0};
      CallAnsweringPin(
          [&] {
            a = Acquire(name, flags);
            return a.ok;
          },
          PinAnswer::kCancel, nullptr, &dialogs);
      EXPECT_TRUE(a.ok) << std::hex << a.error;
      EXPECT_EQ(dialogs, 0);
    }
  }
  EXPECT_EQ(Acquire("box", CRYPT_SILENT).error, (DWORD)NTE_BAD_KEYSET);
}

// Several tokens and a new container: the user chooses where it goes.
TEST_F(AcquireTest, NewContainerOnTheChosenToken) {
  AddSlot(1, "Reader 1", true, "alpha");
  AddSlot(2, "Reader 2", true, "beta");
  std::atomic<bool> done{false};
  Acquired result = {FALSE, 0, 0};
  std::thread worker([&] {
    result = Acquire("fresh", CRYPT_NEWKEYSET);
    done = true;
  });
  HWND hSelect = WinSubUiaWaitForDialog(IDD_SELECT_SLOT, kWaitMs);
  ASSERT_NE(hSelect, nullptr);
  WinSubUiaWaitForIdle(hSelect, kWaitMs);
  ASSERT_TRUE(WinSubUiaListClickRow(::GetDlgItem(hSelect, IDC_LIST_SLOTS), 1));
  ASSERT_TRUE(WinSubUiaClick(::GetDlgItem(hSelect, IDOK)));
  HWND hLogin = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, kWaitMs);
  ASSERT_NE(hLogin, nullptr);
  WinSubUiaWaitForIdle(hLogin, kWaitMs);
  ASSERT_TRUE(WinSubUiaTypeText("12345678\n"));
  worker.join();
  ASSERT_TRUE(result.ok) << std::hex << result.error;

  SetContainers(1, {});
  Acquired onTwo = Acquire("\\\\.\\Reader 2\\fresh", 0);
  EXPECT_TRUE(onTwo.ok) << std::hex << onTwo.error;
  Acquired onOne = Acquire("\\\\.\\Reader 1\\fresh", 0);
  EXPECT_FALSE(onOne.ok);
}

// Container acquisitions from several threads at once: each enumerates the
// slots and reads the tables again while the others use their containers.
TEST_F(AcquireTest, ContainerAcquisitionsFromManyThreads) {
  AddSlot(1, "Reader 1", true);
  SetContainers(1, {"box", "other"});
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([this, i] {
      const char* name = i % 2 ? "box" : "other";
      for (int round = 0; round < 20; ++round) {
        Acquired a = Acquire(name, CRYPT_SILENT);
        ASSERT_TRUE(a.ok) << std::hex << a.error;
        EXPECT_EQ(ContainerOf(a.hProv), name);
        EXPECT_TRUE(t.CPReleaseContext(a.hProv, 0));
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace providertest
