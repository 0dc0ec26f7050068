// The language file reader: line kinds, escapes, trimming and whole files.
#include <gtest/gtest.h>
#include <winsub_control.h>

#include <filesystem>
#include <string>

#include "IniFile.h"
#include "test_env.h"

namespace {

struct LineCase {
  const char* line;
  int kind;
  const char* nameOrKey;
  const char* value;
};

class ParseIniLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ParseIniLineTest, KindNameAndValue) {
  const LineCase& c = GetParam();
  std::string nameOrKey = "stale", value = "stale";
  EXPECT_EQ(c.kind, ParseIniLine(c.line, nameOrKey, value)) << c.line;
  EXPECT_EQ(c.nameOrKey, nameOrKey) << c.line;
  EXPECT_EQ(c.value, value) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseIniLineTest,
    testing::Values(
        // A blank each side of "=": the key loses it, the value keeps it.
        LineCase{"key = value", INI_LINE_SETTING, "key", " value"},
        LineCase{" \tkey\t=v  ", INI_LINE_SETTING, "key", "v  "},
        LineCase{"k==v", INI_LINE_SETTING, "k", "=v"},
        LineCase{"=v", INI_LINE_SETTING, "", "v"},
        LineCase{"k=", INI_LINE_SETTING, "k", ""},
        LineCase{"[strings]", INI_LINE_SECTION, "strings", ""},
        LineCase{"  [strings]", INI_LINE_SECTION, "strings", ""},
        LineCase{"[ strings ]", INI_LINE_SECTION, " strings ", ""},
        LineCase{"[strings] ; the texts", INI_LINE_SECTION, "strings", ""},
        LineCase{"[a]b] tail", INI_LINE_SECTION, "a]b", ""},
        LineCase{"[a=b]", INI_LINE_SECTION, "a=b", ""},
        LineCase{"[]", INI_LINE_SECTION, "", ""},
        LineCase{"[strings", INI_LINE_INVALID, "", ""},
        LineCase{"; 1=x", INI_LINE_COMMENT, "", ""},
        LineCase{"  # 1=x", INI_LINE_COMMENT, "", ""},
        LineCase{"just text", INI_LINE_OTHER, "", ""},
        LineCase{"", INI_LINE_OTHER, "", ""},
        // Only blanks and tabs: the trimming leaves them, so no empty line.
        LineCase{" \t ", INI_LINE_OTHER, "", ""}));

struct EscapeCase {
  const char* written;
  const char* text;
};

class EscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, ValueDecodesAsWritten) {
  const EscapeCase& c = GetParam();
  std::string key, value;
  ASSERT_EQ(INI_LINE_SETTING, ParseIniLine(std::string("k=") + c.written, key, value));
  EXPECT_EQ(c.text, value) << c.written;
}

INSTANTIATE_TEST_SUITE_P(Values, EscapeTest,
                         testing::Values(EscapeCase{"a\\nb", "a\nb"}, EscapeCase{"a\\rb", "a\rb"},
                                         EscapeCase{"a\\tb", "a\tb"}, EscapeCase{"\\\\n", "\\n"},
                                         EscapeCase{"\\\\\\n", "\\n"}, EscapeCase{"\\\\r\\\\t", "\\r\\t"},
                                         EscapeCase{"C:\\\\dir", "C:\\dir"}, EscapeCase{"\\\\\\\\", "\\"},
                                         EscapeCase{"\\\\\\\\\\", "\\"}, EscapeCase{"a\\\\b\\\\c", "a\\b\\c"},
                                         EscapeCase{"\\x\\", "\\x\\"}, EscapeCase{"a\x01z", "a\\rz"},
                                         EscapeCase{"\\n\\n", "\n\n"}));

TEST(TrimStringTest, FlagsAndBlankOnlyText) {
  struct {
    const char* in;
    DWORD flags;
    const char* out;
  } cases[] = {{"  a b\t ", INI_TRIM_LEADING, "a b\t "},
               {"  a b\t ", INI_TRIM_TRAILING, "  a b"},
               {"  a b\t ", INI_TRIM_LEADING | INI_TRIM_TRAILING, "a b"},
               {" \t ", INI_TRIM_LEADING | INI_TRIM_TRAILING, " \t "},
               {"", INI_TRIM_LEADING | INI_TRIM_TRAILING, ""},
               {"\na\n", INI_TRIM_LEADING | INI_TRIM_TRAILING, "\na\n"}};
  for (const auto& c : cases) {
    std::string text = c.in;
    TrimString(text, c.flags);
    EXPECT_EQ(c.out, text) << '"' << c.in << "\" flags " << c.flags;
  }
}

// The replacement as the escapes describe it, literally: the first occurrence
// from the start of the text, again and again.
void LiteralReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (text.empty()) return;
  for (std::string::size_type pos; (pos = text.find(what)) != std::string::npos;) text.replace(pos, what.size(), with);
}

TEST(ReplaceAllTest, MatchesTheLiteralReplacementOnEveryEscapeStep) {
  const std::pair<const char*, const char*> steps[] = {
      {"\\\\r", "\x01"}, {"\\r", "\r"}, {"\x01", "\\\\r"}, {"\\\\n", "\x01"}, {"\\n", "\n"},
      {"\x01", "\\\\n"}, {"\\\\t", "\x01"}, {"\\t", "\t"}, {"\x01", "\\\\t"}, {"\\\\", "\\"}};
  const char alphabet[] = "\\\\rnt\x01x";
  unsigned state = 2027;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int i = round % 24; i > 0; --i) {
      state = state * 1103515245u + 12345u;
      text.push_back(alphabet[(state >> 16) % (sizeof(alphabet) - 1)]);
    }
    for (const auto& [what, with] : steps) {
      std::string expected = text, actual = text;
      LiteralReplaceAll(expected, what, with);
      ReplaceAll(actual, what, with);
      ASSERT_EQ(expected, actual) << "text \"" << text << "\" what \"" << what << '"';
    }
  }
}

TEST(IniSectionTest, KeysAreCaseSensitiveAndEnteredOnce) {
  IniSection section("settings");
  EXPECT_TRUE(section.SetValue("CodePage", "2052"));
  EXPECT_TRUE(section.SetValue("codepage", "1028"));
  EXPECT_FALSE(section.SetValue("CodePage", "1033"));
  EXPECT_EQ("2052", section.GetValue("CodePage"));
  EXPECT_EQ("1028", section.GetValue("codepage"));
  EXPECT_EQ(INI_MISSING_VALUE, section.GetValue("CODEPAGE"));
  EXPECT_EQ(40u, std::string(INI_MISSING_VALUE).size());
}

class IniFileLoadTest : public testing::Test {
 protected:
  // A file under the test's own folder, by its Windows path.
  std::string Write(const std::string& name, const std::string& text) {
    std::string linuxPath = csptest::TestRoot() + "/ini/" + name;
    csptest::WriteFile(linuxPath, text);
    return winsub::WindowsPath(linuxPath);
  }
  IniFile m_file;
};

TEST_F(IniFileLoadTest, CrLfAndLfReadTheSameAndTheLastLineNeedsNoLineFeed) {
  const char* texts[] = {"[s]\r\na=1 \r\nb=two\r\n", "[s]\na=1 \nb=two", "; c\n\n[s]\na=1 \n \nb=two\n"};
  for (const char* text : texts) {
    IniFile file;
    ASSERT_TRUE(file.Load(Write("f.ini", text).c_str())) << text;
    IniSection* s = file.FindSection("s");
    ASSERT_NE(nullptr, s) << text;
    EXPECT_EQ("1 ", s->GetValue("a")) << text;
    EXPECT_EQ("two", s->GetValue("b")) << text;
  }
}

TEST_F(IniFileLoadTest, HeadersOfOneSectionMergeAndSectionNamesAreCaseSensitive) {
  ASSERT_TRUE(m_file.Load(Write("f.ini", "[s]\na=1\n[t]\nx=0\n[s] again\nb=2\n").c_str()));
  IniSection* s = m_file.FindSection("s");
  ASSERT_NE(nullptr, s);
  EXPECT_EQ("1", s->GetValue("a"));
  EXPECT_EQ("2", s->GetValue("b"));
  EXPECT_EQ(nullptr, m_file.FindSection("S"));
  EXPECT_EQ(nullptr, m_file.FindSection(" s"));
}

TEST_F(IniFileLoadTest, InvalidLinesStopTheLoadAndKeepWhatWasRead) {
  struct {
    const char* text;
    const char* readSection;  // a section read before the invalid line
  } cases[] = {
      {"a=1\n[s]\nb=2\n", nullptr},               // a setting before any header
      {"; c\n\nk=v\n", nullptr},                  // likewise after comments
      {"[s]\na=1\n[t]\n[s]\na=2\n", "t"},         // a key repeated under a second header
      {"[s]\na=1\n[]\nb=2\n", "s"},               // an empty section name
      {"[s]\na=1\n[t\nb=2\n", "s"},               // a header without "]"
  };
  for (const auto& c : cases) {
    IniFile file;
    EXPECT_FALSE(file.Load(Write("f.ini", c.text).c_str())) << c.text;
    if (c.readSection != nullptr) {
      EXPECT_NE(nullptr, file.FindSection(c.readSection)) << c.text;
    }
  }
  // The first value of a repeated key is not replaced.
  IniFile file;
  EXPECT_FALSE(file.Load(Write("f.ini", "[s]\na=1\na=2\n").c_str()));
  ASSERT_NE(nullptr, file.FindSection("s"));
  EXPECT_EQ("1", file.FindSection("s")->GetValue("a"));
}

TEST_F(IniFileLoadTest, UnreadableFilesFailAndLeaveTheTableAsItWas) {
  ASSERT_TRUE(m_file.Load(Write("good.ini", "[s]\na=1\n").c_str()));
  std::filesystem::create_directories(csptest::TestRoot() + "/ini/folder.ini");
  std::string candidates[] = {winsub::WindowsPath(csptest::TestRoot() + "/ini/missing.ini"),
                              winsub::WindowsPath(csptest::TestRoot() + "/ini/folder.ini"), ""};
  for (const std::string& path : candidates) {
    IniFile file;
    EXPECT_FALSE(file.Load(path.c_str())) << path;
    EXPECT_EQ(nullptr, file.FindSection("s")) << path;
  }
  EXPECT_FALSE(m_file.Load(candidates[0].c_str()));
  ASSERT_NE(nullptr, m_file.FindSection("s"));
  EXPECT_EQ("1", m_file.FindSection("s")->GetValue("a"));
  EXPECT_FALSE(m_file.Load(nullptr));
}

TEST_F(IniFileLoadTest, EmptyFileLoadsWithNoSections) {
  ASSERT_TRUE(m_file.Load(Write("good.ini", "[s]\na=1\n").c_str()));
  ASSERT_TRUE(m_file.Load(Write("empty.ini", "").c_str()));
  EXPECT_EQ(nullptr, m_file.FindSection("s"));
  EXPECT_EQ(nullptr, m_file.GetOrAddSection(""));
}

TEST_F(IniFileLoadTest, LongLinesAndOddBytesAreKeptWhole) {
  std::string longValue(1 << 20, 'x');
  longValue[12345] = '\0';
  longValue.back() = '\\';
  std::string longName(70000, 'n');
  std::string text = "[" + longName + "]\nk=" + longValue + "\n\xff\xfe=\x01\x02\n";
  ASSERT_TRUE(m_file.Load(Write("long.ini", text).c_str()));
  IniSection* s = m_file.FindSection(longName);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(longValue, s->GetValue("k"));
  EXPECT_EQ("\\r\x02", s->GetValue("\xff\xfe"));

  // A header line of nothing but brackets that never close.
  EXPECT_FALSE(m_file.Load(Write("open.ini", std::string(200000, '[') + "\n").c_str()));
}

TEST_F(IniFileLoadTest, ArbitraryBytesNeverBreakTheReader) {
  // Fixed pseudo-random contents biased towards the bytes the parser reacts to.
  const char alphabet[] = "[]=;#\\ \t\r\nrntab\x01\0";
  unsigned state = 12345;
  for (int round = 0; round < 200; ++round) {
    std::string text;
    size_t length = 1 + (round * 37) % 600;
    for (size_t i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      text.push_back(alphabet[(state >> 16) % (sizeof(alphabet) - 1)]);
    }
    IniFile file;
    file.Load(Write("random.ini", text).c_str());
  }
}

}  // namespace
