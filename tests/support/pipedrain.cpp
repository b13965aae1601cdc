#include "pipedrain.h"

#include <QSocketNotifier>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

PipeDrain::PipeDrain(int fd, std::function<void(const QByteArray &)> sink, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_sink(std::move(sink)) {
#ifdef Q_OS_UNIX
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
#endif
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    // A pipe's worth at most per wake-up, so that other events are served between.
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(8); });
}

PipeDrain::~PipeDrain() {
    close();
}

void PipeDrain::drainNow() {
    drain(-1);
}

void PipeDrain::setPaused(bool paused) {
    if (m_fd >= 0)
        m_notifier->setEnabled(!paused);
}

void PipeDrain::drain(int rounds) {
    for (int round = 0; m_fd >= 0 && round != rounds; ++round) {
        QByteArray chunk = freeBuffer();
#ifdef Q_OS_UNIX
        const qint64 n = ::read(m_fd, chunk.data(), size_t(chunk.size()));
#else
        const qint64 n = 0; // no pipes are attached where the kernel path does not exist
#endif
        if (n > 0) {
            chunk.resize(n);
            m_sink(chunk);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        close();
        emit ended();
        return;
    }
}

// A buffer of the pool that nobody else holds any more, so that its memory is reused rather
// than faulted in afresh; a new one while the sink still keeps them all.
QByteArray PipeDrain::freeBuffer() {
    for (QByteArray &buffer : m_pool)
        if (buffer.isDetached()) {
            buffer.resize(BufferBytes);
            return buffer;
        }
    QByteArray buffer(BufferBytes, Qt::Uninitialized);
    if (m_pool.size() < PoolBuffers)
        m_pool.push_back(buffer);
    return buffer;
}

void PipeDrain::close() {
    if (m_fd < 0)
        return;
    m_notifier->setEnabled(false);
#ifdef Q_OS_UNIX
    ::close(m_fd);
#endif
    m_fd = -1;
}
