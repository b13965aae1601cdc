#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

// Ends the connection on the descriptor with a reset and closes it. A plain close of a socket
// with unsent bytes hands them to the kernel, which goes on offering them to a peer that does not
// read for minutes, and the peer never learns that the connection is gone.
void cutShort(int fd);
// Bytes the system has yet to deliver on the socket: not sent, or not acknowledged by the peer.
int unacknowledged(int fd);

// A closed connection that still has bytes to deliver, queued here or in the system: it writes
// them as the peer takes them, ends its sending, and closes once the peer has them all or has
// closed too; after the flush limit it cuts the connection. It deletes itself when done.
class ClosingSocket final : public QObject {
public:
    ClosingSocket(int fd, QByteArray queue, QObject *parent);
    ~ClosingSocket() override;

private:
    void flush();
    void discard();
    void finish(bool cut);
    void end(bool cut);

    int m_fd;
    QByteArray m_queue;
    qsizetype m_sent = 0;
    QSocketNotifier m_writable;
    QSocketNotifier m_readable;
    QTimer m_check;
};
