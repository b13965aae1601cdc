#pragma once

// Peers that push and check long byte streams through a relay, for the load and fault tests and
// the benchmarks. Every stream is a seeded pseudo-random sequence, so the reader checks each byte
// and its position without keeping a copy of what was sent.

#include "peersockets.h"
#include "relay/relay.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstring>

// The bytes of one stream, handed out in pieces of any size (xorshift64*, eight bytes a step).
class PatternStream {
public:
    explicit PatternStream(quint32 seed)
        : m_state(quint64(seed) * 0x9E3779B97F4A7C15ull + 1) {}

    QByteArray next(qsizetype size) {
        QByteArray out(size, Qt::Uninitialized);
        char *p = out.data();
        qsizetype i = 0;
        for (; i < size && m_left > 0; ++i)
            p[i] = take();
        for (; size - i >= 8; i += 8) {
            const quint64 word = qToLittleEndian(step());
            std::memcpy(p + i, &word, 8);
        }
        for (; i < size; ++i) {
            if (m_left == 0) {
                m_word = step();
                m_left = 8;
            }
            p[i] = take();
        }
        return out;
    }

private:
    quint64 step() {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return m_state * 0x2545F4914F6CDD1Dull;
    }
    char take() {
        const char c = char(m_word & 0xff);
        m_word >>= 8;
        --m_left;
        return c;
    }

    quint64 m_state;
    quint64 m_word = 0;
    int m_left = 0;
};

// Fletcher's checksum over bytes, in 64-bit sums: the same however the stream is cut, and
// different when bytes change places.
class StreamChecksum {
public:
    void add(QByteArrayView bytes) {
        for (const char c : bytes) {
            m_a += uchar(c);
            m_b += m_a;
        }
    }
    QByteArray hex() const {
        return QByteArray::number(m_a ^ (m_b << 1), 16).rightJustified(16, '0');
    }

private:
    quint64 m_a = 0;
    quint64 m_b = 0;
};

// Writes `total` bytes of a stream as fast as the socket takes them, keeping its own queue short
// so that the writer is held back by TCP rather than by its own memory.
class PatternWriter final : public QObject {
    Q_OBJECT

public:
    PatternWriter(QTcpSocket *socket, qint64 total, quint32 seed, QObject *parent = nullptr)
        : QObject(parent)
        , m_socket(socket)
        , m_stream(seed)
        , m_total(total) {
        connect(socket, &QTcpSocket::bytesWritten, this, &PatternWriter::pump);
        connect(socket, &QTcpSocket::connected, this, &PatternWriter::pump);
    }

    void start() { pump(); }
    // Ends the stream where it has got to.
    void end() { m_total = m_written; }
    // Bytes handed to the socket so far.
    qint64 written() const { return m_written; }
    bool done() const { return m_written == m_total; }
    QByteArray checksum() const { return m_hash.hex(); }

    static constexpr qint64 OwnQueueBytes = 256 * 1024;
    static constexpr qint64 PieceBytes = 64 * 1024;

private:
    void pump() {
        while (m_socket && m_written < m_total &&
               m_socket->state() == QAbstractSocket::ConnectedState &&
               m_socket->bytesToWrite() < OwnQueueBytes) {
            const QByteArray piece = m_stream.next(std::min(PieceBytes, m_total - m_written));
            m_hash.add(piece);
            m_socket->write(piece);
            m_written += piece.size();
        }
    }

    QPointer<QTcpSocket> m_socket;
    PatternStream m_stream;
    StreamChecksum m_hash;
    qint64 m_total;
    qint64 m_written = 0;
};

// Reads a stream and checks every byte against the one expected at its position. Reads as fast
// as it can, at a fixed rate, or not at all while paused; its socket takes only a small buffer
// from the network, so a reader that does not read holds the sender back.
class PatternReader final : public QObject {
    Q_OBJECT

public:
    PatternReader(QTcpSocket *socket, quint32 seed, qint64 bufferBytes = BufferBytes,
                  QObject *parent = nullptr)
        : QObject(parent)
        , m_socket(socket)
        , m_stream(seed) {
        socket->setReadBufferSize(bufferBytes);
        connect(socket, &QTcpSocket::readyRead, this, &PatternReader::take);
        m_tick.setInterval(10);
        connect(&m_tick, &QTimer::timeout, this, &PatternReader::take);
    }

    // 0: as fast as data comes.
    void setRate(qint64 bytesPerSecond) {
        m_rate = bytesPerSecond;
        m_clock.start();
        m_rateStart = m_received;
        if (m_rate > 0)
            m_tick.start();
        else
            m_tick.stop();
        take();
    }
    void setPaused(bool paused) {
        m_paused = paused;
        if (paused)
            m_tick.stop();
        else
            setRate(m_rate);
    }

    qint64 received() const { return m_received; }
    // Offset of the first byte that differed from the stream, or -1.
    qint64 firstMismatch() const { return m_mismatch; }
    QByteArray checksum() const { return m_hash.hex(); }

    static constexpr qint64 BufferBytes = 64 * 1024;

private:
    void take() {
        if (m_paused || !m_socket)
            return;
        qint64 allowed = m_socket->bytesAvailable();
        if (m_rate > 0)
            allowed =
                std::min(allowed, m_rateStart + m_rate * m_clock.elapsed() / 1000 - m_received);
        if (allowed <= 0)
            return;
        const QByteArray data = m_socket->read(allowed);
        if (data.isEmpty())
            return;
        m_hash.add(data);
        const QByteArray expected = m_stream.next(data.size());
        if (m_mismatch < 0 && data != expected) {
            qsizetype i = 0;
            while (data[i] == expected[i])
                ++i;
            m_mismatch = m_received + i;
        }
        m_received += data.size();
    }

    QPointer<QTcpSocket> m_socket;
    PatternStream m_stream;
    StreamChecksum m_hash;
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_rate = 0;
    qint64 m_rateStart = 0;
    qint64 m_received = 0;
    qint64 m_mismatch = -1;
    bool m_paused = false;
};

// A remote host that keeps its own connections (dropping them when they close), whose accepted
// connections take only a small receive window from the kernel.
class StreamRemote final : public QObject {
    Q_OBJECT

public:
    explicit StreamRemote(QObject *parent = nullptr)
        : QObject(parent) {
        m_server.listen(QHostAddress::LocalHost, 0);
        // Accepted sockets inherit the listener's buffer size.
        const int window = 64 * 1024;
        PeerSockets::setOption(int(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, window);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_accepted;
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                if (m_current)
                    m_current->disconnect(this);
                m_current = socket;
                emit accepted(socket);
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    int acceptedCount() const { return m_accepted; }
    QTcpSocket *current() const { return m_current; }

    QTcpServer m_server;

signals:
    void accepted(QTcpSocket *socket);

private:
    QPointer<QTcpSocket> m_current;
    int m_accepted = 0;
};

// The writer has bytes of its own waiting and the system will not take them now: a writer that
// is held back.
inline bool refusesMore(QTcpSocket &writer) {
    return writer.bytesToWrite() > 0 && !PeerSockets::writable(int(writer.socketDescriptor()));
}

// The largest number of bytes the relay held in each direction: read from one peer and not yet
// taken by the other. Sampled on a short timer and after each of the relay's own arrival events,
// which run before these.
class QueueProbe final : public QObject {
    Q_OBJECT

public:
    // `seams`: the ones the relay was made with.
    explicit QueueProbe(const RelaySeams &seams, QObject *parent = nullptr)
        : QObject(parent)
        , m_seams(seams) {
        m_tick.setInterval(1);
        connect(&m_tick, &QTimer::timeout, this, &QueueProbe::sample);
        connect(&seams.WskIn(), &SocketControl::DataArrival, this, &QueueProbe::sample);
        connect(&seams.WskOut(), &SocketControl::DataArrival, this, &QueueProbe::sample);
        m_tick.start();
    }

    // Client to remote, and remote to client.
    qint64 inward() const { return m_seams.heldToRemote(); }
    qint64 outward() const { return m_seams.heldToClient(); }
    qint64 maxInward() const { return m_maxInward; }
    qint64 maxOutward() const { return m_maxOutward; }

private:
    void sample() {
        m_maxInward = std::max(m_maxInward, inward());
        m_maxOutward = std::max(m_maxOutward, outward());
    }

    const RelaySeams &m_seams;
    QTimer m_tick;
    qint64 m_maxInward = 0;
    qint64 m_maxOutward = 0;
};
