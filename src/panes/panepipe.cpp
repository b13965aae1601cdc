/*
 * Moves bytes from a queue of pipes into the space a sink reserves, one pipe at a time, on a
 * thread that the first attach() starts and stop() joins. Each round waits in poll(), reserves
 * under the mutex, reads without it, then commits under it and notifies the waiters. Outside Linux
 * no thread is started and nothing is read.
 */
#include "panes/panepipe.h"

#include "panes/panethreads.h"

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>

#if defined(Q_OS_LINUX)
namespace {

constexpr qsizetype PipeReadBytes = 256 * 1024;

} // namespace
#endif

PanePipeReader::PanePipeReader(std::mutex &mutex, Sink &sink)
    : m_mutex(mutex)
    , m_sink(sink) {}

PanePipeReader::~PanePipeReader() {
    stop();
}

void PanePipeReader::poke() {
#if defined(Q_OS_LINUX)
    const std::uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
#endif
}

void PanePipeReader::stop() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        m_stop = true;
    }
#if defined(Q_OS_LINUX)
    // The mutex is free again by now: the reader needs it to see m_stop, so joining with it held
    // could wait forever.
    if (m_wake >= 0)
        poke();
    if (m_thread.joinable())
        m_thread.join();
    for (const Pipe &pipe : m_pipes)
        ::close(pipe.fd);
    m_pipes.clear();
    if (m_wake >= 0)
        ::close(m_wake);
    m_wake = -1;
#endif
}

void PanePipeReader::attach(int fd) {
    if (fd < 0)
        return;
#if defined(Q_OS_LINUX)
    // Ours alone from now on: poll() says when to read, and a read never blocks.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    Lock lock(m_mutex);
    if (m_wake < 0 && !m_stop)
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        // Without a way to stop a reader, none starts: the writer sees the pipe closed.
        ::close(fd);
        return;
    }
    m_pipes.push_back({fd});
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    lock.unlock();
    // The reader may be asleep with only m_wake to watch, having seen an empty queue, and would
    // not notice the new pipe.
    poke();
#endif
}

bool PanePipeReader::finishAtEndLocked() {
    if (m_pipes.empty())
        return false;
    ++m_pipes.back().finishes;
    return true;
}

void PanePipeReader::waitStoredLocked(Lock &lock) const {
    m_read.wait(lock, [this] { return !m_reading; });
}

void PanePipeReader::waitDrainedLocked(Lock &lock) const {
#if defined(Q_OS_LINUX)
    while (!m_pipes.empty()) {
        pollfd pending = {m_pipes.front().fd, POLLIN, 0};
        // During a read the bytes have left the pipe but are not stored yet, so an empty pipe
        // alone is not enough. A closed writer shows in revents as POLLHUP, which keeps the wait
        // going until the pipe is removed.
        if (!m_reading && (::poll(&pending, 1, 0) <= 0 || pending.revents == 0))
            return;
        m_read.wait(lock);
    }
#else
    Q_UNUSED(lock)
#endif
}

// Reads straight into the free space of the store's current block.
void PanePipeReader::run() {
#if defined(Q_OS_LINUX)
    PaneThreads::name("pane reader");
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
            // Resets the counter, or poll() would keep returning at once; the next round then
            // looks at m_stop and m_pipes.
            std::uint64_t count;
            (void)!::read(m_wake, &count, sizeof count);
            continue;
        }
        if (fd < 0 || fds[1].revents == 0)
            continue;
        PaneBytes::Reservation space;
        {
            Lock lock(m_mutex);
            // The space must not be empty: a read of zero bytes returns 0, which below means the
            // end of the pipe.
            space = m_sink.reserveLocked(lock);
            m_reading = true;
        }
        // Short reads: the relay tees between two, and the pipe stays locked while one copies.
        const ssize_t got =
            ::read(fd, space.data, size_t(std::min<qsizetype>(space.size, PipeReadBytes)));
        // Saved before the lock and the sink's calls can change it.
        const int error = errno;
        Lock lock(m_mutex);
        m_sink.committedLocked(got > 0 ? qsizetype(got) : 0, lock);
        m_reading = false;
        if (got == 0 || (got < 0 && error != EAGAIN && error != EINTR))
            endPipeLocked(lock);
        m_read.notify_all();
    }
#endif
}

void PanePipeReader::endPipeLocked(Lock &lock) {
#if defined(Q_OS_LINUX)
    const Pipe pipe = m_pipes.front();
    // Removed before the sink is told: the sink may release the mutex, and finishAtEndLocked()
    // must not count on a pipe that has ended.
    m_pipes.pop_front();
    ::close(pipe.fd);
    m_sink.pipeEndedLocked(pipe.finishes, lock);
#else
    Q_UNUSED(lock)
#endif
}
