#include "AppLanguage.h"

#include <windows.h>
#include <shlwapi.h>
#include <stdio.h>

#include <string>

#include "ModulePath.h"
#include "MultiLanguage.h"

namespace {

const char kLanguageBaseName[] = "lang\\tovra_csp";
const char kProgramFilesKey[] = "software\\microsoft\\Windows\\CurrentVersion";
const char kProgramFilesValue[] = "ProgramFilesDir";
const char kProductFolder[] = "\\TOVRAZuro\\Halvex";

// The language of the texts: both Chinese scripts have files, every other
// language reads English.
DWORD LanguageIdFor(LANGID systemLangId) {
  switch (systemLangId) {
    case 2052:  // Chinese, People's Republic
      return 2052;
    case 1028:  // Chinese, Taiwan
    case 3076:  // Chinese, Hong Kong SAR
    case 4100:  // Chinese, Singapore
    case 5124:  // Chinese, Macao SAR
      return 1028;
    default:
      return 1033;
  }
}

// The provider's own folder when the language file lies there.
bool ModuleFolderWithFile(DWORD langId, std::string& directory) {
  std::string modulePath;
  if (!GetModulePathFromAddress(reinterpret_cast<const void*>(&InitModuleLanguage), modulePath)) return false;
  std::string::size_type slash = modulePath.rfind('\\');
  if (slash == std::string::npos) return false;
  std::string folder = modulePath.substr(0, slash);
  if (folder.empty()) return false;

  char fileName[64];
  snprintf(fileName, sizeof(fileName), "%s_%u.lng", kLanguageBaseName, static_cast<unsigned>(langId));
  std::string path(folder);
  if (path[path.size() - 1] != '\\') path += '\\';
  path += fileName;
  if (!PathFileExistsA(path.c_str())) return false;
  directory = folder;
  return true;
}

// The product's folder under the 32-bit program files, whether a language
// file lies there or not.
bool ProductFolder(std::string& directory) {
  HKEY hKey = NULL;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProgramFilesKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &hKey) != ERROR_SUCCESS)
    return false;
  // One byte beyond the buffer keeps a value that fills it terminated.
  char value[MAX_PATH + 1] = {0};
  DWORD size = MAX_PATH;
  LSTATUS status = RegQueryValueExA(hKey, kProgramFilesValue, NULL, NULL, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(hKey);
  if (status != ERROR_SUCCESS || value[0] == '\0') return false;
  directory = value;
  directory += kProductFolder;
  return true;
}

}  // namespace

void InitModuleLanguage() {
  DWORD langId = LanguageIdFor(GetSystemDefaultLangID());
  orvik::MultiLanguage::SetLanguageId(langId);

  char message[64];
  snprintf(message, sizeof(message), "kovad GetUserDefaultLangID: %d", static_cast<int>(langId));
  OutputDebugStringA(message);

  orvik::MultiLanguage::SetLanguageBaseName(kLanguageBaseName);

  // No folder found leaves the directory empty: the host program's folder
  // then serves at the first text request.
  std::string directory;
  if (ModuleFolderWithFile(langId, directory) || ProductFolder(directory))
    orvik::MultiLanguage::SetLanguageDirectory(directory.c_str());
}
