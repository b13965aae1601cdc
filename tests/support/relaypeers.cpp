#include "relaypeers.h"

#include "relay/brokenpipes.h"
#include "relay/bytepaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <atomic>

namespace {

constexpr int FirstPort = 20000;
constexpr int Ports = 12000;
// A reservation made in one period holds for the rest of it and all of the next.
constexpr qint64 PeriodSeconds = 15 * 60;

QString reservation(const QDir &folder, int port, qint64 period) {
    return folder.filePath(QStringLiteral("%1.%2").arg(port).arg(period));
}

// Whether this process now holds port: no reservation of this period or the last was there, and
// none of the next or the last came while this one was made (who made theirs first may not have
// seen this one: then both give way).
bool reserve(const QDir &folder, int port, qint64 period) {
    if (QFile::exists(reservation(folder, port, period - 1)) ||
        QFile::exists(reservation(folder, port, period)))
        return false;
    QFile mine(reservation(folder, port, period));
    if (!mine.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    mine.close();
    if (QFile::exists(reservation(folder, port, period - 1)) ||
        QFile::exists(reservation(folder, port, period + 1))) {
        mine.remove();
        return false;
    }
    return true;
}

} // namespace

quint16 freeLocalPort() {
    QDir folder(QDir::temp().filePath(QStringLiteral("vantorel-test-ports")));
    if (folder.mkpath(QStringLiteral("."))) {
        const qint64 period = QDateTime::currentSecsSinceEpoch() / PeriodSeconds;
        // Reservations that have run out go.
        for (const QString &name : folder.entryList(QDir::Files)) {
            if (name.section(QLatin1Char('.'), 1).toLongLong() < period - 1)
                folder.remove(name);
        }
        const int start = int(QRandomGenerator::global()->bounded(Ports));
        for (int i = 0; i < Ports; ++i) {
            const int port = FirstPort + (start + i) % Ports;
            if (!reserve(folder, port, period))
                continue;
            // Kept even where something else listens: nothing then takes it from there.
            QTcpServer probe;
            if (probe.listen(QHostAddress::Any, quint16(port)))
                return quint16(port);
        }
    }
    // No folder to share: a port the system finds free, as good as it gets.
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

// What the run's fixtures spliced, counted as each goes.
std::atomic<qint64> g_splicedInRun{0};

bool allowKernelPath() {
    ignoreBrokenPipes();
    return !copyPathAsked();
}

} // namespace

TestBytePaths::TestBytePaths()
    : m_paths(allowKernelPath()) {}

TestBytePaths::~TestBytePaths() {
    g_splicedInRun += m_paths.splicedBytes();
}

bool tookTestBytePath(QString &why) {
    const qint64 spliced = g_splicedInRun.load();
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
