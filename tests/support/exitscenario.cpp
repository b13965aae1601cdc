#include "faultscenarios.h"

#include "panes/view/trafficpane.h"

#include "relayfixture.h"
#include "scenariowaits.h"
#include "streampeers.h"

#include <QAction>
#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <cstdio>

using namespace ScenarioWaits;

namespace {

const char ExitChildVariable[] = "VANTOREL_EXIT_CHILD";

// Each failure has its own exit code: 2 for not listening, 3 for a missing menu action, 4 for
// running out of time, 5 for a window still visible after the loop ended; the overload below adds
// 6 for a malformed variable.
int runExitChild(quint16 remotePort, quint16 localPort, qint64 exitAfter) {
    RelayFixture f;
    f.start(Localhost, QString::number(remotePort), QString::number(localPort));
    if (f.labelText("lbllocal") != QLatin1String("Listening..."))
        return 2;
    auto *exitAction = f.window().findChild<QAction *>(QStringLiteral("mnuexit"));
    if (!exitAction)
        return 3;
    std::fputs("listening\n", stdout);
    // Output to a pipe is buffered in blocks, so without the flush the parent would not see the
    // line it waits for.
    std::fflush(stdout);

    // What the panes have taken in stands for what passed: each byte shows as a character or
    // more.
    qint64 passed = 0;
    const auto panes = f.window().findChildren<TrafficPane *>();
    QTimer watch;
    watch.setInterval(10);
    // Captures locals by reference, which works because exec() below runs inside this function.
    // The total is rebuilt on each tick, and the timer stops before the action is triggered so
    // that it fires once.
    QObject::connect(&watch, &QTimer::timeout, &f.window(), [&] {
        passed = 0;
        for (const TrafficPane *pane : panes)
            passed += pane->textLength();
        if (passed >= exitAfter) {
            watch.stop();
            exitAction->trigger();
        }
    });
    watch.start();
    // Shorter than the parent's wait of 180 seconds, so a stuck child reports code 4 itself before
    // it would be killed.
    QTimer::singleShot(120000, &f.window(), [] { QCoreApplication::exit(4); });
    const int code = QCoreApplication::exec();
    if (code != 0)
        return code;
    if (f.window().isVisible())
        return 5;
    std::printf("exited after %lld bytes\n", passed);
    std::fflush(stdout);
    return 0;
}

} // namespace

bool isExitChild() {
    return qEnvironmentVariableIsSet(ExitChildVariable);
}

int runExitChild() {
    // Expects the remote port, the local port and the threshold separated by single spaces, for
    // example "5001 5002 1048576".
    const QStringList values = qEnvironmentVariable(ExitChildVariable).split(u' ');
    if (values.size() != 3)
        return 6;
    return runExitChild(quint16(values[0].toUInt()), quint16(values[1].toUInt()),
                        values[2].toLongLong());
}

ExitOutcome playExit(const QString &program, const QStringList &arguments, qint64 exitAfter) {
    ExitOutcome out;
    StreamRemote remote;
    const quint16 localPort = freeLocalPort();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ExitChildVariable),
                       QStringLiteral("%1 %2 %3").arg(remote.port()).arg(localPort).arg(exitAfter));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    // A child that dies early also ends this wait, so the check below has to look for the line
    // again.
    const bool listening = waitFor(
        [&] {
            // Lines end in CR LF where the child's output is text for Windows.
            out.output.append(child.readAllStandardOutput()).replace("\r\n", "\n");
            return out.output.contains("listening\n") || child.state() == QProcess::NotRunning;
        },
        30000);
    if (!listening || !out.output.contains("listening\n")) {
        out.failure = QStringLiteral("the child did not start listening");
        child.kill();
        child.waitForFinished();
        return out;
    }
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, localPort);
    // The last number names the pattern: 1 runs from client to remote, 2 from remote to client,
    // and a reader must use the number of its writer.
    PatternReader atClient(&client, 2);
    PatternWriter fromClient(&client, 256 * MiB, 1);
    std::unique_ptr<PatternReader> atRemote;
    std::unique_ptr<PatternWriter> fromRemote;
    // The remote's socket exists only once the relay has connected, so its reader and writer are
    // made here.
    QObject::connect(&remote, &StreamRemote::accepted, &remote, [&](QTcpSocket *server) {
        atRemote = std::make_unique<PatternReader>(server, 1);
        fromRemote = std::make_unique<PatternWriter>(server, 256 * MiB, 2);
        fromRemote->start();
    });
    QPointer<QTcpSocket> server;
    out.ended = waitFor([&] { return child.state() == QProcess::NotRunning; }, 180000);
    if (!out.ended) {
        out.failure = QStringLiteral("the child did not end");
        child.kill();
        child.waitForFinished();
    }
    // Collects what the child printed after "listening". The replacement covers the whole buffer,
    // so a CR and LF split between two reads are still joined.
    out.output.append(child.readAllStandardOutput()).replace("\r\n", "\n");
    out.crashed = child.exitStatus() == QProcess::CrashExit;
    out.exitCode = child.exitCode();
    server = remote.current();
    out.peersClosed = waitFor([&] { return closed(&client) && closed(server); }, CloseWaitMs);
    // Without an accepted connection there is no reader at the remote; nothing then counts as sent
    // up, and order is judged at the client alone.
    out.up = atRemote ? atRemote->received() : 0;
    out.down = atClient.received();
    out.inOrder = atClient.firstMismatch() < 0 && (!atRemote || atRemote->firstMismatch() < 0);
    return out;
}
