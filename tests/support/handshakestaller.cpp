/*
 * Fills a loopback listener's accept queue with two connections of its own, so that the next
 * connect is left waiting, then drains the queue to let that one through. The constructor notes
 * the fillers' local ports, and release() compares the peer port of each connection it accepts
 * with them to tell the waiting one apart. The listener is non-blocking, so accepting stops once
 * the queue is empty.
 */
#include "handshakestaller.h"

#include "peersockets.h"

#include <QHostAddress>
#include <QTest>

using namespace PeerSockets;

HandshakeStaller::HandshakeStaller() {
    m_fd = openStream(true);
    const sockaddr_in address = loopback(0);
    if (m_fd < 0 ||
        ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 0) != 0)
        return;
    m_port = portOf(m_fd, false);
    for (int i = 0; i < 2; ++i) {
        m_fillers[i].connectToHost(QHostAddress::LocalHost, m_port);
        // The second filler never gets through; its port is known once its connect is under way.
        (void)QTest::qWaitFor(
            [&] {
                return m_fillers[i].socketDescriptor() >= 0 &&
                       portOf(int(m_fillers[i].socketDescriptor()), false) != 0 &&
                       (i == 1 || m_fillers[i].state() == QAbstractSocket::ConnectedState);
            },
            1000);
        if (m_fillers[i].socketDescriptor() >= 0)
            m_fillerPorts[i] = portOf(int(m_fillers[i].socketDescriptor()), false);
    }
}

HandshakeStaller::~HandshakeStaller() {
    if (m_fd >= 0)
        closeSocket(m_fd);
}

bool HandshakeStaller::isFiller(int fd) const {
    // A filler reset while it sat in the queue has no peer any more.
    const quint16 port = portOf(fd, true);
    return port == 0 || port == m_fillerPorts[0] || port == m_fillerPorts[1];
}

std::unique_ptr<QTcpSocket> HandshakeStaller::release(int timeoutMs) {
    // The second filler may still be trying to connect; left alone, it would compete for the room
    // about to be made.
    for (auto &filler : m_fillers)
        filler.abort();
    QSocketNotifier incoming(qintptr(m_fd), QSocketNotifier::Read);
    int waiting = -1;
    auto acceptWaiting = [&] {
        int fd;
        while ((fd = acceptFrom(m_fd)) >= 0) {
            if (!isFiller(fd)) {
                waiting = fd;
                return;
            }
            closeSocket(fd);
        }
    };
    QObject::connect(&incoming, &QSocketNotifier::activated, &incoming, acceptWaiting);
    // Takes what is queued already; the notifier covers a connection whose handshake completes
    // only later, when its client sends the SYN again.
    acceptWaiting();
    if (!QTest::qWaitFor([&] { return waiting >= 0; }, timeoutMs))
        return nullptr;
    auto socket = std::make_unique<QTcpSocket>();
    socket->setSocketDescriptor(waiting);
    return socket;
}
