#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <thread>

// The kernel path of one direction, on a thread of its own: splice() from one socket into a
// pipe, tee() that pipe into the display pipe, splice() the pipe into the other socket. The
// window's thread then spends nothing on the bytes, and the bytes never wait for it. The thread
// touches only the descriptors it is given, and tells how it ended through one callback, made on
// its own thread just before it stops.
class KernelPump final {
public:
    enum class End {
        Stopped,     // stop() was called
        InputEnded,  // `from` ended its sending; everything it sent has gone on
        FromFailed,  // reading `from` failed (error)
        ToFailed,    // sending on `to` failed (error)
        DisplayGone, // the display pipe's reader is gone
        Unsupported, // `from` cannot be spliced; nothing was moved
    };

    struct Descriptors {
        int from = -1;
        int to = -1;
        int pipeRead = -1; // the forwarding pipe
        int pipeWrite = -1;
        int display = -1; // the display pipe's write end
    };

    KernelPump() = default;
    ~KernelPump();
    KernelPump(const KernelPump &) = delete;
    KernelPump &operator=(const KernelPump &) = delete;

    // Runs until the input ends, a side fails or stop() is called. Unless stopped, onEnd(end,
    // error) is called once, on the pump's thread; onSent(bytes) after each send, there too.
    bool start(Descriptors fds, qint64 pipeBytes, std::function<void(End, int)> onEnd,
               std::function<void(qint64)> onSent);
    // Returns once the thread is gone. Safe to call from onEnd's consequences on other threads.
    void stop();
    bool running() const { return m_thread.joinable(); }

    // Bytes in the forwarding pipe, and of those the first ones already in the display pipe too.
    // Exact once stopped; while running, a moment's view.
    qint64 inPipe() const { return m_inPipe.load(std::memory_order_relaxed); }
    qint64 teed() const { return m_teed.load(std::memory_order_relaxed); }

private:
    void run();
    // Sleeps until fd is ready for events or stop() is called; false on stop.
    bool waitFor(int fd, short events);

    Descriptors m_fds;
    qint64 m_pipeBytes = 0;
    std::function<void(End, int)> m_onEnd;
    std::function<void(qint64)> m_onSent;
    std::atomic<bool> m_stopping{false};
    int m_wake = -1;
    std::atomic<qint64> m_inPipe{0};
    std::atomic<qint64> m_teed{0};
    std::thread m_thread;
};
