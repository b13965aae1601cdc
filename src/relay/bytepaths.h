#pragma once

#include <QtGlobal>

#include <atomic>

// Which way a relay's bytes go: inside the kernel (splice and tee, on a pump thread) where the
// build has that path, or copied through a buffer on the window's thread. The program makes one
// and hands it to its relay; a test or benchmark makes its own, with the path it asks for.
//
// Threads: made and switched on the window's thread; the pump threads add to the spliced count
// (atomic), which anyone may read.
class BytePaths final {
public:
    // The kernel path where the build has it, unless `kernelAllowed` is false.
    explicit BytePaths(bool kernelAllowed = true)
        : m_kernelAllowed(kernelAllowed) {}
    BytePaths(const BytePaths &) = delete;
    BytePaths &operator=(const BytePaths &) = delete;

    // Whether this build has the kernel path at all (the Linux raw socket layer,
    // VANTOREL_KERNEL_PUMP).
    static bool kernelAvailable();
    // Whether relays started from now on use it.
    void setKernelAllowed(bool allowed) { m_kernelAllowed = allowed; }
    bool kernelAllowed() const { return m_kernelAllowed && kernelAvailable(); }

    // Bytes moved by splice() on these paths so far, into the pipes and out of them; told by the
    // pump threads.
    qint64 splicedBytes() const { return m_splicedBytes.load(); }
    void countSpliced(qint64 bytes) { m_splicedBytes.fetch_add(bytes, std::memory_order_relaxed); }

private:
    bool m_kernelAllowed;
    std::atomic<qint64> m_splicedBytes{0};
};
