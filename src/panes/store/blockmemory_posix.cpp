#include "panes/store/blockmemory.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

// One small page after each block; see mapBlockMemory().
constexpr size_t GuardBytes = 4096;

} // namespace

// Aligned to its size, so that the kernel can back the block with one huge page: one fault per
// block instead of 512.
unsigned char *mapBlockMemory(size_t size) {
    if (size == 0 || size > (SIZE_MAX - GuardBytes) / 2)
        return nullptr;
    void *raw = ::mmap(nullptr, 2 * size + GuardBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + size - 1) & ~std::uintptr_t(size - 1);
    const std::uintptr_t end = aligned + size + GuardBytes;
    if (aligned > start)
        ::munmap(raw, aligned - start);
    if (start + 2 * size + GuardBytes > end)
        ::munmap(reinterpret_cast<void *>(end), start + 2 * size + GuardBytes - end);
    auto *data = reinterpret_cast<unsigned char *>(aligned);
    // The first fault in a fresh mapping is served under the lock of the process's whole memory
    // map, which every allocation of the window's thread needs too; the block's fault takes long
    // where fresh pages are dear. A small page after the block takes that first fault, so that
    // the block's own faults lock only the block.
    *reinterpret_cast<volatile unsigned char *>(aligned + size) = 0;
#if defined(MADV_HUGEPAGE)
    ::madvise(data, size, MADV_HUGEPAGE);
#endif
    return data;
}

void unmapBlockMemory(unsigned char *data, size_t size) {
    if (data)
        ::munmap(data, size + GuardBytes);
}
