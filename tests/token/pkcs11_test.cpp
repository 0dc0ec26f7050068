// The two loaders against the simulated token library beside the test.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "token_test_util.h"

using namespace tokentest;

namespace {

class LoaderTest : public TokenTest {
 protected:
  // The test's own C_Initialize after the loaders: the probe answer when
  // exactly `count` calls came before it.
  void ExpectInitializeCalls(CK_FUNCTION_LIST* functionList) {
    EXPECT_EQ(PKCS11_ENTRY(functionList, C_Initialize)(nullptr), kProbe) << "C_Initialize not called exactly twice";
    EXPECT_EQ(PKCS11_ENTRY(functionList, C_Initialize)(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  }
};

TEST_F(LoaderTest, EachLoaderLoadsAndInitialisesTheLibrary) {
  ArmCallCount("C_Initialize", 2);
  CK_FUNCTION_LIST* functionList = GetPkcs11FunctionList();
  AUX_FUNCTION_LIST* auxList = GetPkcs11AuxFunctionList();
  ASSERT_NE(functionList, nullptr);
  ASSERT_NE(auxList, nullptr);
  // Asking again loads nothing more.
  EXPECT_EQ(GetPkcs11FunctionList(), functionList);
  EXPECT_EQ(GetPkcs11AuxFunctionList(), auxList);
  ExpectInitializeCalls(functionList);
}

TEST_F(LoaderTest, ConcurrentFirstCallsInitialiseOncePerLoader) {
  ArmCallCount("C_Initialize", 2);
  std::atomic<bool> go{false};
  std::atomic<int> nullLists{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      bool ok = (i % 2 == 0) ? GetPkcs11FunctionList() != nullptr : GetPkcs11AuxFunctionList() != nullptr;
      if (!ok) ++nullLists;
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(nullLists.load(), 0);
  ExpectInitializeCalls(GetPkcs11FunctionList());
}

TEST_F(LoaderTest, TokenEventsReachTheCallbackAndChangeNothingYet) {
  AddSlot(1, "Reader 1", true);
  ASSERT_TRUE(Manager()->Init());
  std::shared_ptr<CSlot> slot = Manager()->GetSlot(1);
  for (CK_ULONG code : {2u, 3u, 11u, 0x100Cu, 5u}) ASSERT_EQ(control.FireEvent(1, code), CKR_OK);
  control.FireEvent(42, 11);  // a slot the provider does not know
  ASSERT_EQ(control.WaitEventsDelivered(10000), CKR_OK);
  EXPECT_EQ(Manager()->GetSlot(1), slot);
  EXPECT_TRUE(slot->m_tokenPresent);
}

}  // namespace
