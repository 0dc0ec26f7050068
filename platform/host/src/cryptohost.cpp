// The CryptoAPI's consumer side: finds a registered provider, loads its module
// and forwards each Crypt* call to the matching CP* entry point.
//
// Provider handles are the provider's own values. Key and hash calls carry no
// provider handle, so the host hands out key and hash handles of its own, each
// naming a record that holds the provider context and the provider's handle;
// the provider always sees its own handle values. The host's handles are
// numbers that are never reused, so a stale handle never reaches another key.

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "cryptohost.h"
#include "host_common.h"

using namespace cryptohost;

namespace {

constexpr char kProviderTypesKey[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider Types";


static_assert(sizeof(CRYPTOHOST_CP_TABLE) == kEntryPointCount * sizeof(FARPROC),
              "the entry-point table is 23 function pointers in export order");

// A loaded provider module. Every reference the host holds on it is one
// LoadLibraryA of its own: one per context, and those of CryptoHostLoadProvider
// until CryptoHostUnloadProvider. The last one freed unloads the module.
struct Module {
  std::string imagePath;
  std::vector<std::string> names;  // provider names it was loaded under
  HMODULE hModule = nullptr;
  CRYPTOHOST_CP_TABLE fns{};
  int refs = 0;          // guarded by loaderMutex
  int explicitRefs = 0;  // those of CryptoHostLoadProvider, guarded by loaderMutex
};

struct Context {
  HCRYPTPROV hProv = 0;
  std::shared_ptr<Module> module;
  std::string provName;
  VTableProvStruc vtable{};
};

struct Record {
  std::shared_ptr<Context> ctx;
  ULONG_PTR hProvider = 0;  // the provider's key or hash handle
  bool pending = true;      // created, but the provider has not answered yet
};

struct HostState {
  std::mutex mutex;  // guards everything below except the loader
  std::unordered_map<HCRYPTPROV, std::shared_ptr<Context>> contexts;
  std::unordered_map<ULONG_PTR, std::shared_ptr<Record>> keys;
  std::unordered_map<ULONG_PTR, std::shared_ptr<Record>> hashes;
  ULONG_PTR nextHandle = 0x10001;

  std::mutex loaderMutex;  // serialises finding, loading and unloading modules
  std::vector<std::shared_ptr<Module>> modules;
};

// Never destroyed: providers may still be called while the process exits.
HostState& State() {
  static HostState* state = new HostState;
  return *state;
}




// Signature checks of provider images mean nothing here; every image passes.
BOOL WINAPI HostVerifyImage(LPCSTR szImage, CONST BYTE* pbSigData) { return TRUE; }

// The host has no application window to offer; dialogs get the desktop.
void WINAPI HostReturnHwnd(HWND* phWnd) {
  if (phWnd != nullptr) *phWnd = nullptr;
}

struct Registration {
  std::string imagePath;
  DWORD dwProvType = 0;
};

// Reads the provider's registration; on failure returns the CryptoAPI's code.
DWORD ReadRegistration(const std::string& name, Registration* out) {
  if (name.empty()) return NTE_KEYSET_NOT_DEF;
  HKEY hKey = nullptr;
  std::string path = kProviderKeyPrefix + name;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
    return NTE_KEYSET_NOT_DEF;

  DWORD code = ERROR_SUCCESS;
  DWORD type = 0, dw = 0, cb = sizeof dw;
  if (RegQueryValueExA(hKey, "Type", nullptr, &type, reinterpret_cast<BYTE*>(&dw), &cb) != ERROR_SUCCESS ||
      type != REG_DWORD || cb != sizeof dw) {
    code = NTE_PROV_TYPE_ENTRY_BAD;
  } else {
    out->dwProvType = dw;
    char image[MAX_PATH + 1] = {};
    cb = MAX_PATH;
    if (RegQueryValueExA(hKey, "Image Path", nullptr, &type, reinterpret_cast<BYTE*>(image), &cb) !=
            ERROR_SUCCESS ||
        type != REG_SZ || image[0] == '\0') {
      code = NTE_PROV_TYPE_ENTRY_BAD;
    } else {
      out->imagePath = image;  // a value that fills the buffer comes without its NUL
    }
  }
  RegCloseKey(hKey);
  return code;
}

// The default provider of a type, as Windows records it.
DWORD ReadDefaultProvider(DWORD dwProvType, std::string* name) {
  char path[sizeof kProviderTypesKey + 16];
  snprintf(path, sizeof path, "%s\\Type %03u", kProviderTypesKey, static_cast<unsigned>(dwProvType));
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
    return NTE_PROV_TYPE_NOT_DEF;
  char value[MAX_PATH + 1] = {};
  DWORD type = 0, cb = MAX_PATH;
  LSTATUS status = RegQueryValueExA(hKey, "Name", nullptr, &type, reinterpret_cast<BYTE*>(value), &cb);
  RegCloseKey(hKey);
  if (status != ERROR_SUCCESS || type != REG_SZ || value[0] == '\0') return NTE_PROV_TYPE_ENTRY_BAD;
  *name = value;
  return ERROR_SUCCESS;
}

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Loads the module of a registered provider (one more reference when it is
// loaded already) and finds its entry points. Caller holds loaderMutex.
DWORD LoadModuleLocked(const std::string& name, const Registration& reg, std::shared_ptr<Module>* out) {
  HostState& s = State();
  HMODULE hModule = LoadLibraryA(reg.imagePath.c_str());
  if (hModule == nullptr) return NTE_PROV_DLL_NOT_FOUND;

  std::shared_ptr<Module> module;
  for (const auto& m : s.modules)
    if (m->hModule == hModule) module = m;  // loaded already, perhaps under another spelling
  if (!module) {
    auto fresh = std::make_shared<Module>();
    fresh->imagePath = reg.imagePath;
    for (DWORD i = 0; i < kEntryPointCount; ++i) {
      FARPROC fn = GetProcAddress(hModule, kEntryPointNames[i]);
      if (fn == nullptr) {
        FreeLibrary(hModule);
        return NTE_PROVIDER_DLL_FAIL;
      }
      SetSlot(fresh->fns, i, fn);
    }
    fresh->hModule = hModule;
    s.modules.push_back(fresh);
    module = fresh;
  }
  ++module->refs;
  bool known = false;
  for (const auto& n : module->names) known = known || SameName(n, name);
  if (!known) module->names.push_back(name);
  *out = module;
  return ERROR_SUCCESS;
}

DWORD LoadModule(const std::string& name, const Registration& reg, std::shared_ptr<Module>* out) {
  std::lock_guard<std::mutex> lock(State().loaderMutex);
  return LoadModuleLocked(name, reg, out);
}

// Gives back one reference; the last one unloads the module. Caller holds
// loaderMutex.
void FreeModuleLocked(const std::shared_ptr<Module>& module) {
  HostState& s = State();
  if (--module->refs == 0) std::erase(s.modules, module);
  FreeLibrary(module->hModule);
}

void FreeModule(const std::shared_ptr<Module>& module) {
  std::lock_guard<std::mutex> lock(State().loaderMutex);
  FreeModuleLocked(module);
}

std::shared_ptr<Context> FindContext(HCRYPTPROV hProv) {
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.contexts.find(hProv);
  return it == s.contexts.end() ? nullptr : it->second;
}

std::shared_ptr<Record> FindRecord(std::unordered_map<ULONG_PTR, std::shared_ptr<Record>>& map, ULONG_PTR h) {
  std::lock_guard<std::mutex> lock(State().mutex);
  auto it = map.find(h);
  return it == map.end() || it->second->pending ? nullptr : it->second;
}

std::shared_ptr<Record> FindKey(HCRYPTKEY h) { return FindRecord(State().keys, h); }
std::shared_ptr<Record> FindHash(HCRYPTHASH h) { return FindRecord(State().hashes, h); }

// Resolves a key argument of a call on ctx into the provider's handle. An
// optional key may be 0, which reaches the provider as 0.
bool ResolveKey(HCRYPTKEY hKey, const Context& ctx, bool optional, HCRYPTKEY* out) {
  if (hKey == 0 && optional) {
    *out = 0;
    return true;
  }
  auto rec = FindKey(hKey);
  if (!rec || rec->ctx.get() != &ctx) return false;
  *out = rec->hProvider;
  return true;
}

bool ResolveHash(HCRYPTHASH hHash, const Context& ctx, bool optional, HCRYPTHASH* out) {
  if (hHash == 0 && optional) {
    *out = 0;
    return true;
  }
  auto rec = FindHash(hHash);
  if (!rec || rec->ctx.get() != &ctx) return false;
  *out = rec->hProvider;
  return true;
}

// Creates a record for a key or hash that the provider is about to hand out,
// so that nothing can fail once it has.
ULONG_PTR AddPending(std::unordered_map<ULONG_PTR, std::shared_ptr<Record>>& map,
                     const std::shared_ptr<Context>& ctx, std::shared_ptr<Record>* rec) {
  HostState& s = State();
  auto r = std::make_shared<Record>();
  r->ctx = ctx;
  std::lock_guard<std::mutex> lock(s.mutex);
  ULONG_PTR h = s.nextHandle++;
  map.emplace(h, r);
  *rec = r;
  return h;
}

// Completes a pending record with the provider's answer.
BOOL Complete(std::unordered_map<ULONG_PTR, std::shared_ptr<Record>>& map, ULONG_PTR h, Record& rec, BOOL ok,
              ULONG_PTR hProvider, ULONG_PTR* phOut) {
  std::lock_guard<std::mutex> lock(State().mutex);
  if (ok) {
    rec.hProvider = hProvider;
    rec.pending = false;
    *phOut = h;
  } else {
    map.erase(h);
  }
  return ok;
}

// Forgets a context and every key and hash of it; true when it was still in
// the table (only the caller that takes it out gives back its module
// reference, however many release it at once). Caller holds mutex.
bool DropContextLocked(const std::shared_ptr<Context>& ctx) {
  HostState& s = State();
  auto it = s.contexts.find(ctx->hProv);
  bool dropped = it != s.contexts.end() && it->second == ctx;
  if (dropped) s.contexts.erase(it);
  for (auto* map : {&s.keys, &s.hashes}) {
    for (auto r = map->begin(); r != map->end();) {
      if (r->second->ctx == ctx)
        r = map->erase(r);
      else
        ++r;
    }
  }
  return dropped;
}

std::wstring Widen(LPCSTR text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
}

// A call that names a key: finds its record and context.
#define HOST_KEY_RECORD(hKey)                    \
  auto rec = FindKey(hKey);                      \
  if (!rec) return Fail(NTE_BAD_KEY);            \
  const Context& ctx = *rec->ctx;                \
  const CRYPTOHOST_CP_TABLE& fn = ctx.module->fns

#define HOST_HASH_RECORD(hHash)                  \
  auto rec = FindHash(hHash);                    \
  if (!rec) return Fail(NTE_BAD_HASH);           \
  const Context& ctx = *rec->ctx;                \
  const CRYPTOHOST_CP_TABLE& fn = ctx.module->fns

#define HOST_CONTEXT(hProv)                      \
  auto ctxp = FindContext(hProv);                \
  if (!ctxp) return Fail(NTE_BAD_UID);           \
  const CRYPTOHOST_CP_TABLE& fn = ctxp->module->fns

}  // namespace

// The prototypes the host implements are the CryptoAPI's own.
static_assert(std::is_same_v<decltype(CRYPTOHOST_CP_TABLE::CPAcquireContext), decltype(&CPAcquireContext)> &&
                  std::is_same_v<decltype(CRYPTOHOST_CP_TABLE::CPSignHash), decltype(&CPSignHash)> &&
                  std::is_same_v<decltype(CRYPTOHOST_CP_TABLE::CPVerifySignature), decltype(&CPVerifySignature)> &&
                  std::is_same_v<decltype(CRYPTOHOST_CP_TABLE::CPHashSessionKey), decltype(&CPHashSessionKey)>,
              "entry-point table matches the service-provider prototypes");

extern "C" {

CRYPTOHOST_API BOOL WINAPI CryptoHostLoadProvider(LPCSTR pszProvName, CRYPTOHOST_PROVIDER_INFO* pInfo) {
  return Guarded([&]() -> BOOL {
    if (pszProvName == nullptr || pInfo == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<Module> module;
    Registration reg;
    if (DWORD code = ReadRegistration(pszProvName, &reg)) return Fail(code);
    {
      std::lock_guard<std::mutex> lock(State().loaderMutex);
      if (DWORD code = LoadModuleLocked(pszProvName, reg, &module)) return Fail(code);
      ++module->explicitRefs;
    }
    memset(pInfo, 0, sizeof *pInfo);
    pInfo->hModule = module->hModule;
    pInfo->dwProvType = reg.dwProvType;
    snprintf(pInfo->szImagePath, sizeof pInfo->szImagePath, "%s", module->imagePath.c_str());
    pInfo->Functions = module->fns;
    return TRUE;
  });
}

CRYPTOHOST_API BOOL WINAPI CryptoHostUnloadProvider(LPCSTR pszProvName) {
  return Guarded([&]() -> BOOL {
    if (pszProvName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    HostState& s = State();
    std::shared_ptr<Module> module;
    int explicitRefs = 0;
    {
      std::lock_guard<std::mutex> loaderLock(s.loaderMutex);
      for (const auto& m : s.modules)
        for (const auto& n : m->names)
          if (SameName(n, pszProvName)) module = m;
      if (!module) return Fail(ERROR_MOD_NOT_FOUND);
      explicitRefs = module->explicitRefs;
      module->explicitRefs = 0;
    }
    // Its contexts are released as their application would, so the provider
    // lets go of the module as at a last release.
    std::vector<std::shared_ptr<Context>> doomed;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      for (const auto& [h, ctx] : s.contexts)
        if (ctx->module == module) doomed.push_back(ctx);
      for (const auto& ctx : doomed) DropContextLocked(ctx);
    }
    for (const auto& ctx : doomed) {
      module->fns.CPReleaseContext(ctx->hProv, 0);
      FreeModule(module);
    }
    std::lock_guard<std::mutex> loaderLock(s.loaderMutex);
    while (explicitRefs-- > 0) FreeModuleLocked(module);
    return TRUE;
  });
}

WINADVAPI BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider,
                                           DWORD dwProvType, DWORD dwFlags) {
  return Guarded([&]() -> BOOL {
    if (phProv == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::string name;
    if (szProvider != nullptr) {
      name = szProvider;
    } else if (DWORD code = ReadDefaultProvider(dwProvType, &name)) {
      return Fail(code);
    }

    Registration reg;
    if (DWORD code = ReadRegistration(name, &reg)) return Fail(code);
    if (reg.dwProvType != dwProvType) return Fail(NTE_PROV_TYPE_NO_MATCH);
    // Loaded for this context; freed at its release, or now if it fails.
    std::shared_ptr<Module> module;
    if (DWORD code = LoadModule(name, reg, &module)) return Fail(code);

    auto ctx = std::make_shared<Context>();
    ctx->module = module;
    ctx->provName = name;
    ctx->vtable.Version = 3;
    ctx->vtable.FuncVerifyImage = HostVerifyImage;
    ctx->vtable.FuncReturnhWnd = HostReturnHwnd;
    ctx->vtable.dwProvType = dwProvType;
    ctx->vtable.pbContextInfo = nullptr;
    ctx->vtable.cbContextInfo = 0;
    ctx->vtable.pszProvName = ctx->provName.data();

    HCRYPTPROV hProv = 0;
    BOOL ok = module->fns.CPAcquireContext(&hProv, szContainer, dwFlags, &ctx->vtable);
    *phProv = hProv;  // what the provider wrote, on failure too
    if (!ok) {
      DWORD code = GetLastError();
      FreeModule(module);
      return Fail(code);
    }

    ctx->hProv = hProv;
    HostState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    auto it = s.contexts.find(hProv);
    bool taken = it != s.contexts.end() && it->second->module != module;
    bool stored = false;
    std::shared_ptr<Context> stale;
    if (!taken) {
      try {
        if (it != s.contexts.end()) {  // reissued after the provider dropped it
          stale = it->second;
          DropContextLocked(stale);
        }
        s.contexts.emplace(hProv, ctx);
        stored = true;
      } catch (const std::bad_alloc&) {
      }
    }
    if (stale) {
      lock.unlock();
      FreeModule(stale->module);
    }
    if (stored) return TRUE;
    if (lock.owns_lock()) lock.unlock();
    // Another provider owns this handle value (the application could not
    // tell the two apart), or there is no memory to record it.
    module->fns.CPReleaseContext(hProv, 0);
    FreeModule(module);
    *phProv = 0;
    return Fail(taken ? NTE_FAIL : NTE_NO_MEMORY);
  });
}

WINADVAPI BOOL WINAPI CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  return Guarded([&]() -> BOOL {
    auto ctx = FindContext(hProv);
    if (!ctx) return Fail(NTE_BAD_UID);
    BOOL ok = ctx->module->fns.CPReleaseContext(hProv, dwFlags);
    DWORD code = GetLastError();
    // The provider drops the context whatever it answers; its module goes
    // with the last reference.
    bool dropped;
    {
      std::lock_guard<std::mutex> lock(State().mutex);
      dropped = DropContextLocked(ctx);
    }
    if (dropped) FreeModule(ctx->module);
    SetLastError(code);
    return ok;
  });
}

WINADVAPI BOOL WINAPI CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags) {
  return Guarded([&]() -> BOOL {
    HOST_CONTEXT(hProv);
    return fn.CPSetProvParam(hProv, dwParam, pbData, dwFlags);
  });
}

WINADVAPI BOOL WINAPI CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                        DWORD dwFlags) {
  return Guarded([&]() -> BOOL {
    HOST_CONTEXT(hProv);
    return fn.CPGetProvParam(hProv, dwParam, pbData, pdwDataLen, dwFlags);
  });
}

WINADVAPI BOOL WINAPI CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
  return Guarded([&]() -> BOOL {
    HOST_CONTEXT(hProv);
    return fn.CPGenRandom(hProv, dwLen, pbBuffer);
  });
}

WINADVAPI BOOL WINAPI CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
  return Guarded([&]() -> BOOL {
    HOST_CONTEXT(hProv);
    if (phKey == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<Record> rec;
    ULONG_PTR h = AddPending(State().keys, ctxp, &rec);
    HCRYPTKEY hKey = 0;
    BOOL ok = fn.CPGenKey(hProv, Algid, dwFlags, &hKey);
    return Complete(State().keys, h, *rec, ok, hKey, phKey);
  });
}

WINADVAPI BOOL WINAPI CryptDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags,
                                     HCRYPTKEY* phKey) {
  return Guarded([&]() -> BOOL {
    HOST_CONTEXT(hProv);
    HCRYPTHASH hHash = 0;
    if (!ResolveHash(hBaseData, *ctxp, false, &hHash)) return Fail(NTE_BAD_HASH);
    if (phKey == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<Record> rec;
    ULONG_PTR h = AddPending(State().keys, ctxp, &rec);
    HCRYPTKEY hKey = 0;
    BOOL ok = fn.CPDeriveKey(hProv, Algid, hHash, dwFlags, &hKey);
    return Complete(State().keys, h, *rec, ok, hKey, phKey);
  });
}

WINADVAPI BOOL WINAPI CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
  return Guarded([&]() -> BOOL {
    HOST_CONTEXT(hProv);
    if (phUserKey == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<Record> rec;
    ULONG_PTR h = AddPending(State().keys, ctxp, &rec);
    HCRYPTKEY hKey = 0;
    BOOL ok = fn.CPGetUserKey(hProv, dwKeySpec, &hKey);
    return Complete(State().keys, h, *rec, ok, hKey, phUserKey);
  });
}

WINADVAPI BOOL WINAPI CryptImportKey(HCRYPTPROV hProv, CONST BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey,
                                     DWORD dwFlags, HCRYPTKEY* phKey) {
  return Guarded([&]() -> BOOL {
    HOST_CONTEXT(hProv);
    HCRYPTKEY hImpKey = 0;
    if (!ResolveKey(hPubKey, *ctxp, true, &hImpKey)) return Fail(NTE_BAD_KEY);
    if (phKey == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<Record> rec;
    ULONG_PTR h = AddPending(State().keys, ctxp, &rec);
    HCRYPTKEY hKey = 0;
    BOOL ok = fn.CPImportKey(hProv, pbData, dwDataLen, hImpKey, dwFlags, &hKey);
    return Complete(State().keys, h, *rec, ok, hKey, phKey);
  });
}

WINADVAPI BOOL WINAPI CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                                      HCRYPTHASH* phHash) {
  return Guarded([&]() -> BOOL {
    HOST_CONTEXT(hProv);
    HCRYPTKEY hProvKey = 0;
    if (!ResolveKey(hKey, *ctxp, true, &hProvKey)) return Fail(NTE_BAD_KEY);
    if (phHash == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<Record> rec;
    ULONG_PTR h = AddPending(State().hashes, ctxp, &rec);
    HCRYPTHASH hHash = 0;
    BOOL ok = fn.CPCreateHash(hProv, Algid, hProvKey, dwFlags, &hHash);
    return Complete(State().hashes, h, *rec, ok, hHash, phHash);
  });
}

WINADVAPI BOOL WINAPI CryptDestroyKey(HCRYPTKEY hKey) {
  return Guarded([&]() -> BOOL {
    HOST_KEY_RECORD(hKey);
    BOOL ok = fn.CPDestroyKey(ctx.hProv, rec->hProvider);
    // The handle is spent whatever the provider answers.
    std::lock_guard<std::mutex> lock(State().mutex);
    State().keys.erase(hKey);
    return ok;
  });
}

WINADVAPI BOOL WINAPI CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags) {
  return Guarded([&]() -> BOOL {
    HOST_KEY_RECORD(hKey);
    return fn.CPSetKeyParam(ctx.hProv, rec->hProvider, dwParam, pbData, dwFlags);
  });
}

WINADVAPI BOOL WINAPI CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                       DWORD dwFlags) {
  return Guarded([&]() -> BOOL {
    HOST_KEY_RECORD(hKey);
    return fn.CPGetKeyParam(ctx.hProv, rec->hProvider, dwParam, pbData, pdwDataLen, dwFlags);
  });
}

WINADVAPI BOOL WINAPI CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags,
                                     BYTE* pbData, DWORD* pdwDataLen) {
  return Guarded([&]() -> BOOL {
    HOST_KEY_RECORD(hKey);
    HCRYPTKEY hProvExpKey = 0;
    if (!ResolveKey(hExpKey, ctx, true, &hProvExpKey)) return Fail(NTE_BAD_KEY);
    return fn.CPExportKey(ctx.hProv, rec->hProvider, hProvExpKey, dwBlobType, dwFlags, pbData, pdwDataLen);
  });
}

WINADVAPI BOOL WINAPI CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                                   DWORD* pdwDataLen, DWORD dwBufLen) {
  return Guarded([&]() -> BOOL {
    HOST_KEY_RECORD(hKey);
    HCRYPTHASH hProvHash = 0;
    if (!ResolveHash(hHash, ctx, true, &hProvHash)) return Fail(NTE_BAD_HASH);
    return fn.CPEncrypt(ctx.hProv, rec->hProvider, hProvHash, Final, dwFlags, pbData, pdwDataLen, dwBufLen);
  });
}

WINADVAPI BOOL WINAPI CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                                   DWORD* pdwDataLen) {
  return Guarded([&]() -> BOOL {
    HOST_KEY_RECORD(hKey);
    HCRYPTHASH hProvHash = 0;
    if (!ResolveHash(hHash, ctx, true, &hProvHash)) return Fail(NTE_BAD_HASH);
    return fn.CPDecrypt(ctx.hProv, rec->hProvider, hProvHash, Final, dwFlags, pbData, pdwDataLen);
  });
}

WINADVAPI BOOL WINAPI CryptHashData(HCRYPTHASH hHash, CONST BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
  return Guarded([&]() -> BOOL {
    HOST_HASH_RECORD(hHash);
    return fn.CPHashData(ctx.hProv, rec->hProvider, pbData, dwDataLen, dwFlags);
  });
}

WINADVAPI BOOL WINAPI CryptHashSessionKey(HCRYPTHASH hHash, HCRYPTKEY hKey, DWORD dwFlags) {
  return Guarded([&]() -> BOOL {
    HOST_HASH_RECORD(hHash);
    HCRYPTKEY hProvKey = 0;
    if (!ResolveKey(hKey, ctx, false, &hProvKey)) return Fail(NTE_BAD_KEY);
    return fn.CPHashSessionKey(ctx.hProv, rec->hProvider, hProvKey, dwFlags);
  });
}

WINADVAPI BOOL WINAPI CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                        DWORD dwFlags) {
  return Guarded([&]() -> BOOL {
    HOST_HASH_RECORD(hHash);
    return fn.CPGetHashParam(ctx.hProv, rec->hProvider, dwParam, pbData, pdwDataLen, dwFlags);
  });
}

WINADVAPI BOOL WINAPI CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags) {
  return Guarded([&]() -> BOOL {
    HOST_HASH_RECORD(hHash);
    return fn.CPSetHashParam(ctx.hProv, rec->hProvider, dwParam, pbData, dwFlags);
  });
}

WINADVAPI BOOL WINAPI CryptDestroyHash(HCRYPTHASH hHash) {
  return Guarded([&]() -> BOOL {
    HOST_HASH_RECORD(hHash);
    BOOL ok = fn.CPDestroyHash(ctx.hProv, rec->hProvider);
    std::lock_guard<std::mutex> lock(State().mutex);
    State().hashes.erase(hHash);
    return ok;
  });
}

WINADVAPI BOOL WINAPI CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription, DWORD dwFlags,
                                     BYTE* pbSignature, DWORD* pdwSigLen) {
  return Guarded([&]() -> BOOL {
    HOST_HASH_RECORD(hHash);
    std::wstring description = szDescription != nullptr ? Widen(szDescription) : std::wstring();
    return fn.CPSignHash(ctx.hProv, rec->hProvider, dwKeySpec, szDescription != nullptr ? description.c_str() : nullptr,
                         dwFlags, pbSignature, pdwSigLen);
  });
}

WINADVAPI BOOL WINAPI CryptVerifySignatureA(HCRYPTHASH hHash, CONST BYTE* pbSignature, DWORD dwSigLen,
                                            HCRYPTKEY hPubKey, LPCSTR szDescription, DWORD dwFlags) {
  return Guarded([&]() -> BOOL {
    HOST_HASH_RECORD(hHash);
    HCRYPTKEY hProvPubKey = 0;
    if (!ResolveKey(hPubKey, ctx, false, &hProvPubKey)) return Fail(NTE_BAD_KEY);
    std::wstring description = szDescription != nullptr ? Widen(szDescription) : std::wstring();
    return fn.CPVerifySignature(ctx.hProv, rec->hProvider, pbSignature, dwSigLen, hProvPubKey,
                                szDescription != nullptr ? description.c_str() : nullptr, dwFlags);
  });
}

}  // extern "C"
