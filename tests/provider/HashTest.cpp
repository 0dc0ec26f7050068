// The digest that fails is a method of the test's own, built with OpenSSL's
// deprecated method calls.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "CspContext.h"
#include "CspContextMgr.h"
#include "CsLock.h"
#include "LogTestUtil.h"
#include "XHashMan.h"
#include "test_env.h"
#include "winsub_control.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const DWORD kSentinel = 0x00C0FFEE;

using csptest::Hex;

std::string ReturnText(DWORD code) {
  char text[32];
  snprintf(text, sizeof(text), "CSP return 0x%08X", code);
  return text;
}

// The texts of the log's report lines.
std::vector<std::string> Reports() {
  std::vector<std::string> texts;
  for (const std::string& line : logtest::ReadLogLines()) {
    size_t at = line.find("ERR: >> ");
    texts.push_back(at == std::string::npos ? line : line.substr(at + 8));
  }
  return texts;
}

std::vector<std::string> DebugOutput() {
  std::vector<std::string> messages;
  char text[256];
  for (DWORD i = 0; i < WinSubDebugOutputCount(); ++i) {
    WinSubDebugOutputMessage(i, text, sizeof(text));
    messages.push_back(text);
  }
  return messages;
}

// The handles of the context's hashes, in the order of its list.
std::vector<HCRYPTHASH> Handles(const CCspContext& ctx) {
  std::vector<HCRYPTHASH> handles;
  for (const XHashMan* pHash : ctx.m_hashes) handles.push_back(pHash->m_hHash);
  return handles;
}

class HashTest : public testing::Test {
 protected:
  void SetUp() override {
    logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_FILE\nCSP=error\n");
    WinSubDebugOutputCapture(TRUE);
  }

  HCRYPTHASH Create(ALG_ID algid, CCspContext* pContext = nullptr) {
    if (pContext == nullptr) pContext = &ctx;
    HCRYPTHASH h = 0;
    EXPECT_TRUE(pContext->OnCreateHash(algid, 0, 0, &h)) << std::hex << GetLastError();
    return h;
  }

  BOOL Feed(HCRYPTHASH h, const char* text) { return ctx.OnHashData(h, (const BYTE*)text, (DWORD)strlen(text), 0); }

  // HP_HASHVAL with a buffer of exactly the announced size.
  std::string Value(HCRYPTHASH h) {
    DWORD len = 0;
    EXPECT_TRUE(ctx.OnGetHashParam(h, HP_HASHVAL, NULL, &len, 0));
    std::vector<BYTE> value(len);
    if (!ctx.OnGetHashParam(h, HP_HASHVAL, value.data(), &len, 0)) return "failed";
    return Hex(value.data(), len);
  }

  DWORD DwordParam(HCRYPTHASH h, DWORD param) {
    BYTE out[4];
    DWORD len = sizeof(out);
    EXPECT_TRUE(ctx.OnGetHashParam(h, param, out, &len, 0));
    EXPECT_EQ(len, 4u);
    return out[0] | out[1] << 8 | out[2] << 16 | (DWORD)out[3] << 24;
  }

  CCspContext ctx{1};
};

struct KnownAnswer {
  const char* name;
  ALG_ID algid;
  DWORD size;
  const char* debugText;  // "" for none
  const char* abc;
  const char* empty;
};

void PrintTo(const KnownAnswer& c, std::ostream* os) { *os << c.name; }

const KnownAnswer kKnownAnswers[] = {
    {"MD2", CALG_MD2, 16, "", "da853b0d3f88d99b30283a69e6ded6bb", "8350e5a3e24c153df2275c9f80692773"},
    {"MD5", CALG_MD5, 16, "CreateHash: CALG_MD5", "900150983cd24fb0d6963f7d28e17f72",
     "d41d8cd98f00b204e9800998ecf8427e"},
    {"SHA1", CALG_SHA1, 20, "CreateHash: CALG_SHA1", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"SHA256", CALG_SHA_256, 32, "CreateHash: CALG_SHA_256",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"SHA384", CALG_SHA_384, 48, "",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {"SHA512", CALG_SHA_512, 64, "",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
};

class KnownAnswerTest : public HashTest, public testing::WithParamInterface<KnownAnswer> {};

// Fed in pieces, an empty one among them; read three times; a second hash
// of the same context, never fed, gives the digest of the empty input.
TEST_P(KnownAnswerTest, DigestOfAbcAndOfNothing) {
  const KnownAnswer& a = GetParam();
  HCRYPTHASH h = Create(a.algid);
  HCRYPTHASH unfed = Create(a.algid);
  ASSERT_NE(h, unfed);
  std::vector<std::string> expectedOutput;
  if (*a.debugText != '\0') expectedOutput = {a.debugText, a.debugText};
  EXPECT_EQ(DebugOutput(), expectedOutput);

  EXPECT_EQ(DwordParam(h, HP_ALGID), a.algid);
  EXPECT_EQ(DwordParam(h, HP_HASHSIZE), a.size);
  EXPECT_TRUE(Feed(h, "a"));
  EXPECT_TRUE(Feed(h, ""));
  EXPECT_TRUE(Feed(h, "bc"));

  DWORD len = 0;
  SetLastError(kSentinel);
  EXPECT_TRUE(ctx.OnGetHashParam(h, HP_HASHVAL, NULL, &len, 0));
  EXPECT_EQ(len, a.size);
  EXPECT_EQ(Value(h), a.abc);
  BYTE big[XHASH_MAX_VALUE + 8];
  len = sizeof(big);
  EXPECT_TRUE(ctx.OnGetHashParam(h, HP_HASHVAL, big, &len, 0));
  EXPECT_EQ(Hex(big, len), a.abc);
  EXPECT_EQ(GetLastError(), kSentinel);

  EXPECT_EQ(Value(unfed), a.empty);
  EXPECT_EQ(DwordParam(h, HP_HASHSIZE), a.size);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, KnownAnswerTest, testing::ValuesIn(kKnownAnswers),
                         [](const testing::TestParamInfo<KnownAnswer>& info) { return info.param.name; });

// RFC 1319's test suite: the MD2 of our own digest method has no OpenSSL
// reference here, and only longer inputs cross its 16-byte blocks.
TEST_F(HashTest, Md2MatchesRfc1319) {
  const struct {
    const char* input;
    const char* md2;
  } kSuite[] = {
      {"", "8350e5a3e24c153df2275c9f80692773"},
      {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "d5976f79d83d3a0dc9806c3c66f3efd8"},
  };
  for (const auto& v : kSuite) {
    SCOPED_TRACE(v.input);
    HCRYPTHASH h = Create(CALG_MD2);
    // In pieces of 7, so that no piece lines up with a block.
    for (size_t at = 0; at < strlen(v.input); at += 7) {
      std::string piece = std::string(v.input).substr(at, 7);
      EXPECT_TRUE(Feed(h, piece.c_str()));
    }
    EXPECT_EQ(Value(h), v.md2);
  }
}

TEST_F(HashTest, CreateReportsTheHandle) {
  HCRYPTHASH h = Create(CALG_SHA1);
  char text[64];
  snprintf(text, sizeof(text), "CPCreateHash() return handle: 0x%08X", (DWORD)h);
  EXPECT_THAT(Reports(), ElementsAre(text));
  ASSERT_EQ(ctx.m_hashes.size(), 1u);
  EXPECT_EQ(ctx.m_hashes.front()->m_hHash, h);
}

struct RefusedCreation {
  const char* name;
  ALG_ID algid;
  HCRYPTKEY hKey;
  DWORD creationCode;
};

void PrintTo(const RefusedCreation& c, std::ostream* os) { *os << c.name; }

const RefusedCreation kRefusedCreations[] = {
    {"HmacWithoutKey", CALG_HMAC, 0, (DWORD)NTE_BAD_KEY},
    {"HmacWithKey", CALG_HMAC, 5, (DWORD)NTE_BAD_ALGID},
    {"Md4", CALG_MD4, 0, (DWORD)NTE_BAD_ALGID},
    {"Zero", 0, 0, (DWORD)NTE_BAD_ALGID},
    {"PastTheTable", 0x800F, 0, (DWORD)NTE_BAD_ALGID},
    {"CipherId", CALG_DES, 0, (DWORD)NTE_BAD_ALGID},
    {"Sha1WithKey", CALG_SHA1, 5, (DWORD)ERROR_INVALID_PARAMETER},
    {"Ssl3ShaMd5WithKey", CALG_SSL3_SHAMD5, 0xFFFF0F1A, (DWORD)ERROR_INVALID_PARAMETER},
};

class RefusedCreationTest : public HashTest, public testing::WithParamInterface<RefusedCreation> {};

// The object's own code stays in the log; the caller sees NTE_FAIL and no
// handle.
TEST_P(RefusedCreationTest, FailsWithoutAHandle) {
  const RefusedCreation& r = GetParam();
  HCRYPTHASH h = kSentinel;
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx.OnCreateHash(r.algid, r.hKey, 0, &h));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_FAIL);
  EXPECT_EQ(h, kSentinel);
  EXPECT_THAT(ctx.m_hashes, IsEmpty());
  EXPECT_THAT(Reports(), ElementsAre(ReturnText(r.creationCode), ReturnText((DWORD)NTE_FAIL)));

  XHashMan hash;
  EXPECT_FALSE(hash.CreateHash(r.algid, r.hKey));
  EXPECT_EQ(GetLastError(), r.creationCode);
  EXPECT_EQ(hash.m_state, (DWORD)XHASH_STATE_NONE);
  EXPECT_EQ(hash.m_algid, r.algid);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedCreationTest, testing::ValuesIn(kRefusedCreations),
                         [](const testing::TestParamInfo<RefusedCreation>& info) { return info.param.name; });

// One step of the object's life, with its result (0 for TRUE, else the
// last error) and the state after it.
struct Step {
  enum Op { Create, Update, Final, Set, Close } op;
  DWORD code;
  DWORD state;
};

struct Life {
  const char* name;
  ALG_ID algid;
  std::vector<Step> steps;
};

void PrintTo(const Life& c, std::ostream* os) { *os << c.name; }

const DWORD kBadState = (DWORD)NTE_BAD_HASH_STATE;

const Life kLives[] = {
    {"FedThenRead", CALG_MD5,
     {{Step::Close, kBadState, 0}, {Step::Create, 0, 1}, {Step::Update, 0, 2}, {Step::Update, 0, 2},
      {Step::Final, 0, 3}, {Step::Final, 0, 3}, {Step::Update, kBadState, 3}, {Step::Set, kBadState, 3},
      {Step::Close, 0, 0}, {Step::Close, kBadState, 0}}},
    {"ReadUnfed", CALG_SHA1, {{Step::Create, 0, 1}, {Step::Final, 0, 3}, {Step::Update, kBadState, 3}}},
    {"SetUnfed", CALG_SHA_256, {{Step::Create, 0, 1}, {Step::Set, 0, 3}, {Step::Final, 0, 3}}},
    {"SetWhileHashing", CALG_MD2, {{Step::Create, 0, 1}, {Step::Update, 0, 2}, {Step::Set, 0, 3}}},
    {"Ssl3ShaMd5", CALG_SSL3_SHAMD5,
     {{Step::Create, 0, 1}, {Step::Update, kBadState, 1}, {Step::Final, kBadState, 1}, {Step::Set, 0, 3},
      {Step::Final, 0, 3}, {Step::Update, kBadState, 3}, {Step::Close, 0, 0}}},
};

class LifeTest : public HashTest, public testing::WithParamInterface<Life> {};

// The digest context goes as soon as the value is fixed; a fixed value never
// changes again.
TEST_P(LifeTest, StatesFollowTheSteps) {
  const Life& life = GetParam();
  XHashMan hash;
  BYTE given[XHASH_MAX_VALUE];
  for (int i = 0; i < XHASH_MAX_VALUE; ++i) given[i] = (BYTE)(0xA0 + i);
  std::string fixed;
  for (size_t i = 0; i < life.steps.size(); ++i) {
    const Step& step = life.steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i);
    SetLastError(kSentinel);
    BYTE out[XHASH_MAX_VALUE] = {};
    DWORD len = 0;
    BOOL ok = FALSE;
    switch (step.op) {
      case Step::Create:
        ok = hash.CreateHash(life.algid, 0) && hash.Init();
        break;
      case Step::Update:
        ok = hash.HashUpdate((const BYTE*)"xyz", 3);
        break;
      case Step::Final:
        ok = hash.HashFinal(out, &len);
        break;
      case Step::Set:
        ok = hash.SetHashValue(given);
        break;
      case Step::Close:
        ok = hash.Close();
        break;
    }
    EXPECT_EQ(ok, step.code == 0 ? TRUE : FALSE);
    EXPECT_EQ(GetLastError(), step.code == 0 ? kSentinel : step.code);
    EXPECT_EQ(hash.m_state, step.state);
    if (hash.m_state == XHASH_STATE_FIXED) {
      EXPECT_EQ(hash.m_pMdCtx, nullptr);
      std::string value = Hex(hash.m_value, hash.m_size);
      if (fixed.empty()) fixed = value;
      EXPECT_EQ(value, fixed);
    }
    if (step.op == Step::Final && ok) {
      EXPECT_EQ(len, hash.m_size);
      EXPECT_EQ(Hex(out, len), fixed);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LifeTest, testing::ValuesIn(kLives),
                         [](const testing::TestParamInfo<Life>& info) { return info.param.name; });

TEST_F(HashTest, Ssl3ShaMd5IsSetByValueOnly) {
  HCRYPTHASH h = Create(CALG_SSL3_SHAMD5);
  EXPECT_THAT(DebugOutput(), IsEmpty());
  EXPECT_EQ(DwordParam(h, HP_HASHSIZE), 36u);

  SetLastError(kSentinel);
  EXPECT_FALSE(Feed(h, "abc"));
  EXPECT_EQ(GetLastError(), kBadState);

  DWORD len = 0;
  EXPECT_TRUE(ctx.OnGetHashParam(h, HP_HASHVAL, NULL, &len, 0));
  EXPECT_EQ(len, 36u);
  BYTE out[36];
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx.OnGetHashParam(h, HP_HASHVAL, out, &len, 0));
  EXPECT_EQ(GetLastError(), kBadState);
  EXPECT_EQ(len, 36u);

  BYTE value[40];
  for (int i = 0; i < 40; ++i) value[i] = (BYTE)(i + 1);
  EXPECT_TRUE(ctx.OnSetHashParam(h, HP_HASHVAL, value, 0));
  EXPECT_EQ(Value(h), Hex(value, 36));
  EXPECT_FALSE(ctx.OnSetHashParam(h, HP_HASHVAL, value + 1, 0));
  EXPECT_EQ(GetLastError(), kBadState);
  EXPECT_EQ(Value(h), Hex(value, 36));

  std::vector<std::string> reports = Reports();
  reports.erase(reports.begin());  // the creation
  EXPECT_THAT(reports, ElementsAre(ReturnText(kBadState), "Err: CPHashData::HashUpdate() failed!",
                                   ReturnText(kBadState), "ERR: CCspContext::OnGetHashParam().HashFinal()",
                                   ReturnText(kBadState)));
}

TEST_F(HashTest, FixedValueRefusesMoreData) {
  BYTE given[16];
  for (int i = 0; i < 16; ++i) given[i] = (BYTE)(0xF0 | i);
  for (bool bySet : {false, true}) {
    SCOPED_TRACE(bySet ? "set" : "read");
    HCRYPTHASH h = Create(CALG_MD5);
    EXPECT_TRUE(Feed(h, "abc"));
    std::string value;
    if (bySet) {
      EXPECT_TRUE(ctx.OnSetHashParam(h, HP_HASHVAL, given, 0));
      value = Hex(given, 16);
    } else {
      value = "900150983cd24fb0d6963f7d28e17f72";
    }
    EXPECT_EQ(Value(h), value);
    SetLastError(kSentinel);
    EXPECT_FALSE(Feed(h, "more"));
    EXPECT_EQ(GetLastError(), kBadState);
    EXPECT_FALSE(ctx.OnSetHashParam(h, HP_HASHVAL, given, 0));
    EXPECT_EQ(GetLastError(), kBadState);
    EXPECT_EQ(Value(h), value);
    EXPECT_EQ(DwordParam(h, HP_HASHSIZE), 16u);
  }
}

// A value that cannot be read whole is refused and leaves the hash as it
// was: it can still be fed and read.
TEST_F(HashTest, SetValueRefusesUnreadableMemory) {
  long page = sysconf(_SC_PAGESIZE);
  BYTE* pages = (BYTE*)mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  const BYTE* unreadable[] = {NULL, pages + page, pages + page - 10};

  HCRYPTHASH h = Create(CALG_SHA1);
  for (const BYTE* pb : unreadable) {
    SCOPED_TRACE(testing::Message() << (const void*)pb);
    SetLastError(kSentinel);
    EXPECT_FALSE(ctx.OnSetHashParam(h, HP_HASHVAL, pb, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  }
  EXPECT_TRUE(ctx.OnSetHashParam(h, HP_HASHVAL, pages + page - 20, 0));  // ends at the page
  EXPECT_EQ(Value(h), std::string(40, '0'));
  munmap(pages, 2 * page);

  HCRYPTHASH fed = Create(CALG_SHA1);
  EXPECT_FALSE(ctx.OnSetHashParam(fed, HP_HASHVAL, NULL, 0));
  EXPECT_TRUE(Feed(fed, "abc"));
  EXPECT_EQ(Value(fed), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// A missing handle, length or data pointer is refused before anything is
// created, fed or read.
TEST_F(HashTest, MissingPointersAreRefused) {
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx.OnCreateHash(CALG_SHA1, 0, 0, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_THAT(ctx.m_hashes, IsEmpty());

  HCRYPTHASH h = Create(CALG_SHA1);
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx.OnHashData(h, NULL, 3, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  BYTE out[20];
  for (DWORD param : {(DWORD)HP_HASHVAL, (DWORD)HP_ALGID}) {
    SetLastError(kSentinel);
    EXPECT_FALSE(ctx.OnGetHashParam(h, param, out, NULL, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ctx.OnGetHashParam(h, param, NULL, NULL, 0));
  }
  EXPECT_TRUE(Feed(h, "abc"));
  EXPECT_EQ(Value(h), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// A hash value can be key material (key derivation reads it), so none is
// left in the object's memory once it is destroyed.
TEST_F(HashTest, DestroyedHashLeavesNoValueBehind) {
  alignas(XHashMan) BYTE storage[sizeof(XHashMan)];
  XHashMan* pHash = new (storage) XHashMan();
  ASSERT_TRUE(pHash->CreateHash(CALG_SHA_512, 0) && pHash->Init());
  ASSERT_TRUE(pHash->HashUpdate((const BYTE*)"secret", 6));
  BYTE out[64];
  DWORD len = 0;
  ASSERT_TRUE(pHash->HashFinal(out, &len));
  const BYTE* pbValue = pHash->m_value;
  ASSERT_EQ(Hex(pbValue, len), Hex(out, len));
  pHash->~XHashMan();
  EXPECT_EQ(Hex(pbValue, XHASH_MAX_VALUE), std::string(2 * XHASH_MAX_VALUE, '0'));
}

// A digest the library cannot compute, as one whose provider is not loaded:
// it fails at the step given, and whatever was asked of it afterwards.
enum class FailingStep { Init, Update, Final };

int Fails(EVP_MD_CTX*) { return 0; }
int FailsFeed(EVP_MD_CTX*, const void*, size_t) { return 0; }
int FailsFinal(EVP_MD_CTX*, unsigned char*) { return 0; }
int Succeeds(EVP_MD_CTX*) { return 1; }
int SucceedsFeed(EVP_MD_CTX*, const void*, size_t) { return 1; }

EVP_MD* FailingDigest(FailingStep step) {
  EVP_MD* md = EVP_MD_meth_new(NID_sha1, NID_undef);
  EVP_MD_meth_set_result_size(md, 20);
  EVP_MD_meth_set_input_blocksize(md, 64);
  EVP_MD_meth_set_app_datasize(md, 8);
  EVP_MD_meth_set_init(md, step == FailingStep::Init ? Fails : Succeeds);
  EVP_MD_meth_set_update(md, step == FailingStep::Update ? FailsFeed : SucceedsFeed);
  EVP_MD_meth_set_final(md, FailsFinal);
  return md;
}

TEST_F(HashTest, DigestThatCannotBeComputedGivesNoValue) {
  for (FailingStep step : {FailingStep::Init, FailingStep::Update, FailingStep::Final}) {
    SCOPED_TRACE(static_cast<int>(step));
    EVP_MD* md = FailingDigest(step);
    HCRYPTHASH h = Create(CALG_SHA1);
    XHashMan* pHash = nullptr;
    for (XHashMan* p : ctx.m_hashes)
      if (p->m_hHash == h) pHash = p;
    ASSERT_NE(pHash, nullptr);
    pHash->m_pMd = md;
    SetLastError(0);
    EXPECT_EQ(pHash->Init(), step != FailingStep::Init);
    if (step == FailingStep::Init) {
      EXPECT_EQ(GetLastError(), DWORD(NTE_FAIL));
    }
    EXPECT_EQ(Feed(h, "abc"), step == FailingStep::Final);
    BYTE value[20];
    for (int read = 0; read < 2; ++read) {
      memset(value, 0xAA, sizeof(value));
      DWORD len = sizeof(value);
      SetLastError(0);
      EXPECT_FALSE(ctx.OnGetHashParam(h, HP_HASHVAL, value, &len, 0)) << "read " << read;
      EXPECT_EQ(GetLastError(), DWORD(NTE_FAIL));
    }
    // A value set by the caller still serves.
    BYTE set[20] = {1, 2, 3};
    EXPECT_TRUE(ctx.OnSetHashParam(h, HP_HASHVAL, set, 0));
    EXPECT_EQ(Value(h), Hex(set, sizeof(set)));
    EXPECT_TRUE(ctx.OnDestroyHash(h));
    EVP_MD_meth_free(md);
  }
}

// Hashes of a context the application never released are destroyed with the
// context table when the process ends. Freed memory is filled in the child,
// so a digest method that is already gone by then crashes it.
TEST(HashExitTest, HashesOpenAtExitAreDestroyedCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.perturb=165", 1);
  EXPECT_EXIT(
      {
        InitializeCriticalSection(&g_csProvider);
        CCspContext* pContext = CCspContextMgr::GetInstance()->CreateContext();
        for (ALG_ID algid : {CALG_MD2, CALG_SHA1, CALG_SHA_512}) {
          HCRYPTHASH h = 0;
          if (!pContext->OnCreateHash(algid, 0, 0, &h) || !pContext->OnHashData(h, (const BYTE*)"abc", 3, 0)) exit(1);
        }
        exit(0);
      },
      testing::ExitedWithCode(0), "");
}

struct ParamCase {
  const char* name;
  DWORD param;
  bool nullBuffer;
  DWORD givenLen;
  DWORD code;  // 0: TRUE
  DWORD lenAfter;
};

void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }

const ParamCase kParamCases[] = {
    {"AlgIdSize", HP_ALGID, true, 0, 0, 4},
    {"AlgIdShort", HP_ALGID, false, 3, ERROR_MORE_DATA, 4},
    {"AlgIdExact", HP_ALGID, false, 4, 0, 4},
    {"AlgIdLarger", HP_ALGID, false, 8, 0, 4},
    {"HashSizeSize", HP_HASHSIZE, true, 0, 0, 4},
    {"HashSizeShort", HP_HASHSIZE, false, 0, ERROR_MORE_DATA, 4},
    {"HashValSize", HP_HASHVAL, true, 0, 0, 20},
    {"HashValShort", HP_HASHVAL, false, 19, ERROR_MORE_DATA, 20},
    {"Zero", 0, false, 64, (DWORD)NTE_BAD_TYPE, 64},
    {"Three", 3, false, 64, (DWORD)NTE_BAD_TYPE, 64},
    {"ThreeNullBuffer", 3, true, 64, (DWORD)NTE_BAD_TYPE, 64},
    {"HmacInfo", HP_HMAC_INFO, true, 64, (DWORD)NTE_BAD_TYPE, 64},
    {"High", 0x80000002, false, 64, (DWORD)NTE_BAD_TYPE, 64},
};

class GetParamTest : public HashTest, public testing::WithParamInterface<ParamCase> {};

// Whatever the answer, the hash is not fixed by it.
TEST_P(GetParamTest, LengthsAndRefusals) {
  const ParamCase& c = GetParam();
  HCRYPTHASH h = Create(CALG_SHA1);
  BYTE out[64];
  DWORD len = c.givenLen;
  SetLastError(kSentinel);
  EXPECT_EQ(ctx.OnGetHashParam(h, c.param, c.nullBuffer ? NULL : out, &len, 0), c.code == 0 ? TRUE : FALSE);
  EXPECT_EQ(GetLastError(), c.code == 0 ? kSentinel : c.code);
  EXPECT_EQ(len, c.lenAfter);
  std::vector<std::string> reports = Reports();
  reports.erase(reports.begin());
  if (c.code == 0) {
    EXPECT_THAT(reports, IsEmpty());
  } else {
    EXPECT_THAT(reports, ElementsAre(ReturnText(c.code)));
  }
  EXPECT_TRUE(Feed(h, "abc"));
  EXPECT_EQ(Value(h), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

INSTANTIATE_TEST_SUITE_P(Cases, GetParamTest, testing::ValuesIn(kParamCases),
                         [](const testing::TestParamInfo<ParamCase>& info) { return info.param.name; });

TEST_F(HashTest, SetParamTakesTheValueOnly) {
  HCRYPTHASH h = Create(CALG_MD5);
  BYTE data[64] = {1, 2, 3};
  for (DWORD param : {(DWORD)0, (DWORD)HP_ALGID, (DWORD)HP_HASHSIZE, (DWORD)HP_HMAC_INFO, (DWORD)0x102}) {
    SCOPED_TRACE(param);
    SetLastError(kSentinel);
    EXPECT_FALSE(ctx.OnSetHashParam(h, param, data, 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_TYPE);
    std::vector<std::string> reports = Reports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_THAT(std::vector<std::string>(reports.end() - 2, reports.end()),
                ElementsAre("Err: CPSetHashParam() Bad type!", ReturnText((DWORD)NTE_BAD_TYPE)));
  }
  EXPECT_TRUE(Feed(h, "abc"));
  EXPECT_EQ(Value(h), "900150983cd24fb0d6963f7d28e17f72");
}

// Handles of another context, destroyed ones and made-up numbers are
// refused by all four operations and leave the context's hashes alone.
TEST_F(HashTest, ForeignHandlesAreRefused) {
  CCspContext other(2);
  HCRYPTHASH mine = Create(CALG_SHA1);
  HCRYPTHASH theirs = Create(CALG_SHA1, &other);
  HCRYPTHASH destroyed = Create(CALG_MD5);
  EXPECT_TRUE(ctx.OnDestroyHash(destroyed));
  const HCRYPTHASH bad[] = {theirs, destroyed, 0, destroyed + 1, 0xDEADBEEF, ~(HCRYPTHASH)0};

  size_t reports = Reports().size();
  BYTE data[64] = {};
  for (HCRYPTHASH h : bad) {
    SCOPED_TRACE(testing::Message() << "0x" << std::hex << h);
    DWORD len = sizeof(data);
    const BOOL results[] = {ctx.OnHashData(h, data, 3, 0), ctx.OnGetHashParam(h, HP_HASHVAL, data, &len, 0),
                            ctx.OnGetHashParam(h, HP_ALGID, NULL, &len, 0), ctx.OnSetHashParam(h, HP_HASHVAL, data, 0),
                            ctx.OnSetHashParam(h, 7, data, 0), ctx.OnDestroyHash(h)};
    for (BOOL ok : results) EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID);
    EXPECT_EQ(len, sizeof(data));
    std::vector<std::string> lines = Reports();
    ASSERT_EQ(lines.size(), reports + 6);
    for (size_t i = reports; i < lines.size(); ++i) EXPECT_EQ(lines[i], ReturnText((DWORD)NTE_BAD_UID));
    reports = lines.size();
  }

  EXPECT_THAT(Handles(ctx), ElementsAre(mine));
  EXPECT_EQ(other.m_hashes.front()->m_state, (DWORD)XHASH_STATE_CREATED);
  EXPECT_TRUE(Feed(mine, "abc"));
  EXPECT_EQ(Value(mine), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(HashTest, DestroyRemovesOnlyItsHash) {
  HCRYPTHASH first = Create(CALG_MD5);
  HCRYPTHASH second = Create(CALG_SHA1);
  HCRYPTHASH third = Create(CALG_SHA_512);
  EXPECT_TRUE(Feed(first, "abc"));
  EXPECT_TRUE(ctx.OnDestroyHash(second));
  EXPECT_THAT(Handles(ctx), ElementsAre(first, third));
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx.OnDestroyHash(second));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID);
  EXPECT_EQ(Value(first), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_TRUE(ctx.OnDestroyHash(first));
  EXPECT_TRUE(ctx.OnDestroyHash(third));
  EXPECT_THAT(ctx.m_hashes, IsEmpty());
}

}  // namespace
