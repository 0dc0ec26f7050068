// Helpers shared by the certificate calls and the decoder.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>
#include <string>
#include <string_view>

namespace crypt32 {

// One element of a DER encoding. Content and total length never reach past
// the bytes it was read from.
struct Tlv {
  BYTE tag = 0;
  const BYTE* content = nullptr;
  size_t length = 0;  // of the content
  size_t total = 0;   // header and content
};

// Reads the element at the start of [p, p + n): 0, or the decoder's error
// (CRYPT_E_ASN1_EOD when the bytes end early, CRYPT_E_ASN1_CORRUPT for a
// length that DER does not allow).
DWORD ReadTlv(const BYTE* p, size_t n, Tlv* out);

// The first element of an encoding that must be a SEQUENCE: its tag is
// checked before its length, so foreign data reports a bad tag.
DWORD ReadSequence(const BYTE* p, size_t n, Tlv* out);

// Errors OpenSSL queues while decoding a caller's bytes are ours to report
// as Windows does; they are taken off the thread's queue again.
struct OpenSslErrorMark {
  OpenSslErrorMark() { ERR_set_mark(); }
  ~OpenSslErrorMark() { ERR_pop_to_mark(); }
  OpenSslErrorMark(const OpenSslErrorMark&) = delete;
  OpenSslErrorMark& operator=(const OpenSslErrorMark&) = delete;
};

// Dotted-number text of an object identifier.
std::string OidText(const ASN1_OBJECT* obj);

// Lays a self-contained structure out in one block, in two passes with the
// same code: a measuring pass (no base) and a writing pass. Offsets are kept
// relative to the block's start, and every store is a copy, so a caller's
// buffer need not be aligned for the writing itself.
class BlockBuilder {
 public:
  explicit BlockBuilder(BYTE* base) : m_base(base) {}

  size_t Reserve(size_t n, size_t align) {
    m_size = (m_size + align - 1) & ~(align - 1);
    size_t at = m_size;
    m_size += n;
    return at;
  }
  template <class T>
  size_t Reserve(size_t count = 1) {
    return Reserve(sizeof(T) * count, alignof(T));
  }
  template <class T>
  T* At(size_t offset) const {
    return m_base ? reinterpret_cast<T*>(m_base + offset) : nullptr;
  }
  template <class T>
  void Put(size_t offset, const T& value) {
    if (m_base) memcpy(m_base + offset, &value, sizeof value);
  }
  BYTE* Bytes(const void* data, size_t n) {
    if (n == 0) return nullptr;
    size_t at = Reserve(n, 1);
    if (m_base) memcpy(m_base + at, data, n);
    return At<BYTE>(at);
  }
  LPSTR String(std::string_view s) {
    size_t at = Reserve(s.size() + 1, 1);
    if (m_base) {
      memcpy(m_base + at, s.data(), s.size());
      m_base[at + s.size()] = 0;
    }
    return At<CHAR>(at);
  }
  LPWSTR Wide(std::wstring_view s) {
    size_t at = Reserve<WCHAR>(s.size() + 1);
    if (m_base) {
      memcpy(m_base + at, s.data(), s.size() * sizeof(WCHAR));
      memset(m_base + at + s.size() * sizeof(WCHAR), 0, sizeof(WCHAR));
    }
    return At<WCHAR>(at);
  }
  size_t Size() const { return m_size; }

 private:
  BYTE* m_base;
  size_t m_size = 0;
};

// Windows' rule for a caller's buffer: no buffer asks for the size; a short
// one gets the size and ERROR_MORE_DATA; otherwise the block is written.
template <class Fill>
BOOL EmitToCaller(Fill&& fill, void* out, DWORD* pcbOut) {
  BlockBuilder measure(nullptr);
  fill(measure);
  size_t need = measure.Size();
  if (need > 0xFFFFFFFFu) {
    SetLastError(CRYPT_E_ASN1_LARGE);
    return FALSE;
  }
  if (out == nullptr) {
    *pcbOut = (DWORD)need;
    return TRUE;
  }
  if (*pcbOut < need) {
    *pcbOut = (DWORD)need;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  BlockBuilder write(static_cast<BYTE*>(out));
  fill(write);
  *pcbOut = (DWORD)need;
  return TRUE;
}

}  // namespace crypt32
