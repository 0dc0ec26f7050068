// The slot's container table over the simulated token: loading from the
// token's list, lookup, creation, deletion, handle release, refresh, and the
// manager's reload and union of the tables.
#include <gtest/gtest.h>

#include "slot_container_fixture.h"

using namespace tokentest;

namespace {

typedef SlotContainerTest ContainerTableTest;

TEST_F(ContainerTableTest, LoadFollowsTheTokensList) {
  ASSERT_EQ(control.SetContainerNames(1, "a\0b\0a\0", 6), CKR_OK);
  CK_OBJECT_HANDLE aKey = RsaKey("a", "a1", true);
  ASSERT_TRUE(slot->LoadCtn());
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"a", "b"}));  // a listed twice: one container
  CContainer* a = Table()["a"];
  EXPECT_EQ(a->GetName(), "a");
  EXPECT_EQ(a->GetRSAPubKeyHandle(AT_KEYEXCHANGE), aKey);  // public objects loaded with the slot's session
  EXPECT_TRUE(a->m_bPublicLoaded);
  a->AddObject(777);

  // Another application deletes b and files an object under a new c.
  ASSERT_EQ(PKCS11_ENTRY(aux, E_DeleteContainer)(1, "b"), CKR_OK);
  CK_OBJECT_HANDLE cKey = RsaKey("c", "c2", false);
  ASSERT_TRUE(slot->LoadCtn());
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(Table()["a"], a);  // the kept name keeps its object and what it holds
  EXPECT_TRUE(a->HasObject(777));
  EXPECT_EQ(Table()["c"]->GetRSAPubKeyHandle(AT_SIGNATURE), cKey);
}

TEST_F(ContainerTableTest, AFailedLoadLeavesTheTable) {
  ASSERT_EQ(control.SetContainerNames(1, "a\0b\0", 4), CKR_OK);
  ASSERT_TRUE(slot->LoadCtn());
  CContainerMap before = slot->GetContainers();
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(control.SetContainerNames(1, "c\0", 2), CKR_OK);

  struct {
    const char* what;
    CK_ULONG skip;  // (CK_ULONG)-1: the token is marked absent instead
  } cases[] = {{"token not present", (CK_ULONG)-1}, {"length query fails", 0}, {"list read fails", 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.skip == (CK_ULONG)-1) {
      slot->m_tokenPresent = 0;
    } else {
      ASSERT_EQ(control.FailCall("E_EnumContainers", CKR_DEVICE_ERROR, k.skip, 1), CKR_OK);
    }
    EXPECT_FALSE(slot->LoadCtn());
    EXPECT_EQ(slot->GetContainers(), before);
    control.ClearFailures();
    slot->m_tokenPresent = 1;
  }

  // A token that lists nothing empties the table.
  ASSERT_EQ(control.SetContainerNames(1, "", 0), CKR_OK);
  ASSERT_TRUE(slot->LoadCtn());
  EXPECT_TRUE(slot->m_containers.empty());
}

TEST_F(ContainerTableTest, FindIsExactAndAnEmptyNameGivesTheDefault) {
  EXPECT_EQ(slot->FindContainer(session, ""), nullptr);  // empty table
  ASSERT_EQ(control.SetContainerNames(1, "alpha\0", 6), CKR_OK);
  ASSERT_TRUE(slot->LoadCtn());
  CContainer* alpha = Table()["alpha"];
  EXPECT_EQ(slot->FindContainer(session, "alpha"), alpha);
  for (const char* other : {"Alpha", "ALPHA", "alph", "alpha "}) EXPECT_EQ(slot->FindContainer(session, other), nullptr);
  EXPECT_EQ(slot->FindContainer(session, ""), alpha);
}

TEST_F(ContainerTableTest, CreateRefusesAnExistingNameAndKeepsOnlyWhatTheTokenMade) {
  ConfigureLog();
  ASSERT_EQ(control.SetContainerNames(1, "alpha\0", 6), CKR_OK);
  ASSERT_TRUE(slot->LoadCtn());

  SetLastError(0);
  EXPECT_EQ(slot->CreateContainer(session, "alpha"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_EXISTS));
  EXPECT_NE(ReadLog().find("CSP return 0x8009000F"), std::string::npos);

  // No PIN cached and no dialog to be had: no login, nothing made.
  EXPECT_EQ(slot->CreateContainer(session, "beta"), nullptr);
  EXPECT_EQ(TokenNames(), std::string("alpha\0\0", 7));

  CachePin();
  control.FailNextCall("E_CreateContainer", CKR_DEVICE_ERROR);
  SetLastError(1234);
  EXPECT_EQ(slot->CreateContainer(session, "beta"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_FAIL));
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"alpha"}));

  CContainer* beta = slot->CreateContainer(session, "beta");
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(beta->GetName(), "beta");
  EXPECT_EQ(Table()["beta"], beta);
  EXPECT_EQ(TokenNames(), std::string("alpha\0beta\0\0", 12));
  ASSERT_TRUE(slot->LoadCtn());
  EXPECT_EQ(Table()["beta"], beta);
}

TEST_F(ContainerTableTest, DeleteDestroysTheObjectsAndTheTokensEntry) {
  CK_OBJECT_HANDLE pub = RsaKey("alpha", "alpha1", true);
  CK_OBJECT_HANDLE other = RsaKey("beta", "beta1", true);
  ASSERT_TRUE(slot->LoadCtn());

  // No login: nothing happens.
  EXPECT_FALSE(slot->DeleteContainer(session, "alpha"));
  EXPECT_NE(Table()["alpha"], nullptr);
  EXPECT_TRUE(Exists(pub));

  CachePin();
  for (const char* absent : {"gamma", "Alpha"}) {
    SetLastError(0);
    EXPECT_FALSE(slot->DeleteContainer(session, absent));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET)) << absent;
  }
  EXPECT_TRUE(slot->DeleteContainer(session, "alpha"));
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"beta"}));
  EXPECT_EQ(TokenNames(), std::string("beta\0\0", 6));
  EXPECT_FALSE(Exists(pub));
  EXPECT_TRUE(Exists(other));
}

TEST_F(ContainerTableTest, DeleteCountsAContainerTheTokenNoLongerKnowsAsDeleted) {
  RsaKey("alpha", "alpha1", true);
  ASSERT_TRUE(slot->LoadCtn());
  CachePin();
  control.FailNextCall("E_DeleteContainer", AUXR_CONTAINER_NOT_FOUND);
  EXPECT_TRUE(slot->DeleteContainer(session, "alpha"));
  EXPECT_TRUE(slot->m_containers.empty());
}

TEST_F(ContainerTableTest, AFailedDeletionLeavesTheNameForTheNextLoad) {
  CK_OBJECT_HANDLE pub = RsaKey("alpha", "alpha1", true);
  ASSERT_TRUE(slot->LoadCtn());
  CachePin();
  struct {
    const char* what;
    const char* function;
    DWORD code;  // the last error afterwards
  } cases[] = {{"objects not destroyed", "C_DestroyObject", NTE_FAIL},
               {"token refuses", "E_DeleteContainer", NTE_FAIL}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    CContainer* old = Table()["alpha"];
    ASSERT_NE(old, nullptr);
    control.FailNextCall(k.function, CKR_DEVICE_ERROR);
    SetLastError(0);
    EXPECT_FALSE(slot->DeleteContainer(session, "alpha"));
    EXPECT_EQ(GetLastError(), k.code);
    EXPECT_TRUE(slot->m_containers.empty());
    EXPECT_EQ(TokenNames(), std::string("alpha\0\0", 7));
    // Out of the table but not destroyed (a context may hold it): the test
    // lets it go.
    delete old;
    ASSERT_TRUE(slot->LoadCtn());
    EXPECT_EQ(TableNames(), (std::vector<std::string>{"alpha"}));
    if (k.function == std::string("C_DestroyObject")) {
      EXPECT_TRUE(Exists(pub));
      pub = RsaKey("alpha", "alpha1", true);  // the first object went before the failure
      Table()["alpha"]->ResetLoaded();
      Table()["alpha"]->LoadKeys(session, false);
    }
  }
}

TEST_F(ContainerTableTest, AnEmptyNameDeletesTheDefaultContainerByItsOwnName) {
  ASSERT_EQ(control.SetContainerNames(1, "solo\0", 5), CKR_OK);
  ASSERT_TRUE(slot->LoadCtn());
  CachePin();
  EXPECT_TRUE(slot->DeleteContainer(session, ""));
  EXPECT_EQ(TokenNames(), "");
  EXPECT_TRUE(slot->m_containers.empty());
}

TEST_F(ContainerTableTest, ReleaseForgetsHandlesAndKeepsTheTokensObjects) {
  CK_OBJECT_HANDLE pub = RsaKey("alpha", "alpha1", true);
  CK_OBJECT_HANDLE pri = RsaKey("alpha", "alpha1", true, true);
  ASSERT_TRUE(slot->LoadCtn());
  ASSERT_TRUE(slot->LoginAsUser(kTokenPin, strlen(kTokenPin)));
  CContainer* alpha = Table()["alpha"];
  ASSERT_EQ(alpha->GetRSAPriKeyHandle(AT_KEYEXCHANGE), pri);

  slot->ReleaseContainerObjects(7);  // no such mode
  EXPECT_EQ(alpha->GetRSAPriKeyHandle(AT_KEYEXCHANGE), pri);
  slot->ReleaseContainerObjects(1);
  EXPECT_EQ(alpha->GetRSAPriKeyHandle(AT_KEYEXCHANGE), 0u);
  EXPECT_EQ(alpha->GetRSAPubKeyHandle(AT_KEYEXCHANGE), pub);
  slot->ReleaseContainerObjects(0);
  EXPECT_EQ(alpha->GetRSAPubKeyHandle(AT_KEYEXCHANGE), 0u);
  EXPECT_TRUE(alpha->GetObjectHandles().empty());
  EXPECT_TRUE(Exists(pub));
  EXPECT_TRUE(Exists(pri));
  EXPECT_EQ(Table()["alpha"], alpha);
}

TEST_F(ContainerTableTest, RefreshStartsTheSlotAfresh) {
  CK_OBJECT_HANDLE pub = RsaKey("alpha", "alpha1", true);
  ASSERT_TRUE(slot->LoadCtn());
  ASSERT_TRUE(slot->LoginAsUser(kTokenPin, strlen(kTokenPin)));
  ASSERT_EQ(slot->m_loggedIn, 1u);
  std::string label = "Renamed";
  ASSERT_EQ(control.SetText(1, TSIM_TOKEN_LABEL, label.data(), label.size()), CKR_OK);
  CK_SESSION_HANDLE before = slot->m_hSession;

  slot->Refresh();
  EXPECT_EQ(slot->m_loggedIn, 0u);
  EXPECT_FALSE(slot->m_rememberedPin.Equals(kTokenPin, strlen(kTokenPin)));
  EXPECT_EQ(slot->GetLabel(), "Renamed");
  ASSERT_NE(slot->m_hSession, 0u);
  CK_SESSION_INFO info;
  EXPECT_EQ(PKCS11_ENTRY(f, C_GetSessionInfo)(before, &info), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(PKCS11_ENTRY(f, C_GetSessionInfo)(slot->m_hSession, &info), CKR_OK);
  ASSERT_EQ(TableNames(), (std::vector<std::string>{"alpha"}));
  EXPECT_EQ(Table()["alpha"]->GetRSAPubKeyHandle(AT_KEYEXCHANGE), pub);
}

TEST_F(ContainerTableTest, TheManagerReloadsAndUnitesEverySlotsTable) {
  AddSlot(2, "Reader 2", true, "Second", kTokenPin);
  AddSlot(3, "Reader 3", false);
  ASSERT_TRUE(InitWithoutMonitor());
  slot = Manager()->GetSlot(1);
  std::shared_ptr<CSlot> second = Manager()->GetSlot(2);
  ASSERT_TRUE(slot && second);
  ASSERT_EQ(control.SetContainerNames(1, "a\0b\0", 4), CKR_OK);
  ASSERT_EQ(control.SetContainerNames(2, "a\0c\0", 4), CKR_OK);

  Manager()->ReloadAllContainers();
  ASSERT_EQ(slot->m_containers.size(), 2u);
  ASSERT_EQ(second->m_containers.size(), 2u);

  CContainerMap all;
  all[reinterpret_cast<CContainer*>(16)] = "stale";  // emptied first
  {
    CCsLock lock(&g_csProvider);
    Manager()->GetAllContainers(all);
  }
  CContainerMap expected = slot->GetContainers();
  for (const auto& entry : second->GetContainers()) expected.insert(entry);
  EXPECT_EQ(all, expected);
  std::multiset<std::string> names;
  for (const auto& entry : all) names.insert(entry.second);
  EXPECT_EQ(names, (std::multiset<std::string>{"a", "a", "b", "c"}));
  for (const auto& entry : all) EXPECT_EQ(entry.first->GetName(), entry.second);
}

}  // namespace
