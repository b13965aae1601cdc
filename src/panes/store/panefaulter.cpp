#include "panes/store/panefaulter.h"

#include "panes/store/panethreads.h"

#include <algorithm>
#include <exception>

PaneFaulters::PaneFaulters(std::mutex &mutex, PaneBytes &bytes, Source &source)
    : m_mutex(mutex)
    , m_bytes(bytes)
    , m_source(source) {}

PaneFaulters::~PaneFaulters() {
    stop();
}

bool PaneFaulters::wantedLocked() const {
    return !m_starved && m_bytes.needsSpare(m_making) && m_source.aheadLocked();
}

void PaneFaulters::wantLocked() {
    m_starved = false;
    if (!wantedLocked())
        return;
    if (m_threads.empty())
        addLocked();
    m_wanted.notify_one();
}

void PaneFaulters::addLocked() {
    const size_t most =
        std::clamp<size_t>(std::thread::hardware_concurrency() / 4, 1, MostFaulters);
    if (m_stop || m_threads.size() >= most)
        return;
    // The system may have no room for another thread's stack (a limit on the address space):
    // those there are do the work, or the ingest itself.
    try {
        m_threads.emplace_back([this] { run(); });
    } catch (const std::exception &) {
    }
}

void PaneFaulters::stop() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wanted.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
}

void PaneFaulters::run() {
    // A faulter behind only holds the relay back, which the relay is built to bear.
    PaneThreads::name("pane faulter");
    PaneThreads::runBehindWindow();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wanted.wait(lock, [this] { return m_stop || wantedLocked(); });
        if (m_stop)
            return;
        ++m_making;
        lock.unlock();
        PaneBytes::Block spare = m_source.makeBlock();
        lock.lock();
        --m_making;
        if (!spare) {
            m_starved = true;
            continue;
        }
        m_bytes.giveSpare(std::move(spare));
        m_source.gaveBlockLocked();
    }
}
