// Writes the module's resources (orvxcsp_rc.cpp) as a resource script and an
// icon file for the Windows resource compiler, and checks the compiler's
// result against the layout the Linux build uses. Built and run on the build
// machine.
//   rc_script <out.rc> <icon.ico>     writes the script and the icon
//   rc_script --check <file.res>      compares compiled resources
#include <ctype.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "rc_compile.h"

namespace {

std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '"') out += "\"\"";
    else out += *p;
  }
  return out + "\"";
}

// A predefined class by its ordinal (windres keeps a class name as a string).
const char* ClassOrdinal(const winsub_rc::RcControl& c) {
  switch (c.classOrdinal) {
    case winsub_rc::kButton: return "0x0080";
    case winsub_rc::kEdit: return "0x0081";
    case winsub_rc::kStatic: return "0x0082";
    default: return nullptr;
  }
}

bool WriteFile(const char* path, const std::vector<BYTE>& data) {
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}

DWORD Le(const std::vector<BYTE>& b, size_t at, int bytes) {
  DWORD v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

// windres writes a named window class in capitals (class names are
// compared without regard to case).
std::vector<BYTE> AsWindresCompiles(const winsub_rc::RcDialog& d) {
  std::vector<std::string> names;
  std::vector<winsub_rc::RcControl> controls(d.controls, d.controls + d.controlCount);
  names.reserve(controls.size());
  for (winsub_rc::RcControl& c : controls) {
    if (c.classOrdinal != winsub_rc::kNamedClass) continue;
    names.emplace_back(c.className);
    for (char& ch : names.back()) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    c.className = names.back().c_str();
  }
  winsub_rc::RcDialog copy = d;
  copy.controls = controls.data();
  return winsub_rc::CompileDialog(copy);
}

// A .res file: entries of data size, header size, type and name (each an
// ordinal or a string), fixed fields, then the data, each aligned to 4.
int Check(const char* path) {
  using namespace winsub_rc;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return 1;
  std::vector<BYTE> res;
  for (int ch; (ch = fgetc(f)) != EOF;) res.push_back(static_cast<BYTE>(ch));
  fclose(f);
  int matched = 0;
  for (size_t at = 0; at + 8 <= res.size();) {
    DWORD dataSize = Le(res, at, 4), headerSize = Le(res, at + 4, 4);
    if (headerSize < 16 || at + headerSize + dataSize > res.size()) break;
    bool typeOrd = Le(res, at + 8, 2) == 0xFFFF;
    DWORD type = typeOrd ? Le(res, at + 10, 2) : 0;
    size_t nameAt = at + 8;
    if (typeOrd) nameAt += 4;
    else while (Le(res, nameAt, 2) != 0) nameAt += 2;
    DWORD name = Le(res, nameAt, 2) == 0xFFFF ? Le(res, nameAt + 2, 2) : 0;
    std::vector<BYTE> data(res.begin() + at + headerSize, res.begin() + at + headerSize + dataSize);
    for (int i = 0; i < kDialogCount; ++i)
      if (type == 5 && name == kDialogs[i].id) {
        if (data != AsWindresCompiles(kDialogs[i])) {
          fprintf(stderr, "dialog %u differs from orvxcsp_rc.cpp\n", kDialogs[i].id);
          return 1;
        }
        ++matched;
      }
    for (int i = 0; i < kIconCount; ++i)
      if (type == 3 && name == kIcons[i].imageId) {
        if (data != CompileIconImage(kIcons[i])) {
          fprintf(stderr, "icon image %u differs from orvxcsp_rc.cpp\n", kIcons[i].imageId);
          return 1;
        }
        ++matched;
      }
    at = (at + headerSize + dataSize + 3) & ~static_cast<size_t>(3);
  }
  if (matched != kDialogCount + kIconCount) {
    fprintf(stderr, "%s: %d of %d resources found\n", path, matched, kDialogCount + kIconCount);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace winsub_rc;
  if (argc == 3 && std::string(argv[1]) == "--check") return Check(argv[2]);
  if (argc != 3 || kIconCount != 1) {
    fprintf(stderr, "usage: rc_script <out.rc> <icon.ico> | --check <file.res>\n");
    return 2;
  }
  FILE* rc = fopen(argv[1], "w");
  if (rc == nullptr) return 1;
  fprintf(rc, "// Generated from orvxcsp_rc.cpp; do not edit.\n");
  for (int i = 0; i < kDialogCount; ++i) {
    const RcDialog& d = kDialogs[i];
    fprintf(rc, "\n%u %s %d, %d, %d, %d\n", d.id, d.extended ? "DIALOGEX" : "DIALOG", d.x, d.y, d.cx, d.cy);
    fprintf(rc, "STYLE 0x%08lX\n", static_cast<unsigned long>(d.style));
    if (d.exStyle != 0) fprintf(rc, "EXSTYLE 0x%08lX\n", static_cast<unsigned long>(d.exStyle));
    fprintf(rc, "CAPTION %s\n", Quoted(d.caption).c_str());
    if (d.extended)
      fprintf(rc, "FONT %u, %s, 0, 0, 0x1\n", d.pointSize, Quoted(d.faceName).c_str());
    else
      fprintf(rc, "FONT %u, %s\n", d.pointSize, Quoted(d.faceName).c_str());
    fprintf(rc, "BEGIN\n");
    for (int j = 0; j < d.controlCount; ++j) {
      const RcControl& c = d.controls[j];
      std::string text = c.text != nullptr ? Quoted(c.text) : std::to_string(c.textOrdinal);
      fprintf(rc, "  CONTROL %s, %d, %s, 0x%08lX, %d, %d, %d, %d, 0x%08lX\n", text.c_str(), c.id,
              (ClassOrdinal(c) != nullptr ? std::string(ClassOrdinal(c)) : Quoted(c.className)).c_str(), static_cast<unsigned long>(c.style), c.x, c.y, c.cx, c.cy,
              static_cast<unsigned long>(c.exStyle));
    }
    fprintf(rc, "END\n");
  }
  for (int i = 0; i < kIconCount; ++i) {
    // An icon file: its header, one directory entry, the image.
    std::vector<BYTE> image = CompileIconImage(kIcons[i]);
    std::vector<BYTE> group = CompileIconGroup(kIcons[i], static_cast<DWORD>(image.size()));
    std::vector<BYTE> ico(group.begin(), group.begin() + 6 + 12);
    DWORD offset = 6 + 16;
    for (int b = 0; b < 4; ++b) ico.push_back(static_cast<BYTE>(offset >> (8 * b)));
    ico.insert(ico.end(), image.begin(), image.end());
    if (!WriteFile(argv[2], ico)) return 1;
    fprintf(rc, "\n%u ICON \"%s\"\n", kIcons[i].groupId, argv[2]);
  }
  if (fclose(rc) != 0) return 1;
  return 0;
}
