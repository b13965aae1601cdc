#pragma once

#include <QByteArray>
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

    // Bytes taken from `from` that `to` has not taken yet. Exact once stopped; while running, a
    // moment's view.
    qint64 held() const { return m_held.load(std::memory_order_relaxed); }
    // Once stopped: what was shown and not sent yet, taken out of the pump.
    QByteArray takeShownUnsent();

    // A chunk smaller than this that arrives on its own is copied: a round trip of small
    // messages then costs two syscalls a hop, not three and two pipes.
    static constexpr qint64 SmallBytes = 16 * 1024;
    // Copied bytes are shown this long after they were sent, at the latest.
    static constexpr int ShowDelayMs = 2;

private:
    enum class Woken { Ready, TimedOut, Stopped };
    void run();
    // Sleeps until fd is ready for events, the deadline (monotonic ns; -1: none) has passed, or,
    // when stoppable, stop() is called.
    Woken waitFor(int fd, short events, qint64 deadlineNs, bool stoppable = true);
    bool showCopied();
    void publish();
    // How long the view may keep the display pipe full before copied bytes are given up on.
    static constexpr int ShowWaitMs = 1000;
    static constexpr qint64 CopyBytes = 64 * 1024;

    Descriptors m_fds;
    qint64 m_pipeBytes = 0;
    std::function<void(End, int)> m_onEnd;
    std::function<void(qint64)> m_onSent;
    std::atomic<bool> m_stopping{false};
    int m_wake = -1;
    std::atomic<qint64> m_held{0};
    // Where the pump stands; its own while it runs.
    qint64 m_inPipe = 0; // bytes in the forwarding pipe
    qint64 m_teed = 0;   // of which the first ones are in the display pipe too
    char m_copy[CopyBytes];
    qint64 m_copyLength = 0; // copied chunks: sent first, then shown
    qint64 m_copySent = 0;
    qint64 m_copyShown = 0;
    std::thread m_thread;
};
