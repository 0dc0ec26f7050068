// Code pages (the ANSI code page is UTF-8 here) and the C runtime's string
// extras.
#include <wchar.h>

#include <windows.h>

namespace {

const wchar_t kReplacement = 0xFFFD;

bool IsUtf8CodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

// Decodes one UTF-8 sequence at s[0..n); returns its length, or 0 when the
// bytes there form no valid sequence (one byte is then skipped).
int DecodeUtf8(const unsigned char* s, int n, wchar_t* out) {
  unsigned char c = s[0];
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  int length;
  uint32_t cp, minimum;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, cp = c & 0x1F, minimum = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, cp = c & 0x0F, minimum = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, cp = c & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (length > n) return 0;
  for (int i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = (wchar_t)cp;
  return length;
}

int EncodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = (char)cp;
    return 1;
  }
  if (cp < 0x800) {
    out[0] = (char)(0xC0 | (cp >> 6));
    out[1] = (char)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = (char)(0xE0 | (cp >> 12));
    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = (char)(0xF0 | (cp >> 18));
  out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
  out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
  out[3] = (char)(0x80 | (cp & 0x3F));
  return 4;
}

int AsciiLower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

}  // namespace

WINBASEAPI int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                                          LPWSTR lpWideCharStr, int cchWideChar) {
  if (!IsUtf8CodePage(CodePage) || lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 ||
      cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr) ||
      (const void*)lpMultiByteStr == (const void*)lpWideCharStr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD allowed = CodePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : (MB_ERR_INVALID_CHARS | MB_PRECOMPOSED);
  if (dwFlags & ~allowed) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  int length = cbMultiByte == -1 ? (int)strlen(lpMultiByteStr) + 1 : cbMultiByte;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  // Two passes: count, then write once the whole result is known to fit.
  for (int pass = 0; pass < 2; ++pass) {
    int count = 0;
    for (int i = 0; i < length;) {
      wchar_t wc;
      int used = DecodeUtf8(s + i, length - i, &wc);
      if (used == 0) {
        if (dwFlags & MB_ERR_INVALID_CHARS) {
          SetLastError(ERROR_NO_UNICODE_TRANSLATION);
          return 0;
        }
        wc = kReplacement;
        used = 1;
      }
      if (pass == 1) lpWideCharStr[count] = wc;
      ++count;
      i += used;
    }
    if (pass == 0) {
      if (cchWideChar == 0) return count;
      if (count > cchWideChar) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
    } else {
      return count;
    }
  }
  return 0;
}

WINBASEAPI int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                                          LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                                          LPBOOL lpUsedDefaultChar) {
  bool utf8 = CodePage == CP_UTF8;
  if (!IsUtf8CodePage(CodePage) || lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 ||
      cbMultiByte < 0 || (cbMultiByte > 0 && lpMultiByteStr == nullptr) ||
      (const void*)lpMultiByteStr == (const void*)lpWideCharStr ||
      (utf8 && (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD allowed = utf8 ? WC_ERR_INVALID_CHARS : (WC_NO_BEST_FIT_CHARS | WC_ERR_INVALID_CHARS);
  if (dwFlags & ~allowed) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  int length = cchWideChar == -1 ? (int)wcslen(lpWideCharStr) + 1 : cchWideChar;
  bool usedDefault = false;
  int total = 0;
  for (int pass = 0; pass < 2; ++pass) {
    total = 0;
    for (int i = 0; i < length; ++i) {
      uint32_t cp = (uint32_t)lpWideCharStr[i];
      char bytes[4];
      int n;
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        if (dwFlags & WC_ERR_INVALID_CHARS) {
          SetLastError(ERROR_NO_UNICODE_TRANSLATION);
          return 0;
        }
        if (utf8) {
          n = EncodeUtf8(kReplacement, bytes);
        } else {
          usedDefault = true;
          bytes[0] = lpDefaultChar != nullptr ? *lpDefaultChar : '?';
          n = 1;
        }
      } else {
        n = EncodeUtf8(cp, bytes);
      }
      if (pass == 1) memcpy(lpMultiByteStr + total, bytes, (size_t)n);
      total += n;
    }
    if (pass == 0) {
      if (cbMultiByte == 0) break;
      if (total > cbMultiByte) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
    }
  }
  if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  return total;
}

// ------------------------------------------------------------ C runtime
WINSUB_API int __cdecl _stricmp(const char* s1, const char* s2) {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(s1);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(s2);
  for (;; ++a, ++b) {
    int x = AsciiLower(*a), y = AsciiLower(*b);
    if (x != y || x == 0) return x - y;
  }
}

WINSUB_API int __cdecl _strnicmp(const char* s1, const char* s2, size_t count) {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(s1);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(s2);
  for (size_t i = 0; i < count; ++i) {
    int x = AsciiLower(a[i]), y = AsciiLower(b[i]);
    if (x != y || x == 0) return x - y;
  }
  return 0;
}

WINSUB_API int __cdecl _wcsicmp(const wchar_t* s1, const wchar_t* s2) {
  for (;; ++s1, ++s2) {
    wchar_t x = *s1 >= L'A' && *s1 <= L'Z' ? *s1 - L'A' + L'a' : *s1;
    wchar_t y = *s2 >= L'A' && *s2 <= L'Z' ? *s2 - L'A' + L'a' : *s2;
    if (x != y || x == 0) return x < y ? -1 : (x > y ? 1 : 0);
  }
}

WINSUB_API wchar_t* __cdecl _wcsupr(wchar_t* str) {
  if (str == nullptr) return nullptr;
  for (wchar_t* p = str; *p != 0; ++p) {
    if (*p >= L'a' && *p <= L'z') *p = *p - L'a' + L'A';
  }
  return str;
}

WINSUB_API char* __cdecl _strupr(char* str) {
  if (str == nullptr) return nullptr;
  for (char* p = str; *p != 0; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
  }
  return str;
}
