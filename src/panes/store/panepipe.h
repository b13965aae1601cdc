#pragma once

#include "panes/store/panebytes.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class PanePipeReader;

// What tests do to a reader that its owner never does: hold it before its next read, to see what
// the owner does while the reader lags. Whoever makes the reader hands one in (its constructor;
// a store hands its own, which the store's seams, PaneStoreSeams, reach); a reader made without
// one is never held. It outlives the reader, and acts on it from the reader's construction to its
// end.
class PanePipeSeams final {
public:
    // Holds the reader before its next read while held is true.
    void hold(bool held);

private:
    friend class PanePipeReader;
    PanePipeReader *m_reader = nullptr;
};

// Reads the relay's display pipes straight into a store's blocks, on a thread of its own, so that
// the bytes of a flood are copied once.
//
// Threads: the reader ("pane reader") sleeps in poll() on the first pipe and on m_wake; it takes
// the store's mutex (handed in) to reserve space and to commit what it read, never while it
// reads. In drainLocked() the store's owner reads the pipes itself, on its own thread, the same
// way. Only the holder of m_reading reads a pipe or ends one, so the reader never reads a pipe
// that the owner ended. Everything here but m_wake is guarded by that mutex; m_wake is set before
// the thread starts and closed after it ends. The store is called back through Sink with its mutex
// held.
class PanePipeReader final {
public:
    using Lock = std::unique_lock<std::mutex>;
    // What the store does for the reader; each is called with the store's mutex held (lock),
    // which it may release meanwhile.
    class Sink {
    public:
        virtual PaneBytes::Reservation reserveLocked(Lock &lock) = 0;
        virtual void committedLocked(qsizetype got, Lock &lock) = 0;
        // A pipe ended; finishes: the stream ends that were asked for while it was open.
        virtual void pipeEndedLocked(int finishes, Lock &lock) = 0;
        // No room could be had for the bytes (reserveLocked() gave none, or the system refused
        // memory on the way): the store gives memory back. Called with no lock held.
        virtual void memoryRefused() = 0;

    protected:
        ~Sink() = default;
    };

    PanePipeReader(std::mutex &mutex, Sink &sink, PanePipeSeams *seams = nullptr);
    ~PanePipeReader();
    PanePipeReader(const PanePipeReader &) = delete;
    PanePipeReader &operator=(const PanePipeReader &) = delete;

    // Reads fd (a pipe's read end, now the reader's) until its end, then closes it. Pipes
    // attached while one is still open are read after it, in order.
    void attach(int fd);
    // Ends the thread and closes every pipe; the store calls it before its bytes go.
    void stop();
    // While a pipe is open the end of the stream comes at its end: counts it there and returns
    // true, else returns false.
    bool finishAtEndLocked();
    // Reads on the calling thread what the pipes hold now, and the end of each whose writer
    // closed it, so that bytes the store takes from elsewhere next follow them. Reads no more
    // than the pipes hold, and never waits for the reader but for one read under way.
    void drainLocked(Lock &lock);

private:
    friend class PanePipeSeams;
    // PanePipeSeams
    void hold(bool held);

    struct Pipe {
        int fd;
        int finishes = 0;
    };
    void run();
    // Reads the first pipe until what it held is read; returns whether it ended.
    bool readHeldLocked(Lock &lock);
    PaneBytes::Reservation reserveLocked(Lock &lock);
    void endPipeLocked(Lock &lock);
    void poke();

    std::mutex &m_mutex;
    Sink &m_sink;
    std::thread m_thread;
    int m_wake = -1; // wakes the reader from poll(): a pipe was attached, or the store ends
    std::deque<Pipe> m_pipes;
    quint64 m_ended = 0;    // pipes ended so far: which one is first
    bool m_reading = false; // a pipe is being read (by the reader or in drainLocked())
    bool m_held = false;
    bool m_stop = false;
    std::condition_variable m_read; // m_reading turned false, m_held was lifted, or stop()
};
