#include "relay/socketcontrol.h"

#ifdef VANTOREL_RAW_SOCKETS

// The raw-descriptor layer, part two: reading, writing, the send queue, and how a connection
// ends.

#include "relay/rawsocket.h"
#include "relay/socketlayer_raw.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/ioctl.h>
#include <sys/socket.h>

using namespace RawSocket;

qint64 SocketControl::BytesToWrite() const {
    return d->m_queue.size() - d->m_queueSent;
}

void SocketControl::Layer::onHangUp() {
#ifdef Q_OS_LINUX
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
    m_hangUpNotifier->setEnabled(false);
    if (error != 0)
        q.fail(error);
#endif
}

void SocketControl::fail(int error) {
    m_errorString = QString::fromLocal8Bit(std::strerror(error));
    if (m_state == sckError)
        return;
    m_state = sckError;
    if (d->m_readNotifier)
        d->m_readNotifier->setEnabled(false);
    if (d->m_writeNotifier)
        d->m_writeNotifier->setEnabled(false);
    // Told once more when a connection whose peer had ended its sending breaks; on the next
    // loop pass, never inside the read or write that found it.
    if (!d->m_failureSent) {
        d->m_closedSent = d->m_failureSent = true;
        QMetaObject::invokeMethod(
            this,
            [this, fd = d->m_fd] {
                if (d->m_fd == fd)
                    emit Closed();
            },
            Qt::QueuedConnection);
    }
}

void SocketControl::peerEnded() {
    if (m_state != sckConnected)
        return;
    m_state = sckClosing;
    d->m_watchArrival = false;
    if (d->m_readNotifier)
        d->m_readNotifier->setEnabled(false);
    if (!d->m_closedSent) {
        d->m_closedSent = true;
        QMetaObject::invokeMethod(
            this,
            [this, fd = d->m_fd] {
                if (d->m_fd == fd)
                    emit Closed();
            },
            Qt::QueuedConnection);
    }
}

qint64 SocketControl::BytesAvailable() const {
    int available = 0;
    if (d->m_fd < 0 || ::ioctl(d->m_fd, FIONREAD, &available) != 0)
        return 0;
    return available;
}

qint64 SocketControl::Read(char *buffer, qint64 size) {
    if (d->m_fd < 0 || m_state == sckError)
        return Failed;
    if (m_state == sckClosing)
        return Ended;
    const ssize_t n = ::recv(d->m_fd, buffer, size_t(size), 0);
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
    if (d->m_fd < 0 || m_state == sckError || d->m_shutdownWanted)
        return Failed;
    if (BytesToWrite() > 0)
        return WouldBlock;
    const ssize_t n = ::send(d->m_fd, data, size_t(size), MSG_NOSIGNAL);
    if (n >= 0)
        return n;
    if (wouldBlock(errno))
        return WouldBlock;
    fail(errno);
    return Failed;
}

void SocketControl::SendData(QByteArrayView data) {
    if (d->m_fd < 0 || m_state == sckError || d->m_shutdownWanted || data.isEmpty())
        return;
    qsizetype sent = 0;
    if (BytesToWrite() == 0) {
        const ssize_t n = ::send(d->m_fd, data.data(), size_t(data.size()), MSG_NOSIGNAL);
        if (n < 0 && !wouldBlock(errno)) {
            fail(errno);
            return;
        }
        sent = n > 0 ? n : 0;
    }
    if (sent < data.size()) {
        if (d->m_queueSent == d->m_queue.size()) {
            d->m_queue.clear();
            d->m_queueSent = 0;
        }
        d->m_queue.append(data.data() + sent, data.size() - sent);
        d->updateWrite();
    }
}

void SocketControl::WatchArrival(bool on) {
    d->m_watchArrival = on;
    if (d->m_readNotifier)
        d->m_readNotifier->setEnabled(on && m_state == sckConnected);
}

void SocketControl::WatchSend(bool on) {
    d->m_watchSend = on;
    d->updateWrite();
}

void SocketControl::Layer::updateWrite() {
    if (m_writeNotifier && !m_connecting)
        m_writeNotifier->setEnabled(q.m_state != sckError && (m_watchSend || q.BytesToWrite() > 0 ||
                                                              (m_shutdownWanted && m_fd >= 0)));
}

void SocketControl::ShutdownSend() {
    d->m_shutdownWanted = true;
    if (!d->shutdownNow())
        d->updateWrite();
}

bool SocketControl::Layer::shutdownNow() {
    if (m_fd < 0 || q.BytesToWrite() > 0)
        return false;
    shutdownSending(m_fd);
    m_watchSend = false;
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    return true;
}

bool SocketControl::Layer::flushQueue() {
    while (q.BytesToWrite() > 0) {
        const ssize_t n =
            ::send(m_fd, m_queue.constData() + m_queueSent, size_t(q.BytesToWrite()), MSG_NOSIGNAL);
        if (n > 0) {
            m_queueSent += n;
            continue;
        }
        if (n < 0 && wouldBlock(errno))
            return false;
        q.fail(n < 0 ? errno : EPIPE);
        return false;
    }
    m_queue.clear();
    m_queueSent = 0;
    return true;
}

void SocketControl::Layer::onWritable() {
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
        emit q.ReadyToSend();
}

#endif // VANTOREL_RAW_SOCKETS
