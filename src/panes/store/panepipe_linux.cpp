#include "panes/store/panepipe.h"

#include "panes/store/panethreads.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>

namespace {

constexpr qsizetype PipeReadBytes = 256 * 1024;
// How long the reader waits before it tries again when the system gave no memory.
constexpr int RetryMs = 100;

} // namespace

void PanePipeReader::poke() {
    const std::uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
}

void PanePipeReader::stop() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        m_stop = true;
    }
    m_read.notify_all();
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
}

void PanePipeReader::attach(int fd) {
    if (fd < 0)
        return;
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
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::exception &) {
            // No room for the thread: the writer sees the pipe closed, and hands the bytes over
            // itself.
            ::close(fd);
            return;
        }
    }
    m_pipes.push_back({fd});
    lock.unlock();
    poke();
}

// Bytes the store is given directly passed after those in the pipes (the relay hands over what
// a pipe did not take once its pump has stopped), but the reader may stand still for a while on
// a busy machine: what the pipes hold is read here rather than waited for.
void PanePipeReader::drainLocked(Lock &lock) {
    if (m_pipes.empty())
        return;
    m_read.wait(lock, [this] { return !m_reading; });
    m_reading = true;
    bool ended = false;
    while (!m_pipes.empty() && readHeldLocked(lock)) {
        endPipeLocked(lock);
        ended = true;
    }
    m_reading = false;
    m_read.notify_all();
    // The reader may sleep on a pipe ended here, whose number may be another's by now.
    if (ended)
        poke();
}

bool PanePipeReader::readHeldLocked(Lock &lock) {
    const int fd = m_pipes.front().fd;
    int held = 0;
    if (::ioctl(fd, FIONREAD, &held) != 0)
        held = 0;
    for (qint64 left = held; left > 0;) {
        const PaneBytes::Reservation space = reserveLocked(lock);
        // No room now: the rest stays in the pipe for the reader.
        if (space.size <= 0)
            return false;
        lock.unlock();
        const ssize_t got = ::read(fd, space.data, size_t(std::min<qint64>(space.size, left)));
        const int error = errno;
        lock.lock();
        m_sink.committedLocked(got > 0 ? qsizetype(got) : 0, lock);
        if (got == 0 || (got < 0 && error != EAGAIN && error != EINTR))
            return true;
        if (got < 0)
            return false;
        left -= got;
    }
    // Ended: the writer is gone and nothing is left. Bytes written since do not count.
    pollfd end = {fd, POLLIN, 0};
    return ::poll(&end, 1, 0) == 1 && (end.revents & POLLIN) == 0;
}

// Reads straight into the free space of the store's current block.
void PanePipeReader::run() {
    PaneThreads::name("pane reader");
    for (;;) {
        int fd = -1;
        quint64 ended = 0;
        {
            Lock lock(m_mutex);
            if (m_stop)
                return;
            if (!m_pipes.empty())
                fd = m_pipes.front().fd;
            ended = m_ended;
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
            m_read.wait(lock, [this] { return (!m_reading && !m_held) || m_stop; });
            // The pipe polled may have been read to its end and closed meanwhile.
            if (m_stop || m_pipes.empty() || m_ended != ended)
                continue;
            m_reading = true;
            space = reserveLocked(lock);
            if (space.size <= 0) {
                m_reading = false;
                m_read.notify_all();
            }
        }
        if (space.size <= 0) {
            // The system gave no memory for the bytes: the store gives some back, and the
            // bytes wait in the pipe (holding the relay back) until the next try.
            m_sink.memoryRefused();
            pollfd wake = {m_wake, POLLIN, 0};
            (void)::poll(&wake, 1, RetryMs);
            continue;
        }
        // Short reads: the relay tees between two, and the pipe stays locked while one copies.
        const ssize_t got =
            ::read(fd, space.data, size_t(std::min<qsizetype>(space.size, PipeReadBytes)));
        const int error = errno;
        Lock lock(m_mutex);
        m_sink.committedLocked(got > 0 ? qsizetype(got) : 0, lock);
        m_reading = false;
        if (got == 0 || (got < 0 && error != EAGAIN && error != EINTR))
            endPipeLocked(lock);
        m_read.notify_all();
    }
}

void PanePipeReader::endPipeLocked(Lock &lock) {
    const Pipe pipe = m_pipes.front();
    m_pipes.pop_front();
    ++m_ended;
    ::close(pipe.fd);
    m_sink.pipeEndedLocked(pipe.finishes, lock);
}
