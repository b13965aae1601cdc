#include "faultscenarios.h"

#include "handshakestaller.h"
#include "peersockets.h"
#include "relayfixture.h"
#include "scenariowaits.h"
#include "streampeers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#ifndef Q_OS_WIN
#include <netinet/tcp.h>
#endif

#include <vector>

namespace {

using namespace ScenarioWaits;

// Closes the socket with a reset instead of the orderly close.
void resetConnection(QTcpSocket *socket) {
    // Lingering switched on with a time of zero makes the close send a reset and drop unsent data.
    const linger hard{1, 0};
    PeerSockets::setOption(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, hard);
    socket->abort();
}

// True when the kernel has closed the connection, whether or not its owner has read to the end.
bool closedInKernel(const QTcpSocket *socket) {
    if (!socket || socket->socketDescriptor() < 0)
        return true;
#ifdef Q_OS_WIN
    // Windows tells no TCP state: what the peer left unread is read and dropped here, until its
    // end or a reset shows.
    char sink[65536];
    // Zero bytes means the peer's orderly end. An error other than "would block" is taken as a
    // reset, so both count as closed; only "would block" means that the connection is still open.
    for (;;) {
        const qint64 n = PeerSockets::receive(int(socket->socketDescriptor()), sink, sizeof sink);
        if (n > 0)
            continue;
        return n == 0 || !PeerSockets::wouldBlock();
    }
#else
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return true;
    // CLOSE is the state after a reset, CLOSE_WAIT the one after the peer's end has arrived while
    // this side is still open. Neither needs the socket's owner to have read what is waiting.
    return info.tcpi_state == TCP_CLOSE || info.tcpi_state == TCP_CLOSE_WAIT;
#endif
}

bool relayConnected(RelayFixture &f) {
    return f.labelText("lblremote").startsWith(QLatin1String("Connected to "));
}

// After the fault: the same window, Started again on the same port, relays a short exchange.
bool relaysAgain(RelayFixture &f, quint16 localPort, QString &failure) {
    StreamRemote remote;
    // The boxes of the fault itself are still in the list, so only growth beyond this count means
    // that the new Start complained.
    const qsizetype boxes = f.boxes().boxes.size();
    f.start(Localhost, QString::number(remote.port()), QString::number(localPort));
    if (f.boxes().boxes.size() != boxes) {
        failure = QStringLiteral("Start again showed: ") + f.boxes().boxes.last().text;
        return false;
    }
    auto client = f.connectClient(localPort);
    if (!waitFor([&] { return remote.current() && relayConnected(f); }, 10000)) {
        failure = QStringLiteral("the next relay did not connect");
        return false;
    }
    QTcpSocket *server = remote.current();
    client->write("again?");
    // "again?" has six bytes and may arrive in pieces, so the wait is for the full count before
    // anything is read.
    if (!waitFor([&] { return server->bytesAvailable() >= 6; }, 10000) ||
        server->readAll() != "again?") {
        failure = QStringLiteral("the next relay did not pass the client's bytes");
        return false;
    }
    server->write("again!");
    if (!waitFor([&] { return client->bytesAvailable() >= 6; }, 10000) ||
        client->readAll() != "again!") {
        failure = QStringLiteral("the next relay did not pass the remote's bytes");
        return false;
    }
    client->disconnectFromHost();
    // The client's close alone has to bring the window back to idle, without a click on Stop.
    if (!waitFor([&] { return f.looksIdle(); }, 10000)) {
        failure = QStringLiteral("the next relay did not end at the client's close");
        return false;
    }
    return true;
}

struct Play {
    RelayFixture &f;
    int watchdogMs;
    FaultOutcome out;
    quint16 localPort = freeLocalPort();

    // Keeps the first failure, since later ones are often only its consequences.
    void fail(const QString &what) {
        if (out.failure.isEmpty())
            out.failure = what;
    }
    // Waits for the window to return to idle, in at most a few watchdog periods.
    void waitIdle() {
        // With a watchdog of 1000 ms this allows 13 seconds: three periods plus ten seconds of
        // slack.
        out.ended = waitFor([this] { return f.looksIdle(); }, 3 * watchdogMs + 10000);
        out.idle = f.looksIdle();
    }
    bool startTo(quint16 remotePort) {
        f.start(Localhost, QString::number(remotePort), QString::number(localPort));
        if (f.labelText("lbllocal") != QLatin1String("Listening...")) {
            fail(QStringLiteral("Start did not listen"));
            return false;
        }
        return true;
    }
    // Returns the client even when the remote was not reached. The callers find that out from a
    // null remote.current() and leave, with the failure already noted.
    std::unique_ptr<QTcpSocket> relayedClient(StreamRemote &remote) {
        auto client = f.connectClient(localPort);
        if (!waitFor([&] { return remote.current() && relayConnected(f); }, 10000))
            fail(QStringLiteral("the relay did not reach the remote"));
        return client;
    }

    void clientResetsMidTransfer() {
        StreamRemote remote;
        if (!startTo(remote.port()))
            return;
        auto client = relayedClient(remote);
        // A QPointer turns null when the socket is deleted, so the later checks do not touch a
        // destroyed object.
        QPointer<QTcpSocket> server = remote.current();
        if (!server)
            return;
        PatternReader atRemote(server, 1);
        PatternWriter fromClient(client.get(), 64 * MiB, 1);
        // The client does not read what the remote sends; the reset leaves it unread.
        PatternWriter fromRemote(server, 64 * MiB, 2);
        fromClient.start();
        fromRemote.start();
        // One MiB of the 64 has arrived, so the transfer is running and far from done when the
        // reset comes.
        if (!waitFor([&] { return atRemote.received() >= MiB; }, 20000))
            fail(QStringLiteral("the transfer did not start"));
        resetConnection(client.get());
        waitIdle();
        // The counts are read after this wait, so bytes that were still on their way to the remote
        // are included.
        out.peersClosed = waitFor([&] { return closed(server); }, CloseWaitMs);
        out.delivered = atRemote.received();
        out.inOrder = atRemote.firstMismatch() < 0;
    }

    void remoteResetsMidTransfer() {
        StreamRemote remote;
        if (!startTo(remote.port()))
            return;
        auto client = relayedClient(remote);
        QPointer<QTcpSocket> server = remote.current();
        if (!server)
            return;
        // No one reads this socket here. Without a limit Qt would go on taking the client's stream
        // into memory; with it the data backs up into the relay.
        server->setReadBufferSize(PatternReader::BufferBytes);
        PatternReader atClient(client.get(), 2);
        PatternWriter fromRemote(server, 64 * MiB, 2);
        PatternWriter fromClient(client.get(), 64 * MiB, 1);
        fromRemote.start();
        fromClient.start();
        if (!waitFor([&] { return atClient.received() >= MiB; }, 20000))
            fail(QStringLiteral("the transfer did not start"));
        resetConnection(server);
        waitIdle();
        out.peersClosed = waitFor([&] { return closed(client.get()); }, CloseWaitMs);
        out.delivered = atClient.received();
        out.inOrder = atClient.firstMismatch() < 0;
    }

    void remoteAcceptsAndNeverAnswers() {
        StreamRemote remote;
        if (!startTo(remote.port()))
            return;
        auto client = relayedClient(remote);
        QPointer<QTcpSocket> server = remote.current();
        if (!server)
            return;
        // It takes a little from the network and never reads it, nor sends anything.
        server->setReadBufferSize(PatternReader::BufferBytes);
        QueueProbe probe(f.relaySeams());
        PatternWriter fromClient(client.get(), 64 * MiB, 1);
        fromClient.start();
        if (!waitFor([&] { return probe.inward() > 0 && refusesMore(*client); }, 20000))
            fail(QStringLiteral("the relay did not hold the client back"));
        // A remote that is connected keeps the relay up, tick after tick of the watchdog.
        if (waitFor([&] { return f.looksIdle() || !f.boxes().boxes.isEmpty(); }, 3 * watchdogMs))
            fail(QStringLiteral("the relay ended while the remote was connected"));
        if (probe.maxInward() > Relay::QueueBoundBytes)
            fail(QStringLiteral("the relay held %1 bytes").arg(probe.maxInward()));
        f.button("cmdStop")->click();
        waitIdle();
        // What was queued for the remote cannot be delivered: the close is cut short.
        out.peersClosed =
            waitFor([&] { return closed(client.get()) && closedInKernel(server); }, CloseWaitMs);
        out.delivered = 0;
    }

    void remoteNeverCompletesTheHandshake() {
        HandshakeStaller staller;
        if (!startTo(staller.port()))
            return;
        auto client = f.connectClient(localPort);
        PatternWriter fromClient(client.get(), 64 * 1024, 1);
        fromClient.start();
        // Nothing is clicked: the watchdog has to end the attempt, since the connection to the
        // remote never completes.
        waitIdle();
        out.peersClosed = waitFor([&] { return closed(client.get()); }, CloseWaitMs);
        // The client did send 64 KiB, but the pane may show only what went on to the remote, which
        // is nothing.
        if (!f.paneText("txtInData").isEmpty())
            fail(QStringLiteral("the Input pane shows bytes that were never sent on"));
    }

    void remoteClosesAtOnce() {
        StreamRemote remote;
        // Closing inside the accepted handler makes the remote's end come right after the
        // connection. Whether "hello" gets through is left open, so no delivery is recorded.
        QObject::connect(&remote, &StreamRemote::accepted, &remote,
                         [](QTcpSocket *socket) { socket->disconnectFromHost(); });
        if (!startTo(remote.port()))
            return;
        auto client = f.connectClient(localPort);
        client->write("hello");
        waitIdle();
        out.peersClosed = waitFor([&] { return closed(client.get()); }, CloseWaitMs);
    }

    void stopWhileTheInboundWaitHoldsData() {
        HandshakeStaller staller;
        // The watchdog must not end the relay before Stop does.
        f.relaySeams().tmrconnect().setInterval(60000);
        if (!startTo(staller.port()))
            return;
        auto client = f.connectClient(localPort);
        PatternWriter fromClient(client.get(), 64 * 1024, 1);
        fromClient.start();
        if (!waitFor([&] { return f.relaySeams().WskIn().BytesAvailable() == 64 * 1024; }, 10000))
            fail(QStringLiteral("the inbound side did not hold the client's bytes"));
        f.button("cmdStop")->click();
        waitIdle();
        if (!f.paneText("txtInData").isEmpty())
            fail(QStringLiteral("the Input pane shows bytes that were never sent on"));
        // The abandoned connect, should it still be completed, carries nothing.
        std::unique_ptr<QTcpSocket> late = staller.release(2000);
        const bool lateClosed = !late || waitFor([&] { return closed(late.get()); }, CloseWaitMs);
        if (late) {
            out.delivered = late->bytesAvailable();
            out.inOrder = out.delivered == 0;
        }
        out.peersClosed = waitFor([&] { return closed(client.get()); }, CloseWaitMs) && lateClosed;
        f.relaySeams().tmrconnect().setInterval(watchdogMs);
    }

    void stopAndStartAgainAtOnce() {
        StreamRemote remote;
        if (!startTo(remote.port()))
            return;
        auto first = relayedClient(remote);
        QPointer<QTcpSocket> firstServer = remote.current();
        if (!firstServer)
            return;
        PatternReader atRemote(firstServer, 1);
        PatternWriter fromClient(first.get(), 64 * MiB, 1);
        fromClient.start();
        if (!waitFor([&] { return atRemote.received() >= MiB; }, 20000))
            fail(QStringLiteral("the transfer did not start"));
        // The event loop does not run between the two clicks, so Start has to listen on the port
        // again before the old connections had a chance to finish closing.
        f.button("cmdStop")->click();
        f.button("cmdStart")->click();
        if (!f.boxes().boxes.isEmpty() || f.labelText("lbllocal") != QLatin1String("Listening..."))
            fail(QStringLiteral("Start straight after Stop did not listen"));
        auto second = f.connectClient(localPort);
        // The label and current() could still speak of the first relay; a second accepted
        // connection proves that the new one got through.
        if (!waitFor([&] { return remote.acceptedCount() == 2 && relayConnected(f); }, 10000))
            fail(QStringLiteral("the second relay did not reach the remote"));
        QPointer<QTcpSocket> secondServer = remote.current();
        second->write("second");
        if (!waitFor([&] { return secondServer && secondServer->bytesAvailable() >= 6; }, 10000) ||
            secondServer->readAll() != "second")
            fail(QStringLiteral("the second relay did not pass the client's bytes"));
        second->disconnectFromHost();
        waitIdle();
        // The two sockets of the stopped relay must close as well, not only those of the second
        // one.
        out.peersClosed = waitFor(
            [&] { return closed(first.get()) && closed(firstServer) && closed(secondServer); },
            CloseWaitMs);
        out.delivered = atRemote.received();
        out.inOrder = atRemote.firstMismatch() < 0;
    }

    void secondClientWhileRelayed() {
        StreamRemote remote;
        if (!startTo(remote.port()))
            return;
        auto client = relayedClient(remote);
        QPointer<QTcpSocket> server = remote.current();
        if (!server)
            return;
        PatternReader atRemote(server, 1);
        PatternWriter fromClient(client.get(), 8 * MiB, 1);
        fromClient.start();
        QTcpSocket intruder;
        intruder.connectToHost(QHostAddress::LocalHost, localPort);
        // The error must be a refusal, not an accepted connection that is dropped later: the port
        // may no longer listen while a client is relayed.
        if (!waitFor([&] { return closed(&intruder); }, 10000) ||
            intruder.error() != QAbstractSocket::ConnectionRefusedError)
            fail(QStringLiteral("the second client was not refused"));
        // The first stream must arrive complete, 8388608 bytes, undisturbed by the second attempt.
        if (!waitFor([&] { return atRemote.received() == 8 * MiB; }, 30000))
            fail(QStringLiteral("the first client's stream did not arrive whole"));
        client->disconnectFromHost();
        waitIdle();
        out.peersClosed = waitFor([&] { return closed(server); }, CloseWaitMs);
        out.delivered = atRemote.received();
        out.inOrder = atRemote.firstMismatch() < 0;
        if (remote.acceptedCount() != 1)
            fail(QStringLiteral("the remote saw %1 connections").arg(remote.acceptedCount()));
    }

    void burstOfClientsAtStart() {
        StreamRemote remote;
        if (!startTo(remote.port()))
            return;
        constexpr int Clients = 32;
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < Clients; ++i) {
            auto client = std::make_unique<QTcpSocket>();
            QTcpSocket *socket = client.get();
            // Each client sends its own index as a single byte once it is connected. Client 5
            // sends the byte 5, so the remote can tell which one the relay chose.
            QObject::connect(socket, &QTcpSocket::connected, socket,
                             [socket, i] { socket->write(QByteArray(1, char(i))); });
            socket->connectToHost(QHostAddress::LocalHost, localPort);
            clients.push_back(std::move(client));
        }
        // The one relayed client's first byte names it.
        if (!waitFor([&] { return remote.current() && remote.current()->bytesAvailable() >= 1; },
                     10000)) {
            fail(QStringLiteral("no client of the burst was relayed"));
            return;
        }
        QPointer<QTcpSocket> server = remote.current();
        // Goes through uchar because plain char may be signed, and a byte above 127 would then
        // become a negative index that passes the check below.
        const int chosen = uchar(server->read(1).at(0));
        if (chosen >= Clients) {
            fail(QStringLiteral("the remote received a byte no client sent"));
            return;
        }
        QTcpSocket *relayed = clients[size_t(chosen)].get();
        // The clients that were not chosen may have been refused or closed later; what matters is
        // that none stays connected.
        const bool othersEnded = waitFor(
            [&] {
                for (int i = 0; i < Clients; ++i)
                    if (i != chosen && !closed(clients[size_t(i)].get()))
                        return false;
                return true;
            },
            10000);
        if (!othersEnded)
            fail(QStringLiteral("a client of the burst was left connected"));
        relayed->write("rest");
        if (!waitFor([&] { return server && server->bytesAvailable() >= 4; }, 10000) ||
            server->readAll() != "rest")
            fail(QStringLiteral("the relayed client's bytes did not arrive"));
        // One index byte plus the four of "rest".
        out.delivered = 5;
        relayed->disconnectFromHost();
        waitIdle();
        out.peersClosed = waitFor([&] { return closed(server); }, CloseWaitMs);
        if (remote.acceptedCount() != 1)
            fail(QStringLiteral("the remote saw %1 connections").arg(remote.acceptedCount()));
    }
};

} // namespace

// A new fault has to be entered here and in the switches of faultName and playFault; without a
// case in playFault nothing would be played for it.
QList<Fault> allFaults() {
    return {Fault::ClientResetsMidTransfer,      Fault::RemoteResetsMidTransfer,
            Fault::RemoteAcceptsAndNeverAnswers, Fault::RemoteNeverCompletesTheHandshake,
            Fault::RemoteClosesAtOnce,           Fault::StopWhileTheInboundWaitHoldsData,
            Fault::StopAndStartAgainAtOnce,      Fault::SecondClientWhileRelayed,
            Fault::BurstOfClientsAtStart};
}

QString faultName(Fault fault) {
    switch (fault) {
    case Fault::ClientResetsMidTransfer:
        return QStringLiteral("the client resets mid-transfer");
    case Fault::RemoteResetsMidTransfer:
        return QStringLiteral("the remote resets mid-transfer");
    case Fault::RemoteAcceptsAndNeverAnswers:
        return QStringLiteral("the remote accepts and never answers, then Stop");
    case Fault::RemoteNeverCompletesTheHandshake:
        return QStringLiteral("the remote never completes the handshake");
    case Fault::RemoteClosesAtOnce:
        return QStringLiteral("the remote closes at once");
    case Fault::StopWhileTheInboundWaitHoldsData:
        return QStringLiteral("Stop while the inbound wait holds data");
    case Fault::StopAndStartAgainAtOnce:
        return QStringLiteral("Stop and Start again on the same port at once");
    case Fault::SecondClientWhileRelayed:
        return QStringLiteral("a second client while one is relayed");
    case Fault::BurstOfClientsAtStart:
        return QStringLiteral("a burst of 32 clients at Start");
    }
    return QString();
}

// Gives a title, to be compared with the titles playFault collects; an empty string means that no
// box is expected. The three faults listed are those where the remote side fails, the others end
// through the client or through Stop.
QString expectedBox(Fault fault) {
    switch (fault) {
    case Fault::RemoteResetsMidTransfer:
    case Fault::RemoteNeverCompletesTheHandshake:
    case Fault::RemoteClosesAtOnce:
        return QStringLiteral("Connection Error");
    default:
        return QString();
    }
}

FaultOutcome playFault(Fault fault, RelayFixture &f, int watchdogMs) {
    f.relaySeams().tmrconnect().setInterval(watchdogMs);
    Play play{f, watchdogMs, {}};
    switch (fault) {
    case Fault::ClientResetsMidTransfer:
        play.clientResetsMidTransfer();
        break;
    case Fault::RemoteResetsMidTransfer:
        play.remoteResetsMidTransfer();
        break;
    case Fault::RemoteAcceptsAndNeverAnswers:
        play.remoteAcceptsAndNeverAnswers();
        break;
    case Fault::RemoteNeverCompletesTheHandshake:
        play.remoteNeverCompletesTheHandshake();
        break;
    case Fault::RemoteClosesAtOnce:
        play.remoteClosesAtOnce();
        break;
    case Fault::StopWhileTheInboundWaitHoldsData:
        play.stopWhileTheInboundWaitHoldsData();
        break;
    case Fault::StopAndStartAgainAtOnce:
        play.stopAndStartAgainAtOnce();
        break;
    case Fault::SecondClientWhileRelayed:
        play.secondClientWhileRelayed();
        break;
    case Fault::BurstOfClientsAtStart:
        play.burstOfClientsAtStart();
        break;
    }
    FaultOutcome &out = play.out;
    for (const auto &box : f.boxes().boxes)
        out.boxes.append(box.title);
    if (out.ended && out.idle) {
        QString failure;
        out.relaysAgain = relaysAgain(f, play.localPort, failure);
        play.fail(failure);
    }
    return out;
}
