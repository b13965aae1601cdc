#include "relayfixture.h"

#include "panes/trafficpane.h"

#include <QLabel>
#include <QTest>

quint16 freeLocalPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

namespace {

bool copyPathAsked() {
    return qEnvironmentVariable("VANTOREL_TEST_BYTE_PATH") == QLatin1String("copy");
}

} // namespace

void useTestBytePath() {
    SocketControl::setKernelPathAllowed(!copyPathAsked());
}

bool tookTestBytePath(QString &why) {
    const qint64 spliced = SocketControl::splicedBytes();
    const bool kernel = !copyPathAsked() && SocketControl::kernelPathAvailable();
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

RelayFixture::RelayFixture() {
    useTestBytePath();
    Form1Services services;
    services.messages = &m_boxes;
    services.programFolder = m_folder.path();
    m_window = std::make_unique<Form1>(services);
    m_window->show();
}

QLineEdit *RelayFixture::field(const char *name) const {
    return m_window->findChild<QLineEdit *>(QString::fromLatin1(name));
}

QPushButton *RelayFixture::button(const char *name) const {
    return m_window->findChild<QPushButton *>(QString::fromLatin1(name));
}

QString RelayFixture::labelText(const char *name) const {
    return m_window->findChild<QLabel *>(QString::fromLatin1(name))->text();
}

QString RelayFixture::paneText(const char *name) const {
    return m_window->findChild<TrafficPane *>(QString::fromLatin1(name))->text();
}

void RelayFixture::start(const QString &host, const QString &remotePort, const QString &localPort) {
    field("txtRHost")->setText(host);
    field("txtRPort")->setText(remotePort);
    field("txtLPort")->setText(localPort);
    button("cmdStart")->click();
}

quint16 RelayFixture::startTo(const RemotePeer &peer) {
    const quint16 localPort = freeLocalPort();
    start(QStringLiteral("127.0.0.1"), QString::number(peer.port()), QString::number(localPort));
    return localPort;
}

std::unique_ptr<QTcpSocket> RelayFixture::connectClient(quint16 localPort) {
    auto client = std::make_unique<QTcpSocket>();
    client->connectToHost(QHostAddress::LocalHost, localPort);
    client->waitForConnected(5000);
    return client;
}

bool RelayFixture::looksIdle() const {
    return button("cmdStart")->isEnabled() && !button("cmdStop")->isEnabled() &&
           field("txtRHost")->isEnabled() && field("txtRPort")->isEnabled() &&
           field("txtLPort")->isEnabled() &&
           labelText("lbllocal") == QLatin1String("Not Connected") &&
           labelText("lblremote") == QLatin1String("Not Connected");
}
