#include "panes/panestore.h"

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

constexpr qsizetype PipeReadBytes = 256 * 1024;

} // namespace

// The pipe reader: a thread of the store's own that reads the relay's display pipes straight into
// the store's blocks.

void PaneStore::attachPipe(int fd) {
    if (fd < 0)
        return;
#if defined(Q_OS_LINUX)
    // Ours alone from now on: poll() says when to read, and a read never blocks.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    Lock lock(m_mutex);
    if (m_wake < 0)
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        // Without a way to stop a reader, none starts: the writer sees the pipe closed.
        ::close(fd);
        return;
    }
    m_pipes.push_back({fd});
    if (!m_reader.joinable())
        m_reader = std::thread([this] { reader(); });
    lock.unlock();
    const std::uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
#endif
}

// Reads straight into the free space of the store's current block.
void PaneStore::reader() {
#if defined(Q_OS_LINUX)
    nameThread("pane reader");
    for (;;) {
        int fd = -1;
        {
            Lock lock(m_mutex);
            if (m_stop)
                return;
            if (!m_pipes.empty())
                fd = m_pipes.front().fd;
        }
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(fds, fd >= 0 ? 2 : 1, -1) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            (void)!::read(m_wake, &count, sizeof count);
            continue;
        }
        if (fd < 0 || fds[1].revents == 0)
            continue;
        PaneBytes::Reservation space;
        {
            Lock lock(m_mutex);
            if (m_bytes.wouldFault()) {
                // With no block ready, fresh pages are cleared here, not inside the read: the pipe
                // stays locked while the system copies, and the relay's tee() would wait. The
                // faulters are behind: one more joins them.
                addFaulter(lock);
                lock.unlock();
                PaneBytes::Block spare = PaneBytes::makeSpare();
                lock.lock();
                m_bytes.giveSpare(std::move(spare));
            }
            space = m_bytes.reserve();
            m_reading = true;
        }
        // Short reads, for the same reason: the relay tees between two.
        const ssize_t got =
            ::read(fd, space.data, size_t(std::min<qsizetype>(space.size, PipeReadBytes)));
        const int error = errno;
        Lock lock(m_mutex);
        m_bytes.commit(got > 0 ? qsizetype(got) : 0);
        m_reading = false;
        if (got > 0)
            wake(lock);
        else if (got == 0 || (error != EAGAIN && error != EINTR))
            endPipeLocked(lock);
        m_pipeRead.notify_all();
    }
#endif
}

void PaneStore::endPipeLocked(Lock &lock) {
#if defined(Q_OS_LINUX)
    const Pipe pipe = m_pipes.front();
    m_pipes.pop_front();
    ::close(pipe.fd);
    for (int i = 0; i < pipe.finishes; ++i)
        m_finishes.push_back(m_bytes.size());
    if (pipe.finishes > 0)
        wake(lock);
#else
    Q_UNUSED(lock)
#endif
}

// What a pipe holds now, and its end once the writer has closed it, is read before this returns.
void PaneStore::waitPipesLocked(Lock &lock) const {
#if defined(Q_OS_LINUX)
    while (!m_pipes.empty()) {
        pollfd pending = {m_pipes.front().fd, POLLIN, 0};
        if (!m_reading && (::poll(&pending, 1, 0) <= 0 || pending.revents == 0))
            return;
        m_pipeRead.wait(lock);
    }
#else
    Q_UNUSED(lock)
#endif
}
