// Module resources: registered by each module at load under its handle,
// found again by module, type and name as on Windows.
#include "user32_internal.h"

#include <winsub_resources.h>

#include <cstdlib>
#include <cstring>

using namespace winsub_user32;

namespace {

struct Resource {
  HMODULE module;
  std::string type;  // "#n" for integer ids, else upper case
  std::string name;
  std::vector<unsigned char> data;
  HICON icon = nullptr;  // for RT_GROUP_ICON entries, once loaded
};

struct Store {
  std::mutex mx;
  std::vector<std::unique_ptr<Resource>> entries;
  uintptr_t nextIcon = 0x30010;
};

Store& S() {
  static Store* s = new Store;  // never destroyed: modules unregister at unload
  return *s;
}

std::string Key(LPCSTR v) {
  if (IS_INTRESOURCE(v)) return "#" + std::to_string((unsigned)(ULONG_PTR)v);
  if (v[0] == '#') {
    char* end;
    unsigned long n = strtoul(v + 1, &end, 10);
    if (*end == 0 && end != v + 1) return "#" + std::to_string(n);
  }
  return Upper(v);
}

Resource* FindEntry(HMODULE module, const std::string& type, const std::string& name, DWORD* error) {
  bool anyForModule = false, typeFound = false;
  for (auto& e : S().entries) {
    if (e->module != module) continue;
    anyForModule = true;
    if (e->type != type) continue;
    typeFound = true;
    if (e->name == name) return e.get();
  }
  *error = !anyForModule ? ERROR_RESOURCE_DATA_NOT_FOUND
           : !typeFound  ? ERROR_RESOURCE_TYPE_NOT_FOUND
                         : ERROR_RESOURCE_NAME_NOT_FOUND;
  return nullptr;
}

bool Known(const Resource* r) {
  for (auto& e : S().entries)
    if (e.get() == r) return true;
  return false;
}

HICON StockIcon(ULONG_PTR id) {
  // Distinct, stable handles for the system icons and cursors.
  return (HICON)(uintptr_t)(0x2F000 + (id & 0xFFF));
}

}  // namespace

namespace winsub_user32 {

WORD TemplateIdOf(const void* templ) {
  std::lock_guard<std::mutex> lock(S().mx);
  for (auto& e : S().entries)
    if (e->data.data() == templ && e->type == "#5" && e->name[0] == '#') return (WORD)atoi(e->name.c_str() + 1);
  return 0;
}

bool TemplateSize(const void* templ, size_t* size) {
  std::lock_guard<std::mutex> lock(S().mx);
  for (auto& e : S().entries)
    if (e->data.data() == templ) {
      *size = e->data.size();
      return true;
    }
  return false;
}

}  // namespace winsub_user32

WINUSERAPI BOOL WinSubRegisterResource(HMODULE module, LPCSTR type, LPCSTR name, const void* data, DWORD size) {
  if (!type || !name || (!data && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto r = std::make_unique<Resource>();
  r->module = module;
  r->type = Key(type);
  r->name = Key(name);
  r->data.reserve(size ? size : 1);
  if (size) r->data.assign((const unsigned char*)data, (const unsigned char*)data + size);
  std::lock_guard<std::mutex> lock(S().mx);
  for (auto& e : S().entries)
    if (e->module == module && e->type == r->type && e->name == r->name) {
      e = std::move(r);
      return TRUE;
    }
  S().entries.push_back(std::move(r));
  return TRUE;
}

WINUSERAPI void WinSubUnregisterResources(HMODULE module) {
  std::lock_guard<std::mutex> lock(S().mx);
  auto& v = S().entries;
  for (auto it = v.begin(); it != v.end();)
    it = (*it)->module == module ? v.erase(it) : it + 1;
}

WINUSERAPI HRSRC WINAPI FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD) {
  if (!type || !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(S().mx);
  DWORD error;
  Resource* r = FindEntry(module, Key(type), Key(name), &error);
  if (!r) SetLastError(error);
  return (HRSRC)r;
}

WINUSERAPI HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  return FindResourceExA(module, type, name, 0);
}

WINUSERAPI HGLOBAL WINAPI LoadResource(HMODULE, HRSRC res) {
  std::lock_guard<std::mutex> lock(S().mx);
  Resource* r = (Resource*)res;
  if (!r || !Known(r)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return (HGLOBAL)r->data.data();
}

WINUSERAPI LPVOID WINAPI LockResource(HGLOBAL data) { return data; }

WINUSERAPI DWORD WINAPI SizeofResource(HMODULE, HRSRC res) {
  std::lock_guard<std::mutex> lock(S().mx);
  Resource* r = (Resource*)res;
  if (!r || !Known(r)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return (DWORD)r->data.size();
}

WINUSERAPI BOOL WINAPI FreeResource(HGLOBAL) { return FALSE; }

WINUSERAPI HICON WINAPI LoadIconA(HINSTANCE inst, LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!inst && IS_INTRESOURCE(name)) return StockIcon((ULONG_PTR)name);
  std::lock_guard<std::mutex> lock(S().mx);
  DWORD error;
  Resource* r = FindEntry(inst, "#14", Key(name), &error);  // RT_GROUP_ICON
  if (!r) {
    SetLastError(error);
    return nullptr;
  }
  if (!r->icon) r->icon = (HICON)(S().nextIcon += 4);
  return r->icon;
}

WINUSERAPI HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return StockIcon(IS_INTRESOURCE(name) ? (ULONG_PTR)name : 0);
}

WINUSERAPI BOOL WINAPI DestroyIcon(HICON icon) { return icon != nullptr; }
