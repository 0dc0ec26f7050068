// One row of the loader's failure table per process: this executable is
// copied into a folder per variant of the token library (or none), and
// checks the row that its folder names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "Pkcs11.h"
#include "SlotMgr.h"
#include "token_test_util.h"
#include "variant_counts.h"
#include "winsub_control.h"

namespace {

typedef void (*GetCountsFn)(VariantCounts*);

const char kNoModulePath[] = "CPkcs11::Initialize() can not locate dll path. [ERR]";
const char kNoFunctionListExport[] = "Err: (pC_GetFunctionList == NULL)!";
const char kFunctionListFailed[] = "Get PKCS#11 function list failed!";
const char kLoadFailedPrefix[] = "LoadLibrary(";

struct Row {
  const char* folder;  // a folder whose name begins with this
  bool functionList;   // GetPkcs11FunctionList non-null
  bool auxList;        // GetPkcs11AuxFunctionList non-null
  int readyLines;      // "ready to load" lines: one per loader that got that far
  const char* message; // the row's message (once per loader), or null
  bool libraryLoaded;
  bool moduleFileUnknown;  // the system cannot name the loader's own file
  VariantCounts counts;  // per process, both loaders together
};

const Row kRows[] = {
    {"nomodulepath", false, false, 0, kNoModulePath, false, true, {}},
    {"missing", false, false, 2, kLoadFailedPrefix, false, false, {}},
    {"longpath", false, false, 0, nullptr, false, false, {}},
    {"nogetfunctionlist", false, false, 2, kNoFunctionListExport, true, false, {0, 0, 0, 0, 0, nullptr}},
    {"getfunctionlistfails", false, false, 2, kFunctionListFailed, true, false, {2, 0, 0, 0, 0, nullptr}},
    {"nogetaux", true, false, 2, nullptr, true, false, {2, 0, 0, 0, 0, nullptr}},
    {"getauxfails", true, false, 2, nullptr, true, false, {2, 2, 0, 0, 0, nullptr}},
    {"initializefails", true, true, 2, nullptr, true, false, {2, 2, 2, 2, 0, &CSlotMgr::OnTokenEvent}},
    {"alreadyinitialized", true, true, 2, nullptr, true, false, {2, 2, 2, 2, 0, &CSlotMgr::OnTokenEvent}},
    {"slotappears", true, true, 2, nullptr, true, false, {2, 2, 2, 2, 0, &CSlotMgr::OnTokenEvent}},
};

const Row* FindRow(const std::string& folderName) {
  for (const Row& row : kRows) {
    if (folderName.rfind(row.folder, 0) == 0) return &row;
  }
  return nullptr;
}

TEST(LoaderRow, BehavesAsItsFolderSays) {
  std::string folder = tokentest::OwnFolder();
  const Row* row = FindRow(folder.substr(folder.rfind('/') + 1));
  ASSERT_NE(row, nullptr) << "run this from a variant folder, not " << folder;
  tokentest::ConfigureLog();
  if (row->moduleFileUnknown) WinSubSetModuleQueryFails(FALSE, TRUE);

  // Every accessor is asked more than once: the outcome is fixed at the first call.
  CK_FUNCTION_LIST* functionList = nullptr;
  AUX_FUNCTION_LIST* auxList = nullptr;
  for (int i = 0; i < 3; ++i) {
    functionList = GetPkcs11FunctionList();
    auxList = GetPkcs11AuxFunctionList();
  }
  EXPECT_EQ(functionList != nullptr, row->functionList);
  EXPECT_EQ(auxList != nullptr, row->auxList);

  std::string log = tokentest::ReadLog();
  std::string libraryPath = tokentest::ToWindowsPath(folder) + "\\tovrap11.dll";
  EXPECT_EQ(tokentest::CountOf(log, "CPkcs11::Initialize() ready to load [" + libraryPath + "]"), row->readyLines)
      << log;
  const std::string messages[] = {kNoModulePath, kNoFunctionListExport, kFunctionListFailed,
                                  std::string(kLoadFailedPrefix) + libraryPath + ") failed!"};
  for (const std::string& message : messages) {
    bool expected = row->message != nullptr && message.rfind(row->message, 0) == 0;
    EXPECT_EQ(tokentest::CountOf(log, message), expected ? 2 : 0) << message << "\n" << log;
  }
  EXPECT_EQ(tokentest::CountOf(log, "LoadLibrary("), row->message == kLoadFailedPrefix ? 2 : 0) << log;

  void* library = dlopen((folder + "/tovrap11.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(library != nullptr, row->libraryLoaded);
  if (library == nullptr) return;
  auto getCounts = reinterpret_cast<GetCountsFn>(dlsym(library, "VARIANT_GetCounts"));
  ASSERT_NE(getCounts, nullptr);
  VariantCounts counts = {};
  getCounts(&counts);
  EXPECT_EQ(counts.getFunctionList, row->counts.getFunctionList);
  EXPECT_EQ(counts.getAuxFunctionList, row->counts.getAuxFunctionList);
  EXPECT_EQ(counts.setEventCallback, row->counts.setEventCallback);
  EXPECT_EQ(counts.initialize, row->counts.initialize);
  EXPECT_EQ(counts.initializeBeforeCallback, 0) << "the callback is registered before C_Initialize";
  EXPECT_EQ(counts.callback, row->counts.callback);
  dlclose(library);
}

// A slot that appears between the count query and the list query fails the
// list query: that enumeration changes nothing (no phantom slot from the
// unfilled list), and the next one lists both.
TEST(SlotAppears, FailedListQueryLeavesTheTable) {
  std::string folder = tokentest::OwnFolder();
  if (folder.substr(folder.rfind('/') + 1) != "slotappears") GTEST_SKIP() << "runs from its variant folder";
  tokentest::EnsureProviderLocks();
  CSlotMgr* manager = CSlotMgr::GetInstance();
  ASSERT_TRUE(manager->Init());
  CSlotMap slots = manager->GetSlots();
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots.begin()->first, 1u);
  EXPECT_EQ(slots.begin()->second->GetReaderName(), "Reader 1");

  std::shared_ptr<CSlot> first = slots.begin()->second;
  ASSERT_TRUE(manager->Init());
  EXPECT_EQ(manager->GetSlots(), slots);
  EXPECT_EQ(manager->GetSlot(0), nullptr);

  ASSERT_TRUE(manager->Init());
  EXPECT_EQ(manager->GetSlots().size(), 2u);
  EXPECT_EQ(manager->GetSlot(1), first);
  ASSERT_NE(manager->GetSlot(2), nullptr);
  EXPECT_EQ(manager->GetSlot(2)->GetReaderName(), "Reader 2");
}

}  // namespace
