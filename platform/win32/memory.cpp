// Local memory blocks and the pointer probes.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <vector>

#include <windows.h>

#include "win32_internal.h"

namespace {

// Reads one byte of every page of the range through the kernel, which
// reports a fault instead of taking it. Returns -1 when the kernel offers
// no such read here.
int ProbeReadable(uintptr_t start, uintptr_t size) {
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const uintptr_t last = start + size - 1;
  std::vector<struct iovec> remote;
  remote.push_back({reinterpret_cast<void*>(start), 1});
  for (uintptr_t p = (start & ~(page - 1)) + page; p != 0 && p <= last; p += page) {
    remote.push_back({reinterpret_cast<void*>(p), 1});
  }
  char sink[1024];
  for (size_t i = 0; i < remote.size();) {
    size_t count = remote.size() - i;
    if (count > sizeof(sink)) count = sizeof(sink);
    if (count > IOV_MAX) count = IOV_MAX;
    struct iovec local = {sink, count};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote[i], count, 0);
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) return -1;
    if (n != (ssize_t)count) return 0;
    i += count;
  }
  return 1;
}

// Asks the kernel to prepare every page of the range for writing without
// writing anything; a page that cannot be written makes it fail. Returns -1
// when the kernel does not offer that.
int ProbeWritable(uintptr_t start, uintptr_t size) {
  static const bool supported = [] {
    static char page[1];
    uintptr_t p = reinterpret_cast<uintptr_t>(page) & ~((uintptr_t)sysconf(_SC_PAGESIZE) - 1);
    return madvise(reinterpret_cast<void*>(p), 1, MADV_POPULATE_WRITE) == 0;
  }();
  if (!supported) return -1;
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  uintptr_t first = start & ~(page - 1);
  uintptr_t length = start + size - first;
  if (madvise(reinterpret_cast<void*>(first), length, MADV_POPULATE_WRITE) == 0) return 1;
  return errno == EINTR || errno == EAGAIN ? -1 : 0;
}

bool IsBadRange(const void* lp, UINT_PTR ucb, bool write) {
  if (lp == nullptr) return true;
  if (ucb == 0) return false;
  uintptr_t start = reinterpret_cast<uintptr_t>(lp);
  if (start + ucb < start) return true;
  try {
    if (write) {
      int writable = ProbeWritable(start, ucb);
      if (writable < 0) return !winsub::RangeHasAccess(start, ucb, true);
      return writable == 0;
    }
    int readable = ProbeReadable(start, ucb);
    if (readable < 0) return !winsub::RangeHasAccess(start, ucb, false);
    return readable == 0;
  } catch (...) {
    return true;
  }
}

}  // namespace

WINBASEAPI HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  void* block = (uFlags & LMEM_ZEROINIT) ? calloc(uBytes ? uBytes : 1, 1) : malloc(uBytes ? uBytes : 1);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

WINBASEAPI HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  free(hMem);
  return nullptr;
}

WINBASEAPI BOOL WINAPI IsBadReadPtr(const void* lp, UINT_PTR ucb) { return IsBadRange(lp, ucb, false); }

WINBASEAPI BOOL WINAPI IsBadWritePtr(LPVOID lp, UINT_PTR ucb) { return IsBadRange(lp, ucb, true); }
