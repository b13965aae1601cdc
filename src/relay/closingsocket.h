#pragma once

#include "relay/rawsocket.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

// A closed connection that still has bytes to deliver, queued here or in the system: it writes
// them as the peer takes them, ends its sending, and closes once the peer has them all or has
// closed too (where the system does not tell what the peer has, only the peer's close ends the
// wait); after flushLimitMs it cuts the connection. It deletes itself when done.
class ClosingSocket final : public QObject {
public:
    ClosingSocket(RawSocket::Handle fd, QByteArray queue, int flushLimitMs, QObject *parent);
    ~ClosingSocket() override;

private:
    void flush();
    void discard();
    void check();
    void finish(bool cut);
    void end(bool cut);

    RawSocket::Handle m_fd;
    QByteArray m_queue;
    qsizetype m_sent = 0;
    bool m_peerEnded = false;
    QSocketNotifier m_writable;
    QSocketNotifier m_readable;
    QTimer m_check;
};
