#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;

// An event-raising TCP endpoint: it listens and then becomes the accepted connection, or connects
// out. Received data stays in the socket until GetData takes it, so a caller that does not read
// lets TCP flow control hold the peer back.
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
        sckClosing = 8,
        sckError = 9,
    };

    explicit SocketControl(QObject *parent = nullptr);
    ~SocketControl() override;

    qint32 LocalPort = 0;
    QString RemoteHost;
    qint32 RemotePort = 0;

    QString RemoteHostIP() const;
    qint16 State() const;

    // Listens on every local address, IPv4 and IPv6. False, with errorString(), when it cannot.
    bool Listen();
    // Stops listening and closes the connection. Bytes already queued for the peer are still
    // delivered in the background (for a few seconds at most); this endpoint is closed at once.
    void Close();
    void Accept(qint32 requestID);
    void Connect();
    void GetData(QByteArray &data);
    void SendData(const QByteArray &data);

    QString errorString() const { return m_errorString; }
    qint64 BytesAvailable() const;
    qint64 BytesToWrite() const;

    // How long a closed connection may go on delivering what was queued before it is cut.
    static constexpr int FlushLimitMs = 5000;
    // Bytes the endpoint takes from the network before the reader has collected them.
    static constexpr qint64 ReadBufferBytes = 1024 * 1024;

signals:
    void ConnectionRequest(qint32 requestID);
    void DataArrival(qint64 bytesTotal);
    void Connected();
    void Closed();
    void BytesSent(qint64 bytes);

private:
    void onNewConnection();
    void adopt(QTcpSocket *socket);
    void retire(QTcpSocket *socket);
    void dropPending();

    QTcpServer *m_server = nullptr;
    QPointer<QTcpSocket> m_socket;
    QHash<qint32, QTcpSocket *> m_pending;
    qint32 m_nextRequestID = 1;
    bool m_failed = false;
    QString m_errorString;
};
