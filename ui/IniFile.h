// The reader of the language files: INI-style sections of key/value lines,
// read whole into memory.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>

// What IniSection::GetValue answers for a key the section lacks. Readers treat
// this text as "no value" wherever it comes from, a file included.
#define INI_MISSING_VALUE "DEFAULT_F94174A7C1D94A0E9D57739193CF18CC"

// Kinds of line that ParseIniLine tells apart.
#define INI_LINE_INVALID 0
#define INI_LINE_SECTION 1
#define INI_LINE_SETTING 2
#define INI_LINE_COMMENT 3
#define INI_LINE_OTHER 4

// TrimString flags.
#define INI_TRIM_LEADING 1
#define INI_TRIM_TRAILING 2

class IniSection {
 public:
  explicit IniSection(const std::string& name);

  const std::string& GetName() const { return m_name; }

  // A copy of the value, or INI_MISSING_VALUE.
  std::string GetValue(const std::string& key) const;
  // False, with nothing changed, when the key is already there.
  bool SetValue(const std::string& key, const std::string& value);

 private:
  std::string m_name;
  std::map<std::string, std::string> m_values;  // keys compared byte for byte
};

class IniFile {
 public:
  IniFile();
  ~IniFile();

  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // Reads the whole file (text mode, shared). A file that cannot be opened
  // leaves the table as it was; an invalid line stops the load with false and
  // keeps the sections read so far.
  bool Load(const char* path);

  // False when the line makes the file invalid. Empties the line.
  bool ParseLine(std::string& line, IniSection*& pCurrentSection);

  IniSection* FindSection(const std::string& name) const;
  // Null for an empty name.
  IniSection* GetOrAddSection(const std::string& name);
  void Clear();

 private:
  std::map<std::string, std::unique_ptr<IniSection>> m_sections;
};

// One line's kind (INI_LINE_*): the section name, or the key and the decoded
// value, in the out-strings.
int ParseIniLine(const std::string& line, std::string& nameOrKey, std::string& value);

// Replaces the first occurrence of what, again and again, until none is left.
// what must not be empty, nor occur in with.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with);

// Removes blanks and tabs at the start (INI_TRIM_LEADING) and the end
// (INI_TRIM_TRAILING); a text of nothing but blanks and tabs stays as it is.
void TrimString(std::string& text, DWORD flags);
