#pragma once

#include "relay/kernelroute.h"

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <thread>

// The kernel path of one direction, on a thread of its own (Linux only; kernelroute_linux.cpp
// gives it its pipes): splice() from one socket into a
// pipe, tee() that pipe into the display pipe, splice() the pipe into the other socket. The
// window's thread then spends nothing on the bytes, and the bytes never wait for it.
//
// Threads: start(), stop(), held() and takeRest() run on the owner's thread (the window's); run()
// and everything it calls run on the pump thread ("relay pump"), which touches only the
// descriptors it was given and the members below marked as its own. No mutex: the owner reads
// the pump's members only once stop() has joined the thread; while it runs the two share only
// m_stopping (owner -> pump, woken through the eventfd m_wake) and m_held (pump -> owner, a
// moment's view). onEnd is called on the pump thread, once, just before the thread ends, unless
// stop() ended it.
class KernelPump final {
public:
    using End = KernelRoute::End;
    using Rest = KernelRoute::Rest;

    struct Descriptors {
        int from = -1;
        int to = -1;
        int pipeRead = -1; // the forwarding pipe
        int pipeWrite = -1;
        int display = -1; // the display pipe's write end
    };

    // The spliced bytes are counted in `paths`.
    explicit KernelPump(BytePaths &paths)
        : m_paths(paths) {}
    ~KernelPump();
    KernelPump(const KernelPump &) = delete;
    KernelPump &operator=(const KernelPump &) = delete;

    // Runs until the input ends, a side fails or stop() is called. Unless stopped, onEnd(end,
    // error) is called once, on the pump's thread.
    bool start(Descriptors fds, qint64 pipeBytes, std::function<void(End, int)> onEnd);
    // Returns once the thread is gone. Safe to call from onEnd's consequences on other threads.
    void stop();

    // Bytes taken from `from` that `to` has not taken yet. Exact once stopped; while running, a
    // moment's view.
    qint64 held() const { return m_held.load(std::memory_order_relaxed); }
    // Once stopped: what the pump still held, taken out of it (the forwarding pipe is read
    // empty).
    Rest takeRest();

    // A chunk smaller than this that arrives on its own is copied: a round trip of small
    // messages then costs two syscalls a hop, not three and two pipes.
    static constexpr qint64 SmallBytes = 16 * 1024;
    // Copied bytes are shown this long after they were sent, at the latest.
    static constexpr int ShowDelayMs = 2;

private:
    enum class Woken { Ready, TimedOut, Stopped, Failed };
    void run();
    // Sleeps until fd is ready for events, the deadline (monotonic ns; -1: none) has passed, or,
    // when stoppable, stop() is called.
    Woken waitFor(int fd, short events, qint64 deadlineNs, bool stoppable = true);
    bool showCopied();
    void publish();
    // How long the view may keep the display pipe full before copied bytes are given up on.
    static constexpr int ShowWaitMs = 1000;
    static constexpr qint64 CopyBytes = 64 * 1024;

    BytePaths &m_paths;
    Descriptors m_fds;
    qint64 m_pipeBytes = 0;
    std::function<void(End, int)> m_onEnd;
    std::atomic<bool> m_stopping{false};
    int m_wake = -1;
    std::atomic<qint64> m_held{0};
    int m_pollError = 0; // why the last wait failed
    // Where the pump stands; the pump thread's own while it runs.
    qint64 m_inPipe = 0; // bytes in the forwarding pipe
    qint64 m_teed = 0;   // of which the first ones are in the display pipe too
    char m_copy[CopyBytes];
    qint64 m_copyLength = 0; // copied chunks: sent first, then shown
    qint64 m_copySent = 0;
    qint64 m_copyShown = 0;
    std::thread m_thread;
};
