#include "relay/kernelpump.h"

#include "relay/bytepaths.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <exception>

KernelPump::~KernelPump() {
    stop();
}

bool KernelPump::start(Descriptors fds, qint64 pipeBytes, std::function<void(End, int)> onEnd) {
    stop();
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        return false;
    m_fds = fds;
    m_pipeBytes = pipeBytes;
    m_onEnd = std::move(onEnd);
    m_stopping = false;
    m_pollError = 0;
    m_inPipe = m_teed = 0;
    m_copyLength = m_copySent = m_copyShown = 0;
    m_held = 0;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::exception &) {
        // No room for the thread (a limit on the address space, or on threads): the forwarder
        // copies instead.
        ::close(m_wake);
        m_wake = -1;
        return false;
    }
    return true;
}

void KernelPump::stop() {
    if (m_thread.joinable()) {
        m_stopping = true;
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    if (m_wake >= 0)
        ::close(m_wake);
    m_wake = -1;
}

namespace {

qint64 nowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool transient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

KernelPump::Woken KernelPump::waitFor(int fd, short events, qint64 deadlineNs, bool stoppable) {
    for (;;) {
        timespec limit{};
        timespec *timeout = nullptr;
        if (deadlineNs >= 0) {
            const qint64 left = std::max<qint64>(0, deadlineNs - nowNs());
            limit.tv_sec = time_t(left / 1000000000);
            limit.tv_nsec = long(left % 1000000000);
            timeout = &limit;
        }
        pollfd fds[2] = {{fd, events, 0}, {m_wake, POLLIN, 0}};
        const int n = ::ppoll(fds, stoppable ? 2 : 1, timeout, nullptr);
        if (stoppable && m_stopping.load(std::memory_order_relaxed))
            return Woken::Stopped;
        if (n == 0)
            return Woken::TimedOut;
        // An error or a hang-up is ready too: the next call on fd tells which.
        if (n > 0 && fds[0].revents != 0)
            return Woken::Ready;
        if (n < 0 && errno != EINTR) {
            m_pollError = errno;
            return Woken::Failed;
        }
    }
}

void KernelPump::publish() {
    m_held.store(m_inPipe + m_copyLength - m_copySent, std::memory_order_relaxed);
}

// Shows every copied byte that was sent. Sent bytes must be shown even when the pump is asked to
// stop, so this waits for the view (which reads on a thread of its own, or closes its end), but
// not forever.
bool KernelPump::showCopied() {
    while (m_copyShown < m_copySent) {
        const ssize_t n =
            ::write(m_fds.display, m_copy + m_copyShown, size_t(m_copySent - m_copyShown));
        if (n > 0) {
            m_copyShown += n;
            continue;
        }
        if (n < 0 && transient(errno)) {
            const qint64 deadline = nowNs() + qint64(ShowWaitMs) * 1000000;
            if (waitFor(m_fds.display, POLLOUT, deadline, false) != Woken::Ready)
                return false;
            continue;
        }
        return false;
    }
    if (m_copyShown == m_copyLength)
        m_copyLength = m_copySent = m_copyShown = 0;
    return true;
}

void KernelPump::run() {
    (void)::pthread_setname_np(::pthread_self(), "relay pump");
    bool movedAny = false;
    // Only right after a wait can a chunk be small and alone: in a flood the socket always
    // holds more, and copying the start of each would cost a call per chunk.
    bool woke = false;
    bool drained = false;
    qint64 showDue = 0; // when copied bytes waiting to be shown must be shown
    // What was sent is shown, however this ends; only an end that stop() did not ask for is told.
    auto settle = [&] {
        showCopied();
        publish();
    };
    auto end = [&](End how, int error) {
        settle();
        if (m_onEnd)
            m_onEnd(how, error);
    };
    // Sleeps until fd is ready; false once the pump is over (stopped, or the wait failed, told).
    auto await = [&](int fd, short events) {
        switch (waitFor(fd, events, -1)) {
        case Woken::Ready:
        case Woken::TimedOut:
            return true;
        case Woken::Stopped:
            settle();
            return false;
        case Woken::Failed:
            end(End::PollFailed, m_pollError);
            return false;
        }
        return false;
    };
    // Sleeps until `from` has more; copied bytes still to be shown are shown by their due time.
    // False once the pump is over, as for await.
    auto awaitInput = [&]() -> bool {
        for (;;) {
            const bool pending = m_copyShown < m_copySent;
            switch (waitFor(m_fds.from, POLLIN, pending ? showDue : -1)) {
            case Woken::Ready:
                return true;
            case Woken::Stopped:
                settle();
                return false;
            case Woken::Failed:
                end(End::PollFailed, m_pollError);
                return false;
            case Woken::TimedOut:
                break;
            }
            if (!showCopied()) {
                end(End::DisplayGone, 0);
                return false;
            }
        }
    };
    for (;;) {
        // Copied bytes are sent on at once and shown a moment later, several chunks at a time:
        // a round trip of small messages then wakes nothing but the two peers and this pump.
        if (m_copySent < m_copyLength) {
            const ssize_t n =
                ::send(m_fds.to, m_copy + m_copySent, size_t(m_copyLength - m_copySent),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                if (m_copyShown == m_copySent)
                    showDue = nowNs() + qint64(ShowDelayMs) * 1000000;
                m_copySent += n;
                publish();
                continue;
            }
            if (n < 0 && transient(errno)) {
                if (!await(m_fds.to, POLLOUT))
                    return;
                continue;
            }
            return end(End::ToFailed, n < 0 ? errno : EPIPE);
        }
        if (m_stopping.load(std::memory_order_relaxed))
            return settle();
        // tee() copies from the start of the pipe, so it runs only while nothing there is teed;
        // and only once the copied bytes before it are shown.
        if (m_inPipe > 0 && m_teed == 0) {
            if (!showCopied())
                return end(End::DisplayGone, 0);
            const ssize_t n =
                ::tee(m_fds.pipeRead, m_fds.display, size_t(m_inPipe), SPLICE_F_NONBLOCK);
            if (n > 0) {
                m_teed = n;
                continue;
            }
            if (n < 0 && transient(errno)) {
                // The view is behind: wait for it rather than send what it has not got.
                if (!await(m_fds.display, POLLOUT))
                    return;
                continue;
            }
            return end(End::DisplayGone, n < 0 ? errno : 0);
        }
        if (m_teed > 0) {
            const ssize_t n = ::splice(m_fds.pipeRead, nullptr, m_fds.to, nullptr, size_t(m_teed),
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n > 0) {
                m_teed -= n;
                m_inPipe -= n;
                publish();
                m_paths.countSpliced(n);
                continue;
            }
            if (n == 0 || transient(errno)) {
                if (!await(m_fds.to, POLLOUT))
                    return;
                continue;
            }
            return end(End::ToFailed, errno);
        }
        if (woke) {
            // Copied, up to a small chunk's size: all of a chunk that came alone, or the start
            // of a burst, whose rest is spliced.
            woke = false;
            if (CopyBytes - m_copyLength < SmallBytes && !showCopied())
                return end(End::DisplayGone, 0);
            const ssize_t n =
                ::recv(m_fds.from, m_copy + m_copyLength, size_t(SmallBytes), MSG_DONTWAIT);
            if (n > 0) {
                movedAny = true;
                m_copyLength += n;
                drained = n < SmallBytes;
                publish();
                continue;
            }
            if (n == 0)
                return end(End::InputEnded, 0);
            if (!transient(errno))
                return end(End::FromFailed, errno);
        }
        if (drained) {
            // The socket had no more a moment ago: sleep until it has, not after one more call.
            drained = false;
            if (!awaitInput())
                return;
            woke = true;
            continue;
        }
        // Only into an empty pipe: then "would block" can only mean that the socket has nothing.
        const ssize_t n = ::splice(m_fds.from, nullptr, m_fds.pipeWrite, nullptr,
                                   size_t(m_pipeBytes), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n > 0) {
            movedAny = true;
            m_inPipe = n;
            publish();
            m_paths.countSpliced(n);
            continue;
        }
        if (n == 0)
            return end(End::InputEnded, 0);
        if (transient(errno)) {
            if (!awaitInput())
                return;
            woke = true;
            continue;
        }
        if (!movedAny && (errno == EINVAL || errno == ENOSYS))
            return end(End::Unsupported, errno);
        return end(End::FromFailed, errno);
    }
}

KernelPump::Rest KernelPump::takeRest() {
    Rest rest;
    if (m_thread.joinable())
        return rest;
    // Copied bytes are sent before they are shown, teed ones the other way round. Unsent copied
    // bytes and bytes in the pipe are never there at once: the pipe is filled only once every
    // copied byte has gone.
    rest.unshown = QByteArray(m_copy + m_copyShown, m_copySent - m_copyShown);
    if (m_copySent < m_copyLength)
        rest.unsent = QByteArray(m_copy + m_copySent, m_copyLength - m_copySent);
    if (m_inPipe > 0) {
        rest.unsent.resize(m_inPipe);
        qint64 got = 0;
        while (got < m_inPipe) {
            const ssize_t n =
                ::read(m_fds.pipeRead, rest.unsent.data() + got, size_t(m_inPipe - got));
            if (n <= 0)
                break;
            got += n;
        }
        rest.unsent.resize(got);
        rest.unsentShown = std::min<qsizetype>(m_teed, got);
    }
    m_copyLength = m_copySent = m_copyShown = 0;
    m_inPipe = m_teed = 0;
    m_held = 0;
    return rest;
}
