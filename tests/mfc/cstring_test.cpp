#include <afxwin.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

struct SliceCase {
  const char* op;
  int first;  // Mid only
  int count;
  const char* expected;
};

CString Slice(const CString& s, const SliceCase& c) {
  switch (c.op[0]) {
    case 'L':
      return s.Left(c.count);
    case 'R':
      return s.Right(c.count);
    case 'M':
      return c.count == INT_MIN ? s.Mid(c.first) : s.Mid(c.first, c.count);
  }
  return CString("?");
}

TEST(CStringTest, LeftRightMidClampTheirCounts) {
  const CString s("abcdef");
  const SliceCase cases[] = {
      {"Left", 0, -1, ""},          {"Left", 0, 0, ""},         {"Left", 0, 2, "ab"},
      {"Left", 0, 6, "abcdef"},     {"Left", 0, 7, "abcdef"},   {"Left", 0, INT_MAX, "abcdef"},
      {"Right", 0, -5, ""},         {"Right", 0, 0, ""},        {"Right", 0, 2, "ef"},
      {"Right", 0, 6, "abcdef"},    {"Right", 0, 100, "abcdef"},
      {"Mid", 2, 2, "cd"},          {"Mid", 2, 100, "cdef"},    {"Mid", 4, INT_MAX, "ef"},
      {"Mid", 2, -1, ""},           {"Mid", 2, 0, ""},          {"Mid", 6, 1, ""},
      {"Mid", 9, 1, ""},            {"Mid", -2, 3, "abc"},      {"Mid", 3, INT_MIN, "def"},
      {"Mid", -1, INT_MIN, "abcdef"}, {"Mid", 7, INT_MIN, ""},
  };
  for (const SliceCase& c : cases) {
    EXPECT_STREQ(Slice(s, c), c.expected) << c.op << "(" << c.first << ", " << c.count << ")";
  }
  EXPECT_STREQ(CString().Left(3), "");
  EXPECT_STREQ(CString().Mid(1, 1), "");
}

TEST(CStringTest, FormatAndBuffer) {
  CString s;
  s.Format("Hello %s !", "token");
  EXPECT_STREQ(s, "Hello token !");
  s.Format("remain %d times!", 2);
  EXPECT_STREQ(s, "remain 2 times!");
  CString big;
  big.Format("%0500d", 7);
  EXPECT_EQ(big.GetLength(), 500);
  EXPECT_EQ(big[499], '7');
  s.AppendFormat("%c", '!');
  EXPECT_STREQ(s, "remain 2 times!!");

  CString b;
  char* p = b.GetBuffer(10);
  strcpy(p, "abc");
  b.ReleaseBuffer();
  EXPECT_EQ(b.GetLength(), 3);
  p = b.GetBuffer(0);
  p[1] = 0;
  b.ReleaseBuffer();
  EXPECT_STREQ(b, "a");
  b.GetBuffer(4);
  b.ReleaseBuffer(0);
  EXPECT_TRUE(b.IsEmpty());
}

TEST(CStringTest, EditingCalls) {
  CString s("a-b-c");
  EXPECT_EQ(s.Find('-'), 1);
  EXPECT_EQ(s.Find('-', 2), 3);
  EXPECT_EQ(s.Find("b-"), 2);
  EXPECT_EQ(s.Find('x'), -1);
  EXPECT_EQ(s.Find('a', 99), -1);
  EXPECT_EQ(s.ReverseFind('-'), 3);
  EXPECT_EQ(s.Replace("-", "--"), 2);
  EXPECT_STREQ(s, "a--b--c");
  s += s;  // appending itself
  EXPECT_STREQ(s, "a--b--ca--b--c");
  s = s.Mid(0, 4);  // assigning a part of itself
  EXPECT_STREQ(s, "a--b");
  EXPECT_STREQ(s.MakeUpper(), "A--B");
  EXPECT_EQ(s.Remove('-'), 2);
  EXPECT_STREQ(s, "AB");
  EXPECT_TRUE(s == "AB");
  EXPECT_TRUE("AB" == s);
  EXPECT_TRUE(s != CString("ab"));
  EXPECT_EQ(s.CompareNoCase("ab"), 0);
  s.Empty();
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_STREQ(s, "");
  CString t(nullptr);
  EXPECT_TRUE(t.IsEmpty());
  CString moved(static_cast<CString&&>(CString("xyz")));
  EXPECT_STREQ(moved, "xyz");
}

}  // namespace
