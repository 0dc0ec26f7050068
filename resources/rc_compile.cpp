// The resource compiler's binary formats for the descriptions in
// orvxcsp_rc.cpp: dialog templates and icon images, as the Windows resource
// compiler lays them out.
#include "rc_compile.h"

namespace winsub_rc {
namespace {

class Writer {
 public:
  void Byte(BYTE v) { m_data.push_back(v); }
  void Word(WORD v) {
    Byte(static_cast<BYTE>(v));
    Byte(static_cast<BYTE>(v >> 8));
  }
  void Dword(DWORD v) {
    Word(static_cast<WORD>(v));
    Word(static_cast<WORD>(v >> 16));
  }
  void Short(short v) { Word(static_cast<WORD>(v)); }
  void Align4() {
    while (m_data.size() % 4 != 0) Byte(0);
  }
  // A string of the template: 16-bit characters with a terminating zero.
  void Text(LPCSTR text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) Word(*p);
    Word(0);
  }
  void Ordinal(WORD v) {
    Word(0xFFFF);
    Word(v);
  }
  std::vector<BYTE>& Data() { return m_data; }

 private:
  std::vector<BYTE> m_data;
};

void WriteClassAndTitle(Writer& w, const RcControl& c) {
  if (c.classOrdinal == kNamedClass)
    w.Text(c.className);
  else
    w.Ordinal(c.classOrdinal);
  if (c.text == nullptr)
    w.Ordinal(c.textOrdinal);
  else
    w.Text(c.text);
  w.Word(0);  // no creation data
}

}  // namespace

std::vector<BYTE> CompileDialog(const RcDialog& d) {
  Writer w;
  if (d.extended) {
    w.Word(1);
    w.Word(0xFFFF);
    w.Dword(0);  // help id
    w.Dword(d.exStyle);
    w.Dword(d.style);
  } else {
    w.Dword(d.style);
    w.Dword(d.exStyle);
  }
  w.Word(static_cast<WORD>(d.controlCount));
  w.Short(d.x);
  w.Short(d.y);
  w.Short(d.cx);
  w.Short(d.cy);
  w.Word(0);  // no menu
  w.Word(0);  // the dialog class
  w.Text(d.caption);
  if (d.style & DS_SETFONT) {
    w.Word(d.pointSize);
    if (d.extended) {
      w.Word(0);  // weight
      w.Byte(0);  // italic
      w.Byte(1);  // DEFAULT_CHARSET
    }
    w.Text(d.faceName);
  }
  for (int i = 0; i < d.controlCount; ++i) {
    const RcControl& c = d.controls[i];
    w.Align4();
    if (d.extended) {
      w.Dword(0);  // help id
      w.Dword(c.exStyle);
      w.Dword(c.style);
    } else {
      w.Dword(c.style);
      w.Dword(c.exStyle);
    }
    w.Short(c.x);
    w.Short(c.y);
    w.Short(c.cx);
    w.Short(c.cy);
    if (d.extended)
      w.Dword(static_cast<DWORD>(c.id));
    else
      w.Word(static_cast<WORD>(c.id));
    WriteClassAndTitle(w, c);
  }
  return std::move(w.Data());
}

static int PixelIndex(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;  // transparent
}

// The icon image: a BITMAPINFOHEADER of double height, the palette, the
// colour bits and the transparency mask, both bottom-up.
std::vector<BYTE> CompileIconImage(const RcIcon& icon) {
  const int kSize = 32;
  Writer w;
  w.Dword(40);
  w.Dword(kSize);
  w.Dword(kSize * 2);
  w.Word(1);
  w.Word(4);
  w.Dword(0);
  w.Dword(kSize * kSize / 2 + kSize * kSize / 8);
  for (int i = 0; i < 4; ++i) w.Dword(0);
  for (int i = 0; i < 16; ++i) {
    DWORD rgb = icon.palette[i];
    w.Byte(static_cast<BYTE>(rgb));
    w.Byte(static_cast<BYTE>(rgb >> 8));
    w.Byte(static_cast<BYTE>(rgb >> 16));
    w.Byte(0);
  }
  for (int row = kSize - 1; row >= 0; --row) {
    for (int x = 0; x < kSize; x += 2) {
      int hi = PixelIndex(icon.rows[row][x]);
      int lo = PixelIndex(icon.rows[row][x + 1]);
      w.Byte(static_cast<BYTE>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo)));
    }
  }
  for (int row = kSize - 1; row >= 0; --row) {
    for (int x = 0; x < kSize; x += 8) {
      BYTE mask = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (PixelIndex(icon.rows[row][x + bit]) < 0) mask |= static_cast<BYTE>(0x80 >> bit);
      w.Byte(mask);
    }
  }
  return std::move(w.Data());
}

std::vector<BYTE> CompileIconGroup(const RcIcon& icon, DWORD cbImage) {
  Writer w;
  w.Word(0);
  w.Word(1);  // icons
  w.Word(1);  // one image
  w.Byte(32);
  w.Byte(32);
  w.Byte(16);
  w.Byte(0);
  w.Word(1);
  w.Word(4);
  w.Dword(cbImage);
  w.Word(icon.imageId);
  return std::move(w.Data());
}

}  // namespace winsub_rc
