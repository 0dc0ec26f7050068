// Builds dialog templates in memory, in the classic or the extended layout,
// as the resource compiler lays them out.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace u32test {

struct ItemSpec {
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
  DWORD id;
  WORD classAtom;  // 0x80 Button, 0x81 Edit, 0x82 Static; 0: className
  std::string className;
  std::string text;
  WORD titleOrdinal = 0;  // non-zero: the title is this resource ordinal
};

struct DialogSpec {
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
  std::string title;
  WORD pointSize;
  std::string face;
  std::vector<ItemSpec> items;
};

class Writer {
 public:
  void Word(WORD w) {
    bytes.push_back((unsigned char)(w & 0xFF));
    bytes.push_back((unsigned char)(w >> 8));
  }
  void Dword(DWORD d) {
    Word((WORD)(d & 0xFFFF));
    Word((WORD)(d >> 16));
  }
  void Byte(BYTE b) { bytes.push_back(b); }
  void String(const std::string& s) {
    for (unsigned char c : s) Word(c);
    Word(0);
  }
  void Align4() {
    while (bytes.size() % 4) bytes.push_back(0);
  }
  std::vector<unsigned char> bytes;
};

inline std::vector<unsigned char> BuildTemplate(const DialogSpec& d, bool extended) {
  Writer w;
  if (extended) {
    w.Word(1);
    w.Word(0xFFFF);
    w.Dword(0);
    w.Dword(d.exStyle);
    w.Dword(d.style);
  } else {
    w.Dword(d.style);
    w.Dword(d.exStyle);
  }
  w.Word((WORD)d.items.size());
  w.Word((WORD)d.x);
  w.Word((WORD)d.y);
  w.Word((WORD)d.cx);
  w.Word((WORD)d.cy);
  w.Word(0);  // no menu
  w.Word(0);  // default class
  w.String(d.title);
  if (d.style & DS_SETFONT) {
    w.Word(d.pointSize);
    if (extended) {
      w.Word(400);
      w.Byte(0);
      w.Byte(1);
    }
    w.String(d.face);
  }
  for (const ItemSpec& it : d.items) {
    w.Align4();
    if (extended) {
      w.Dword(0);
      w.Dword(it.exStyle);
      w.Dword(it.style);
    } else {
      w.Dword(it.style);
      w.Dword(it.exStyle);
    }
    w.Word((WORD)it.x);
    w.Word((WORD)it.y);
    w.Word((WORD)it.cx);
    w.Word((WORD)it.cy);
    if (extended)
      w.Dword(it.id);
    else
      w.Word((WORD)it.id);
    if (it.classAtom) {
      w.Word(0xFFFF);
      w.Word(it.classAtom);
    } else {
      w.String(it.className);
    }
    if (it.titleOrdinal) {
      w.Word(0xFFFF);
      w.Word(it.titleOrdinal);
    } else {
      w.String(it.text);
    }
    w.Word(0);  // no creation data
  }
  return w.bytes;
}

}  // namespace u32test
