// A PIN held in process memory: its bytes are wiped whenever they are
// replaced or released, so no copy of it is left behind in freed memory.
#pragma once

#include <windows.h>

#include <openssl/crypto.h>
#include <string.h>

#include <memory>

class CPinText {
 public:
  CPinText() : m_length(0) {}
  ~CPinText() { Clear(); }

  CPinText(const CPinText&) = delete;
  CPinText& operator=(const CPinText&) = delete;

  void Assign(const char* text, size_t length) {
    Clear();
    if (text == NULL || length == 0) return;
    m_data.reset(new char[length + 1]);
    memcpy(m_data.get(), text, length);
    m_data[length] = '\0';
    m_length = length;
  }

  void Clear() {
    if (m_data) OPENSSL_cleanse(m_data.get(), m_length + 1);
    m_data.reset();
    m_length = 0;
  }

  size_t Length() const { return m_length; }
  const char* Data() const { return m_data ? m_data.get() : ""; }
  bool Equals(const char* text, size_t length) const {
    return length == m_length && (length == 0 || memcmp(m_data.get(), text, length) == 0);
  }

 private:
  std::unique_ptr<char[]> m_data;
  size_t m_length;
};

// A zeroed work buffer for secret bytes, wiped when released.
class CSecretBuffer {
 public:
  explicit CSecretBuffer(size_t size) : m_data(new BYTE[size]()), m_size(size) {}
  ~CSecretBuffer() { OPENSSL_cleanse(m_data.get(), m_size); }

  CSecretBuffer(const CSecretBuffer&) = delete;
  CSecretBuffer& operator=(const CSecretBuffer&) = delete;

  BYTE* Data() { return m_data.get(); }
  size_t Size() const { return m_size; }

 private:
  std::unique_ptr<BYTE[]> m_data;
  size_t m_size;
};
