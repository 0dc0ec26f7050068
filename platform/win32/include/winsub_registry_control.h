// Test hooks of the substitute registry (not a Windows header; tests and
// tools only). See platform/win32/README-registry.md.
#pragma once

#include <winreg.h>

// Points the store at another folder (a Linux path; null: back to
// $WINSUB_REGISTRY_DIR or the default). Open key handles stay valid and
// address the same key paths in the new store.
WINADVAPI void WINAPI WinSubRegistrySetStoreDir(const char* directory);

// The folder the store uses now (a Linux path).
WINADVAPI const char* WINAPI WinSubRegistryGetStoreDir(void);

// Makes a hive read-only (or writable again) in this process. On a read-only
// hive RegCreateKeyExA, RegOpenKeyExA asking for a write right, RegSetValueExA,
// RegDeleteValueA and RegDeleteKeyA fail with ERROR_ACCESS_DENIED. The initial
// state comes from $WINSUB_REGISTRY_READONLY (for example "HKLM,HKCU").
WINADVAPI void WINAPI WinSubRegistrySetReadOnly(HKEY hive, BOOL readOnly);

// The path of the .reg file that holds a hive (a Linux path), for tests that
// inspect or damage it; null for a handle that is not a predefined hive.
WINADVAPI const char* WINAPI WinSubRegistryHiveFile(HKEY hive);
