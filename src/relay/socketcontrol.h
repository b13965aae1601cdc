#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>

class SocketSession;

// An event-raising TCP endpoint: it listens and then becomes the accepted connection, or connects
// out. Two layers carry it, and the build compiles one (src/relay/CMakeLists.txt): raw sockets
// (POSIX descriptors, Winsock's SOCKETs; socketcontrol.cpp, socketio.cpp) where the system has
// them, or Qt's own sockets (socketcontrol_qt.cpp) elsewhere or with VANTOREL_QT_SOCKETS.
//
// On raw sockets received data stays in the system until it is read. Qt's sockets read it into a
// buffer of their own as it comes, up to ReadBufferBytes (1 MiB, socketcontrol_qt.cpp), and leave
// the rest in the system; Read() and BytesAvailable() count that buffer too. Either way a caller
// that does not read holds the peer back through TCP flow control, on Qt's sockets once that
// buffer is full.
// DataArrival and ReadyToSend are raised only while they are watched, and again on each loop pass
// for as long as the socket stays readable (writable), so a watcher either takes what it is
// offered or stops watching.
class SocketControl final : public QObject {
    Q_OBJECT

public:
    enum StateValue : qint16 {
        sckClosed = 0,
        sckOpen = 1,
        sckListening = 2,
        sckConnectionPending = 3,
        sckResolvingHost = 4,
        sckHostResolved = 5,
        sckConnecting = 6,
        sckConnected = 7,
        sckClosing = 8, // the peer has ended its sending
        sckError = 9,
    };

    // The system's sockets are started by `sockets` (its owner's, which outlives this).
    explicit SocketControl(const SocketSession &sockets, QObject *parent = nullptr);
    ~SocketControl() override;

    qint32 LocalPort = 0;
    QString RemoteHost;
    qint32 RemotePort = 0;

    QString RemoteHostIP() const;
    // An IPv4 client of a dual-stack listener shows as its dotted address, not as ::ffff:a.b.c.d.
    static QString dottedAddress(QHostAddress address) {
        bool isIPv4 = false;
        const quint32 ipv4 = address.toIPv4Address(&isIPv4);
        return (isIPv4 ? QHostAddress(ipv4) : address).toString();
    }
    qint16 State() const { return m_state; }

    // Listens on every local address, IPv4 and IPv6. False, with errorString(), when it cannot.
    bool Listen();
    // Stops listening and closes the connection. Bytes still queued by SendData are delivered in
    // the background for FlushLimitMs at most, then the connection is cut with a reset; this
    // endpoint is closed at once.
    void Close();
    void Accept(qint32 requestID);
    void Connect();
    // Sends what the system takes now and queues the rest; queued bytes go before anything
    // written later.
    void SendData(QByteArrayView data);

    QString errorString() const { return m_errorString; }
    // Received bytes the system holds that nobody has read yet.
    qint64 BytesAvailable() const;
    // Bytes queued by SendData that the system has not taken yet.
    qint64 BytesToWrite() const;

    // The forwarding primitives. Each returns the bytes moved, or one of these.
    static constexpr qint64 WouldBlock = 0;
    static constexpr qint64 Ended = -1;  // the peer ended its sending (reads only)
    static constexpr qint64 Failed = -2; // the connection is broken (State() is sckError)
    qint64 Read(char *buffer, qint64 size);
    qint64 Write(const char *data, qint64 size);
    // For a forwarder that moves the bytes on a thread of its own: the system's socket (-1
    // without one; a Winsock SOCKET is pointer-sized), and what its calls found, told here on
    // this object's thread: the peer ended its sending, or the connection broke with the
    // system's error number.
    qintptr descriptor() const;
    void peerEnded();
    void fail(int error);

    void WatchArrival(bool on);
    void WatchSend(bool on);
    // Ends this side's sending once what SendData queued has gone; the peer still sends.
    void ShutdownSend();

    // Whether a peer's end of sending is passed on while the other direction goes on; Qt's
    // sockets take it for the end of the connection.
    static bool keepsHalfClose();

    // How long a closed connection may go on delivering what was queued before it is cut.
    static constexpr int FlushLimitMs = 5000;

signals:
    void ConnectionRequest(qint32 requestID);
    void DataArrival(qint64 bytesTotal);
    void Connected();
    // The peer ended its sending (State() sckClosing) or the connection broke (sckError).
    void Closed();
    void ReadyToSend();

private:
    // What the socket layer keeps of its own: raw descriptors (socketlayer_raw.h) or Qt's
    // sockets (socketcontrol_qt.cpp).
    struct Layer;
    const SocketSession &m_sockets;
    std::unique_ptr<Layer> d;
    qint16 m_state = sckClosed;
    QString m_errorString;
};
