#pragma once

// The raw-descriptor layer's own part of a SocketControl, for socketcontrol.cpp and socketio.cpp.

#include "relay/socketcontrol.h"

#include <QHash>
#include <QHostInfo>
#include <QList>
#include <QSocketNotifier>
#include <QTcpServer>

#include <memory>

struct SocketControl::Layer {
    explicit Layer(SocketControl &owner)
        : q(owner) {}

    void onIncoming();
    void adopt(int fd);
    void dropPending();
    void release();
    void onLookup(const QHostInfo &info);
    void tryNextAddress();
    void onConnectReady();
    void onWritable();
    void onHangUp();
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
            m_layer.m_incoming.append(int(fd));
            // Announced by newConnection, once the server's own accept loop is done with it.
        }

    private:
        Layer &m_layer;
    };

    SocketControl &q;
    Listener *m_server = nullptr;
    QList<int> m_incoming;
    QHash<qint32, int> m_pending;
    qint32 m_nextRequestID = 1;

    int m_fd = -1;
    bool m_connecting = false;
    bool m_closedSent = false;
    bool m_failureSent = false;
    bool m_watchArrival = false;
    bool m_watchSend = false;
    bool m_shutdownWanted = false;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    int m_hangUpFd = -1;
    std::unique_ptr<QSocketNotifier> m_hangUpNotifier;

    int m_lookupID = -1;
    QList<QHostAddress> m_addresses;
    QByteArray m_queue;
    qsizetype m_queueSent = 0;
};
