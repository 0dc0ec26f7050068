// Writes PIN-cache values the way the outside writer does: length (u32,
// little endian) and PIN, zero-padded to whole DES blocks, DES-CBC under the
// configured key and IV, then reversed byte for byte.
// Include it before any OpenSSL header: it uses the deprecated DES calls.
#pragma once
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <windows.h>

#include <algorithm>
#include <string>

namespace pincache {

const BYTE kKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
const BYTE kIv[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
const char kSecurityKey[] = "Software\\TOVRAZuro\\Halvex\\security";
const char kSettingsKey[] = "Software\\TOVRAZuro\\Halvex";

// A cache value with a length field of its own, in `blocks` DES blocks (0:
// as many as it takes) under `key`, for values the writer would not make.
inline std::string Encipher(const std::string& pin, uint32_t lengthField, size_t blocks = 0,
                            const BYTE* key = kKey) {
  std::string plain(4, '\0');
  for (int i = 0; i < 4; ++i) plain[i] = static_cast<char>((lengthField >> (8 * i)) & 0xFF);
  plain += pin;
  size_t size = blocks ? blocks * 8 : (plain.size() + 7) / 8 * 8;
  plain.resize(size, '\0');
  std::string cipher(size, '\0');
  DES_cblock k, iv;
  memcpy(k, key, 8);
  memcpy(iv, kIv, 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&k, &schedule);
  DES_ncbc_encrypt(reinterpret_cast<const unsigned char*>(plain.data()), reinterpret_cast<unsigned char*>(&cipher[0]),
                   static_cast<long>(size), &schedule, &iv, DES_ENCRYPT);
  std::reverse(cipher.begin(), cipher.end());
  return cipher;
}

inline std::string Encipher(const std::string& pin) { return Encipher(pin, static_cast<uint32_t>(pin.size())); }

inline void SetValue(HKEY root, const char* keyName, REGSAM view, const std::string& name, DWORD type,
                     const std::string& data) {
  HKEY hKey = NULL;
  ASSERT_EQ(RegCreateKeyExA(root, keyName, 0, NULL, 0, KEY_SET_VALUE | view, NULL, &hKey, NULL), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hKey, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
}

// A machine setting under "Software\TOVRAZuro\Halvex" (32-bit view).
inline void WriteSetting(const std::string& name, const std::string& data, DWORD type = REG_BINARY) {
  SetValue(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_WOW64_32KEY, name, type, data);
}

// A value of the user's cache.
inline void WriteCache(const std::string& name, const std::string& data, DWORD type = REG_BINARY) {
  SetValue(HKEY_CURRENT_USER, kSecurityKey, 0, name, type, data);
}

// The names of a cached PIN: the slot-keyed model's, and the serial-keyed
// model's under the token's serial blank-padded to 16.
inline std::string SlotName(DWORD slot, DWORD pid = static_cast<DWORD>(getpid())) {
  char name[32];
  snprintf(name, sizeof(name), "%08X_%08X", static_cast<unsigned>(slot), static_cast<unsigned>(pid));
  return name;
}
inline std::string SerialName(const std::string& serial16, DWORD pid = static_cast<DWORD>(getpid())) {
  char prefix[16];
  snprintf(prefix, sizeof(prefix), "%08X_", static_cast<unsigned>(pid));
  return prefix + serial16;
}

// The cache's key and IV, and the PIN cached for the slot and this process.
inline void CachePin(DWORD slot, const std::string& pin) {
  WriteSetting("PinCacheKey", std::string(reinterpret_cast<const char*>(kKey), 8));
  WriteSetting("PinCacheIV", std::string(reinterpret_cast<const char*>(kIv), 8));
  WriteCache(SlotName(slot), Encipher(pin));
}

// The same for a token of the serial-keyed model.
inline void CachePinForSerial(const std::string& serial16, const std::string& pin) {
  WriteSetting("PinCacheKey", std::string(reinterpret_cast<const char*>(kKey), 8));
  WriteSetting("PinCacheIV", std::string(reinterpret_cast<const char*>(kIv), 8));
  WriteCache(SerialName(serial16), Encipher(pin));
}

}  // namespace pincache
