#include "handshakestaller.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

HandshakeStaller::HandshakeStaller() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(m_fd, 0) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    for (auto &filler : m_fillers) {
        filler.connectToHost(QHostAddress::LocalHost, m_port);
        filler.waitForConnected(1000);
    }
}

HandshakeStaller::~HandshakeStaller() {
    ::close(m_fd);
}

std::unique_ptr<QTcpSocket> HandshakeStaller::release(int timeoutMs) {
    for (auto &filler : m_fillers)
        filler.abort();
    for (int i = 0; i < 2; ++i) {
        const int filler = acceptOne(200);
        if (filler >= 0)
            ::close(filler);
    }
    const int waiting = acceptOne(timeoutMs);
    if (waiting < 0)
        return nullptr;
    auto socket = std::make_unique<QTcpSocket>();
    socket->setSocketDescriptor(waiting);
    return socket;
}

int HandshakeStaller::acceptOne(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    do {
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) > 0)
            return ::accept(m_fd, nullptr, nullptr);
        QTest::qWait(5);
    } while (clock.elapsed() < timeoutMs);
    return -1;
}
