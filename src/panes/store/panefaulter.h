#pragma once

#include "panes/store/panebytes.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Threads that fault the next blocks of a store's bytes in ahead of the ingest, so that neither
// the pipe reader nor the indexer waits for fresh pages. One keeps up where fresh pages are
// cheap; where each costs more (a virtual machine whose host takes freed memory back), more
// start, one each time the ingest finds no block ready, up to a quarter of the processors.
//
// Threads: each faulter ("pane faulter") sleeps on m_wanted until the bytes want a spare block,
// has it made (Source::makeBlock()) with the lock released, and hands it over under the lock.
// Everything here, and the bytes, is guarded by the store's mutex (handed in); the faulters
// take no other lock themselves, but making a block may (the budget's, another store's).
class PaneFaulters final {
public:
    // Where blocks come from: fresh memory, or the oldest bytes of a pane within a budget.
    class Source {
    public:
        // Called with no lock held; a null block when none can be had now.
        virtual PaneBytes::Block makeBlock() = 0;
        // A block was given to the bytes (the store's mutex held).
        virtual void gaveBlockLocked() = 0;
        // Whether blocks are to be made ahead now (the store's mutex held): not past a budget,
        // where a block for new bytes is the oldest one, taken when it is needed.
        virtual bool aheadLocked() const = 0;

    protected:
        ~Source() = default;
    };
    PaneFaulters(std::mutex &mutex, PaneBytes &bytes, Source &source);
    ~PaneFaulters();
    PaneFaulters(const PaneFaulters &) = delete;
    PaneFaulters &operator=(const PaneFaulters &) = delete;

    // Wakes a faulter (starting the first) when the bytes want a block made ahead.
    void wantLocked();
    // The ingest found no block ready: one more faulter joins, up to a quarter of the
    // processors (at least one, at most MostFaulters).
    void addLocked();
    // Blocks being made now.
    size_t makingLocked() const { return m_making; }
    // Ends and joins every faulter; the store calls it before its bytes go.
    void stop();

    static constexpr size_t MostFaulters = 4;

private:
    void run();

    bool wantedLocked() const;

    std::mutex &m_mutex;
    PaneBytes &m_bytes;
    Source &m_source;
    // No block could be had: none is tried again until the bytes grow (wantLocked()).
    bool m_starved = false;
    std::condition_variable m_wanted;
    std::vector<std::thread> m_threads;
    size_t m_making = 0;
    bool m_stop = false;
};
