#include "IniFile.h"

#include <share.h>
#include <stdio.h>

#include "TextLine.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void DecodeEscapes(std::string& value) {
  // The byte 0x01 holds an escaped backslash while the single escapes are
  // decoded, so "\\n" keeps its backslash and n.
  ReplaceAll(value, "\\\\r", "\x01");
  ReplaceAll(value, "\\r", "\r");
  ReplaceAll(value, "\x01", "\\\\r");
  ReplaceAll(value, "\\\\n", "\x01");
  ReplaceAll(value, "\\n", "\n");
  ReplaceAll(value, "\x01", "\\\\n");
  ReplaceAll(value, "\\\\t", "\x01");
  ReplaceAll(value, "\\t", "\t");
  ReplaceAll(value, "\x01", "\\\\t");
  ReplaceAll(value, "\\\\", "\\");
}

}  // namespace

IniSection::IniSection(const std::string& name) : m_name(name) {}

std::string IniSection::GetValue(const std::string& key) const {
  std::map<std::string, std::string>::const_iterator it = m_values.find(key);
  if (it == m_values.end()) return INI_MISSING_VALUE;
  return it->second;
}

bool IniSection::SetValue(const std::string& key, const std::string& value) {
  return m_values.insert(std::make_pair(key, value)).second;
}

IniFile::IniFile() {}

IniFile::~IniFile() { Clear(); }

bool IniFile::Load(const char* path) {
  if (path == NULL) return false;
  FILE* file = _fsopen(path, "r", _SH_DENYNO);
  if (file == NULL) return false;

  Clear();
  IniSection* pCurrentSection = NULL;
  std::string line;
  bool ok = true;
  while (ok && ReadTextLine(file, line)) {
    if (!line.empty()) ok = ParseLine(line, pCurrentSection);
  }
  // A read error (a folder opened as a file, a failing disk) is no end of file.
  if (ok && ferror(file)) ok = false;
  fclose(file);
  return ok;
}

bool IniFile::ParseLine(std::string& line, IniSection*& pCurrentSection) {
  if (line.empty()) return true;

  std::string nameOrKey;
  std::string value;
  int kind = ParseIniLine(line, nameOrKey, value);
  line.clear();

  switch (kind) {
    case INI_LINE_INVALID:
      return false;
    case INI_LINE_SECTION: {
      IniSection* pSection = GetOrAddSection(nameOrKey);
      if (pSection == NULL) return false;
      pCurrentSection = pSection;
      return true;
    }
    case INI_LINE_SETTING:
      if (pCurrentSection == NULL) return false;
      return pCurrentSection->SetValue(nameOrKey, value);
    default:
      return true;
  }
}

IniSection* IniFile::FindSection(const std::string& name) const {
  if (m_sections.empty()) return NULL;
  std::map<std::string, std::unique_ptr<IniSection>>::const_iterator it = m_sections.find(name);
  return it == m_sections.end() ? NULL : it->second.get();
}

IniSection* IniFile::GetOrAddSection(const std::string& name) {
  if (name.empty()) return NULL;
  IniSection* pSection = FindSection(name);
  if (pSection != NULL) return pSection;
  try {
    std::unique_ptr<IniSection> section(new IniSection(name));
    pSection = section.get();
    m_sections[name] = std::move(section);
  } catch (const std::bad_alloc&) {
    return NULL;
  }
  return pSection;
}

void IniFile::Clear() { m_sections.clear(); }

int ParseIniLine(const std::string& line, std::string& nameOrKey, std::string& value) {
  nameOrKey.clear();
  value.clear();

  std::string text(line);
  TrimString(text, INI_TRIM_LEADING);

  if (!text.empty() && (text[0] == ';' || text[0] == '#')) return INI_LINE_COMMENT;

  if (text.empty() || text[0] != '[') {
    std::string::size_type equals = text.find('=');
    if (equals == std::string::npos) return INI_LINE_OTHER;
    nameOrKey = text.substr(0, equals);
    TrimString(nameOrKey, INI_TRIM_LEADING | INI_TRIM_TRAILING);
    value = text.substr(equals + 1);
    DecodeEscapes(value);
    return INI_LINE_SETTING;
  }

  std::string::size_type close = text.rfind(']');
  if (close == std::string::npos) return INI_LINE_INVALID;
  nameOrKey = text.substr(1, close - 1);
  return INI_LINE_SECTION;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (text.empty() || what.empty()) return;
  if (text.find(what) == std::string::npos) return;
  // Replacing in place and searching again shifts the rest of the text each
  // time, which a long run of backslashes turns into minutes. The text moves
  // to an output instead: the output never holds an occurrence, so the first
  // one its end takes on is the first of the whole text, and its replacement
  // goes back in front of the input, where the next search would meet it.
  std::string result;
  result.reserve(text.size());
  std::string pending;  // replacement text not yet moved, last character first
  std::string::size_type next = 0;
  while (next < text.size() || !pending.empty()) {
    if (!pending.empty()) {
      result.push_back(pending.back());
      pending.pop_back();
    } else {
      result.push_back(text[next++]);
    }
    if (result.size() >= what.size() &&
        result.compare(result.size() - what.size(), what.size(), what) == 0) {
      result.resize(result.size() - what.size());
      pending.append(with.rbegin(), with.rend());
    }
  }
  text.swap(result);
}

void TrimString(std::string& text, DWORD flags) {
  std::string::size_type first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  if (first == text.size()) return;

  std::string::size_type end = text.size();
  if (flags & INI_TRIM_TRAILING) {
    while (end > first && IsBlank(text[end - 1])) --end;
  }
  if (!(flags & INI_TRIM_LEADING)) first = 0;
  text = text.substr(first, end - first);
}
