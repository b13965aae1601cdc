#pragma once

#include "panes/panebytes.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Threads that fault the next blocks of a store's bytes in ahead of the ingest, so that neither
// the pipe reader nor the indexer waits for fresh pages. One keeps up where fresh pages are
// cheap; where each costs more (a virtual machine whose host takes freed memory back), more
// start, one each time the ingest finds no block ready.
//
// Threads: each faulter ("pane faulter") sleeps on m_wanted until the bytes want a spare block,
// makes it with the lock released, and hands it over under the lock. Everything here, and the
// bytes, is guarded by the store's mutex (handed in); the faulters take no other lock.
class PaneFaulters final {
public:
    PaneFaulters(std::mutex &mutex, PaneBytes &bytes);
    ~PaneFaulters();
    PaneFaulters(const PaneFaulters &) = delete;
    PaneFaulters &operator=(const PaneFaulters &) = delete;

    // Wakes a faulter (starting the first) when the bytes want a block made ahead.
    void wantLocked();
    // The ingest found no block ready: one more faulter joins, up to MostFaulters.
    void addLocked();
    // Blocks being made now.
    size_t makingLocked() const { return m_making; }
    // Ends and joins every faulter; the store calls it before its bytes go.
    void stop();

    static constexpr size_t MostFaulters = 4;

private:
    void run();

    std::mutex &m_mutex;
    PaneBytes &m_bytes;
    std::condition_variable m_wanted;
    std::vector<std::thread> m_threads;
    size_t m_making = 0;
    bool m_stop = false;
};
