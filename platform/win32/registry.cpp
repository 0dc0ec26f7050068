// advapi32's registry calls on the file-backed store (README-registry.md).
#include <winerror.h>
#include <winreg.h>
#include <winsub_registry_control.h>

#include <string.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "registry_store.h"

using namespace winsub::registry;

namespace {

// Rights that change a key or its values.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x00010000 /* DELETE */ |
                                0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;
// These flags choose a path, not a right. Opening and creating refuse both together, and NewHandle
// drops them from the stored access.
constexpr REGSAM kViewFlags = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

// A handle keeps the hive and path of its key, not a pointer, because the store may replace its
// whole HiveData whenever the file changes. Each call looks the path up again, so a key deleted
// meanwhile gives ERROR_KEY_DELETED, and one created again at the same path makes the old handle
// work again.
struct OpenKey {
  HiveId hive;
  std::string path;  // below the hive
  REGSAM access;
};

// The one lock covers both the store and the handle table. Pointers obtained from store.Read are
// usable only while it is held.
struct Registry {
  std::mutex lock;
  Store store;
  std::unordered_map<uintptr_t, OpenKey> keys;
  // Handles rise by 4 (0x100, 0x104, ...) and a closed number is not handed out again, so a stale
  // handle is reported as invalid instead of reaching a key opened later.
  uintptr_t nextHandle = 0x100;
};

Registry& Reg() {
  // Never destroyed: other modules may still close keys while the process exits.
  static Registry* registry = new Registry;
  return *registry;
}

// For a handle that is not predefined this returns false and leaves *hive unset. Predefined
// handles have no entry in Registry::keys.
bool PredefinedHive(HKEY key, HiveId* hive) {
  if (key == HKEY_CLASSES_ROOT) *hive = kClassesRoot;
  else if (key == HKEY_CURRENT_USER) *hive = kCurrentUser;
  else if (key == HKEY_LOCAL_MACHINE) *hive = kLocalMachine;
  else if (key == HKEY_USERS) *hive = kUsers;
  else return false;
  return true;
}

// The key a handle stands for; the caller holds the lock.
LONG Resolve(Registry& r, HKEY key, OpenKey* out) {
  HiveId hive;
  // Predefined keys carry full access, so the per-handle access tests pass for them; a read-only
  // hive is refused by separate tests.
  if (PredefinedHive(key, &hive)) {
    *out = OpenKey{hive, "", KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  }
  auto it = r.keys.find(reinterpret_cast<uintptr_t>(key));
  if (it == r.keys.end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

// Joins a sub-key path to the handle's path, skipping empty components, and
// applies the 32-bit view: HKLM\Software\X is HKLM\Software\WOW6432Node\X.
std::string SubKeyPath(const OpenKey& base, const char* subKey, REGSAM sam) {
  std::string path = base.path;
  if (subKey != nullptr) {
    std::string rest = subKey;
    size_t start = 0;
    // With base path "Software", the sub-key "\A\\B\" gives "Software\A\B". A null or empty
    // sub-key leaves the handle's own path.
    while (start <= rest.size()) {
      size_t end = rest.find('\\', start);
      if (end == std::string::npos) end = rest.size();
      if (end > start) {
        if (!path.empty()) path += '\\';
        path.append(rest, start, end - start);
      }
      start = end + 1;
    }
  }
  // The view is applied to the joined path, so it works the same whether "Software" came from the
  // handle or from the sub-key.
  if ((sam & KEY_WOW64_32KEY) && base.hive == kLocalMachine) {
    size_t first = path.find('\\');
    std::string head = path.substr(0, first);
    if (Fold(head) == "software") {
      // Without the npos test, first + 1 would wrap to 0 and a path of just "Software" would
      // become its own tail. As written the tail is empty and the result is
      // "Software\WOW6432Node".
      std::string tail = first == std::string::npos ? "" : path.substr(first + 1);
      std::string second = tail.substr(0, tail.find('\\'));
      // A path already in the 32-bit branch stays as it is, so passing KEY_WOW64_32KEY again
      // through a handle opened that way does not add a second node.
      if (Fold(second) != "wow6432node") path = head + "\\WOW6432Node" + (tail.empty() ? "" : "\\" + tail);
    }
  }
  return path;
}

// The caller holds the lock. The view is already part of the path, and since its flag is not kept,
// a later open through this handle must pass the flag again to have it applied.
HKEY NewHandle(Registry& r, HiveId hive, const std::string& path, REGSAM access) {
  uintptr_t id = r.nextHandle;
  r.nextHandle += 4;
  r.keys.emplace(id, OpenKey{hive, path, access & ~kViewFlags});
  return reinterpret_cast<HKEY>(id);
}

}  // namespace

WINADVAPI LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                       PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  // Both views at once would name two different keys.
  if ((samDesired & kViewFlags) == kViewFlags) return ERROR_INVALID_PARAMETER;
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  OpenKey base;
  if (LONG st = Resolve(r, hKey, &base); st != ERROR_SUCCESS) return st;
  // Tested before the file is read, so on a read-only hive a request that includes write rights,
  // such as KEY_ALL_ACCESS, is denied even when the key does not exist.
  if ((samDesired & kWriteRights) && r.store.IsReadOnly(base.hive)) return ERROR_ACCESS_DENIED;
  LONG st;
  HiveData* data = r.store.Read(base.hive, &st);
  if (data == nullptr) return st;
  // The handle's own key may have been deleted through another handle or by another process.
  // Testing it first keeps that case apart from a sub-key that is simply missing.
  if (data->Find(base.path) == nullptr) return ERROR_KEY_DELETED;
  // The new handle takes key->path, the spelling stored in the hive, not the one the caller typed.
  RegKey* key = data->Find(SubKeyPath(base, lpSubKey, samDesired));
  if (key == nullptr) return ERROR_FILE_NOT_FOUND;
  *phkResult = NewHandle(r, base.hive, key->path, samDesired);
  return ERROR_SUCCESS;
}

// Opens the key if it exists, otherwise creates it with the missing keys above it. Only the
// creating branch needs KEY_CREATE_SUB_KEY on the parent handle, so an existing key can be opened
// this way even in a read-only hive, provided no write rights are asked for.
WINADVAPI LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                                         DWORD dwOptions, REGSAM samDesired,
                                         struct _SECURITY_ATTRIBUTES* const lpSecurityAttributes,
                                         PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (phkResult == nullptr || lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  if ((samDesired & kViewFlags) == kViewFlags) return ERROR_INVALID_PARAMETER;
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  OpenKey base;
  if (LONG st = Resolve(r, hKey, &base); st != ERROR_SUCCESS) return st;
  const bool readOnly = r.store.IsReadOnly(base.hive);
  if ((samDesired & kWriteRights) && readOnly) return ERROR_ACCESS_DENIED;
  const std::string path = SubKeyPath(base, lpSubKey, samDesired);

  LONG st;
  HiveData* data = r.store.Read(base.hive, &st);
  if (data == nullptr) return st;
  if (data->Find(base.path) == nullptr) return ERROR_KEY_DELETED;
  std::string found;
  bool created = false;
  if (RegKey* key = data->Find(path)) {
    found = key->path;
  } else {
    if (readOnly || !(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // The lookup above ran without the store's file lock, and Modify refreshes the hive once it
    // has that lock. So the parent is checked again here, and if another process has just made the
    // key, Create reports nothing new and the disposition is REG_OPENED_EXISTING_KEY.
    st = r.store.Modify(base.hive, [&](HiveData* next, bool* changed) -> LONG {
      if (next->Find(base.path) == nullptr) return ERROR_KEY_DELETED;
      found = next->Create(path, changed)->path;
      created = *changed;
      return ERROR_SUCCESS;
    });
    if (st != ERROR_SUCCESS) return st;
  }
  *phkResult = NewHandle(r, base.hive, found, samDesired);
  if (lpdwDisposition != nullptr) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// A null lpData asks for the size only. A buffer that is too small receives nothing but the needed
// size: "abc" stored with its NUL takes 4 bytes, so a 3-byte buffer gives ERROR_MORE_DATA and
// *lpcbData becomes 4.
WINADVAPI LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                          LPBYTE lpData, LPDWORD lpcbData) {
  // Data without a size pointer would leave the copy below without a bound.
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) return ERROR_INVALID_PARAMETER;
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  OpenKey key;
  if (LONG st = Resolve(r, hKey, &key); st != ERROR_SUCCESS) return st;
  if (!(key.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  LONG st;
  HiveData* data = r.store.Read(key.hive, &st);
  if (data == nullptr) return st;
  RegKey* stored = data->Find(key.path);
  if (stored == nullptr) return ERROR_KEY_DELETED;
  // A null name means the default value, stored under the empty name.
  RegValue* value = stored->FindValue(lpValueName != nullptr ? lpValueName : "");
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;

  // Set before the size is checked, so the caller learns the type even when the data does not fit.
  if (lpType != nullptr) *lpType = value->type;
  // lpData is null here as well because of the first check, so the call only tests that the value
  // exists and reports its type.
  if (lpcbData == nullptr) return ERROR_SUCCESS;
  const DWORD size = static_cast<DWORD>(value->data.size());
  if (lpData == nullptr) {
    *lpcbData = size;
    return ERROR_SUCCESS;
  }
  if (*lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  // Exactly the stored bytes: a string that fills the buffer comes back without a NUL.
  if (size != 0) memcpy(lpData, value->data.data(), size);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

WINADVAPI LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                                        const BYTE* lpData, DWORD cbData) {
  if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  OpenKey key;
  if (LONG st = Resolve(r, hKey, &key); st != ERROR_SUCCESS) return st;
  if (!(key.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const std::string name = lpValueName != nullptr ? lpValueName : "";
  // Takes exactly cbData bytes and adds no terminator. A REG_SZ passed without its NUL is kept
  // that way, and SerializeHive then writes it as hex(1) instead of quoted text.
  const std::string bytes = cbData != 0 ? std::string(reinterpret_cast<const char*>(lpData), cbData) : std::string();
  return r.store.Modify(key.hive, [&](HiveData* data, bool* changed) -> LONG {
    RegKey* stored = data->Find(key.path);
    if (stored == nullptr) return ERROR_KEY_DELETED;
    // The lookup ignores ASCII case, and an existing value keeps the spelling of its first
    // writing; only type and data are replaced.
    RegValue* value = stored->FindValue(name);
    if (value == nullptr) {
      stored->values.push_back(RegValue{name, dwType, bytes});
      *changed = true;
    } else if (value->type != dwType || value->data != bytes) {
      value->type = dwType;
      value->data = bytes;
      *changed = true;
    }
    // When type and bytes are already the same, *changed stays false and Modify leaves the file
    // untouched.
    return ERROR_SUCCESS;
  });
}

WINADVAPI LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  OpenKey key;
  if (LONG st = Resolve(r, hKey, &key); st != ERROR_SUCCESS) return st;
  if (!(key.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const std::string folded = Fold(lpValueName != nullptr ? lpValueName : "");
  return r.store.Modify(key.hive, [&](HiveData* data, bool* changed) -> LONG {
    RegKey* stored = data->Find(key.path);
    if (stored == nullptr) return ERROR_KEY_DELETED;
    for (auto it = stored->values.begin(); it != stored->values.end(); ++it) {
      if (Fold(it->name) == folded) {
        // Erasing invalidates the iterator, so the loop must end here. FindValue keeps names
        // unique within a key, so one match is enough.
        stored->values.erase(it);
        *changed = true;
        return ERROR_SUCCESS;
      }
    }
    // An error from the callback makes Modify discard its copy without writing.
    return ERROR_FILE_NOT_FOUND;
  });
}

WINADVAPI LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  OpenKey base;
  if (LONG st = Resolve(r, hKey, &base); st != ERROR_SUCCESS) return st;
  // Passing 0 applies no view, so a key of the 32-bit branch has to be named with its WOW6432Node
  // component or through a handle that already lies below it.
  const std::string path = SubKeyPath(base, lpSubKey, 0);
  return r.store.Modify(base.hive, [&](HiveData* data, bool* changed) -> LONG {
    if (data->Find(path) == nullptr) return ERROR_FILE_NOT_FOUND;
    // As on Windows, neither a hive's root nor a key with sub-keys can be deleted.
    if (path.empty() || data->HasSubkeys(path)) return ERROR_ACCESS_DENIED;
    // Handles open on this key stay in the table until they are closed; value calls on them now
    // find no key and return ERROR_KEY_DELETED.
    data->keys.erase(Fold(path));
    *changed = true;
    return ERROR_SUCCESS;
  });
}

WINADVAPI LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  HiveId hive;
  // Closing a predefined key changes nothing, and it remains usable.
  if (PredefinedHive(hKey, &hive)) return ERROR_SUCCESS;
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.keys.erase(reinterpret_cast<uintptr_t>(hKey)) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Open handles survive the switch and from then on resolve by path in the new folder. A null
// directory returns to the environment variable or the default.
WINADVAPI void WINAPI WinSubRegistrySetStoreDir(const char* directory) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  r.store.SetDirectory(directory);
}

WINADVAPI const char* WINAPI WinSubRegistryGetStoreDir(void) {
  // Each thread gets its own copy, so the pointer stays good after the lock is released, until the
  // same thread calls this function again.
  thread_local std::string copy;
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  copy = r.store.Directory();
  return copy.c_str();
}

// Handles already open with write rights are not touched, but Store::Modify tests the flag on each
// change, so their writes fail from now on. A handle that is not predefined is ignored.
WINADVAPI void WINAPI WinSubRegistrySetReadOnly(HKEY hive, BOOL readOnly) {
  HiveId id;
  if (!PredefinedHive(hive, &id)) return;
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  r.store.SetReadOnly(id, readOnly != FALSE);
}

// Gives the path whether or not the file exists yet, and null for a handle that is not predefined.
WINADVAPI const char* WINAPI WinSubRegistryHiveFile(HKEY hive) {
  thread_local std::string copy;
  HiveId id;
  if (!PredefinedHive(hive, &id)) return nullptr;
  Registry& r = Reg();
  std::lock_guard<std::mutex> guard(r.lock);
  copy = r.store.HivePath(id);
  return copy.c_str();
}
