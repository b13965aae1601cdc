#include "relay/socketcontrol.h"

// The raw-descriptor layer, part two: reading, writing, the send queue, and how a connection
// ends.

#include "relay/rawsocket.h"
#include "relay/socketlayer_raw.h"

#include <QSocketNotifier>

using namespace RawSocket;

qint64 SocketControl::BytesToWrite() const {
    return d->m_queue.size() - d->m_queueSent;
}

void SocketControl::fail(int error) {
    m_errorString = errorText(error);
    // The first failure settles the state; a later one only replaces the error text.
    if (m_state == sckError)
        return;
    m_state = sckError;
    d->setReading(false);
    if (d->m_writeNotifier)
        d->m_writeNotifier->setEnabled(false);
    // Told once more when a connection whose peer had ended its sending breaks; on the next
    // loop pass, never inside the read or write that found it.
    if (!d->m_failureSent) {
        // Marking m_closedSent too keeps peerEnded() from adding a Closed() of its own.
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

// Ends reading only: Write() and SendData() still work in sckClosing, so an answer can go out to a
// peer that has finished sending.
void SocketControl::peerEnded() {
    if (m_state != sckConnected)
        return;
    m_state = sckClosing;
    d->m_watchArrival = false;
    d->setReading(false);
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
    return pendingInput(d->m_fd);
}

qint64 SocketControl::Read(char *buffer, qint64 size) {
    if (d->m_fd < 0 || m_state == sckError)
        return Failed;
    if (m_state == sckClosing)
        return Ended;
    const qint64 n = receiveSome(d->m_fd, buffer, size);
    if (n > 0)
        return n;
    if (n == 0) {
        if (const int reset = d->resetBehindEnd()) {
            fail(reset);
            return Failed;
        }
        peerEnded();
        return Ended;
    }
    const int error = lastError();
    if (wouldBlock(error))
        return WouldBlock;
    fail(error);
    return Failed;
}

qint64 SocketControl::Write(const char *data, qint64 size) {
    if (d->m_fd < 0 || m_state == sckError || d->m_shutdownWanted)
        return Failed;
    // Bytes queued by SendData() must go first, or the stream would be out of order.
    if (BytesToWrite() > 0)
        return WouldBlock;
    const qint64 n = sendSome(d->m_fd, data, size);
    if (n >= 0) {
        d->m_sendBlocked = false;
        return n;
    }
    const int error = lastError();
    if (wouldBlock(error)) {
        d->m_sendBlocked = true;
        return WouldBlock;
    }
    fail(error);
    return Failed;
}

void SocketControl::SendData(QByteArrayView data) {
    if (d->m_fd < 0 || m_state == sckError || d->m_shutdownWanted || data.isEmpty())
        return;
    qsizetype sent = 0;
    // Sends directly only when nothing is queued, which keeps the order. If the system takes 3,000
    // of 5,000 bytes, the other 2,000 are queued; if it would block, all 5,000 are.
    if (BytesToWrite() == 0) {
        const qint64 n = sendSome(d->m_fd, data.data(), data.size());
        const int error = n < 0 ? lastError() : 0;
        if (n < 0 && !wouldBlock(error)) {
            fail(error);
            return;
        }
        d->m_sendBlocked = n < 0;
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
    d->setReading(on && m_state == sckConnected);
}

void SocketControl::WatchSend(bool on) {
    d->m_watchSend = on;
    d->updateWrite();
}

void SocketControl::Layer::updateWrite() {
    if (!m_writeNotifier || m_connecting)
        return;
    const bool on = q.m_state != sckError &&
                    (m_watchSend || q.BytesToWrite() > 0 || (m_shutdownWanted && m_fd >= 0));
    m_writeNotifier->setEnabled(on);
    if (on)
        offerRoom();
}

void SocketControl::ShutdownSend() {
    d->m_shutdownWanted = true;
    // Bytes still queued keep the notifier on, and onWritable() ends the sending after the last of
    // them.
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

// True only when the queue is empty. False means either no room for now or a failure already
// passed to fail(); the caller's updateWrite() tells them apart by the state.
bool SocketControl::Layer::flushQueue() {
    while (q.BytesToWrite() > 0) {
        const qint64 n = sendSome(m_fd, m_queue.constData() + m_queueSent, q.BytesToWrite());
        if (n > 0) {
            m_queueSent += n;
            m_sendBlocked = false;
            continue;
        }
        // A send that takes nothing without an error is treated as a broken pipe, since trying
        // again would loop forever.
        const int error = n < 0 ? lastError() : brokenPipeError();
        if (wouldBlock(error)) {
            m_sendBlocked = true;
            return false;
        }
        q.fail(error);
        return false;
    }
    m_queue.clear();
    m_queueSent = 0;
    return true;
}

void SocketControl::Layer::onWritable() {
    m_sendBlocked = false;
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
