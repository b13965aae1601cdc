#pragma once

#include <QSocketNotifier>
#include <QTcpSocket>

#include <memory>

// A listening socket on 127.0.0.1 whose backlog of one is taken, so that a connect to it waits
// in the handshake until release() makes room.
class HandshakeStaller {
public:
    HandshakeStaller();
    ~HandshakeStaller();
    HandshakeStaller(const HandshakeStaller &) = delete;
    HandshakeStaller &operator=(const HandshakeStaller &) = delete;

    // 0 when the socket could not be set up.
    quint16 port() const { return m_port; }

    // Empties the queue and accepts the connection that waited, if it comes in time.
    std::unique_ptr<QTcpSocket> release(int timeoutMs);

private:
    // One of the fillers, or a connection that is gone.
    bool isFiller(int fd) const;

    int m_fd = -1;
    quint16 m_port = 0;
    QTcpSocket m_fillers[2];
    quint16 m_fillerPorts[2] = {0, 0};
};
