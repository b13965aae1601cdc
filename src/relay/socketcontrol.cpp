#include "relay/socketcontrol.h"

#ifdef VANTOREL_RAW_SOCKETS

// The raw-descriptor layer, part one: listening, accepting, connecting and closing. Reading and
// writing are in socketio.cpp.

#include "relay/closingsocket.h"
#include "relay/endpoint.h"
#include "relay/rawsocket.h"

#include <QHostInfo>
#include <QSocketNotifier>
#include <QTcpServer>

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <sys/epoll.h>
#endif

using namespace RawSocket;

// Takes the raw descriptor of each accepted connection instead of a QTcpSocket around it.
class SocketControl::Listener final : public QTcpServer {
public:
    explicit Listener(SocketControl *owner)
        : QTcpServer(owner)
        , m_owner(owner) {}

protected:
    void incomingConnection(qintptr fd) override {
        m_owner->m_incoming.append(int(fd));
        // Announced by newConnection, once the server's own accept loop is done with it.
    }

private:
    SocketControl *m_owner;
};

SocketControl::SocketControl(QObject *parent)
    : QObject(parent) {}

SocketControl::~SocketControl() {
    // The program is ending: nothing more is delivered and no handler runs.
    if (m_lookupID >= 0)
        QHostInfo::abortHostLookup(m_lookupID);
    dropPending();
    if (m_fd >= 0) {
        const int fd = m_fd;
        release();
        cutShort(fd);
    }
}

int SocketControl::descriptor() const {
    return m_fd;
}

bool SocketControl::keepsHalfClose() {
    return true;
}

QString SocketControl::RemoteHostIP() const {
    if (m_fd < 0)
        return QString();
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(m_fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return QString();
    return dottedAddress(QHostAddress(reinterpret_cast<const sockaddr *>(&storage)));
}

bool SocketControl::Listen() {
    m_errorString.clear();
    if (!Endpoint::checkLocalPort(LocalPort, m_errorString))
        return false;
    if (!m_server) {
        m_server = new Listener(this);
        connect(m_server, &QTcpServer::newConnection, this, &SocketControl::onIncoming);
    }
    if (!m_server->listen(QHostAddress::Any, quint16(LocalPort))) {
        m_errorString = m_server->errorString();
        return false;
    }
    if (m_fd < 0)
        m_state = sckListening;
    return true;
}

void SocketControl::onIncoming() {
    while (!m_incoming.isEmpty()) {
        const int fd = m_incoming.takeFirst();
        if (!m_server || !m_server->isListening()) {
            cutShort(fd);
            continue;
        }
        const qint32 id = m_nextRequestID++;
        m_pending.insert(id, fd);
        emit ConnectionRequest(id);
    }
}

void SocketControl::Close() {
    if (m_server)
        m_server->close();
    for (const int fd : std::as_const(m_incoming))
        cutShort(fd);
    m_incoming.clear();
    if (m_lookupID >= 0)
        QHostInfo::abortHostLookup(m_lookupID);
    m_lookupID = -1;
    m_addresses.clear();
    if (m_fd >= 0) {
        const int fd = m_fd;
        QByteArray rest = m_queue.mid(m_queueSent);
        const bool broken = m_state == sckError;
        release();
        if (broken)
            cutShort(fd);
        else if (rest.isEmpty() && unacknowledged(fd) == 0)
            ::close(fd);
        else
            new ClosingSocket(fd, std::move(rest), this);
    }
    m_state = sckClosed;
}

void SocketControl::Accept(qint32 requestID) {
    const int fd = m_pending.take(requestID);
    dropPending();
    if (fd <= 0)
        return;
    if (m_fd >= 0)
        Close();
    adopt(fd);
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
    m_lookupID = QHostInfo::lookupHost(RemoteHost, this, &SocketControl::onLookup);
}

void SocketControl::onLookup(const QHostInfo &info) {
    if (info.lookupId() != m_lookupID)
        return;
    m_lookupID = -1;
    m_addresses = info.addresses();
    if (info.error() != QHostInfo::NoError || m_addresses.isEmpty()) {
        m_state = sckError;
        m_errorString = info.errorString();
        return;
    }
    m_state = sckConnecting;
    tryNextAddress();
}

void SocketControl::tryNextAddress() {
    while (!m_addresses.isEmpty()) {
        const QHostAddress address = m_addresses.takeFirst();
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(quint16(RemotePort));
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, bytes.c, 16);
            in6->sin6_scope_id = address.scopeId().toUInt();
            length = sizeof *in6;
        } else {
            auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(quint16(RemotePort));
            in4->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof *in4;
        }
        const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            m_errorString = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        setNoDelay(fd);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&storage), length) == 0 ||
            errno == EINPROGRESS) {
            m_fd = fd;
            m_connecting = true;
            // Completion shows as writability; SO_ERROR then tells how it went.
            m_writeNotifier =
                std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Write);
            connect(m_writeNotifier.get(), &QSocketNotifier::activated, this,
                    &SocketControl::onConnectReady);
            return;
        }
        m_errorString = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
    }
    m_state = sckError;
}

void SocketControl::onConnectReady() {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    const int fd = m_fd;
    m_writeNotifier.reset();
    m_fd = -1;
    m_connecting = false;
    if (error != 0) {
        m_errorString = QString::fromLocal8Bit(std::strerror(error));
        ::close(fd);
        tryNextAddress();
        return;
    }
    adopt(fd);
    m_state = sckConnected;
    emit Connected();
}

void SocketControl::adopt(int fd) {
    m_fd = fd;
    setNonBlocking(fd);
    setNoDelay(fd);
    m_closedSent = m_failureSent = false;
    m_watchArrival = false;
    m_watchSend = false;
    m_shutdownWanted = false;
    m_queue.clear();
    m_queueSent = 0;
    m_readNotifier = std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Read);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this,
            [this] { emit DataArrival(BytesAvailable()); });
    m_writeNotifier = std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &SocketControl::onWritable);
#ifdef Q_OS_LINUX
    // A reset shows here even while nobody reads or writes: no events asked for, so only an
    // error or a hang-up makes the epoll descriptor readable.
    m_hangUpFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_hangUpFd >= 0) {
        epoll_event event{};
        event.events = 0;
        if (::epoll_ctl(m_hangUpFd, EPOLL_CTL_ADD, fd, &event) == 0) {
            m_hangUpNotifier =
                std::make_unique<QSocketNotifier>(qintptr(m_hangUpFd), QSocketNotifier::Read);
            connect(m_hangUpNotifier.get(), &QSocketNotifier::activated, this,
                    &SocketControl::onHangUp);
        }
    }
#endif
}

// Forgets the descriptor without closing it; the caller decides how it ends.
void SocketControl::release() {
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_hangUpNotifier.reset();
    if (m_hangUpFd >= 0)
        ::close(m_hangUpFd);
    m_hangUpFd = -1;
    m_fd = -1;
    m_connecting = false;
    m_queue.clear();
    m_queueSent = 0;
    // A Closed still on its way belongs to the connection that is gone.
    m_closedSent = m_failureSent = true;
}

void SocketControl::dropPending() {
    for (const int fd : std::as_const(m_pending))
        cutShort(fd);
    m_pending.clear();
}

#endif // VANTOREL_RAW_SOCKETS
