#pragma once

// What the relay's tests share without a window: free ports, the byte path a run asks for, and a
// remote host that records what it receives.

#include "relay/bytepaths.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

// A port that nothing listens on at the moment it is returned, and that no other test process
// takes for at least a quarter of an hour, longer than any test runs: tests run side by side
// (ctest -j) and each picks the ports its relays will listen on before they listen. The ports lie
// below the range the system hands out on its own (to listen on port 0, or to connect), each
// reserved by a file made in a folder all tests share; tests/support/testports.py reserves them
// the same way for the tests written in Python.
quint16 freeLocalPort();

// The relay tests run twice, once on each byte path: VANTOREL_TEST_BYTE_PATH=copy switches the
// kernel path off for this run's relays (kernel, or unset, leaves it on). Every fixture gives its
// relay byte paths of its own (TestBytePaths), and makes broken pipes errors of their connection,
// as the program does.
class TestBytePaths final {
public:
    TestBytePaths();
    // Counts what was spliced on them for tookTestBytePath.
    ~TestBytePaths();

    BytePaths &paths() { return m_paths; }

private:
    BytePaths m_paths;
};
// At the end of a run: whether the bytes of every fixture's relay went the way the run asked. On
// the kernel path some must have been spliced; on the copying path none.
bool tookTestBytePath(QString &why);

// A client connected to 127.0.0.1 on the port, once it is connected (or a timeout).
std::unique_ptr<QTcpSocket> connectClient(quint16 port);

// A remote host on 127.0.0.1 that records every connection it accepts.
class RemotePeer final : public QObject {
    Q_OBJECT

public:
    explicit RemotePeer(QObject *parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }
    QTcpSocket *connection(int index = 0) const { return m_connections.value(index); }
    int connectionCount() const { return int(m_connections.size()); }
    // Everything received on the first connection so far.
    QByteArray received() const { return m_received; }

    QTcpServer m_server;

private:
    QList<QTcpSocket *> m_connections;
    QByteArray m_received;
};
