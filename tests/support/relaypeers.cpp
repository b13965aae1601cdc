#include "relaypeers.h"

#include "relay/brokenpipes.h"
#include "relay/bytepaths.h"

quint16 freeLocalPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

std::unique_ptr<QTcpSocket> connectClient(quint16 port) {
    auto client = std::make_unique<QTcpSocket>();
    client->connectToHost(QHostAddress::LocalHost, port);
    client->waitForConnected(5000);
    return client;
}

namespace {

bool copyPathAsked() {
    return qEnvironmentVariable("VANTOREL_TEST_BYTE_PATH") == QLatin1String("copy");
}

} // namespace

void useTestBytePath() {
    ignoreBrokenPipes();
    BytePaths::setKernelAllowed(!copyPathAsked());
}

bool tookTestBytePath(QString &why) {
    const qint64 spliced = BytePaths::splicedBytes();
    const bool kernel = !copyPathAsked() && BytePaths::kernelAvailable();
    if (kernel ? spliced > 0 : spliced == 0)
        return true;
    why = QStringLiteral("%1 bytes spliced on the %2 path")
              .arg(spliced)
              .arg(kernel ? QStringLiteral("kernel") : QStringLiteral("copying"));
    return false;
}

RemotePeer::RemotePeer(QObject *parent)
    : QObject(parent) {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            const bool first = m_connections.isEmpty();
            m_connections.append(socket);
            if (first)
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket] { m_received += socket->readAll(); });
        }
    });
}
