// Provider parameters of a context built directly: the container's name,
// the container enumeration over the slots' tables, and the PIN requests on
// the simulated token.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "Container.h"
#include "CspContext.h"
#include "LogTestUtil.h"
#include "slot_container_fixture.h"
#include "token_test_util.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::UnorderedElementsAre;

const DWORD kSentinel = 0x00C0FFEE;
const char kPin[] = "12345678";

class ProvParamTest : public tokentest::TokenTest {
 protected:
  void SetUp() override {
    logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_FILE\nCSP=error\n");
    TokenTest::SetUp();
    AddSlot(1, "Reader 1", true, "Token 1", kPin);
    AddSlot(2, "Reader 2", true, "Token 2", kPin);
    ASSERT_TRUE(InitWithoutMonitor());
    ctx.m_slotId = 1;
    setUpLines = logtest::ReadLogLines().size();
  }

  // The texts of the reports since the set-up.
  std::vector<std::string> Reports() {
    std::vector<std::string> lines = logtest::ReadLogLines(), texts;
    for (size_t i = setUpLines; i < lines.size(); ++i) {
      size_t at = lines[i].find("ERR: >> ");
      texts.push_back(at == std::string::npos ? lines[i] : lines[i].substr(at + 8));
    }
    return texts;
  }

  // Puts a container into a slot's table, which owns it from then on.
  CContainer* AddContainer(DWORD slotId, const std::string& name) {
    std::shared_ptr<CSlot> slot = Manager()->GetSlot(slotId);
    EXPECT_TRUE(slot);
    if (!slot) return nullptr;
    CContainer* pContainer = new CContainer(slotId, name);
    slot->m_containers[pContainer] = name;
    return pContainer;
  }

  // One PP_ENUMCONTAINERS step; "" with the last error in *pCode when it fails.
  std::string NextContainer(DWORD flags, DWORD* pCode = nullptr) {
    BYTE name[64];
    DWORD len = sizeof(name);
    SetLastError(kSentinel);
    if (!ctx.OnGetProvParam(PP_ENUMCONTAINERS, name, &len, flags)) {
      if (pCode) *pCode = GetLastError();
      return "";
    }
    EXPECT_EQ(len, strlen((const char*)name) + 1);
    return (const char*)name;
  }

  CK_ULONG SessionState(DWORD slotId) {
    CK_SESSION_INFO info = {};
    std::shared_ptr<CSlot> slot = Manager()->GetSlot(slotId);
    EXPECT_EQ(PKCS11_ENTRY(Functions(), C_GetSessionInfo)(slot->m_hSession, &info), CKR_OK);
    return info.state;
  }

  BOOL SetPin(DWORD param, const char* pin) { return ctx.OnSetProvParam(param, (const BYTE*)pin, 0); }

  CCspContext ctx{1};
  size_t setUpLines = 0;
};

TEST_F(ProvParamTest, ContainerNameIsTheOpenedContainers) {
  BYTE name[32];
  DWORD len = sizeof(name);
  for (DWORD param : {PP_CONTAINER, PP_UNIQUE_CONTAINER}) {
    ctx.m_bHasContainer = 0;
    SetLastError(kSentinel);
    EXPECT_FALSE(ctx.OnGetProvParam(param, name, &len, 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID);

    ctx.m_bHasContainer = 1;
    EXPECT_FALSE(ctx.OnGetProvParam(param, name, &len, 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_FAIL);
  }

  // Acquired under another name (empty: the default container), the answer
  // is the container's own name.
  ctx.m_containerName = "";
  ctx.m_pContainer = AddContainer(1, "chosen default");
  for (DWORD param : {PP_CONTAINER, PP_UNIQUE_CONTAINER}) {
    len = 0;
    EXPECT_TRUE(ctx.OnGetProvParam(param, NULL, &len, 0));
    EXPECT_EQ(len, 15u);
    len = 14;
    SetLastError(kSentinel);
    EXPECT_FALSE(ctx.OnGetProvParam(param, name, &len, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(len, 15u);
    len = sizeof(name);
    EXPECT_TRUE(ctx.OnGetProvParam(param, name, &len, 0));
    EXPECT_EQ(len, 15u);
    EXPECT_STREQ((const char*)name, "chosen default");
  }
  EXPECT_THAT(Reports(), ElementsAre("CSP return 0x80090001", "CSP return 0x80090020", "CSP return 0x80090001",
                                     "CSP return 0x80090020", "CSP return 0x000000EA", "CSP return 0x000000EA"));
}

TEST_F(ProvParamTest, ContainersOfEveryTokenFromARestart) {
  AddContainer(1, "a");
  AddContainer(2, "b");
  AddContainer(2, "a");  // the same name on two tokens comes twice

  for (DWORD restart : {CRYPT_FIRST, CRYPT_FIRST | CRYPT_NEXT}) {
    SCOPED_TRACE(restart);
    std::vector<std::string> names;
    names.push_back(NextContainer(restart));
    names.push_back(NextContainer(0));
    // A size query and a short buffer do not move on.
    DWORD len = 0;
    EXPECT_TRUE(ctx.OnGetProvParam(PP_ENUMCONTAINERS, NULL, &len, 0));
    EXPECT_EQ(len, 2u);
    BYTE one[1];
    len = sizeof(one);
    EXPECT_FALSE(ctx.OnGetProvParam(PP_ENUMCONTAINERS, one, &len, CRYPT_NEXT));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(len, 2u);
    names.push_back(NextContainer(CRYPT_NEXT));
    EXPECT_THAT(names, UnorderedElementsAre("a", "b", "a"));

    DWORD code = 0;
    EXPECT_EQ(NextContainer(0, &code), "");
    EXPECT_EQ(code, (DWORD)ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(NextContainer(CRYPT_NEXT, &code), "");
    EXPECT_EQ(code, (DWORD)ERROR_NO_MORE_ITEMS);
  }
}

TEST_F(ProvParamTest, ContainerSnapshotIgnoresLaterChangesUntilTheNextRestart) {
  AddContainer(1, "a");
  EXPECT_EQ(NextContainer(CRYPT_FIRST), "a");
  AddContainer(2, "late");
  DWORD code = 0;
  EXPECT_EQ(NextContainer(0, &code), "");
  EXPECT_EQ(code, (DWORD)ERROR_NO_MORE_ITEMS);

  // The snapshot keeps the names, so containers gone from their slots since
  // are still named, and never touched.
  std::vector<std::string> names = {NextContainer(CRYPT_FIRST)};
  Manager()->GetSlot(1)->DropContainers();
  Manager()->GetSlot(2)->DropContainers();
  names.push_back(NextContainer(0));
  EXPECT_THAT(names, UnorderedElementsAre("a", "late"));
  EXPECT_EQ(NextContainer(0, &code), "");
  EXPECT_EQ(code, (DWORD)ERROR_NO_MORE_ITEMS);
}

TEST_F(ProvParamTest, ContainerEnumerationRefusesOtherFlagsWithoutMoving) {
  AddContainer(1, "a");
  EXPECT_EQ(NextContainer(CRYPT_FIRST), "a");
  for (DWORD flags : {0x4u, 0x21u, 0x80000000u, 0xFFFFFFFFu}) {
    DWORD code = 0;
    EXPECT_EQ(NextContainer(flags, &code), "");
    EXPECT_EQ(code, (DWORD)NTE_BAD_FLAGS) << flags;
  }
  // A refused restart took no snapshot either.
  DWORD code = 0;
  EXPECT_EQ(NextContainer(0, &code), "");
  EXPECT_EQ(code, (DWORD)ERROR_NO_MORE_ITEMS);
}

TEST_F(ProvParamTest, ContainerEnumerationEndsAtOnceWithoutSnapshotsOrContainers) {
  AddContainer(1, "a");
  DWORD code = 0;
  // Never restarted: there is no snapshot to continue.
  EXPECT_EQ(NextContainer(0, &code), "");
  EXPECT_EQ(code, (DWORD)ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(NextContainer(CRYPT_NEXT, &code), "");
  EXPECT_EQ(code, (DWORD)ERROR_NO_MORE_ITEMS);

  Manager()->GetSlot(1)->DropContainers();
  EXPECT_EQ(NextContainer(CRYPT_FIRST, &code), "");
  EXPECT_EQ(code, (DWORD)ERROR_NO_MORE_ITEMS);
}

TEST_F(ProvParamTest, NullLengthIsRefused) {
  BYTE out[4];
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx.OnGetProvParam(PP_VERSION, out, NULL, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ctx.OnGetProvParam(PP_ENUMALGS, NULL, NULL, CRYPT_FIRST));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(ProvParamTest, PinLogsTheSlotInAndANullPinLogsItOut) {
  for (DWORD param : {PP_KEYEXCHANGE_PIN, PP_SIGNATURE_PIN}) {
    SCOPED_TRACE(param);
    // Logging out when nobody is logged in succeeds.
    EXPECT_TRUE(ctx.OnSetProvParam(param, NULL, 0));
    EXPECT_EQ(SessionState(1), (CK_ULONG)CKS_RW_PUBLIC_SESSION);

    EXPECT_TRUE(SetPin(param, kPin));
    EXPECT_EQ(Manager()->GetSlot(1)->m_loggedIn, 1u);
    EXPECT_EQ(SessionState(1), (CK_ULONG)CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(SessionState(2), (CK_ULONG)CKS_RW_PUBLIC_SESSION);  // only the context's own token

    EXPECT_TRUE(ctx.OnSetProvParam(param, NULL, 0));
    EXPECT_EQ(SessionState(1), (CK_ULONG)CKS_RW_PUBLIC_SESSION);
  }
}

TEST_F(ProvParamTest, RefusedPinFailsAsAWrongPin) {
  SetLastError(kSentinel);
  EXPECT_FALSE(SetPin(PP_SIGNATURE_PIN, "11111111"));
  EXPECT_EQ(GetLastError(), (DWORD)SCARD_W_WRONG_CHV);
  EXPECT_EQ(Manager()->GetSlot(1)->m_loggedIn, 0u);
  EXPECT_EQ(SessionState(1), (CK_ULONG)CKS_RW_PUBLIC_SESSION);
  // Neither PIN ever reaches the log.
  EXPECT_TRUE(SetPin(PP_SIGNATURE_PIN, kPin));
  for (const std::string& line : logtest::ReadLogLines()) {
    EXPECT_THAT(line, Not(HasSubstr("11111111")));
    EXPECT_THAT(line, Not(HasSubstr(kPin)));
  }
}

TEST_F(ProvParamTest, OtherSetParameters) {
  BYTE window[8] = {1, 2, 3, 4};
  EXPECT_TRUE(ctx.OnSetProvParam(PP_CLIENT_HWND, window, 0));
  EXPECT_TRUE(ctx.OnSetProvParam(PP_ADMIN_PIN, (const BYTE*)kPin, 0));
  EXPECT_EQ(SessionState(1), (CK_ULONG)CKS_RW_PUBLIC_SESSION);
  for (DWORD param : {2, 0, 30, 34}) {
    SetLastError(kSentinel);
    EXPECT_FALSE(ctx.OnSetProvParam(param, window, 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_TYPE);
  }
  EXPECT_THAT(Reports(), ElementsAre("OnSetProvParam PP_CLINT_HWND dwParam = 0x00000001",
                                     "Error: CPSetProvParam() unknown flag dwParam = 0x00000002",
                                     "CSP return 0x8009000A",
                                     "Error: CPSetProvParam() unknown flag dwParam = 0x00000000",
                                     "CSP return 0x8009000A",
                                     "Error: CPSetProvParam() unknown flag dwParam = 0x0000001e",
                                     "CSP return 0x8009000A",
                                     "Error: CPSetProvParam() unknown flag dwParam = 0x00000022",
                                     "CSP return 0x8009000A"));
}

TEST_F(ProvParamTest, SetParametersNeedTheContextsSlot) {
  ctx.m_slotId = 9;
  for (DWORD param : {PP_CLIENT_HWND, PP_ADMIN_PIN, PP_SIGNATURE_PIN, 2}) {
    SetLastError(kSentinel);
    EXPECT_FALSE(SetPin(param, kPin));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID) << param;
  }
  EXPECT_EQ(SessionState(1), (CK_ULONG)CKS_RW_PUBLIC_SESSION);
}

}  // namespace

// ---- The login's effect on the slot's containers ----
namespace {

class ProvParamContainerTest : public tokentest::SlotContainerTest {};

TEST_F(ProvParamContainerTest, PinLoadsThePrivateKeysOfTheSlotsContainers) {
  CK_OBJECT_HANDLE pub = RsaKey("alpha", "alpha1", true);
  CK_OBJECT_HANDLE pri = RsaKey("alpha", "alpha1", true, true);
  ASSERT_TRUE(slot->LoadCtn());
  CContainer* alpha = Table()["alpha"];
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->GetRSAPubKeyHandle(AT_KEYEXCHANGE), pub);
  EXPECT_EQ(alpha->GetRSAPriKeyHandle(AT_KEYEXCHANGE), 0u);

  CCspContext ctx(1);
  ctx.m_slotId = 1;
  EXPECT_TRUE(ctx.OnSetProvParam(PP_KEYEXCHANGE_PIN, (const BYTE*)tokentest::kTokenPin, 0));
  EXPECT_EQ(alpha->GetRSAPriKeyHandle(AT_KEYEXCHANGE), pri);
}

}  // namespace
