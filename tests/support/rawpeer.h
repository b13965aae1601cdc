#pragma once

// Peers on plain descriptors, for what QTcpSocket cannot do: end only its sending and go on
// reading, and tell an orderly end of the peer's sending from a reset.

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

class RawPeer final : public QObject {
    Q_OBJECT

public:
    explicit RawPeer(int fd, QObject *parent = nullptr);
    ~RawPeer() override;
    // Connects to 127.0.0.1 and waits until connected; null when it could not.
    static std::unique_ptr<RawPeer> connectTo(quint16 port);

    QByteArray received() const { return m_received; }
    // The peer ended its sending (an orderly end) or the connection broke.
    bool ended() const { return m_ended; }
    bool broken() const { return m_broken; }
    bool open() const { return m_fd >= 0; }

    // Queued, and written as the connection takes it.
    void send(QByteArrayView bytes);
    void endSending();
    void close();
    void closeWhenSent();
    void reset();
    // A paused peer reads nothing, so the system's buffers fill and its sender is held back.
    void setPaused(bool paused);

signals:
    void receivedMore();
    void peerEnded();

private:
    void take();
    void flush();
    void look();

    int m_fd;
    QSocketNotifier m_notifier;
    QSocketNotifier m_writable;
    // Wine now and then tells late, or never, that input, room or the peer's end came: a look
    // now and then reads and writes whatever the events missed.
    QTimer m_look;
    QByteArray m_queue;
    qsizetype m_sent = 0;
    bool m_closeWhenSent = false;
    QByteArray m_received;
    bool m_ended = false;
    bool m_broken = false;
    bool m_paused = false;
};

// A remote host on 127.0.0.1 that accepts one connection at a time as a RawPeer.
class RawListener final : public QObject {
    Q_OBJECT

public:
    explicit RawListener(QObject *parent = nullptr);
    ~RawListener() override;

    quint16 port() const { return m_port; }
    RawPeer *peer() const { return m_peer.get(); }

signals:
    void accepted(RawPeer *peer);

private:
    void acceptWaiting();

    int m_fd = -1;
    quint16 m_port = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_look; // as RawPeer's
    std::unique_ptr<RawPeer> m_peer;
};
