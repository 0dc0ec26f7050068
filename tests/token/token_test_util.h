// Helpers shared by the token tests.
#pragma once

#include <limits.h>
#include <unistd.h>

#include <string>

#include "CsLock.h"
#include "test_env.h"

namespace tokentest {

// The provider's module start-up creates the two locks; tests that link the
// provider's code directly make them here, once per process, and never
// delete them (a library thread may still touch them at exit).
inline void EnsureProviderLocks() {
  static const bool s_made = [] {
    InitializeCriticalSection(&g_csProvider);
    InitializeCriticalSection(&g_csTokenEvent);
    return true;
  }();
  (void)s_made;
}

// Switches the diagnostic log on (to the file in the temporary folder),
// through a configuration in the current folder, before the first report.
inline void ConfigureLog() { csptest::WriteFile("conf/msglog.cfg", "LOG_TO_FILE\nCSP=info\n"); }

inline std::string ReadLog() {
  const char* tmp = getenv("TMPDIR");
  return csptest::ReadFile(std::string(tmp ? tmp : "/tmp") + "/tovra-orvikvx.log");
}

inline int CountOf(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

// A Linux path as the Win32 substitute presents it.
inline std::string ToWindowsPath(const std::string& path) {
  std::string result = "Z:" + path;
  for (char& c : result) {
    if (c == '/') c = '\\';
  }
  return result;
}

inline std::string OwnExecutable() {
  char buffer[PATH_MAX] = {0};
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

inline std::string OwnFolder() {
  std::string exe = OwnExecutable();
  return exe.substr(0, exe.rfind('/'));
}

}  // namespace tokentest

// ---- Fixture over the simulated token library beside the test ----
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "Pkcs11.h"
#include "SlotMgr.h"
#include "tovrap11_control.h"

namespace tokentest {

// An attribute's value as the token gives it to the session; empty when the
// token refuses it (its answer in *pRv).
inline std::vector<BYTE> ReadAttribute(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE h,
                                       CK_ATTRIBUTE_TYPE type, CK_RV* pRv = NULL) {
  CK_ATTRIBUTE a = {type, NULL, 0};
  CK_RV rv = PKCS11_ENTRY(f, C_GetAttributeValue)(session, h, &a, 1);
  if (pRv) *pRv = rv;
  if (rv != CKR_OK) return std::vector<BYTE>();
  std::vector<BYTE> v(a.ulValueLen);
  a.pValue = v.data();
  EXPECT_EQ(PKCS11_ENTRY(f, C_GetAttributeValue)(session, h, &a, 1), CKR_OK);
  return v;
}

inline bool ObjectExists(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE h) {
  CK_OBJECT_CLASS cls;
  CK_ATTRIBUTE a = {CKA_CLASS, &cls, 4};
  return PKCS11_ENTRY(f, C_GetAttributeValue)(session, h, &a, 1) == CKR_OK;
}

// Answer of an armed call probe (see ArmCallCount).
const CK_RV kProbe = 0x8000F00Du;

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureProviderLocks();
    ASSERT_TRUE(control.Load(CSP_BIN_DIR "/tovrap11.dll"));
    for (CK_SLOT_ID id = 0; id < 32; ++id) control.DeleteSlot(id);
  }

  // A slot with a reader description and, optionally, a working token.
  void AddSlot(CK_SLOT_ID id, const std::string& description, bool withToken, const std::string& label = "Token",
               const std::string& pin = "1234") {
    ASSERT_EQ(control.AddSlot(id), CKR_OK);
    ASSERT_EQ(control.SetText(id, TSIM_SLOT_DESCRIPTION, description.data(), description.size()), CKR_OK);
    if (!withToken) return;
    ASSERT_EQ(control.InsertToken(id), CKR_OK);
    ASSERT_EQ(control.SetText(id, TSIM_TOKEN_LABEL, label.data(), label.size()), CKR_OK);
    ASSERT_EQ(control.SetPin(id, 1 /* CKU_USER */, pin.data(), pin.size()), CKR_OK);
    ASSERT_EQ(control.SetTokenFlags(id, 0x1), CKR_OK);
  }

  // After exactly `count` more calls of `function`, the next one answers
  // kProbe: CalledExactly then makes that next call itself.
  void ArmCallCount(const char* function, CK_ULONG count) {
    ASSERT_EQ(control.FailCall(function, kProbe, count, 1), CKR_OK);
  }

  CK_FUNCTION_LIST* Functions() { return GetPkcs11FunctionList(); }

  CSlotMgr* Manager() { return CSlotMgr::GetInstance(); }

  // Takes the slot events that the set-up queued, so the monitor's first
  // pass finds none.
  void DrainSlotEvents() {
    CK_FUNCTION_LIST* f = Functions();
    ASSERT_NE(f, nullptr);
    CK_SLOT_ID slot = 0;
    while (PKCS11_ENTRY(f, C_WaitForSlotEvent)(CKF_DONT_BLOCK, &slot, nullptr) == CKR_OK) {
    }
  }

  // Init, then the monitor stopped again, for tests that drive the slots
  // themselves and want no slot events handled behind their back.
  bool InitWithoutMonitor() {
    DrainSlotEvents();
    bool ok = Manager()->Init();
    CSlotMgr::StopMonitor();
    return ok;
  }

  Tovrap11Control control;
};

// Polls until pred holds, for a generous while.
template <typename Pred>
bool WaitFor(Pred pred, int timeoutMs = 10000) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (pred()) return true;
    usleep(10 * 1000);
  }
  return pred();
}

}  // namespace tokentest
