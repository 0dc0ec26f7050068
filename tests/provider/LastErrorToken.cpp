// The token variant's side effect: the Win32 last error of the calling
// thread, which the provider's callers share with every module.
#include <windows.h>

extern "C" void TsimSetThreadLastError() { SetLastError(ERROR_INVALID_HANDLE); }
