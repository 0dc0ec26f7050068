#include "ContainerPath.h"

#include <windows.h>
#include <objbase.h>
#include <stdio.h>
#include <string.h>

bool SplitContainerPath(const std::string& full, std::string& reader, std::string& container) {
  static const std::string kReaderPrefix(CONTAINER_READER_PREFIX);
  reader.clear();
  container.clear();

  if (full.size() >= kReaderPrefix.size() + 1 && full.compare(0, kReaderPrefix.size(), kReaderPrefix) == 0) {
    size_t last = full.rfind('\\');
    if (last == kReaderPrefix.size() - 1) {
      reader = full.substr(kReaderPrefix.size());
    } else {
      reader = full.substr(kReaderPrefix.size(), last - kReaderPrefix.size());
      container = full.substr(last + 1);
    }
  } else {
    container = full;
  }

  if (reader.find('\\') != std::string::npos || container.find('\\') != std::string::npos) {
    reader.clear();
    container.clear();
    return false;
  }
  return true;
}

std::string MakeNewContainerName() {
  GUID guid;
  memset(&guid, 0, sizeof(guid));
  if (FAILED(CoCreateGuid(&guid))) return CONTAINER_FALLBACK_NAME;

  char name[40] = {0};
  snprintf(name, sizeof(name), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", (unsigned)guid.Data1,
           (unsigned)guid.Data2, (unsigned)guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
           guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return name;
}
