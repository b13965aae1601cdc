#include "relay/kernelpump.h"

#include "relay/socketcontrol.h"

#if defined(Q_OS_LINUX) && defined(VANTOREL_RAW_SOCKETS)
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#define VANTOREL_KERNEL_PUMP 1
#endif

KernelPump::~KernelPump() {
    stop();
}

bool KernelPump::start(Descriptors fds, qint64 pipeBytes, std::function<void(End, int)> onEnd,
                       std::function<void(qint64)> onSent) {
    stop();
#ifdef VANTOREL_KERNEL_PUMP
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        return false;
    m_fds = fds;
    m_pipeBytes = pipeBytes;
    m_onEnd = std::move(onEnd);
    m_onSent = std::move(onSent);
    m_stopping = false;
    m_inPipe = 0;
    m_teed = 0;
    m_thread = std::thread([this] { run(); });
    return true;
#else
    Q_UNUSED(fds)
    Q_UNUSED(pipeBytes)
    Q_UNUSED(onEnd)
    Q_UNUSED(onSent)
    return false;
#endif
}

void KernelPump::stop() {
#ifdef VANTOREL_KERNEL_PUMP
    if (m_thread.joinable()) {
        m_stopping = true;
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    if (m_wake >= 0)
        ::close(m_wake);
    m_wake = -1;
#endif
}

#ifdef VANTOREL_KERNEL_PUMP
bool KernelPump::waitFor(int fd, short events) {
    for (;;) {
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {fd, events, 0}};
        const int n = ::poll(fds, 2, -1);
        if (m_stopping.load(std::memory_order_relaxed))
            return false;
        // An error or a hang-up is ready too: the next call on fd tells which.
        if (n > 0 && fds[1].revents != 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

void KernelPump::run() {
    qint64 inPipe = 0;
    qint64 teed = 0;
    bool movedAny = false;
    auto publish = [&] {
        m_inPipe.store(inPipe, std::memory_order_relaxed);
        m_teed.store(teed, std::memory_order_relaxed);
    };
    auto end = [&](End how, int error) {
        publish();
        if (how != End::Stopped && m_onEnd)
            m_onEnd(how, error);
    };
    for (;;) {
        if (m_stopping.load(std::memory_order_relaxed))
            return end(End::Stopped, 0);
        // tee() copies from the start of the pipe, so it runs only while nothing there is teed.
        if (inPipe > 0 && teed == 0) {
            const ssize_t n =
                ::tee(m_fds.pipeRead, m_fds.display, size_t(inPipe), SPLICE_F_NONBLOCK);
            if (n > 0) {
                teed = n;
                publish();
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                // The view is behind: wait for it rather than send what it has not got.
                if (!waitFor(m_fds.display, POLLOUT))
                    return end(End::Stopped, 0);
                continue;
            }
            return end(End::DisplayGone, n < 0 ? errno : 0);
        }
        if (teed > 0) {
            const ssize_t n = ::splice(m_fds.pipeRead, nullptr, m_fds.to, nullptr, size_t(teed),
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n > 0) {
                teed -= n;
                inPipe -= n;
                publish();
                SocketControl::countSpliced(n);
                if (m_onSent)
                    m_onSent(n);
                continue;
            }
            if (n == 0 || errno == EAGAIN || errno == EINTR) {
                if (!waitFor(m_fds.to, POLLOUT))
                    return end(End::Stopped, 0);
                continue;
            }
            return end(End::ToFailed, errno);
        }
        // Only into an empty pipe: then "would block" can only mean that the socket has nothing.
        const ssize_t n = ::splice(m_fds.from, nullptr, m_fds.pipeWrite, nullptr,
                                   size_t(m_pipeBytes), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n > 0) {
            movedAny = true;
            inPipe = n;
            publish();
            SocketControl::countSpliced(n);
            continue;
        }
        if (n == 0)
            return end(End::InputEnded, 0);
        if (errno == EAGAIN || errno == EINTR) {
            if (!waitFor(m_fds.from, POLLIN))
                return end(End::Stopped, 0);
            continue;
        }
        if (!movedAny && (errno == EINVAL || errno == ENOSYS))
            return end(End::Unsupported, errno);
        return end(End::FromFailed, errno);
    }
}
#else
void KernelPump::run() {}

bool KernelPump::waitFor(int, short) {
    return false;
}
#endif
