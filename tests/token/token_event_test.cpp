// Token events from the simulated library's event thread: the slot refreshed
// or told of its token, and provider calls on other threads meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "slot_container_fixture.h"

using namespace tokentest;

namespace {

class TokenEventTest : public SlotContainerTest {
 protected:
  void SetUp() override {
    SlotContainerTest::SetUp();
    // The set-up stopped the monitor, which also detached the callback.
    ASSERT_EQ(PKCS11_ENTRY(aux, E_SetEventCallback)(&CSlotMgr::OnTokenEvent), CKR_OK);
    pub = RsaKey("alpha", "alpha1", true);
    pri = RsaKey("alpha", "alpha1", true, true);
    ASSERT_TRUE(slot->LoadCtn());
  }

  void Fire(CK_SLOT_ID slotId, CK_ULONG code) {
    ASSERT_EQ(control.FireEvent(slotId, code), CKR_OK);
    ASSERT_EQ(control.WaitEventsDelivered(10000), CKR_OK);
  }

  bool SessionValid(CK_SESSION_HANDLE h) {
    CK_SESSION_INFO info;
    return PKCS11_ENTRY(f, C_GetSessionInfo)(h, &info) == CKR_OK;
  }

  CContainer* Alpha() { return Table()["alpha"]; }

  CK_OBJECT_HANDLE pub = 0, pri = 0;
};

TEST_F(TokenEventTest, PresenceOpensTheSessionAndReadsTheToken) {
  slot->CloseSession();
  std::string label = "Second label";
  ASSERT_EQ(control.SetText(1, TSIM_TOKEN_LABEL, label.data(), label.size()), CKR_OK);
  Fire(1, 11);
  EXPECT_NE(slot->m_hSession, 0u);
  EXPECT_TRUE(SessionValid(slot->m_hSession));
  EXPECT_EQ(slot->GetLabel(), "Second label");
}

TEST_F(TokenEventTest, RefreshEventsEndWithAFreshSessionAndTable) {
  struct {
    CK_ULONG code;
    bool publicKept;  // 0x100C drops the handles the refresh just found
  } cases[] = {{2, true}, {3, true}, {0x100C, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.code);
    ASSERT_TRUE(slot->LoginAsUser(kTokenPin, strlen(kTokenPin)));
    ASSERT_EQ(Alpha()->GetRSAPriKeyHandle(AT_KEYEXCHANGE), pri);
    CK_SESSION_HANDLE before = slot->m_hSession;

    Fire(1, k.code);
    EXPECT_EQ(slot->m_loggedIn, 0u);
    EXPECT_FALSE(SessionValid(before));
    EXPECT_TRUE(SessionValid(slot->m_hSession));
    ASSERT_EQ(TableNames(), (std::vector<std::string>{"alpha"}));
    EXPECT_EQ(Alpha()->GetRSAPriKeyHandle(AT_KEYEXCHANGE), 0u);
    EXPECT_EQ(Alpha()->GetRSAPubKeyHandle(AT_KEYEXCHANGE), k.publicKept ? pub : 0u);
    EXPECT_EQ(Alpha()->GetObjectHandles().empty(), !k.publicKept);
    EXPECT_TRUE(Exists(pub) && Exists(pri));
    // The next load finds them again.
    Alpha()->LoadKeys(slot->m_hSession, false);
    EXPECT_EQ(Alpha()->GetRSAPubKeyHandle(AT_KEYEXCHANGE), pub);
  }
}

TEST_F(TokenEventTest, OtherCodesAndUnknownSlotsChangeNothing) {
  ASSERT_TRUE(slot->LoginAsUser(kTokenPin, strlen(kTokenPin)));
  CK_SESSION_HANDLE before = slot->m_hSession;
  CContainer* alpha = Alpha();
  for (auto event : {std::pair<CK_SLOT_ID, CK_ULONG>{1, 5}, {1, 0x100B}, {1, 0}, {9, 2}, {9, 0x100C}}) {
    Fire(event.first, event.second);
    EXPECT_EQ(slot->m_hSession, before);
    EXPECT_EQ(slot->m_loggedIn, 1u);
    EXPECT_EQ(Alpha(), alpha);
    EXPECT_EQ(alpha->GetRSAPriKeyHandle(AT_KEYEXCHANGE), pri);
  }
}

TEST_F(TokenEventTest, ProviderCallsOnOtherThreadsSeeWholeRefreshes) {
  // Callers work as the entry points do, under the provider lock, while the
  // library's thread refreshes the slot again and again.
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0}, found{0};
  auto caller = [&] {
    while (!stop) {
      CCsLock lock(&g_csProvider);
      CContainer* c = slot->FindContainer(slot->m_hSession, "alpha");
      if (c != NULL) {
        c->LoadKeys(slot->m_hSession, false);
        if (c->GetRSAPubKeyHandle(AT_KEYEXCHANGE) == pub) ++found;
      }
      CContainerMap all;
      Manager()->GetAllContainers(all);
      for (const auto& entry : all) (void)entry.first->GetName();
      ++rounds;
    }
  };
  std::thread a(caller), b(caller);
  // The callers are under way before the first event, however loaded the
  // machine is.
  for (int i = 0; i < 30000 && found.load() < 2; ++i) Sleep(1);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(control.FireEvent(1, i % 2 ? 0x100C : 2), CKR_OK);
  EXPECT_EQ(control.WaitEventsDelivered(30000), CKR_OK);
  stop = true;
  a.join();
  b.join();
  EXPECT_GT(rounds.load(), 0);
  EXPECT_GT(found.load(), 0);
  ASSERT_EQ(TableNames(), (std::vector<std::string>{"alpha"}));
  EXPECT_TRUE(SessionValid(slot->m_hSession));
}

// An event that waits for the provider lock while the last context's release
// empties the slot table acts on no object the table no longer holds: one
// refreshed there would open a session that nobody closes.
TEST_F(TokenEventTest, AnEventAfterTheTableWasEmptiedOpensNoSession) {
  auto sessionCount = [&] {
    CK_TOKEN_INFO info;
    memset(&info, 0, sizeof(info));
    EXPECT_EQ(PKCS11_ENTRY(f, C_GetTokenInfo)(1, &info), CKR_OK);
    return info.ulSessionCount;
  };
  CK_ULONG sessions = sessionCount();
  slot.reset();
  EnterCriticalSection(&g_csProvider);
  ASSERT_EQ(control.FireEvent(1, 0x100C), CKR_OK);
  // The callback holds its own lock on its way to the provider lock.
  ASSERT_TRUE(WaitFor([] {
    if (!TryEnterCriticalSection(&g_csTokenEvent)) return true;
    LeaveCriticalSection(&g_csTokenEvent);
    return false;
  }));
  Sleep(100);
  CSlotMgr::ReleaseIdleSlots();
  LeaveCriticalSection(&g_csProvider);
  ASSERT_EQ(control.WaitEventsDelivered(10000), CKR_OK);
  EXPECT_EQ(sessionCount(), sessions - 1) << "the released slot's session, and no other";
  EXPECT_FALSE(Manager()->GetSlot(1));
}

}  // namespace
