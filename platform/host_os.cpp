#include "platform/host_os.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <malloc.h>
#include <windows.h>
#else
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)

size_t hostMemorySize() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<size_t>(status.ullTotalPhys);
}

size_t hostMemoryAvailable() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return SIZE_MAX;
  return static_cast<size_t>(status.ullAvailPhys);
}

void* alignedAllocate(size_t alignment, size_t bytes) { return _aligned_malloc(bytes, alignment); }

void alignedFree(void* p) { _aligned_free(p); }

// Windows gives large pages only to processes holding SeLockMemoryPrivilege,
// and only through VirtualAlloc: there is nothing to advise.
void adviseHugePages(void*, size_t) {}

uint64_t currentProcessId() { return GetCurrentProcessId(); }

// SetThreadDescription exists from Windows 10 1607 on; looked up at run time
// so that the module still loads where it does not.
void nameCurrentThread(const char* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set == nullptr) return;
  wchar_t wide[64];
  size_t i = 0;
  for (; name[i] != '\0' && i + 1 < sizeof wide / sizeof wide[0]; ++i) {
    wide[i] = static_cast<unsigned char>(name[i]);
  }
  wide[i] = L'\0';
  set(GetCurrentThread(), wide);
}

#else

size_t hostMemorySize() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<size_t>(pages) * static_cast<size_t>(pageSize);
}

size_t hostMemoryAvailable() {
  std::FILE* meminfo = std::fopen("/proc/meminfo", "r");
  if (meminfo == nullptr) return SIZE_MAX;
  size_t available = SIZE_MAX;
  char line[128];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, meminfo) != nullptr) {
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      available = static_cast<size_t>(kib) * 1024;
      break;
    }
  }
  std::fclose(meminfo);
  return available;
}

void* alignedAllocate(size_t alignment, size_t bytes) {
  void* p = nullptr;
  if (posix_memalign(&p, alignment, bytes) != 0) return nullptr;
  return p;
}

void alignedFree(void* p) { std::free(p); }

void adviseHugePages(void* p, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHugePageSize = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  if (bytes < kHugePageSize || bytes > UINTPTR_MAX - start - kHugePageSize) return;
  const uintptr_t begin = (start + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  const uintptr_t end = (start + bytes) / kHugePageSize * kHugePageSize;
  if (end <= begin) return;
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

uint64_t currentProcessId() { return static_cast<uint64_t>(getpid()); }

void nameCurrentThread(const char* name) {
#if defined(__linux__)
  // The kernel refuses a longer name rather than cut it.
  char truncated[16] = {};
  std::memcpy(truncated, name, std::min(std::strlen(name), sizeof truncated - 1));
  pthread_setname_np(pthread_self(), truncated);
#elif defined(__APPLE__)
  pthread_setname_np(name);
#else
  (void)name;
#endif
}

#endif
