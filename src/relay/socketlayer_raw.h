#pragma once

// The raw-descriptor layer's own part of a SocketControl, for socketcontrol.cpp and socketio.cpp.

#include "relay/rawsocket.h"
#include "relay/socketcontrol.h"

#include <QHash>
#include <QHostInfo>
#include <QList>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <memory>

struct SocketControl::Layer {
    explicit Layer(SocketControl &owner);

    void onIncoming();
    void adopt(RawSocket::Handle fd);
    void dropPending();
    void release();
    void onLookup(const QHostInfo &info);
    void tryNextAddress();
    void onConnectReady();
    void onWritable();
    void watchHangUp();
    void setReading(bool on);
#ifdef Q_OS_LINUX
    void onHangUp();
#else
    void lookAtInput();
    void offerRoom();
#endif
    void updateWrite();
    bool flushQueue();
    bool shutdownNow();

    // Takes the raw descriptor of each accepted connection instead of a QTcpSocket around it.
    class Listener final : public QTcpServer {
    public:
        explicit Listener(Layer &layer)
            : QTcpServer(&layer.q)
            , m_layer(layer) {}

    protected:
        void incomingConnection(qintptr fd) override {
            m_layer.m_incoming.append(fd);
            // Announced by newConnection, once the server's own accept loop is done with it.
        }

    private:
        Layer &m_layer;
    };

    SocketControl &q;
    Listener *m_server = nullptr;
    QList<RawSocket::Handle> m_incoming;
    QHash<qint32, RawSocket::Handle> m_pending;
    qint32 m_nextRequestID = 1;

    RawSocket::Handle m_fd = RawSocket::NoHandle;
    bool m_connecting = false;
    bool m_closedSent = false;
    bool m_failureSent = false;
    bool m_watchArrival = false;
    bool m_watchSend = false;
    bool m_shutdownWanted = false;
    bool m_sendBlocked = false; // the last send was refused for want of room
    bool m_roomOffered = false;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
#ifdef Q_OS_LINUX
    // An epoll descriptor that turns readable only on the socket's error or hang-up.
    int m_hangUpFd = -1;
    std::unique_ptr<QSocketNotifier> m_hangUpNotifier;
#else
    // Elsewhere the system tells an end or a reset only to a reader (Winsock's FD_CLOSE comes
    // as the read notifier's activation), and Wine at times tells nothing of input or an end
    // that came while the socket was not watched: the input is looked at every HangUpLookMs
    // while the connection is open, and once whenever reading begins.
    static constexpr int HangUpLookMs = 100;
    QTimer m_hangUpLook;
    bool m_lookQueued = false;
#endif

    int m_lookupID = -1;
    QList<QHostAddress> m_addresses;
    QByteArray m_queue;
    qsizetype m_queueSent = 0;
};
