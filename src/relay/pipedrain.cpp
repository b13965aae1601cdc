#include "relay/pipedrain.h"

#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

PipeDrain::PipeDrain(int fd, std::function<void(QByteArrayView)> sink, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_sink(std::move(sink)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    m_buffer.resize(BufferBytes);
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

void PipeDrain::drain(int rounds) {
    for (int round = 0; m_fd >= 0 && round != rounds; ++round) {
        const ssize_t n = ::read(m_fd, m_buffer.data(), size_t(m_buffer.size()));
        if (n > 0) {
            m_sink(QByteArrayView(m_buffer.constData(), n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        close();
        emit ended();
        return;
    }
}

void PipeDrain::close() {
    if (m_fd < 0)
        return;
    m_notifier->setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
}
