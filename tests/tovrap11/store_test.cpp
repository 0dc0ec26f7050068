// The token store: what one process makes the next finds; processes that
// change one token at once lose nothing; a crash in the middle of a write
// loses nothing written before; a corrupt store is reported and left alone.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "test_env.h"
#include "token_fixture.h"

namespace t11 {
namespace {

std::string StorePath() { return std::string(getenv("TOVRAP11_STORE_DIR")) + "/token.store"; }

// Runs body in a child process with a library of its own; the child's exit
// status is body's result (0 = success).
int InChild(const std::function<int(Probe&)>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    Probe t;
    t.SetUp();
    if (::testing::Test::HasFailure()) _exit(90);
    _exit(body(t));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

int CreateLabelled(Probe& t, const char* label, int count) {
  CK_SESSION_HANDLE s = t.Open();
  for (int i = 0; i < count; ++i) {
    Template d;
    d.U32(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Str(CKA_LABEL, label);
    CK_OBJECT_HANDLE h;
    if (t.f->C_CreateObject(s, d.data(), d.size(), &h) != CKR_OK) return 1;
  }
  return 0;
}

TEST(Store, WhatOneProcessMakesTheNextFinds) {
  int st = InChild([](Probe& t) {
    CK_SESSION_HANDLE s = t.Open();
    if (t.Login(s) != CKR_OK) return 1;
    Template key;
    key.U32(CKA_CLASS, CKO_SECRET_KEY).U32(CKA_KEY_TYPE, CKK_AES).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true)
        .Add(CKA_VALUE, Bytes(16, 7)).Str(CKA_ID, "kept");
    t.Create(s, key);
    if (t.x->E_CreateContainer(1, "box") != CKR_OK) return 2;
    if (t.ctl.AddSlot(7) != CKR_OK || t.ctl.InsertToken(7) != CKR_OK) return 3;
    if (t.Login(s, "wrong") != CKR_USER_ALREADY_LOGGED_IN) return 4;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(st));
  ASSERT_EQ(0, WEXITSTATUS(st));
  Probe t;
  t.SetUp();
  CK_SESSION_HANDLE s = t.Open();
  Template byId;
  byId.Str(CKA_ID, "kept");
  EXPECT_TRUE(t.Find(s, byId).empty());  // private: not before login
  ASSERT_EQ(CKR_OK, t.Login(s));
  auto found = t.Find(s, byId);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(Bytes(16, 7), t.Attribute(s, found[0], CKA_VALUE));
  CK_ULONG len = 0;
  ASSERT_EQ(CKR_OK, t.x->E_EnumContainers(1, nullptr, &len));
  EXPECT_EQ(5u, len);
  CK_TOKEN_INFO ti;
  EXPECT_EQ(CKR_OK, t.f->C_GetTokenInfo(7, &ti));
}

TEST(Store, TwoProcessesChangingOneTokenLoseNothing) {
  constexpr int kEach = 40, kWrongPins = 20;
  ASSERT_EQ(0, InChild([](Probe& t) { return static_cast<int>(t.ctl.SetPinTries(1, CKU_USER, 100, 100)); }));
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    if (kids[k] == 0) {
      Probe t;
      t.SetUp();
      CK_SESSION_HANDLE s = t.Open();
      for (int i = 0; i < kWrongPins; ++i)  // changes that leave the store's size as it was
        if (t.Login(s, "wrong") != CKR_PIN_INCORRECT) _exit(7);
      _exit(CreateLabelled(t, k == 0 ? "first" : "second", kEach));
    }
  }
  for (pid_t pid : kids) {
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
  }
  Probe t;
  t.SetUp();
  CK_SESSION_HANDLE s = t.Open();
  Template all;
  all.U32(CKA_CLASS, CKO_DATA);
  auto handles = t.Find(s, all);
  EXPECT_EQ(2u * kEach, handles.size());
  EXPECT_EQ(handles.size(), std::set<CK_OBJECT_HANDLE>(handles.begin(), handles.end()).size());
  AUX_PIN_INFO pi;
  ASSERT_EQ(CKR_OK, t.x->E_GetPinInfo(1, &pi));
  EXPECT_EQ(100 - 2 * kWrongPins, pi.bUserPinTriesLeft);
}

TEST(Store, ProcessKilledMidWriteLosesNothingWrittenBefore) {
  int st = InChild([](Probe& t) {
    if (CreateLabelled(t, "before", 1)) return 1;
    t.ctl.CrashDuringNextWrite(60);
    CreateLabelled(t, "during", 1);
    return 2;  // not reached
  });
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(SIGKILL, WTERMSIG(st));
  Probe t;
  t.SetUp();
  EXPECT_EQ(CKR_OK, t.ctl.GetStoreStatus());
  CK_SESSION_HANDLE s = t.Open();
  Template before, during;
  before.Str(CKA_LABEL, "before");
  during.Str(CKA_LABEL, "during");
  EXPECT_EQ(1u, t.Find(s, before).size());
  EXPECT_TRUE(t.Find(s, during).empty());
  EXPECT_EQ(0, CreateLabelled(t, "after", 1));  // and the store is writable again
}

TEST(Store, WriterKilledRightAfterReplacingTheFileLosesNothingToTheOthers) {
  // A process with the store loaded, which writes again once told to.
  int ready[2], go[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(go));
  pid_t holder = fork();
  if (holder == 0) {
    Probe t;
    t.SetUp();
    char c = CreateLabelled(t, "holder", 1) == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(3);
    _exit(CreateLabelled(t, "holder again", 1));
  }
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  ASSERT_EQ('y', c);
  int st = InChild([](Probe& t) {
    t.ctl.CrashAfterNextReplace();
    CreateLabelled(t, "killed", 1);
    return 2;  // not reached
  });
  EXPECT_TRUE(WIFSIGNALED(st));
  // The killed writer's object is in the file: the holder must not write
  // its older copy over it.
  ASSERT_EQ(1, write(go[1], &c, 1));
  int held = 0;
  waitpid(holder, &held, 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  ASSERT_TRUE(WIFEXITED(held));
  ASSERT_EQ(0, WEXITSTATUS(held));
  int seen = InChild([](Probe& t) {
    CK_SESSION_HANDLE s = t.Open();
    for (const char* label : {"holder", "killed", "holder again"}) {
      Template l;
      l.Str(CKA_LABEL, label);
      if (t.Find(s, l).size() != 1) return 1;
    }
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(seen));
  EXPECT_EQ(0, WEXITSTATUS(seen));
}

// The names of the temporary copies in the store folder.
std::set<std::string> Temporaries() {
  std::set<std::string> names;
  DIR* dir = opendir(getenv("TOVRAP11_STORE_DIR"));
  while (dir != nullptr) {
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (strncmp(entry->d_name, "token.store.tmp.", 16) == 0) names.insert(entry->d_name);
  }
  if (dir != nullptr) closedir(dir);
  return names;
}

TEST(Store, KilledWritersCopiesGoAtTheNextOpenAndALiveProcesssStays) {
  for (int i = 0; i < 3; ++i) {
    int st = InChild([](Probe& t) {
      t.ctl.CrashDuringNextWrite(60);
      CreateLabelled(t, "during", 1);
      return 2;  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(st));
  }
  // Each writer's open took away the copy that the one killed before it left.
  ASSERT_EQ(1u, Temporaries().size());
  pid_t live = fork();
  if (live == 0) {
    pause();
    _exit(0);
  }
  std::string liveCopy = "token.store.tmp." + std::to_string(live);
  csptest::WriteFile(std::string(getenv("TOVRAP11_STORE_DIR")) + "/" + liveCopy, "a live writer's copy");

  // Reading the store is enough.
  int st = InChild([](Probe& t) {
    CK_ULONG n = 0;
    return t.f->C_GetSlotList(CK_FALSE, nullptr, &n) == CKR_OK ? 0 : 1;
  });
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(0, WEXITSTATUS(st));
  EXPECT_EQ(std::set<std::string>{liveCopy}, Temporaries());
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
}

TEST(Store, CorruptStoreIsReportedAndLeftUntouched) {
  int st = InChild([](Probe& t) { return CreateLabelled(t, "x", 1); });
  ASSERT_EQ(0, WEXITSTATUS(st));
  std::string good = csptest::ReadFile(StorePath());
  for (const std::string& bad : {good.substr(0, good.size() - 1), std::string("not a token store"),
                                 good.substr(0, 40) + 'X' + good.substr(41)}) {
    csptest::WriteFile(StorePath(), bad);
    int code = InChild([](Probe& t) {
      if (t.ctl.GetStoreStatus() != CKR_DEVICE_ERROR) return 1;
      CK_ULONG n;
      if (t.f->C_GetSlotList(CK_FALSE, nullptr, &n) != CKR_DEVICE_ERROR) return 2;
      if (t.ctl.AddSlot(5) != CKR_DEVICE_ERROR) return 3;
      CK_SESSION_HANDLE h;
      if (t.f->C_OpenSession(1, 6, nullptr, nullptr, &h) != CKR_DEVICE_ERROR) return 4;
      return 0;
    });
    EXPECT_TRUE(WIFEXITED(code));
    EXPECT_EQ(0, WEXITSTATUS(code));
    EXPECT_EQ(bad, csptest::ReadFile(StorePath()));
  }
  testing::internal::CaptureStderr();
  Probe t;
  t.SetUp();
  EXPECT_EQ(CKR_DEVICE_ERROR, t.ctl.GetStoreStatus());
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("is corrupt"));
}

}  // namespace
}  // namespace t11
