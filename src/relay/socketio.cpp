#include "relay/socketcontrol.h"

#ifdef VANTOREL_RAW_SOCKETS

// The raw-descriptor layer, part two: reading, writing, the send queue, and how a connection
// ends.

#include "relay/rawsocket.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/ioctl.h>
#include <sys/socket.h>

using namespace RawSocket;

qint64 SocketControl::BytesToWrite() const {
    return m_queue.size() - m_queueSent;
}

void SocketControl::onHangUp() {
#ifdef Q_OS_LINUX
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
    m_hangUpNotifier->setEnabled(false);
    if (error != 0)
        fail(error);
#endif
}

void SocketControl::fail(int error) {
    m_errorString = QString::fromLocal8Bit(std::strerror(error));
    if (m_state == sckError)
        return;
    m_state = sckError;
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    // Told once more when a connection whose peer had ended its sending breaks; on the next
    // loop pass, never inside the read or write that found it.
    if (!m_failureSent) {
        m_closedSent = m_failureSent = true;
        QMetaObject::invokeMethod(
            this,
            [this, fd = m_fd] {
                if (m_fd == fd)
                    emit Closed();
            },
            Qt::QueuedConnection);
    }
}

void SocketControl::peerEnded() {
    if (m_state != sckConnected)
        return;
    m_state = sckClosing;
    m_watchArrival = false;
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (!m_closedSent) {
        m_closedSent = true;
        QMetaObject::invokeMethod(
            this,
            [this, fd = m_fd] {
                if (m_fd == fd)
                    emit Closed();
            },
            Qt::QueuedConnection);
    }
}

qint64 SocketControl::BytesAvailable() const {
    int available = 0;
    if (m_fd < 0 || ::ioctl(m_fd, FIONREAD, &available) != 0)
        return 0;
    return available;
}

qint64 SocketControl::Read(char *buffer, qint64 size) {
    if (m_fd < 0 || m_state == sckError)
        return Failed;
    if (m_state == sckClosing)
        return Ended;
    const ssize_t n = ::recv(m_fd, buffer, size_t(size), 0);
    if (n > 0)
        return n;
    if (n == 0) {
        peerEnded();
        return Ended;
    }
    if (wouldBlock(errno))
        return WouldBlock;
    fail(errno);
    return Failed;
}

qint64 SocketControl::Write(const char *data, qint64 size) {
    if (m_fd < 0 || m_state == sckError || m_shutdownWanted)
        return Failed;
    if (BytesToWrite() > 0)
        return WouldBlock;
    const ssize_t n = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL);
    if (n >= 0)
        return n;
    if (wouldBlock(errno))
        return WouldBlock;
    fail(errno);
    return Failed;
}

void SocketControl::SendData(QByteArrayView data) {
    if (m_fd < 0 || m_state == sckError || m_shutdownWanted || data.isEmpty())
        return;
    qsizetype sent = 0;
    if (BytesToWrite() == 0) {
        const ssize_t n = ::send(m_fd, data.data(), size_t(data.size()), MSG_NOSIGNAL);
        if (n < 0 && !wouldBlock(errno)) {
            fail(errno);
            return;
        }
        sent = n > 0 ? n : 0;
    }
    if (sent < data.size()) {
        if (m_queueSent == m_queue.size()) {
            m_queue.clear();
            m_queueSent = 0;
        }
        m_queue.append(data.data() + sent, data.size() - sent);
        updateWrite();
    }
}

void SocketControl::WatchArrival(bool on) {
    m_watchArrival = on;
    if (m_readNotifier)
        m_readNotifier->setEnabled(on && m_state == sckConnected);
}

void SocketControl::WatchSend(bool on) {
    m_watchSend = on;
    updateWrite();
}

void SocketControl::updateWrite() {
    if (m_writeNotifier && !m_connecting)
        m_writeNotifier->setEnabled(m_state != sckError && (m_watchSend || BytesToWrite() > 0 ||
                                                            (m_shutdownWanted && m_fd >= 0)));
}

void SocketControl::ShutdownSend() {
    m_shutdownWanted = true;
    if (!shutdownNow())
        updateWrite();
}

bool SocketControl::shutdownNow() {
    if (m_fd < 0 || BytesToWrite() > 0)
        return false;
    shutdownSending(m_fd);
    m_watchSend = false;
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    return true;
}

bool SocketControl::flushQueue() {
    while (BytesToWrite() > 0) {
        const ssize_t n =
            ::send(m_fd, m_queue.constData() + m_queueSent, size_t(BytesToWrite()), MSG_NOSIGNAL);
        if (n > 0) {
            m_queueSent += n;
            continue;
        }
        if (n < 0 && wouldBlock(errno))
            return false;
        fail(n < 0 ? errno : EPIPE);
        return false;
    }
    m_queue.clear();
    m_queueSent = 0;
    return true;
}

void SocketControl::onWritable() {
    if (!flushQueue()) {
        updateWrite();
        return;
    }
    if (m_shutdownWanted) {
        shutdownNow();
        return;
    }
    updateWrite();
    if (m_watchSend)
        emit ReadyToSend();
}

#endif // VANTOREL_RAW_SOCKETS
