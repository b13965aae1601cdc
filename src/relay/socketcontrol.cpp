#include "relay/socketcontrol.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace {

// Ends the connection with a reset. A plain close of a socket with unsent bytes hands them to the
// kernel, which goes on offering them to a peer that does not read for minutes, and the peer
// never learns that the connection is gone.
void cutShort(QTcpSocket *socket) {
#ifdef Q_OS_UNIX
    const linger reset{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
#endif
    socket->abort();
}

} // namespace

SocketControl::SocketControl(QObject *parent)
    : QObject(parent) {}

SocketControl::~SocketControl() {
    // The program is ending: nothing more is delivered and no handler runs.
    if (m_socket)
        m_socket->disconnect(this);
    dropPending();
}

QString SocketControl::RemoteHostIP() const {
    if (!m_socket)
        return QString();
    QHostAddress address = m_socket->peerAddress();
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        address = QHostAddress(ipv4);
    return address.toString();
}

qint16 SocketControl::State() const {
    if (m_server && m_server->isListening())
        return sckListening;
    if (m_failed)
        return sckError;
    if (!m_socket)
        return sckClosed;
    switch (m_socket->state()) {
    case QAbstractSocket::UnconnectedState:
        return m_socket->error() == QAbstractSocket::UnknownSocketError ? sckClosed : sckError;
    case QAbstractSocket::HostLookupState:
        return sckResolvingHost;
    case QAbstractSocket::ConnectingState:
        return sckConnecting;
    case QAbstractSocket::ConnectedState:
        return sckConnected;
    case QAbstractSocket::BoundState:
        return sckOpen;
    case QAbstractSocket::ClosingState:
        return sckClosing;
    case QAbstractSocket::ListeningState:
        return sckListening;
    }
    return sckError;
}

bool SocketControl::Listen() {
    m_errorString.clear();
    if (LocalPort < 1 || LocalPort > 65535) {
        m_errorString = tr("the port number must be between 1 and 65535");
        return false;
    }
    if (!m_server) {
        m_server = new QTcpServer(this);
        // Connections are taken one at a time by Accept; no backlog of our own.
        m_server->setMaxPendingConnections(1);
        connect(m_server, &QTcpServer::newConnection, this, &SocketControl::onNewConnection);
    }
    if (!m_server->listen(QHostAddress::Any, quint16(LocalPort))) {
        m_errorString = m_server->errorString();
        return false;
    }
    m_failed = false;
    return true;
}

void SocketControl::onNewConnection() {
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
}

void SocketControl::Close() {
    if (m_server)
        m_server->close();
    m_failed = false;
    if (m_socket)
        retire(m_socket.data());
    m_socket.clear();
}

void SocketControl::Accept(qint32 requestID) {
    QTcpSocket *socket = m_pending.take(requestID);
    dropPending();
    if (!socket)
        return;
    if (m_socket)
        retire(m_socket.data());
    adopt(socket);
    // The peer may have sent, or closed, between its arrival and this Accept.
    if (socket->bytesAvailable() > 0)
        QTimer::singleShot(0, socket, [this, socket] {
            if (m_socket == socket && socket->bytesAvailable() > 0)
                emit DataArrival(socket->bytesAvailable());
        });
    if (socket->state() != QAbstractSocket::ConnectedState)
        QTimer::singleShot(0, socket, [this, socket] {
            if (m_socket == socket)
                emit Closed();
        });
}

void SocketControl::Connect() {
    if (m_socket)
        retire(m_socket.data());
    m_socket.clear();
    m_failed = false;
    if (RemotePort < 1 || RemotePort > 65535 || RemoteHost.trimmed().isEmpty()) {
        m_failed = true;
        m_errorString = tr("cannot connect to %1 port %2").arg(RemoteHost).arg(RemotePort);
        return;
    }
    auto *socket = new QTcpSocket(this);
    adopt(socket);
    socket->connectToHost(RemoteHost, quint16(RemotePort));
}

void SocketControl::adopt(QTcpSocket *socket) {
    m_socket = socket;
    socket->setParent(this);
    socket->setReadBufferSize(ReadBufferBytes);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this,
            [this, socket] { emit DataArrival(socket->bytesAvailable()); });
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit Connected();
    });
    connect(socket, &QTcpSocket::disconnected, this, &SocketControl::Closed);
    connect(socket, &QTcpSocket::bytesWritten, this, &SocketControl::BytesSent);
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
        m_errorString = socket->errorString();
    });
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

void SocketControl::GetData(QByteArray &data) {
    data = m_socket ? m_socket->readAll() : QByteArray();
}

void SocketControl::SendData(const QByteArray &data) {
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        if (m_socket->write(data) > 0)
            m_socket->flush(); // hand the bytes to the system now, not on the next loop pass
}

qint64 SocketControl::BytesAvailable() const {
    return m_socket ? m_socket->bytesAvailable() : 0;
}

qint64 SocketControl::BytesToWrite() const {
    return m_socket ? m_socket->bytesToWrite() : 0;
}
