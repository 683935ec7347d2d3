// The few operating-system calls of the module, with a POSIX and a Windows
// form. Nothing else in the code includes an OS header.
#pragma once

#include <cstddef>
#include <cstdint>

// Physical memory of the machine in bytes, or 0 where the system does not say.
size_t hostMemorySize();

// Memory the system could give this process now without swapping, in bytes
// (Linux: MemAvailable; Windows: available physical memory), or SIZE_MAX
// where the system does not say.
size_t hostMemoryAvailable();

// `bytes` (> 0) bytes aligned to `alignment` (a power of two, at least
// sizeof(void*)), or nullptr. Release with alignedFree.
void* alignedAllocate(size_t alignment, size_t bytes);
void alignedFree(void* p);

// Asks for huge pages behind the whole 2 MiB pages inside [p, p + bytes),
// where the system offers them (Linux: madvise MADV_HUGEPAGE). Only a hint:
// it does nothing elsewhere, and changes no contents.
void adviseHugePages(void* p, size_t bytes);

// The calling process's id; a child made by fork() has its own.
uint64_t currentProcessId();

// Names the calling thread for debuggers, `top` and /proc/self/task/*/comm.
// Linux keeps the first 15 characters. Does nothing where threads have no
// names.
void nameCurrentThread(const char* name);
