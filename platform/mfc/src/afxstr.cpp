#include <afxwin.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

namespace {

char g_emptyText[1] = {0};

// Freed and outgrown blocks are wiped first: CString holds PINs.
void WipeAndFree(char* p, int nCapacity) {
  if (p == nullptr || p == g_emptyText) return;
  volatile char* v = p;
  for (int i = 0; i <= nCapacity; ++i) v[i] = 0;
  free(p);
}

int Clamp(long long v, int lo, int hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return static_cast<int>(v);
}

}  // namespace

CString::CString() : m_pchData(g_emptyText), m_nLength(0), m_nCapacity(0) {}

CString::CString(const CString& s) : CString() { Assign(s.m_pchData, s.m_nLength); }

CString::CString(CString&& s) noexcept
    : m_pchData(s.m_pchData), m_nLength(s.m_nLength), m_nCapacity(s.m_nCapacity) {
  s.m_pchData = g_emptyText;
  s.m_nLength = 0;
  s.m_nCapacity = 0;
}

CString::CString(LPCSTR psz) : CString() {
  if (psz != nullptr) Assign(psz, static_cast<int>(strlen(psz)));
}

CString::CString(LPCSTR pch, int nLength) : CString() {
  if (pch != nullptr && nLength > 0) Assign(pch, nLength);
}

CString::CString(char ch, int nRepeat) : CString() {
  if (nRepeat > 0) {
    Reserve(nRepeat);
    memset(m_pchData, ch, nRepeat);
    m_nLength = nRepeat;
    m_pchData[m_nLength] = 0;
  }
}

CString::~CString() { Release(); }

void CString::Release() {
  WipeAndFree(m_pchData, m_nCapacity);
  m_pchData = g_emptyText;
  m_nLength = 0;
  m_nCapacity = 0;
}

void CString::Reserve(int nCapacity) {
  if (nCapacity <= m_nCapacity) return;
  int nNew = m_nCapacity < 16 ? 16 : m_nCapacity;
  while (nNew < nCapacity) nNew = nNew > (1 << 29) ? nCapacity : nNew * 2;
  char* p = static_cast<char*>(calloc(static_cast<size_t>(nNew) + 1, 1));
  if (p == nullptr) throw std::bad_alloc();
  memcpy(p, m_pchData, static_cast<size_t>(m_nLength) + 1);
  WipeAndFree(m_pchData, m_nCapacity);
  m_pchData = p;
  m_nCapacity = nNew;
}

void CString::Assign(LPCSTR pch, int nLength) {
  if (nLength <= 0) {
    Empty();
    return;
  }
  if (pch >= m_pchData && pch <= m_pchData + m_nLength) {
    CString copy(pch, nLength);  // a part of this string
    *this = static_cast<CString&&>(copy);
    return;
  }
  Reserve(nLength);
  memcpy(m_pchData, pch, nLength);
  m_nLength = nLength;
  m_pchData[m_nLength] = 0;
}

CString& CString::operator=(const CString& s) {
  if (this != &s) Assign(s.m_pchData, s.m_nLength);
  return *this;
}

CString& CString::operator=(CString&& s) noexcept {
  if (this != &s) {
    Release();
    m_pchData = s.m_pchData;
    m_nLength = s.m_nLength;
    m_nCapacity = s.m_nCapacity;
    s.m_pchData = g_emptyText;
    s.m_nLength = 0;
    s.m_nCapacity = 0;
  }
  return *this;
}

CString& CString::operator=(LPCSTR psz) {
  if (psz == nullptr)
    Empty();
  else
    Assign(psz, static_cast<int>(strlen(psz)));
  return *this;
}

CString& CString::operator=(char ch) {
  Assign(&ch, 1);
  return *this;
}

void CString::Empty() {
  if (m_nCapacity > 0) {
    volatile char* v = m_pchData;
    for (int i = 0; i < m_nLength; ++i) v[i] = 0;
  }
  m_nLength = 0;
  if (m_nCapacity > 0) m_pchData[0] = 0;
}

void CString::Append(LPCSTR pch, int nLength) {
  if (pch == nullptr || nLength <= 0) return;
  if (pch >= m_pchData && pch <= m_pchData + m_nLength) {
    CString copy(pch, nLength);
    Append(copy.m_pchData, copy.m_nLength);
    return;
  }
  Reserve(m_nLength + nLength);
  memcpy(m_pchData + m_nLength, pch, nLength);
  m_nLength += nLength;
  m_pchData[m_nLength] = 0;
}

CString& CString::operator+=(const CString& s) {
  Append(s.m_pchData, s.m_nLength);
  return *this;
}

CString& CString::operator+=(LPCSTR psz) {
  if (psz != nullptr) Append(psz, static_cast<int>(strlen(psz)));
  return *this;
}

CString& CString::operator+=(char ch) {
  Append(&ch, 1);
  return *this;
}

int CString::Compare(LPCSTR psz) const { return strcmp(m_pchData, psz ? psz : ""); }

int CString::CompareNoCase(LPCSTR psz) const { return strcasecmp(m_pchData, psz ? psz : ""); }

CString CString::Left(int nCount) const {
  nCount = Clamp(nCount, 0, m_nLength);
  return CString(m_pchData, nCount);
}

CString CString::Right(int nCount) const {
  nCount = Clamp(nCount, 0, m_nLength);
  return CString(m_pchData + m_nLength - nCount, nCount);
}

CString CString::Mid(int nFirst) const { return Mid(nFirst, m_nLength); }

CString CString::Mid(int nFirst, int nCount) const {
  nFirst = Clamp(nFirst, 0, m_nLength);
  nCount = Clamp(nCount, 0, m_nLength - nFirst);
  return CString(m_pchData + nFirst, nCount);
}

void CString::FormatV(LPCSTR pszFormat, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, pszFormat, copy);
  va_end(copy);
  if (n <= 0) {
    Empty();
    return;
  }
  CString result;
  result.Reserve(n);
  vsnprintf(result.m_pchData, static_cast<size_t>(n) + 1, pszFormat, args);
  result.m_nLength = n;
  *this = static_cast<CString&&>(result);
}

void CString::Format(LPCSTR pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  FormatV(pszFormat, args);
  va_end(args);
}

void CString::AppendFormat(LPCSTR pszFormat, ...) {
  CString part;
  va_list args;
  va_start(args, pszFormat);
  part.FormatV(pszFormat, args);
  va_end(args);
  *this += part;
}

LPSTR CString::GetBuffer(int nMinBufLength) {
  Reserve(nMinBufLength > m_nLength ? nMinBufLength : (m_nLength > 0 ? m_nLength : 1));
  return m_pchData;
}

LPSTR CString::GetBufferSetLength(int nNewLength) {
  if (nNewLength < 0) nNewLength = 0;
  GetBuffer(nNewLength);
  m_nLength = nNewLength;
  m_pchData[m_nLength] = 0;
  return m_pchData;
}

void CString::ReleaseBuffer(int nNewLength) {
  if (m_nCapacity == 0) return;
  if (nNewLength < 0) nNewLength = static_cast<int>(strnlen(m_pchData, m_nCapacity));
  if (nNewLength > m_nCapacity) nNewLength = m_nCapacity;
  m_nLength = nNewLength;
  m_pchData[m_nLength] = 0;
}

int CString::Find(char ch, int nStart) const {
  if (nStart < 0 || nStart >= m_nLength) return -1;
  const char* p = static_cast<const char*>(memchr(m_pchData + nStart, ch, m_nLength - nStart));
  return p ? static_cast<int>(p - m_pchData) : -1;
}

int CString::Find(LPCSTR pszSub, int nStart) const {
  if (pszSub == nullptr || nStart < 0 || nStart > m_nLength) return -1;
  const char* p = strstr(m_pchData + nStart, pszSub);
  return p ? static_cast<int>(p - m_pchData) : -1;
}

int CString::ReverseFind(char ch) const {
  for (int i = m_nLength - 1; i >= 0; --i)
    if (m_pchData[i] == ch) return i;
  return -1;
}

int CString::FindOneOf(LPCSTR pszCharSet) const {
  if (pszCharSet == nullptr) return -1;
  size_t n = strcspn(m_pchData, pszCharSet);
  return n < static_cast<size_t>(m_nLength) ? static_cast<int>(n) : -1;
}

int CString::Replace(char chOld, char chNew) {
  int count = 0;
  for (int i = 0; i < m_nLength; ++i) {
    if (m_pchData[i] == chOld) {
      m_pchData[i] = chNew;
      ++count;
    }
  }
  return count;
}

int CString::Replace(LPCSTR pszOld, LPCSTR pszNew) {
  if (pszOld == nullptr || *pszOld == 0) return 0;
  if (pszNew == nullptr) pszNew = "";
  int nOld = static_cast<int>(strlen(pszOld));
  CString result;
  int count = 0;
  int pos = 0;
  for (;;) {
    int hit = Find(pszOld, pos);
    if (hit < 0) break;
    result.Append(m_pchData + pos, hit - pos);
    result += pszNew;
    pos = hit + nOld;
    ++count;
  }
  if (count == 0) return 0;
  result.Append(m_pchData + pos, m_nLength - pos);
  *this = static_cast<CString&&>(result);
  return count;
}

int CString::Remove(char ch) {
  int out = 0;
  for (int i = 0; i < m_nLength; ++i)
    if (m_pchData[i] != ch) m_pchData[out++] = m_pchData[i];
  int removed = m_nLength - out;
  if (removed > 0) {
    m_nLength = out;
    m_pchData[m_nLength] = 0;
  }
  return removed;
}

int CString::Insert(int nIndex, LPCSTR psz) {
  nIndex = Clamp(nIndex, 0, m_nLength);
  if (psz == nullptr || *psz == 0) return m_nLength;
  CString result(m_pchData, nIndex);
  result += psz;
  result.Append(m_pchData + nIndex, m_nLength - nIndex);
  *this = static_cast<CString&&>(result);
  return m_nLength;
}

int CString::Insert(int nIndex, char ch) {
  char text[2] = {ch, 0};
  if (ch == 0) return m_nLength;
  return Insert(nIndex, text);
}

int CString::Delete(int nIndex, int nCount) {
  nIndex = Clamp(nIndex, 0, m_nLength);
  nCount = Clamp(nCount, 0, m_nLength - nIndex);
  if (nCount > 0) {
    memmove(m_pchData + nIndex, m_pchData + nIndex + nCount, m_nLength - nIndex - nCount + 1);
    m_nLength -= nCount;
  }
  return m_nLength;
}

CString& CString::MakeUpper() {
  for (int i = 0; i < m_nLength; ++i) m_pchData[i] = static_cast<char>(toupper(static_cast<unsigned char>(m_pchData[i])));
  return *this;
}

CString& CString::MakeLower() {
  for (int i = 0; i < m_nLength; ++i) m_pchData[i] = static_cast<char>(tolower(static_cast<unsigned char>(m_pchData[i])));
  return *this;
}

CString& CString::MakeReverse() {
  for (int i = 0, j = m_nLength - 1; i < j; ++i, --j) {
    char c = m_pchData[i];
    m_pchData[i] = m_pchData[j];
    m_pchData[j] = c;
  }
  return *this;
}

CString& CString::TrimLeft() {
  int n = 0;
  while (n < m_nLength && isspace(static_cast<unsigned char>(m_pchData[n]))) ++n;
  Delete(0, n);
  return *this;
}

CString& CString::TrimRight() {
  int n = m_nLength;
  while (n > 0 && isspace(static_cast<unsigned char>(m_pchData[n - 1]))) --n;
  Delete(n, m_nLength - n);
  return *this;
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }

CString operator+(const CString& a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}
CString operator+(const CString& a, LPCSTR b) {
  CString r(a);
  r += b;
  return r;
}
CString operator+(LPCSTR a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}
CString operator+(const CString& a, char b) {
  CString r(a);
  r += b;
  return r;
}
CString operator+(char a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}
bool operator==(const CString& a, const CString& b) {
  return a.GetLength() == b.GetLength() && memcmp((LPCSTR)a, (LPCSTR)b, a.GetLength()) == 0;
}
bool operator==(const CString& a, LPCSTR b) { return a.Compare(b) == 0; }
bool operator==(LPCSTR a, const CString& b) { return b.Compare(a) == 0; }
bool operator!=(const CString& a, const CString& b) { return !(a == b); }
bool operator!=(const CString& a, LPCSTR b) { return !(a == b); }
bool operator!=(LPCSTR a, const CString& b) { return !(a == b); }
bool operator<(const CString& a, const CString& b) { return strcmp((LPCSTR)a, (LPCSTR)b) < 0; }
