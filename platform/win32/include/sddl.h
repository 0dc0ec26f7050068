// Security descriptor strings (advapi32).
#pragma once

#include <windows.h>

#define SDDL_REVISION_1 1
#define SDDL_REVISION SDDL_REVISION_1

// The result is one LocalAlloc block in self-relative form; free it with LocalFree.
WINADVAPI BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR StringSecurityDescriptor,
                                                                          DWORD StringSDRevision,
                                                                          PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                                          PULONG SecurityDescriptorSize);
