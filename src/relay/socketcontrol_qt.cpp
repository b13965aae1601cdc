// The socket control over Qt's own sockets, for systems without the raw-descriptor layer. It
// offers the same primitives; what QTcpSocket cannot do it does not: the kernel path, and a
// peer's end of sending, which QTcpSocket takes for the end of the connection.

#include "relay/socketcontrol.h"

#ifndef VANTOREL_RAW_SOCKETS

#include "relay/endpoint.h"
#include "relay/rawsocket.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {

// Bytes the socket takes into its own queue before the forwarder is told to wait.
constexpr qint64 SendBoundBytes = 1024 * 1024;
constexpr qint64 ReadBufferBytes = 1024 * 1024;

// Ends the connection with a reset: a plain close would leave the system offering unsent bytes
// to a peer that does not read, for minutes.
void cutShort(QTcpSocket *socket) {
    RawSocket::resetOnClose(socket->socketDescriptor());
    socket->abort();
}

} // namespace

SocketControl::SocketControl(QObject *parent)
    : QObject(parent) {}

SocketControl::~SocketControl() {
    if (m_socket)
        m_socket->disconnect(this);
    dropPending();
}

int SocketControl::descriptor() const {
    return m_socket ? int(m_socket->socketDescriptor()) : -1;
}

void SocketControl::peerEnded() {
    ended(false);
}

void SocketControl::fail(int error) {
    m_errorString = QString::fromLocal8Bit(std::strerror(error));
    ended(true);
}

bool SocketControl::keepsHalfClose() {
    return false;
}

QString SocketControl::RemoteHostIP() const {
    if (!m_socket)
        return QString();
    return dottedAddress(m_socket->peerAddress());
}

bool SocketControl::Listen() {
    m_errorString.clear();
    if (!Endpoint::checkLocalPort(LocalPort, m_errorString))
        return false;
    if (!m_server) {
        m_server = new QTcpServer(this);
        m_server->setMaxPendingConnections(1);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (m_server && m_server->hasPendingConnections()) {
                QTcpSocket *socket = m_server->nextPendingConnection();
                if (!m_server->isListening()) {
                    socket->abort();
                    socket->deleteLater();
                    continue;
                }
                const qint32 id = m_nextRequestID++;
                m_pending.insert(id, socket);
                connect(socket, &QObject::destroyed, this, [this, id] { m_pending.remove(id); });
                emit ConnectionRequest(id);
            }
        });
    }
    if (!m_server->listen(QHostAddress::Any, quint16(LocalPort))) {
        m_errorString = m_server->errorString();
        return false;
    }
    if (!m_socket)
        m_state = sckListening;
    return true;
}

void SocketControl::Close() {
    if (m_server)
        m_server->close();
    if (m_socket)
        retire(m_socket);
    m_socket = nullptr;
    m_state = sckClosed;
}

void SocketControl::Accept(qint32 requestID) {
    QTcpSocket *socket = m_pending.take(requestID);
    dropPending();
    if (!socket)
        return;
    if (m_socket)
        retire(m_socket);
    adopt(socket);
    m_state = socket->state() == QAbstractSocket::ConnectedState ? sckConnected : sckClosing;
    if (m_state != sckConnected)
        QTimer::singleShot(0, socket, [this, socket] { ended(false); });
}

void SocketControl::Connect() {
    Close();
    m_errorString.clear();
    if (!Endpoint::checkRemote(RemoteHost, RemotePort, m_errorString)) {
        m_state = sckError;
        return;
    }
    auto *socket = new QTcpSocket(this);
    adopt(socket);
    m_state = sckConnecting;
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_state = sckConnected;
        emit Connected();
    });
    socket->connectToHost(RemoteHost, quint16(RemotePort));
}

void SocketControl::adopt(QTcpSocket *socket) {
    m_socket = socket;
    m_watchArrival = m_watchSend = m_closedSent = m_shutdownWanted = false;
    socket->setParent(this);
    socket->setReadBufferSize(ReadBufferBytes);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        if (m_watchArrival)
            emit DataArrival(BytesAvailable());
    });
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_shutdownWanted && BytesToWrite() == 0)
            shutdownNow();
        if (m_watchSend && BytesToWrite() < SendBoundBytes)
            emit ReadyToSend();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] { ended(false); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        m_errorString = m_socket ? m_socket->errorString() : QString();
        ended(error != QAbstractSocket::RemoteHostClosedError);
    });
}

void SocketControl::ended(bool broken) {
    if (m_state != sckConnected && m_state != sckClosing)
        return;
    if (broken)
        m_state = sckError;
    else if (m_state == sckConnected)
        m_state = sckClosing;
    if (m_closedSent && !broken)
        return;
    m_closedSent = true;
    // What was received before the end is still there to read.
    if (m_watchArrival)
        emit DataArrival(BytesAvailable());
    emit Closed();
}

void SocketControl::retire(QTcpSocket *socket) {
    socket->disconnect(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
    QTimer::singleShot(FlushLimitMs, socket, [socket] {
        cutShort(socket);
        socket->deleteLater();
    });
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

void SocketControl::dropPending() {
    const auto pending = m_pending;
    m_pending.clear();
    for (QTcpSocket *socket : pending) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

qint64 SocketControl::BytesAvailable() const {
    return m_socket ? m_socket->bytesAvailable() : 0;
}

qint64 SocketControl::BytesToWrite() const {
    return m_socket ? m_socket->bytesToWrite() : 0;
}

qint64 SocketControl::Read(char *buffer, qint64 size) {
    if (!m_socket || m_state == sckError)
        return m_socket && m_socket->bytesAvailable() > 0 ? m_socket->read(buffer, size) : Failed;
    if (m_socket->bytesAvailable() > 0)
        return m_socket->read(buffer, size);
    return m_state == sckClosing ? Ended : WouldBlock;
}

qint64 SocketControl::Write(const char *data, qint64 size) {
    if (!m_socket || m_state != sckConnected || m_shutdownWanted)
        return Failed;
    const qint64 room = SendBoundBytes - BytesToWrite();
    if (room <= 0)
        return WouldBlock;
    const qint64 n = m_socket->write(data, std::min(size, room));
    if (n > 0)
        m_socket->flush();
    return n < 0 ? Failed : n;
}

void SocketControl::SendData(QByteArrayView data) {
    if (m_socket && m_state == sckConnected && !m_shutdownWanted && !data.isEmpty())
        if (m_socket->write(data.data(), data.size()) > 0)
            m_socket->flush();
}

void SocketControl::WatchArrival(bool on) {
    m_watchArrival = on;
    if (on && BytesAvailable() > 0)
        QTimer::singleShot(0, this, [this] { offerArrival(); });
}

void SocketControl::offerArrival() {
    if (m_watchArrival && BytesAvailable() > 0)
        emit DataArrival(BytesAvailable());
}

void SocketControl::WatchSend(bool on) {
    m_watchSend = on;
    if (on && BytesToWrite() < SendBoundBytes)
        QTimer::singleShot(0, this, [this] { offerSend(); });
}

void SocketControl::offerSend() {
    if (m_watchSend && BytesToWrite() < SendBoundBytes)
        emit ReadyToSend();
}

// QTcpSocket has no half-close of its own; the system's ends this side's sending once what is
// queued has gone, and the peer's answer can still be read.
void SocketControl::ShutdownSend() {
    m_shutdownWanted = true;
    if (BytesToWrite() == 0)
        shutdownNow();
}

void SocketControl::shutdownNow() {
    if (m_socket && m_state == sckConnected)
        RawSocket::shutdownSending(m_socket->socketDescriptor());
    m_watchSend = false;
}

#endif // VANTOREL_RAW_SOCKETS
