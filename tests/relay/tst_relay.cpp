/*
 * Drives a whole relay through its window's fields and buttons, with real sockets on this machine
 * as client and remote, and checks the status texts, message boxes, panes and delivered bytes. A
 * test fills the fields and starts the relay, connects a client to the local port, and then lets
 * data, a close, Stop or the watchdog decide how it ends. Everything runs on one event loop, so
 * effects that travel through a socket are waited for, while the direct effects of a click are
 * compared at once. The tests that wait for the watchdog shorten its interval first.
 */
#include "fakerelayview.h"
#include "handshakestaller.h"

#include <QDir>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString Localhost = QStringLiteral("127.0.0.1");

// Everything the socket receives until it holds at least `size` bytes (or a timeout).
QByteArray receiveAtLeast(QTcpSocket &socket, qsizetype size) {
    QByteArray data;
    (void)QTest::qWaitFor(
        [&] {
            // The wait runs the event loop between polls, which is what lets the relay move the
            // data. The result may hold more than size bytes, or fewer after a timeout, so callers
            // compare the content itself.
            data += socket.readAll();
            return data.size() >= size;
        },
        10000);
    return data;
}

// The size must be a multiple of four: the generator fills whole 32-bit words, 262144 of them for
// 1 MiB, and a remainder would stay uninitialized. A fixed seed gives the same bytes on every run.
QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

// Test functions build their own RelayCore, so no fields, boxes or panes carry over from one to
// the next.
class tst_Relay : public QObject {
    Q_OBJECT

private slots:
    // Runs once after the last test function, so it judges what all of them did together.
    void cleanupTestCase() {
        QString why;
        QVERIFY2(tookTestBytePath(why), qPrintable(why));
    }

    // The plain course of a relay, in order: listening, client accepted, remote connected, a
    // request, an answer, and the client's close, which must close the remote's side too.
    void oneRelayFromStartToTheClientsClose() {
        RelayCore f;
        RemotePeer remote;
        QVERIFY(f.view.idle());

        const quint16 localPort = f.startTo(remote.port());
        QCOMPARE(f.view.localStatus, QStringLiteral("Listening..."));
        QCOMPARE(f.view.remoteStatus, QStringLiteral("Not Connected"));
        QVERIFY(!f.view.startEnabled);
        QVERIFY(f.view.stopEnabled);
        QVERIFY(!f.view.fieldsEnabled);
        // A start that succeeds saves once; the tests of failed starts expect no save.
        QCOMPARE(f.view.saves, 1);

        auto client = connectClient(localPort);
        QTRY_COMPARE(f.view.localStatus, QStringLiteral("127.0.0.1 is connected"));
        QTRY_COMPARE(f.view.remoteStatus, QStringLiteral("Connected to 127.0.0.1"));
        QTRY_COMPARE(remote.connectionCount(), 1);

        client->write("GET / HTTP/1.0\r\n\r\n");
        QTRY_COMPARE(remote.received(), QByteArray("GET / HTTP/1.0\r\n\r\n"));
        QTRY_COMPARE(f.view.input.bytes, QByteArray("GET / HTTP/1.0\r\n\r\n"));

        remote.connection()->write("HTTP/1.0 200 OK\n");
        // The answer is 16 bytes long, line feed included.
        QCOMPARE(receiveAtLeast(*client, 16), QByteArray("HTTP/1.0 200 OK\n"));
        QTRY_COMPARE(f.view.output.bytes, QByteArray("HTTP/1.0 200 OK\n"));

        client->disconnectFromHost();
        QTRY_VERIFY(f.view.idle());
        QTRY_COMPARE(remote.connection()->state(), QAbstractSocket::UnconnectedState);
        // The end of the relay leaves the panes as they were.
        QCOMPARE(f.view.input.bytes, QByteArray("GET / HTTP/1.0\r\n\r\n"));
        QCOMPARE(f.view.output.bytes, QByteArray("HTTP/1.0 200 OK\n"));
        QVERIFY(f.view.boxes.isEmpty());
        QCOMPARE(f.view.streamsEndedCount, 1);
    }

    // One click reports every field that fails instead of stopping at the first, and the order of
    // the boxes is part of what is checked. Only the host is cleared here; the port fields fail as
    // RelayCore sets them up.
    void startWithEmptyFieldsShowsThreeMessagesInOrder() {
        RelayCore f;
        f.view.host.clear();
        f.relay.cmdStart_Click();
        QCOMPARE(f.view.boxes.size(), 3);
        QCOMPARE(f.view.boxes[0].text,
                 QStringLiteral("The port you want to listen on must be 1 or greater"));
        QCOMPARE(f.view.boxes[1].text,
                 QStringLiteral("The port you want to connect to must be 1 or greater"));
        QCOMPARE(f.view.boxes[2].text, QStringLiteral("You must enter a host to connect to"));
        for (const auto &box : f.view.boxes)
            QCOMPARE(box.title, QStringLiteral("Error"));
        QVERIFY(f.view.idle());
        QCOMPARE(f.view.saves, 0);
        // The checks come before listening, so the local socket is still closed.
        QCOMPARE(f.seams.WskIn().State(), SocketControl::sckClosed);
    }

    // Only an empty host is turned away; blanks are not trimmed before the check.
    void aHostOfBlanksPassesTheCheck() {
        RelayCore f;
        f.start(QStringLiteral("  "), 80, freeLocalPort());
        QVERIFY(f.view.boxes.isEmpty());
        QCOMPARE(f.view.localStatus, QStringLiteral("Listening..."));
    }

    // Counts this process's open descriptors before and after failed starts. A socket left open by
    // each failure would add one per attempt, 100 over the loop.
    void aStartOnAPortInUseLeavesNoSocketOpen() {
#if defined(Q_OS_WIN)
        QSKIP("Windows lists no descriptors in /proc (under Wine it lists Wine's own)");
#endif
        const QDir descriptors(QStringLiteral("/proc/self/fd"));
        if (!descriptors.exists())
            QSKIP("this system does not list a process's descriptors");
        RelayCore f;
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::Any, 0));
        // Objects handed to deleteLater are destroyed first, or their sockets would still be
        // counted. The descriptor that the listing itself opens is in every count alike.
        // QDir::System is needed because the links of sockets point to no real file.
        auto openNow = [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return descriptors.entryList(QDir::Files | QDir::System).size();
        };
        // Taken with the occupant already listening, so its own descriptor is part of the
        // baseline.
        const auto before = openNow();
        f.start(Localhost, 80, occupant.serverPort());
        QCOMPARE(openNow(), before);
        for (int attempt = 0; attempt < 100; ++attempt)
            f.relay.cmdStart_Click();
        // One box from the first start and 100 from the loop.
        QCOMPARE(f.view.boxes.size(), 101);
        QCOMPARE(openNow(), before);
        QVERIFY(f.view.idle());
    }

    // Shows how loosely the field is read: 0.7 passes although it is below 1, and 80abc passes on
    // its leading digits. There is no upper bound in this check, so 65536 passes as well.
    void remotePortTextsAreChecked_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("passes");
        QTest::newRow("zero fails") << "0" << false;
        QTest::newRow("0.7 passes") << "0.7" << true;
        QTest::newRow("2.5 passes") << "2.5" << true;
        QTest::newRow("3.5 passes") << "3.5" << true;
        QTest::newRow("80abc passes as 80") << "80abc" << true;
        QTest::newRow("empty fails") << "" << false;
        QTest::newRow("letters fail") << "abc" << false;
        QTest::newRow("minus one fails") << "-1" << false;
        QTest::newRow("65536 passes the check") << "65536" << true;
    }
    void remotePortTextsAreChecked() {
        QFETCH(QString, text);
        QFETCH(bool, passes);
        RelayCore f;
        f.view.host = Localhost;
        f.view.remotePort = text;
        // Host and local port are good, so the remote port alone decides the outcome.
        f.view.localPort = QString::number(freeLocalPort());
        f.relay.cmdStart_Click();
        QCOMPARE(f.view.boxes.isEmpty(), passes);
        if (!passes)
            QCOMPARE(f.view.boxes.first().text,
                     QStringLiteral("The port you want to connect to must be 1 or greater"));
        // A text that passes leaves the relay listening, so the window is idle only after a
        // failure.
        QCOMPARE(f.view.idle(), !passes);
    }

    // A local port can fail in two places. Texts below 1 fail the same kind of check as the remote
    // port, while 65536 and 99999999999 pass it and fail at listening, each with a message of its
    // own.
    void localPortTextsAreCheckedAndListenedOn_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        const QString check = QStringLiteral("The port you want to listen on must be 1 or greater");
        QTest::newRow("zero fails the check") << "0" << check;
        QTest::newRow("empty fails the check") << "" << check;
        QTest::newRow("letters fail the check") << "abc" << check;
        QTest::newRow("minus one fails the check") << "-1" << check;
        QTest::newRow("65536 cannot be listened on")
            << "65536"
            << "Cannot listen on port 65536: the port number must be between 1 and 65535.";
        QTest::newRow("a number beyond 32 bits cannot be listened on")
            << "99999999999"
            << "Cannot listen on port 99999999999: the number is too large.";
    }
    void localPortTextsAreCheckedAndListenedOn() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        RelayCore f;
        f.view.host = Localhost;
        f.view.remotePort = QStringLiteral("80");
        f.view.localPort = text;
        f.relay.cmdStart_Click();
        // Exactly one box: a text that fails the check is not also tried for listening.
        QCOMPARE(f.view.boxes.size(), 1);
        QCOMPARE(f.view.boxes[0].text, message);
        QCOMPARE(f.view.boxes[0].title, QStringLiteral("Error"));
        QVERIFY(f.view.idle());
        QCOMPARE(f.view.saves, 0);
    }

    // A half is rounded to the even neighbour, so 40000.5 means port 40000, where rounding halves
    // up would give 40001. The port has to be even for the two to differ: 40001.5 gives 40002
    // either way.
    void halvesOfTheLocalPortGoToTheEvenNeighbour() {
        RelayCore f;
        // An even port of this test's own.
        quint16 even = 0;
        // freeLocalPort may return odd ports, so it is asked up to 100 times; if no even one turns
        // up, the test fails below.
        for (int tries = 0; tries < 100 && even == 0; ++tries) {
            const quint16 candidate = freeLocalPort();
            if (candidate % 2 == 0)
                even = candidate;
        }
        QVERIFY(even > 0);
        f.view.host = Localhost;
        f.view.remotePort = QStringLiteral("80");
        f.view.localPort = QString::number(even) + QStringLiteral(".5");
        f.relay.cmdStart_Click();
        QVERIFY2(f.view.boxes.isEmpty(), qPrintable(f.view.boxes.value(0).text));
        QCOMPARE(f.seams.WskIn().LocalPort, qint32(even));
        // Besides the stored number, a real connection shows that the relay listens there.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, even);
        QVERIFY(client.waitForConnected(5000));
    }

    void aPortInUseIsReportedAndTheWindowStaysIdle() {
        RelayCore f;
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::Any, 0));
        const QString port = QString::number(occupant.serverPort());
        f.start(Localhost, 80, occupant.serverPort());
        QCOMPARE(f.view.boxes.size(), 1);
        QCOMPARE(f.view.boxes[0].title, QStringLiteral("Error"));
        // Only the start of the text is compared; the reason after the colon is left open.
        QVERIFY(f.view.boxes[0].text.startsWith(QStringLiteral("Cannot listen on port ") + port +
                                                QStringLiteral(": ")));
        QVERIFY(f.view.idle());
        QCOMPARE(f.view.saves, 0);

        // Once the port is free, the same relay listens on it.
        occupant.close();
        // Emptied so that the check below speaks of the second start alone. The fields still hold
        // the port from the first.
        f.view.boxes.clear();
        f.relay.cmdStart_Click();
        QVERIFY(f.view.boxes.isEmpty());
        QCOMPARE(f.view.localStatus, QStringLiteral("Listening..."));
    }

    // The relay takes one client at a time. A refused connection, rather than one accepted and
    // then closed, shows that nothing listens on the port any more while the first client is
    // served.
    void aSecondClientIsRefusedWhileOneIsRelayed() {
        RelayCore f;
        RemotePeer remote;
        const quint16 localPort = f.startTo(remote.port());
        auto first = connectClient(localPort);
        QTRY_COMPARE(f.view.remoteStatus, QStringLiteral("Connected to 127.0.0.1"));

        QTcpSocket second;
        QSignalSpy refused(&second, &QTcpSocket::errorOccurred);
        second.connectToHost(QHostAddress::LocalHost, localPort);
        QTRY_VERIFY(!refused.isEmpty());
        QCOMPARE(second.error(), QAbstractSocket::ConnectionRefusedError);
        // The second client caused no further connection to the remote, and the first one still
        // gets its bytes through.
        QCOMPARE(remote.connectionCount(), 1);

        first->write("still here");
        QTRY_COMPARE(remote.received(), QByteArray("still here"));
    }

    void clientDataSentEarlyReachesTheRemoteBeforeThePane() {
        // A remote whose accept queue is full: the relay's connect stays pending until the
        // queue has room again.
        HandshakeStaller remote;
        QVERIFY(remote.port() != 0);
        RelayCore f;
        const quint16 localPort = freeLocalPort();
        f.start(Localhost, remote.port(), localPort);
        auto client = connectClient(localPort);
        QTRY_COMPARE(f.view.localStatus, QStringLiteral("127.0.0.1 is connected"));
        client->write("early bytes");
        // The bytes wait at the relay, not yet read, while the connect is pending.
        QTRY_COMPARE(f.seams.WskIn().BytesAvailable(), qint64(11));
        // One more pass of the loop gives the relay the chance to read too early, which the pane
        // would then show.
        QCoreApplication::processEvents();
        QVERIFY(f.seams.WskOut().State() != SocketControl::sckConnected);
        QVERIFY(f.view.input.bytes.isEmpty());

        QByteArray paneWhenRemoteFirstRead = "unset";
        QByteArray atRemote;
        // Makes room in the queue, so the pending connect can complete, and hands over the
        // remote's end of it.
        std::unique_ptr<QTcpSocket> relayed = remote.release(10000);
        QVERIFY(relayed);
        connect(relayed.get(), &QTcpSocket::readyRead, this, [&] {
            if (atRemote.isEmpty())
                paneWhenRemoteFirstRead = f.view.input.bytes;
            atRemote += relayed->readAll();
        });
        QTRY_COMPARE_WITH_TIMEOUT(atRemote, QByteArray("early bytes"), 10000);
        QCOMPARE(f.view.input.bytes, QByteArray("early bytes"));
        QCOMPARE(f.view.remoteStatus, QStringLiteral("Connected to 127.0.0.1"));
        QVERIFY(f.view.boxes.isEmpty());
    }

    void theWatchdogChecksEveryEightSeconds() {
        RelayCore f;
        QCOMPARE(f.seams.tmrconnect().interval(), 8000);
        QVERIFY(!f.seams.tmrconnect().isActive());
    }

    // Nothing listens on the remote port, so the connect fails. That alone does not end the relay:
    // the watchdog finds it unconnected, shows the box and closes the client.
    void aRemoteHostThatIsDownEndsAtTheWatchdog() {
        RelayCore f;
        // Replaces the eight seconds, so that the test need not wait for them.
        f.seams.tmrconnect().setInterval(300);
        const quint16 localPort = freeLocalPort();
        f.start(Localhost, freeLocalPort(), localPort);
        auto client = connectClient(localPort);
        client->write("lost");
        QTRY_VERIFY(f.view.idle());
        QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(f.view.boxes.size(), 1);
        QCOMPARE(f.view.boxes[0].text, QStringLiteral("Could not connect to: 127.0.0.1"));
        QCOMPARE(f.view.boxes[0].title, QStringLiteral("Connection Error"));
        // The client's bytes are not shown, since they never had a remote to go to.
        QVERIFY(f.view.input.bytes.isEmpty());
        // The timer is stopped as well, so no second box can follow.
        QVERIFY(!f.seams.tmrconnect().isActive());
    }

    // A remote that closes after it was connected is treated like one that was never reached: same
    // box, and only at the watchdog. What it sent before closing must still reach the client and
    // the pane.
    void aRemoteHostThatClosesMidRelayEndsAtTheWatchdog() {
        RelayCore f;
        f.seams.tmrconnect().setInterval(300);
        RemotePeer remote;
        const quint16 localPort = f.startTo(remote.port());
        auto client = connectClient(localPort);
        QTRY_COMPARE(remote.connectionCount(), 1);
        QTRY_COMPARE(f.view.remoteStatus, QStringLiteral("Connected to 127.0.0.1"));
        remote.connection()->write("bye");
        // Qt sends the bytes still waiting before it closes, so "bye" goes out first.
        remote.connection()->disconnectFromHost();
        QCOMPARE(receiveAtLeast(*client, 3), QByteArray("bye"));
        QTRY_VERIFY(f.view.idle());
        QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(f.view.boxes.size(), 1);
        QCOMPARE(f.view.boxes[0].text, QStringLiteral("Could not connect to: 127.0.0.1"));
        QCOMPARE(f.view.output.bytes, QByteArray("bye"));
    }

    void anUnresolvableHostEndsAtTheWatchdog() {
        RelayCore f;
        f.seams.tmrconnect().setInterval(300);
        const quint16 localPort = freeLocalPort();
        // Names under .invalid are reserved and never resolve.
        f.start(QStringLiteral("no-such-host.invalid"), 80, localPort);
        auto client = connectClient(localPort);
        // A resolver may take far longer than the watchdog's 300 ms to answer.
        QTRY_VERIFY_WITH_TIMEOUT(f.view.idle(), 10000);
        QCOMPARE(f.view.boxes.size(), 1);
        QCOMPARE(f.view.boxes[0].text,
                 QStringLiteral("Could not connect to: no-such-host.invalid"));
    }

    // Stop takes effect within the click, so the window is idle without a wait. The client and the
    // remote learn of it through their sockets, which does take the event loop.
    void stopWhileRelayingClosesBothAndKeepsThePanes() {
        RelayCore f;
        RemotePeer remote;
        const quint16 localPort = f.startTo(remote.port());
        auto client = connectClient(localPort);
        QTRY_COMPARE(remote.connectionCount(), 1);
        client->write("ping");
        QTRY_COMPARE(remote.received(), QByteArray("ping"));
        remote.connection()->write("pong");
        QCOMPARE(receiveAtLeast(*client, 4), QByteArray("pong"));
        QTRY_COMPARE(f.view.output.bytes, QByteArray("pong"));

        f.relay.cmdStop_Click();
        QVERIFY(f.view.idle());
        QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(remote.connection()->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(f.view.input.bytes, QByteArray("ping"));
        QCOMPARE(f.view.output.bytes, QByteArray("pong"));
        QVERIFY(f.view.boxes.isEmpty());

        // The same port can be listened on again straight away.
        f.relay.cmdStart_Click();
        QVERIFY(f.view.boxes.isEmpty());
        auto again = connectClient(localPort);
        // A second connection at the remote shows that the restarted relay works all the way
        // through, not only that it listens.
        QTRY_COMPARE(remote.connectionCount(), 2);
    }

    // Stop may cut a stream anywhere, but whatever the relay has already read from the client must
    // still reach the remote. The rest of the payload is lost.
    void bytesReadBeforeStopAreStillDelivered() {
        RelayCore f;
        RemotePeer remote;
        const quint16 localPort = f.startTo(remote.port());
        auto client = connectClient(localPort);
        QTRY_COMPARE(f.view.remoteStatus, QStringLiteral("Connected to 127.0.0.1"));
        // Plain letters, so the pane's text length is the number of bytes the relay read.
        QByteArray payload(4 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char('a' + i % 26);
        client->write(payload);
        // The first bytes at the remote are the signal to stop, with 4 MiB on the way so that the
        // stop falls within the transfer.
        QTRY_VERIFY(!remote.received().isEmpty());
        f.relay.cmdStop_Click();
        QVERIFY(f.view.idle());
        const qsizetype read = f.view.input.bytes.size();
        QVERIFY(read > 0);
        // The remote's count is final only once its connection has closed; until then bytes may
        // still be arriving.
        QTRY_COMPARE_WITH_TIMEOUT(remote.connection()->state(), QAbstractSocket::UnconnectedState,
                                  10000);
        // Neither fewer bytes than the pane shows nor more.
        QCOMPARE(remote.received().size(), read);
        QVERIFY(remote.received() == payload.left(read));
    }

    // Both directions run at the same time. The seeds differ, so bytes sent back to their own
    // sender would not match.
    void aMebibyteEachWayArrivesExactly() {
        RelayCore f;
        RemotePeer remote;
        const quint16 localPort = f.startTo(remote.port());
        auto client = connectClient(localPort);
        QTRY_COMPARE(f.view.remoteStatus, QStringLiteral("Connected to 127.0.0.1"));
        QTcpSocket *server = remote.connection();

        const QByteArray up = randomBytes(1024 * 1024, 1);
        const QByteArray down = randomBytes(1024 * 1024, 2);
        QByteArray atClient;
        connect(client.get(), &QTcpSocket::readyRead, this, [&] { atClient += client->readAll(); });
        client->write(up);
        server->write(down);
        // The sizes are awaited first, and the contents are then compared once instead of on every
        // poll.
        QTRY_COMPARE_WITH_TIMEOUT(remote.received().size(), up.size(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(atClient.size(), down.size(), 20000);
        QVERIFY(remote.received() == up);
        QVERIFY(atClient == down);
    }

    // The 256 values include zero, line ends and bytes that are not valid UTF-8, so any treatment
    // of the data as text on the way would change it.
    void everyByteValuePassesUnchanged() {
        RelayCore f;
        RemotePeer remote;
        const quint16 localPort = f.startTo(remote.port());
        auto client = connectClient(localPort);
        QTRY_COMPARE(remote.connectionCount(), 1);
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
        client->write(all);
        remote.connection()->write(all);
        QTRY_COMPARE(remote.received(), all);
        QCOMPARE(receiveAtLeast(*client, all.size()), all);
    }
};

// A core application is enough, as the view is plain data that the tests read and no window is
// opened.
QTEST_GUILESS_MAIN(tst_Relay)
#include "tst_relay.moc"
