#include "relay/bytepaths.h"

#include "relay/socketcontrol.h"

#include <atomic>

namespace {

std::atomic<bool> g_kernelAllowed{true};
std::atomic<qint64> g_splicedBytes{0};

} // namespace

namespace BytePaths {

bool kernelAvailable() {
#if defined(Q_OS_LINUX) && defined(VANTOREL_RAW_SOCKETS)
    return true;
#else
    return false;
#endif
}

void setKernelAllowed(bool allowed) {
    g_kernelAllowed = allowed;
}

bool kernelAllowed() {
    return g_kernelAllowed && kernelAvailable();
}

qint64 splicedBytes() {
    return g_splicedBytes.load();
}

void countSpliced(qint64 bytes) {
    g_splicedBytes.fetch_add(bytes, std::memory_order_relaxed);
}

} // namespace BytePaths
