// The in-memory form of one registry hive and its REGEDIT4-style text.
#pragma once

#include <windef.h>

#include <map>
#include <string>
#include <vector>

namespace winsub::registry {

struct RegValue {
  std::string name;  // as first written; "" is the default value
  DWORD type = 0;
  std::string data;  // the exact bytes
};

struct RegKey {
  std::string path;  // below the hive, components joined by '\', "" for the hive's root
  std::vector<RegValue> values;

  RegValue* FindValue(const std::string& name);
};

// Names compare without regard to ASCII case; other bytes compare exactly.
std::string Fold(const std::string& name);

struct HiveData {
  std::map<std::string, RegKey> keys;  // by Fold(path); the root "" is always there

  HiveData();
  RegKey* Find(const std::string& path);
  // Adds the key and every missing key above it; returns the key.
  RegKey* Create(const std::string& path, bool* created);
  bool HasSubkeys(const std::string& path) const;
};

struct ParseError {
  unsigned line = 0;
  std::string message;
};

// Reads the text of a hive file; false with the first fault's line.
bool ParseHive(const std::string& text, const std::string& hiveName, HiveData* out, ParseError* error);
std::string SerializeHive(const HiveData& data, const std::string& hiveName);

}  // namespace winsub::registry
