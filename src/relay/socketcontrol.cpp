#include "relay/socketcontrol.h"

// The raw-descriptor layer, part one: listening, accepting, connecting and closing. Reading and
// writing are in socketio.cpp.

#include "relay/closingsocket.h"
#include "relay/endpoint.h"
#include "relay/rawsocket.h"
#include "relay/socketlayer_raw.h"

#include <QHostInfo>
#include <QSocketNotifier>
#include <QTcpServer>

using namespace RawSocket;

SocketControl::SocketControl(const SocketSession &sockets, QObject *parent)
    : QObject(parent)
    , m_sockets(sockets)
    , d(std::make_unique<Layer>(*this)) {}

SocketControl::~SocketControl() {
    // The program is ending: nothing more is delivered and no handler runs.
    if (d->m_lookupID >= 0)
        QHostInfo::abortHostLookup(d->m_lookupID);
    d->dropPending();
    if (d->m_fd >= 0) {
        const Handle fd = d->m_fd;
        d->release();
        cutShort(fd);
    }
}

qintptr SocketControl::descriptor() const {
    return d->m_fd;
}

bool SocketControl::keepsHalfClose() {
    return true;
}

QString SocketControl::RemoteHostIP() const {
    const QHostAddress peer = peerAddress(d->m_fd);
    return peer.isNull() ? QString() : dottedAddress(peer);
}

bool SocketControl::Listen() {
    m_errorString.clear();
    if (!Endpoint::checkLocalPort(LocalPort, m_errorString))
        return false;
    if (!d->m_server) {
        d->m_server = new Layer::Listener(*d);
        connect(d->m_server, &QTcpServer::newConnection, this, [this] { d->onIncoming(); });
    }
    if (!d->m_server->listen(QHostAddress::Any, quint16(LocalPort))) {
        m_errorString = d->m_server->errorString();
        // The server keeps the socket it could not bind until told otherwise.
        d->m_server->close();
        return false;
    }
    if (d->m_fd < 0)
        m_state = sckListening;
    return true;
}

void SocketControl::Layer::onIncoming() {
    while (!m_incoming.isEmpty()) {
        const Handle fd = m_incoming.takeFirst();
        if (!m_server || !m_server->isListening()) {
            cutShort(fd);
            continue;
        }
        const qint32 id = m_nextRequestID++;
        m_pending.insert(id, fd);
        emit q.ConnectionRequest(id);
    }
}

void SocketControl::Close() {
    if (d->m_server)
        d->m_server->close();
    for (const Handle fd : std::as_const(d->m_incoming))
        cutShort(fd);
    d->m_incoming.clear();
    if (d->m_lookupID >= 0)
        QHostInfo::abortHostLookup(d->m_lookupID);
    d->m_lookupID = -1;
    d->m_addresses.clear();
    if (d->m_fd >= 0) {
        const Handle fd = d->m_fd;
        QByteArray rest = d->m_queue.mid(d->m_queueSent);
        const bool broken = m_state == sckError;
        d->release();
        if (broken)
            cutShort(fd);
        else if (rest.isEmpty() && unacknowledged(fd) == 0)
            closeSocket(fd);
        else
            new ClosingSocket(fd, std::move(rest), FlushLimitMs, this);
    }
    m_state = sckClosed;
}

void SocketControl::Accept(qint32 requestID) {
    const Handle fd = d->m_pending.contains(requestID) ? d->m_pending.take(requestID) : NoHandle;
    d->dropPending();
    if (fd < 0)
        return;
    if (d->m_fd >= 0)
        Close();
    d->adopt(fd);
    m_state = sckConnected;
}

void SocketControl::Connect() {
    Close();
    m_errorString.clear();
    if (!Endpoint::checkRemote(RemoteHost, RemotePort, m_errorString)) {
        m_state = sckError;
        return;
    }
    m_state = sckResolvingHost;
    // The lookup runs on a thread of Qt's own; the window's thread goes on.
    d->m_lookupID = QHostInfo::lookupHost(RemoteHost, this,
                                          [this](const QHostInfo &info) { d->onLookup(info); });
}

void SocketControl::Layer::onLookup(const QHostInfo &info) {
    if (info.lookupId() != m_lookupID)
        return;
    m_lookupID = -1;
    m_addresses = info.addresses();
    if (info.error() != QHostInfo::NoError || m_addresses.isEmpty()) {
        q.m_state = sckError;
        q.m_errorString = info.errorString();
        return;
    }
    q.m_state = sckConnecting;
    tryNextAddress();
}

void SocketControl::Layer::tryNextAddress() {
    while (!m_addresses.isEmpty()) {
        int error = 0;
        const Handle fd =
            startConnect(q.m_sockets, m_addresses.takeFirst(), quint16(q.RemotePort), error);
        if (fd < 0) {
            q.m_errorString = errorText(error);
            continue;
        }
        m_fd = fd;
        m_connecting = true;
        // Completion shows as writability (Winsock's FD_CONNECT); SO_ERROR then tells how it
        // went.
        m_writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, &q,
                         [this] { onConnectReady(); });
        return;
    }
    q.m_state = sckError;
}

void SocketControl::Layer::onConnectReady() {
    const int error = pendingError(m_fd);
    const Handle fd = m_fd;
    m_writeNotifier.reset();
    m_fd = NoHandle;
    m_connecting = false;
    if (error != 0) {
        q.m_errorString = errorText(error);
        closeSocket(fd);
        tryNextAddress();
        return;
    }
    adopt(fd);
    q.m_state = sckConnected;
    emit q.Connected();
}

void SocketControl::Layer::adopt(Handle fd) {
    m_fd = fd;
    setNonBlocking(fd);
    setNoDelay(fd);
    m_closedSent = m_failureSent = false;
    m_watchArrival = false;
    m_watchSend = false;
    m_shutdownWanted = false;
    m_sendBlocked = false;
    m_queue.clear();
    m_queueSent = 0;
    m_readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    m_readNotifier->setEnabled(false);
    QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, &q,
                     [this] { emit q.DataArrival(q.BytesAvailable()); });
    m_writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, &q,
                     [this] { onWritable(); });
    watchHangUp();
}

// Forgets the descriptor without closing it; the caller decides how it ends.
void SocketControl::Layer::release() {
    m_readNotifier.reset();
    m_writeNotifier.reset();
    unwatch();
    m_fd = NoHandle;
    m_connecting = false;
    m_queue.clear();
    m_queueSent = 0;
    // A Closed still on its way belongs to the connection that is gone.
    m_closedSent = m_failureSent = true;
}

void SocketControl::Layer::dropPending() {
    for (const Handle fd : std::as_const(m_pending))
        cutShort(fd);
    m_pending.clear();
}
