#pragma once

// The raw-descriptor layer's own part of a SocketControl, for socketcontrol.cpp and socketio.cpp.

#include "relay/rawsocket.h"
#include "relay/socketcontrol.h"

#include <QHash>
#include <QHostInfo>
#include <QList>
#include <QSocketNotifier>
#include <QTcpServer>

#include <memory>

struct SocketControl::Layer {
    // Made, with the watch, in the watch's file.
    explicit Layer(SocketControl &owner);
    ~Layer();

    void onIncoming();
    void adopt(RawSocket::Handle fd);
    void dropPending();
    void release();
    void onLookup(const QHostInfo &info);
    void tryNextAddress();
    void onConnectReady();
    void onWritable();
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
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;

    // What no read or write tells: an end or a reset while nobody reads, and room to send. Linux
    // tells them itself (socketwatch_epoll.cpp); Winsock and Wine leave some untold, and the
    // watch there looks for them (socketwatch_peek.cpp, VANTOREL_WINSOCK_WORKAROUNDS). The build
    // compiles one of the two.
    struct Watch;
    std::unique_ptr<Watch> m_watch;
    // The connection is adopted (watching begins), or released (it ends).
    void watchHangUp();
    void unwatch();
    // Reading is watched from now on, or no longer.
    void setReading(bool on);
    // The write notifier is on: room to send may be told by no event.
    void offerRoom();
    // A read found the end: the error of a reset passed off as that end, or 0.
    int resetBehindEnd();

    int m_lookupID = -1;
    QList<QHostAddress> m_addresses;
    QByteArray m_queue;
    qsizetype m_queueSent = 0;
};
