// A provider module for the host's tests: it exports the 23 entry points,
// records each call and answers with values the test chooses.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <provsdk.h>

struct FakeCall {
  char name[32];
  ULONG_PTR args[8];  // the call's arguments in order, pointers as addresses
};

struct FakeProviderState {
  int calls;       // entry-point calls so far
  FakeCall last;   // the latest of them
  HCRYPTPROV nextProv;    // what CPAcquireContext hands out
  ULONG_PTR nextHandle;   // what the key and hash calls hand out
  DWORD failNext;         // non-zero: the next call fails with this code
  // What CPAcquireContext found in the table the host passed.
  DWORD vtVersion;
  DWORD vtProvType;
  char vtProvName[64];
  bool vtHasFunctions;
  char container[64];
};

// Exported by the module; the same state for every caller of that module.
typedef FakeProviderState* (*FakeProviderStateFn)();
