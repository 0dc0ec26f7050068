// Token insertion and removal through C_WaitForSlotEvent and through the
// callback on the library's own thread; process exit with that thread up.
#include <atomic>
#include <mutex>
#include <thread>

#include "token_fixture.h"

namespace t11 {
namespace {

struct Seen {
  std::mutex mu;
  std::vector<std::pair<CK_ULONG, CK_ULONG>> events;  // slot, code
  std::thread::id thread;
  CK_RV slotInfoRv = 0xFFFFFFFF;
};
Seen g_seen;
CK_FUNCTION_LIST* g_list = nullptr;

void OnEvent(CK_ULONG slot, void* event) {
  CK_ULONG code;
  memcpy(&code, event, sizeof code);
  CK_SLOT_INFO si;
  CK_RV rv = g_list->C_GetSlotInfo(slot, &si);  // calling back in is allowed
  std::lock_guard<std::mutex> lk(g_seen.mu);
  g_seen.events.emplace_back(slot, code);
  g_seen.thread = std::this_thread::get_id();
  g_seen.slotInfoRv = rv;
}

class Events : public TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    g_list = f;
  }
  std::vector<std::pair<CK_ULONG, CK_ULONG>> Delivered() {
    EXPECT_EQ(CKR_OK, ctl.WaitEventsDelivered(10000));
    std::lock_guard<std::mutex> lk(g_seen.mu);
    return g_seen.events;
  }
};

TEST_F(Events, RemovalAndInsertionThroughWaitForSlotEvent) {
  ASSERT_EQ(CKR_OK, ctl.SetPresenceEventCodes(0, 0));
  CK_SESSION_HANDLE s = Open();
  CK_SLOT_ID slot = 99;
  EXPECT_EQ(CKR_NO_EVENT, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));
  ASSERT_EQ(CKR_OK, ctl.RemoveToken(1));
  // The slot information has changed by the time the control call returns.
  CK_SLOT_INFO si;
  ASSERT_EQ(CKR_OK, f->C_GetSlotInfo(1, &si));
  EXPECT_EQ(0u, si.flags & CKF_TOKEN_PRESENT);
  ASSERT_EQ(CKR_OK, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));
  EXPECT_EQ(1u, slot);
  EXPECT_EQ(CKR_NO_EVENT, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));
  CK_SESSION_INFO info;
  EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, f->C_GetSessionInfo(s, &info));
  CK_TOKEN_INFO ti;
  EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, f->C_GetTokenInfo(1, &ti));

  ASSERT_EQ(CKR_OK, ctl.InsertToken(1));
  ASSERT_EQ(CKR_OK, f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));
  EXPECT_EQ(1u, slot);
  ASSERT_EQ(CKR_OK, f->C_GetTokenInfo(1, &ti));
  EXPECT_EQ(0, memcmp(ti.label, "Simulated Token 1", 17));
  // A slot that never held a token gets one in factory state.
  ASSERT_EQ(CKR_OK, ctl.InsertToken(2));
  ASSERT_EQ(CKR_OK, f->C_GetTokenInfo(2, &ti));
  EXPECT_EQ(CKR_OK, Login(Open(2)));
}

TEST_F(Events, CallbackRunsOnTheLibrarysThread) {
  ASSERT_EQ(CKR_OK, x->E_SetEventCallback(OnEvent));
  ASSERT_EQ(CKR_OK, x->E_SetEventCallback(OnEvent));  // the second loader: still one registration
  ASSERT_EQ(CKR_OK, ctl.RemoveToken(1));
  ASSERT_EQ(CKR_OK, ctl.InsertToken(1));
  ASSERT_EQ(CKR_OK, ctl.FireEvent(1, 0x100C));
  ASSERT_EQ(CKR_OK, ctl.FireEvent(7, 5));
  auto seen = Delivered();
  std::vector<std::pair<CK_ULONG, CK_ULONG>> want = {
      {1, TSIM_EVENT_TOKEN_REMOVED}, {1, TSIM_EVENT_TOKEN_INSERTED}, {1, 0x100C}, {7, 5}};
  EXPECT_EQ(want, seen);
  std::lock_guard<std::mutex> lk(g_seen.mu);
  EXPECT_NE(std::this_thread::get_id(), g_seen.thread);
  EXPECT_EQ(CKR_SLOT_ID_INVALID, g_seen.slotInfoRv);  // slot 7 does not exist
}

TEST_F(Events, NullCallbackDetaches) {
  ASSERT_EQ(CKR_OK, x->E_SetEventCallback(OnEvent));
  ASSERT_EQ(CKR_OK, ctl.FireEvent(1, 2));
  ASSERT_EQ(1u, Delivered().size());
  ASSERT_EQ(CKR_OK, x->E_SetEventCallback(nullptr));
  ASSERT_EQ(CKR_OK, ctl.FireEvent(1, 3));
  EXPECT_EQ(1u, Delivered().size());
}

void SlowCallback(CK_ULONG, void*) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// exit() with the event thread running (and inside a callback) ends cleanly.
TEST(EventsExit, ExitWithTheEventThreadRunning) {
  EXPECT_EXIT(
      {
        Tovrap11Control ctl;
        if (!ctl.Load(LibraryPath().c_str())) _exit(3);
        auto getAux = reinterpret_cast<CK_E_GetAuxFunctionList>(dlsym(ctl.module, "E_GetAuxFunctionList"));
        AUX_FUNCTION_LIST* aux = nullptr;
        getAux(&aux);
        aux->E_SetEventCallback(SlowCallback);
        ctl.FireEvent(1, 2);
        ctl.FireEvent(1, 3);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// An unload leaves the library mapped with its state; exit then stops the
// event thread as usual.
TEST(EventsExit, UnloadWithTheEventThreadRunning) {
  EXPECT_EXIT(
      {
        Tovrap11Control ctl;
        if (!ctl.Load(LibraryPath().c_str())) _exit(3);
        ctl.SetPresenceEventCodes(0, 7);
        ctl.FireEvent(1, 2);
        ctl.WaitEventsDelivered(10000);
        dlclose(ctl.module);
        Tovrap11Control again;
        if (!again.Load(LibraryPath().c_str()) || again.module != ctl.module) _exit(4);
        if (again.RemoveToken(1) != CKR_OK || again.WaitEventsDelivered(10000) != CKR_OK) _exit(5);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace t11
