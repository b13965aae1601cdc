#include "panes/store/blockmemory.h"

#include <windows.h>

// Committed at once: the pages are still made only when first touched, but the commit charge is
// taken now, so that a system short of memory says so here, not in a later fault.
unsigned char *mapBlockMemory(size_t size) {
    return static_cast<unsigned char *>(
        ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void unmapBlockMemory(unsigned char *data, size_t) {
    if (data)
        ::VirtualFree(data, 0, MEM_RELEASE);
}
