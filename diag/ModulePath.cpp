#include "ModulePath.h"

#include <vector>

bool GetModulePathFromAddress(const void* address, std::string& path) {
  path.clear();

  MEMORY_BASIC_INFORMATION mbi = {};
  if (VirtualQuery(address, &mbi, sizeof(mbi)) == 0) return false;
  // A region without an allocation base belongs to no module; asking for the
  // file of the null handle would name the host program instead.
  if (mbi.AllocationBase == NULL) return false;

  // The allocation base of a module's region is the module's handle.
  char fileName[MAX_PATH] = {0};
  DWORD length = GetModuleFileNameA(static_cast<HMODULE>(mbi.AllocationBase), fileName, MAX_PATH);
  if (length == 0) return false;

  fileName[MAX_PATH - 1] = '\0';
  path = fileName;
  return true;
}

std::string ConvertCodePage(const std::string& text, UINT fromCodePage, UINT toCodePage) {
  if (fromCodePage == toCodePage) return text;
  if (text.size() > 0x7fffffff) return std::string();

  int inputLength = static_cast<int>(text.size());
  int wideLength = MultiByteToWideChar(fromCodePage, 0, text.data(), inputLength, NULL, 0);
  if (wideLength <= 0) return std::string();

  std::vector<WCHAR> wide;
  try {
    wide.assign(static_cast<size_t>(wideLength) + 1, 0);
  } catch (const std::bad_alloc&) {
    return std::string();
  }
  if (MultiByteToWideChar(fromCodePage, 0, text.data(), inputLength, wide.data(), wideLength) <= 0)
    return std::string();

  // The wide text counts up to its first NUL.
  int narrowLength = WideCharToMultiByte(toCodePage, 0, wide.data(), -1, NULL, 0, NULL, NULL);
  if (narrowLength <= 0) return std::string();

  std::vector<char> narrow;
  try {
    narrow.assign(static_cast<size_t>(narrowLength) + 1, 0);
  } catch (const std::bad_alloc&) {
    return std::string();
  }
  if (WideCharToMultiByte(toCodePage, 0, wide.data(), -1, narrow.data(), narrowLength, NULL, NULL) <= 0)
    return std::string();

  return std::string(narrow.data());
}
