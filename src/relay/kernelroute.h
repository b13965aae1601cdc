#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>

class BytePaths;

// The kernel path of one direction as the forwarder sees it: where the build has it (the Linux
// raw layer, VANTOREL_KERNEL_PUMP), the bytes go socket -> pipe -> socket by splice() on a pump
// thread (kernelpump.*), and the pipe is teed into a display pipe that the view drains
// (kernelroute_linux.cpp). A build without it (kernelroute_none.cpp) starts none, and the
// forwarder copies.
class KernelRoute {
public:
    enum class End {
        InputEnded,  // `from` ended its sending; everything it sent has gone on
        FromFailed,  // reading `from` failed (error)
        ToFailed,    // sending on `to` failed (error); EPIPE and ECONNRESET included
        DisplayGone, // the display pipe's reader is gone, or writing to it failed
        PollFailed,  // the wait itself failed (error)
        Unsupported, // `from` or the pipe refuses splice(); nothing was moved
    };

    // What the route had taken from `from` and not finished with, in the order it came: first
    // bytes sent but not shown, then `unsent`, of which the first `unsentShown` bytes were shown
    // (teed into the display pipe) and the rest were not.
    struct Rest {
        QByteArray unshown;
        QByteArray unsent;
        qsizetype unsentShown = 0;
    };

    virtual ~KernelRoute() = default;

    // Bytes taken from `from` that `to` has not taken yet. Exact once stopped; while running, a
    // moment's view.
    virtual qint64 held() const = 0;
    // Returns once the pump thread is gone; onEnd is not called after it.
    virtual void stop() = 0;
    // Once stopped: what the route still held, taken out of it.
    virtual Rest takeRest() = 0;
};

// Starts the kernel path from one socket to the other, holding at most `pipeBytes`: the display
// pipe's read end goes to `attach` (closed when it is empty), and onEnd(end, error) is called
// once, on the pump's thread, unless stop() ended it. Null where the build has no kernel path or
// the system refuses the pipes or the thread; nothing was started then.
std::unique_ptr<KernelRoute> startKernelRoute(BytePaths &paths, qintptr from, qintptr to,
                                              qint64 pipeBytes,
                                              const std::function<void(int)> &attach,
                                              std::function<void(KernelRoute::End, int)> onEnd);
