#include "panes/panestore.h"

#include <algorithm>

// The faulters: threads of the store's own that fault the next blocks in ahead of the ingest.

void PaneStore::addFaulter(Lock &) {
    const size_t most =
        std::clamp<size_t>(std::thread::hardware_concurrency() / 4, 1, MostFaulters);
    if (m_faulters.size() < most)
        m_faulters.emplace_back([this] { faulter(); });
}

void PaneStore::faulter() {
    // A faulter behind only holds the relay back, which the relay is built to bear.
    nameThread("pane faulter");
    runBehindWindow();
    Lock lock(m_mutex);
    for (;;) {
        m_spareWanted.wait(lock, [this] { return m_stop || m_bytes.needsSpare(m_faulting); });
        if (m_stop)
            return;
        ++m_faulting;
        lock.unlock();
        PaneBytes::Block spare = PaneBytes::makeSpare();
        lock.lock();
        --m_faulting;
        m_bytes.giveSpare(std::move(spare));
    }
}
