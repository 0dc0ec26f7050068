// REGEDIT4 text of a hive. The escapes (see README-registry.md) keep the file
// plain ASCII whatever bytes the names and strings hold:
//   quoted names and strings: \\  \"  and \xHH for bytes below 0x20, 0x7F and 0x80..0xFF;
//   key paths in brackets:    %HH for '%', '[', ']' and the same bytes.
#include "registry_format.h"

#include <winreg.h>

#include <stdio.h>
#include <string.h>

namespace winsub::registry {
namespace {

const char kHeader[] = "REGEDIT4";
// Written in lower case; HexValue reads either case.
const char kHexDigits[] = "0123456789abcdef";

// Line feeds and carriage returns fall below 0x20, so a name or string holding them cannot split a
// line of the file.
bool NeedsHexEscape(unsigned char c) { return c < 0x20 || c >= 0x7F; }

// Returns -1 for anything but a hex digit, which callers must test before combining two digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The parameter has to be unsigned: a negative char shifted right would index before the digit
// table. 0xE9 gives "e9".
void AppendHexByte(std::string* out, unsigned char c) {
  out->push_back(kHexDigits[c >> 4]);
  out->push_back(kHexDigits[c & 0xF]);
}

// An escape has exactly two digits, so a hex digit after it is ordinary text: a line feed followed
// by "1" is written \x0a1 and read back as those two bytes.
std::string QuoteText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (NeedsHexEscape(c)) {
      out += "\\x";
      AppendHexByte(&out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// '%' is escaped too, or a name holding "%41" would read back as "A". The backslash stays plain as
// the separator: "a\50%[x]" becomes "a\50%25%5bx%5d".
std::string EscapeKeyPath(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (c == '%' || c == '[' || c == ']' || NeedsHexEscape(c)) {
      out.push_back('%');
      AppendHexByte(&out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Reverses EscapeKeyPath and accepts hex digits in either case. Bytes that should have been
// escaped are refused, not taken literally.
bool UnescapeKeyPath(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // Both digits must lie inside the text: in "a%25" i is 1 and 3 < 4 passes, while "a%2"
      // fails.
      if (i + 2 >= text.size()) return false;
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '[' || c == ']' || NeedsHexEscape(c)) {
      return false;
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  return true;
}

// Reads a quoted text starting at line[*pos] == '"'; leaves *pos after the closing quote.
bool ReadQuoted(const std::string& line, size_t* pos, std::string* out, std::string* why) {
  out->clear();
  // The caller has already checked that a quote stands at *pos. *pos moves only on success, and a
  // failure puts its reason in *why.
  size_t i = *pos + 1;
  while (i < line.size()) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\') {
      // A backslash as the last character has nothing to escape, so the text counts as
      // unterminated.
      if (i + 1 >= line.size()) break;
      char e = line[i + 1];
      if (e == '\\' || e == '"') {
        out->push_back(e);
        i += 2;
      } else if (e == 'x' && i + 3 < line.size() && HexValue(line[i + 2]) >= 0 && HexValue(line[i + 3]) >= 0) {
        out->push_back(static_cast<char>(HexValue(line[i + 2]) * 16 + HexValue(line[i + 3])));
        i += 4;
      } else {
        *why = "unknown escape in quoted text";
        return false;
      }
      continue;
    }
    if (NeedsHexEscape(c)) {
      *why = "unescaped control or non-ASCII byte in quoted text";
      return false;
    }
    out->push_back(static_cast<char>(c));
    ++i;
  }
  *why = "unterminated quoted text";
  return false;
}

// Accepts pairs of digits separated by commas, with blanks around them: "01, ff" gives two bytes.
bool ParseHexList(const std::string& text, std::string* out) {
  out->clear();
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  skipBlanks();
  // An empty list is valid; it is how a value of zero bytes is written.
  if (i == text.size()) return true;
  for (;;) {
    skipBlanks();
    // Catches a single leftover digit and also a trailing comma, after which another pair is
    // required.
    if (i + 1 >= text.size()) return false;
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
    skipBlanks();
    if (i == text.size()) return true;
    if (text[i] != ',') return false;
    ++i;
  }
}

void AppendHexList(std::string* out, const std::string& data) {
  // Counts what already stands on the current line, the value name and the "hex:" prefix, so that
  // the first line wraps in the right place too.
  size_t column = out->size() - (out->rfind('\n') == std::string::npos ? 0 : out->rfind('\n') + 1);
  for (size_t i = 0; i < data.size(); ++i) {
    AppendHexByte(out, static_cast<unsigned char>(data[i]));
    column += 2;
    if (i + 1 < data.size()) {
      out->push_back(',');
      ++column;
      // Breaks only after a comma, where ParseHive can join the lines again. A continuation line
      // starts at column 2 and takes 25 bytes, since 2 + 25 * 3 = 77 is the first count to reach
      // 76.
      if (column >= 76) {
        *out += "\\\n  ";
        column = 2;
      }
    }
  }
}

// Dropping '\r' as well lets files with CRLF line ends parse. Blanks inside quotes are kept
// because the closing quote follows them.
std::string TrimRight(const std::string& s) {
  size_t end = s.size();
  while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\r')) --end;
  return s.substr(0, end);
}

std::string TrimLeft(const std::string& s) {
  size_t begin = 0;
  while (begin < s.size() && (s[begin] == ' ' || s[begin] == '\t')) ++begin;
  return s.substr(begin);
}

// True for data whose only NUL is its last byte, the one form that quoted text can bring back
// exactly. A lone NUL is written as ""; zero bytes, a missing NUL or an inner NUL need the hex
// form.
bool IsCleanString(const std::string& data) {
  return !data.empty() && data.back() == '\0' && memchr(data.data(), '\0', data.size() - 1) == nullptr;
}

}  // namespace

// The pointer goes into the values vector, so adding or erasing a value can invalidate it.
RegValue* RegKey::FindValue(const std::string& name) {
  std::string folded = Fold(name);
  for (RegValue& v : values) {
    if (Fold(v.name) == folded) return &v;
  }
  return nullptr;
}

// Works on ASCII letters by hand, without the locale, so the map keys do not depend on process
// settings. The length never changes, which ParseHive relies on to cut the hive name off a path.
std::string Fold(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

HiveData::HiveData() { keys[""].path = ""; }

// The empty path finds the root. The result points into a std::map, so it survives the insertion
// of other keys but not its own erasure or the replacement of the HiveData.
RegKey* HiveData::Find(const std::string& path) {
  auto it = keys.find(Fold(path));
  return it == keys.end() ? nullptr : &it->second;
}

// The path must have no empty components; SubKeyPath and ParseHive both see to that. An empty path
// returns the root and creates nothing.
RegKey* HiveData::Create(const std::string& path, bool* created) {
  if (created) *created = false;
  RegKey* key = &keys[""];
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    // Walks down by growing prefixes: "A\B\C" looks up "A", then "A\B", then "A\B\C".
    std::string prefix = path.substr(0, end);
    // try_emplace leaves an existing key and its values alone. With "Software" present, creating
    // "SOFTWARE\X" adds only "Software\X".
    auto [it, inserted] = keys.try_emplace(Fold(prefix));
    if (inserted) {
      // Keep the spelling of the keys that already exist above it.
      it->second.path = key->path.empty() ? path.substr(start, end - start)
                                          : key->path + "\\" + path.substr(start, end - start);
      if (created) *created = true;
    }
    key = &it->second;
    start = end + 1;
  }
  return key;
}

bool HiveData::HasSubkeys(const std::string& path) const {
  // The root is always in the map, so a size of 1 means there is nothing below it.
  if (path.empty()) return keys.size() > 1;
  // The backslash keeps "ab" from counting as a sub-key of "a".
  std::string prefix = Fold(path) + '\\';
  // The map is sorted, so if the first entry not below the prefix does not start with it, no entry
  // does.
  auto it = keys.lower_bound(prefix);
  return it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// Splits the text into lines, then reads key lines that set the current key and value lines that
// add to it. Empty text is a valid empty hive. On failure *out may hold the keys read so far, so
// the caller must discard it.
bool ParseHive(const std::string& text, const std::string& hiveName, HiveData* out, ParseError* error) {
  *out = HiveData();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // A last line without a line feed still counts, while a final line feed adds no empty line.
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }

  // Turns the zero-based index into the line number shown to people, and returns false so that
  // callers can return it directly.
  auto fail = [&](size_t index, const std::string& message) {
    error->line = static_cast<unsigned>(index + 1);
    error->message = message;
    return false;
  };

  bool sawHeader = false;
  RegKey* current = nullptr;
  std::string foldedHive = Fold(hiveName);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string line = TrimRight(lines[n]);
    // Blank lines and comments may also stand before the header.
    if (line.empty() || line[0] == ';') continue;
    if (!sawHeader) {
      if (line != kHeader) return fail(n, "missing REGEDIT4 header");
      sawHeader = true;
      continue;
    }
    if (line[0] == '[') {
      // A lone "[" fails here too, which keeps the size() - 2 below from wrapping.
      if (line.back() != ']') return fail(n, "key line without closing ']'");
      std::string path;
      if (!UnescapeKeyPath(line.substr(1, line.size() - 2), &path)) return fail(n, "bad escape in key path");
      std::string folded = Fold(path);
      std::string below;
      if (folded == foldedHive) {
        below = "";
      } else if (folded.compare(0, foldedHive.size() + 1, foldedHive + "\\") == 0) {
        // Cuts the original text, not the folded one, to keep the spelling: for HKEY_USERS,
        // "hkey_users\Abc" gives "Abc". The comparison includes the backslash, so "HKEY_USERS2"
        // counts as outside.
        below = path.substr(hiveName.size() + 1);
      } else {
        return fail(n, "key outside " + hiveName);
      }
      // Create splits at backslashes, and an empty component would make a key that SubKeyPath can
      // never name.
      if (!below.empty() && (below.front() == '\\' || below.back() == '\\' || below.find("\\\\") != std::string::npos))
        return fail(n, "empty key name in path");
      // A key listed twice continues the first one, and parents without a line of their own are
      // added. The pointer stays valid while more keys are inserted.
      current = out->Create(below, nullptr);
      continue;
    }
    if (current == nullptr) return fail(n, "value outside a key");

    std::string name;
    size_t pos = 0;
    std::string why;
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] == '"') {
      if (!ReadQuoted(line, &pos, &name, &why)) return fail(n, why);
      if (name.empty()) return fail(n, "empty value name (the default value is written @)");
    } else {
      return fail(n, "neither a key nor a value");
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') return fail(n, "'=' expected after the value name");
    ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    std::string rest = line.substr(pos);

    RegValue value;
    value.name = name;
    if (!rest.empty() && rest[0] == '"') {
      size_t q = 0;
      if (!ReadQuoted(rest, &q, &value.data, &why)) return fail(n, why);
      if (q != rest.size()) return fail(n, "text after the closing quote");
      value.type = REG_SZ;
      // Puts back the terminator that SerializeHive leaves out of quoted text.
      value.data.push_back('\0');
    } else if (rest.compare(0, 6, "dword:") == 0) {
      std::string digits = rest.substr(6);
      // Eight digits are the most that fit in 32 bits. Fewer are accepted: dword:1f is 31.
      if (digits.empty() || digits.size() > 8) return fail(n, "bad dword");
      DWORD v = 0;
      for (char c : digits) {
        if (HexValue(c) < 0) return fail(n, "bad dword");
        v = v * 16 + static_cast<DWORD>(HexValue(c));
      }
      value.type = REG_DWORD;
      // Stored low byte first whatever the host's byte order: dword:00000102 becomes 02 01 00 00.
      for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    } else if (rest.compare(0, 3, "hex") == 0) {
      size_t colon = rest.find(':');
      if (colon == std::string::npos) return fail(n, "':' expected after hex");
      std::string kind = rest.substr(3, colon - 3);
      if (kind.empty()) {
        value.type = REG_BINARY;
      } else {
        // The size covers both brackets, so 3 to 10 characters mean 1 to 8 digits. "hex(2):"
        // arrives here as "(2)".
        if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')' || kind.size() > 10)
          return fail(n, "bad hex(type)");
        DWORD type = 0;
        for (size_t i = 1; i + 1 < kind.size(); ++i) {
          if (HexValue(kind[i]) < 0) return fail(n, "bad hex(type)");
          type = type * 16 + static_cast<DWORD>(HexValue(kind[i]));
        }
        value.type = type;
      }
      std::string list = rest.substr(colon + 1);
      // Joining continued lines moves n forward, so the outer loop resumes after the last of them.
      // Errors still name the line where the value began.
      size_t first = n;
      while (!list.empty() && list.back() == '\\') {
        list.pop_back();
        if (++n >= lines.size()) return fail(first, "hex list continued past the end of the file");
        // Trailing blanks go first, so a backslash followed by spaces or '\r' still continues the
        // list.
        list += TrimLeft(TrimRight(lines[n]));
      }
      if (!ParseHexList(list, &value.data)) return fail(first, "bad hex list");
    } else {
      return fail(n, "unknown value data");
    }

    // A name repeated within a key takes the last type and data but keeps its first position and
    // spelling.
    if (RegValue* existing = current->FindValue(value.name)) {
      existing->type = value.type;
      existing->data = std::move(value.data);
    } else {
      current->values.push_back(std::move(value));
    }
  }
  // Text holding only blanks or comments lacks the header and fails, unlike an empty file.
  if (!sawHeader && !text.empty()) return fail(0, "missing REGEDIT4 header");
  return true;
}

// Follows the map's order, so a key comes before those below it and equal contents always give
// equal text. ParseHive must be able to read back each form written here.
std::string SerializeHive(const HiveData& data, const std::string& hiveName) {
  std::string out = std::string(kHeader) + "\n";
  for (const auto& [folded, key] : data.keys) {
    // Only a root without values is skipped. Any other empty key still gets its bracket line, or
    // it would vanish at the next read.
    if (key.path.empty() && key.values.empty()) continue;
    out += "\n[" + EscapeKeyPath(key.path.empty() ? hiveName : hiveName + "\\" + key.path) + "]\n";
    for (const RegValue& v : key.values) {
      out += v.name.empty() ? std::string("@") : QuoteText(v.name);
      out += '=';
      // Data that does not match its declared type, such as a REG_DWORD of 3 bytes, falls through
      // to the hex form and keeps both type and bytes.
      if (v.type == REG_SZ && IsCleanString(v.data)) {
        out += QuoteText(v.data.substr(0, v.data.size() - 1));
      } else if (v.type == REG_DWORD && v.data.size() == 4) {
        DWORD d = 0;
        for (int i = 3; i >= 0; --i) d = d * 256 + static_cast<unsigned char>(v.data[i]);
        char buf[16];
        snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(d));
        out += buf;
      } else {
        if (v.type == REG_BINARY) {
          out += "hex:";
        } else {
          char buf[24];
          snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
          out += buf;
        }
        AppendHexList(&out, v.data);
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace winsub::registry
