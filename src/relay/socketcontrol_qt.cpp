// The socket control over Qt's own sockets, for systems without the raw-descriptor layer. It
// offers the same primitives; what QTcpSocket cannot do it does not: the kernel path, and a
// peer's end of sending, which QTcpSocket takes for the end of the connection.

#include "relay/socketcontrol.h"

#include "relay/endpoint.h"
#include "relay/rawsocket.h"

#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

// Bytes the socket takes into its own queue before the forwarder is told to wait.
constexpr qint64 SendBoundBytes = 1024 * 1024;
// With this bound a full buffer stops the socket reading from the system, so a sender faster than
// the reader is held back by TCP itself instead of filling memory.
constexpr qint64 ReadBufferBytes = 1024 * 1024;

// Ends the connection with a reset: a plain close would leave the system offering unsent bytes
// to a peer that does not read, for minutes.
void cutShort(QTcpSocket *socket) {
    // The option has to be on the descriptor before abort() closes it.
    RawSocket::resetOnClose(socket->socketDescriptor());
    socket->abort();
}

} // namespace

struct SocketControl::Layer {
    explicit Layer(SocketControl &owner)
        : q(owner) {}

    void adopt(QTcpSocket *socket);
    void retire(QTcpSocket *socket);
    void dropPending();
    void ended(bool broken);
    void offerArrival();
    void offerSend();
    void shutdownNow();
    void noticeEarlyEnd(QTcpSocket *socket);
    void takeEarlyEnd();

    SocketControl &q;
    QTcpServer *m_server = nullptr;
    QTcpSocket *m_socket = nullptr;
    // Connections announced by ConnectionRequest() and not yet accepted, under the id given out
    // with them. The sockets still belong to the server.
    QHash<qint32, QTcpSocket *> m_pending;
    qint32 m_nextRequestID = 1;
    bool m_watchArrival = false;
    bool m_watchSend = false;
    // Keeps an orderly end from being told twice; a break that follows it is still told.
    bool m_closedSent = false;
    // Set by ShutdownSend(), and from then on Write() and SendData() take nothing more, so the
    // queue can only shrink.
    bool m_shutdownWanted = false;
};

SocketControl::SocketControl(const SocketSession &sockets, QObject *parent)
    : QObject(parent)
    , m_sockets(sockets)
    , d(std::make_unique<Layer>(*this)) {}

// Layer goes before the QObject base deletes the child sockets, so their handlers, which use it,
// are cut off first.
SocketControl::~SocketControl() {
    if (d->m_socket)
        d->m_socket->disconnect(this);
    d->dropPending();
}
qintptr SocketControl::descriptor() const {
    return d->m_socket ? d->m_socket->socketDescriptor() : -1;
}

void SocketControl::peerEnded() {
    d->ended(false);
}

void SocketControl::fail(int error) {
    m_errorString = RawSocket::errorText(error);
    d->ended(true);
}

bool SocketControl::keepsHalfClose() {
    return false;
}

QString SocketControl::RemoteHostIP() const {
    if (!d->m_socket)
        return QString();
    return dottedAddress(d->m_socket->peerAddress());
}

bool SocketControl::Listen() {
    m_errorString.clear();
    if (!Endpoint::checkLocalPort(LocalPort, m_errorString))
        return false;
    if (!d->m_server) {
        d->m_server = new QTcpServer(this);
        d->m_server->setMaxPendingConnections(1);
        connect(d->m_server, &QTcpServer::newConnection, this, [this] {
            while (d->m_server && d->m_server->hasPendingConnections()) {
                QTcpSocket *socket = d->m_server->nextPendingConnection();
                // A ConnectionRequest() handler may call Close(), so listening is asked about anew
                // for each socket.
                if (!d->m_server->isListening()) {
                    socket->abort();
                    socket->deleteLater();
                    continue;
                }
                const qint32 id = d->m_nextRequestID++;
                // Stored before the signal, so that a handler can call Accept() with the id at
                // once.
                d->m_pending.insert(id, socket);
                // A pending socket that is destroyed takes its entry along, which leaves no
                // dangling pointer for Accept() to find.
                connect(socket, &QObject::destroyed, this, [this, id] { d->m_pending.remove(id); });
                emit ConnectionRequest(id);
            }
        });
    }
    if (!d->m_server->listen(QHostAddress::Any, quint16(LocalPort))) {
        m_errorString = d->m_server->errorString();
        // The server keeps the socket it could not bind until told otherwise.
        d->m_server->close();
        return false;
    }
    // The state describes the connection if there is one; listening beside it does not overwrite
    // it.
    if (!d->m_socket)
        m_state = sckListening;
    return true;
}

// The server object stays for the next Listen(). Requests already announced stay pending, so a
// handler may call Close() and then Accept() with its id.
void SocketControl::Close() {
    if (d->m_server)
        d->m_server->close();
    if (d->m_socket)
        d->retire(d->m_socket);
    d->m_socket = nullptr;
    m_state = sckClosed;
}

// Takes the chosen socket out first, so that dropPending() aborts only the others. With ids 1 and
// 2 pending, Accept(2) aborts 1; an unknown id aborts both and leaves the present connection as it
// is.
void SocketControl::Accept(qint32 requestID) {
    QTcpSocket *socket = d->m_pending.take(requestID);
    d->dropPending();
    if (!socket)
        return;
    if (d->m_socket)
        d->retire(d->m_socket);
    d->adopt(socket);
    m_state = socket->state() == QAbstractSocket::ConnectedState ? sckConnected : sckClosing;
    // A peer that left while the request was pending has already had its disconnected signal,
    // before adopt() listened for it. The end is told on the next loop pass instead, after the
    // caller has returned from Accept().
    if (m_state != sckConnected)
        QTimer::singleShot(0, socket, [this, socket] { d->ended(false); });
    else
        d->noticeEarlyEnd(socket);
}

void SocketControl::Connect() {
    // Stops listening as well as retiring the old connection, even when the check of the remote
    // address then fails.
    Close();
    m_errorString.clear();
    if (!Endpoint::checkRemote(RemoteHost, RemotePort, m_errorString)) {
        m_state = sckError;
        return;
    }
    auto *socket = new QTcpSocket(this);
    d->adopt(socket);
    m_state = sckConnecting;
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        // adopt() asks for this too, but before the connection there is no descriptor to set it
        // on.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_state = sckConnected;
        emit Connected();
        d->noticeEarlyEnd(socket);
    });
    socket->connectToHost(RemoteHost, quint16(RemotePort));
}

// Makes the socket the current one and starts it with every flag cleared, so watches set for an
// earlier connection do not carry over: the caller has to call WatchArrival() and WatchSend()
// again.
void SocketControl::Layer::adopt(QTcpSocket *socket) {
    m_socket = socket;
    m_watchArrival = m_watchSend = m_closedSent = m_shutdownWanted = false;
    socket->setParent(&q);
    socket->setReadBufferSize(ReadBufferBytes);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(socket, &QTcpSocket::readyRead, &q, [this] {
        if (m_watchArrival)
            emit q.DataArrival(q.BytesAvailable());
    });
    QObject::connect(socket, &QTcpSocket::bytesWritten, &q, [this] {
        // The shutdown comes first because it clears m_watchSend, so no ReadyToSend() follows once
        // sending has ended.
        if (m_shutdownWanted && q.BytesToWrite() == 0)
            shutdownNow();
        if (m_watchSend && q.BytesToWrite() < SendBoundBytes)
            emit q.ReadyToSend();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, &q, [this] { ended(false); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, &q,
                     [this](QAbstractSocket::SocketError error) {
                         q.m_errorString = m_socket ? m_socket->errorString() : QString();
                         // The peer's ordinary close arrives as an error too, and is sorted out
                         // here as an end that is not a break.
                         ended(error != QAbstractSocket::RemoteHostClosedError);
                     });
}

// One end can arrive twice, as errorOccurred and then disconnected. After a reset the first call
// sets sckError and the second returns at the state check; after an ordinary close the first sets
// sckClosing and the second stops at m_closedSent. A break after an ordinary end still passes, and
// Closed() is then emitted a second time.
void SocketControl::Layer::ended(bool broken) {
    if (q.m_state != sckConnected && q.m_state != sckClosing)
        return;
    if (broken)
        q.m_state = sckError;
    else if (q.m_state == sckConnected)
        q.m_state = sckClosing;
    if (m_closedSent && !broken)
        return;
    m_closedSent = true;
    // What was received before the end is still there to read.
    if (m_watchArrival)
        emit q.DataArrival(q.BytesAvailable());
    emit q.Closed();
}

// Lets the old socket send what it has queued while the control goes on to another connection. Its
// signals to the control are cut first, so its end is not taken for that of the new one. It stays
// a child of the control, so destroying the control ends the wait too.
void SocketControl::Layer::retire(QTcpSocket *socket) {
    socket->disconnect(&q);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
    // With the socket as context, the timer is dropped if the socket has gone by itself before the
    // limit.
    QTimer::singleShot(FlushLimitMs, socket, [socket] {
        cutShort(socket);
        socket->deleteLater();
    });
    socket->disconnectFromHost();
    // A socket that was already unconnected emits no disconnected signal, and would otherwise
    // linger until the time limit.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

// An end that came before the socket watched its input is told by no event on some systems
// (Wine's Winsock among them): a peer that closed at once would look connected for good.
// Looked at on the next loop pass, once the caller has taken in the connection.
void SocketControl::Layer::noticeEarlyEnd(QTcpSocket *socket) {
    QTimer::singleShot(0, socket, [this, socket] {
        // The socket may have been closed or replaced since the call was queued. Bytes already
        // buffered show that its input is being watched.
        if (socket == m_socket && socket->bytesAvailable() == 0)
            takeEarlyEnd();
    });
}

// Only peeks, so input found here stays for the socket's own reading.
void SocketControl::Layer::takeEarlyEnd() {
    switch (RawSocket::peekInput(m_socket->socketDescriptor())) {
    case RawSocket::Input::Ended:
        ended(false);
        break;
    case RawSocket::Input::Broken:
        q.m_errorString = m_socket->errorString();
        ended(true);
        break;
    case RawSocket::Input::Bytes:
    case RawSocket::Input::Nothing:
        break;
    }
}

void SocketControl::Layer::dropPending() {
    // The hash is emptied before any socket is touched, and each socket is disconnected before
    // abort(), whose signals would otherwise reach the control.
    const auto pending = m_pending;
    m_pending.clear();
    for (QTcpSocket *socket : pending) {
        socket->disconnect(&q);
        socket->abort();
        socket->deleteLater();
    }
}

qint64 SocketControl::BytesAvailable() const {
    return d->m_socket ? d->m_socket->bytesAvailable() : 0;
}

qint64 SocketControl::BytesToWrite() const {
    return d->m_socket ? d->m_socket->bytesToWrite() : 0;
}

// Buffered bytes are handed out before an end or a failure is reported. With 300 bytes left after
// a reset, reads of 200 return 200, then 100, then Failed; after an ordinary end the last would be
// Ended.
qint64 SocketControl::Read(char *buffer, qint64 size) {
    if (!d->m_socket || m_state == sckError)
        return d->m_socket && d->m_socket->bytesAvailable() > 0 ? d->m_socket->read(buffer, size)
                                                                : Failed;
    if (d->m_socket->bytesAvailable() > 0)
        return d->m_socket->read(buffer, size);
    return m_state == sckClosing ? Ended : WouldBlock;
}

qint64 SocketControl::Write(const char *data, qint64 size) {
    if (!d->m_socket || m_state != sckConnected || d->m_shutdownWanted)
        return Failed;
    // May take only part of the data, and the caller keeps the rest. With 1,000,000 bytes queued
    // the room is 48,576, so a write of 65,536 is cut to that.
    const qint64 room = SendBoundBytes - BytesToWrite();
    if (room <= 0)
        return WouldBlock;
    const qint64 n = d->m_socket->write(data, std::min(size, room));
    if (n > 0)
        d->m_socket->flush();
    return n < 0 ? Failed : n;
}

// Takes the data whole, past SendBoundBytes, and drops it silently when the connection cannot
// send.
void SocketControl::SendData(QByteArrayView data) {
    if (d->m_socket && m_state == sckConnected && !d->m_shutdownWanted && !data.isEmpty())
        if (d->m_socket->write(data.data(), data.size()) > 0)
            d->m_socket->flush();
}

void SocketControl::WatchArrival(bool on) {
    d->m_watchArrival = on;
    // Bytes that came before the watch raise no new readyRead, so they are offered on the next
    // loop pass; offerArrival() checks again, as they may have been read by then.
    if (on && BytesAvailable() > 0)
        QTimer::singleShot(0, this, [this] { d->offerArrival(); });
}

void SocketControl::Layer::offerArrival() {
    if (m_watchArrival && q.BytesAvailable() > 0)
        emit q.DataArrival(q.BytesAvailable());
}

void SocketControl::WatchSend(bool on) {
    d->m_watchSend = on;
    // bytesWritten comes only after a write, so an idle socket would never tell of its room
    // without this.
    if (on && BytesToWrite() < SendBoundBytes)
        QTimer::singleShot(0, this, [this] { d->offerSend(); });
}

void SocketControl::Layer::offerSend() {
    if (m_watchSend && q.BytesToWrite() < SendBoundBytes)
        emit q.ReadyToSend();
}

// QTcpSocket has no half-close of its own; the system's ends this side's sending once what is
// queued has gone, and the peer's answer can still be read.
void SocketControl::ShutdownSend() {
    d->m_shutdownWanted = true;
    // With bytes still queued, the bytesWritten handler ends the sending when the last has gone.
    if (BytesToWrite() == 0)
        d->shutdownNow();
}

void SocketControl::Layer::shutdownNow() {
    if (m_socket && q.m_state == sckConnected)
        RawSocket::shutdownSending(m_socket->socketDescriptor());
    m_watchSend = false;
}
