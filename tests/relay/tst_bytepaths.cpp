#include "fakerelayview.h"
#include "streampeers.h"

#include "relay/bytepaths.h"

#include <QTest>

namespace {

constexpr qint64 StreamBytes = 64 * 1024 * 1024;

} // namespace

class tst_BytePaths : public QObject {
    Q_OBJECT

private:
    // Starts the relay to the remote and connects the client through it, up to the remote's
    // side of the connection.
    static void connectThroughRelay(RelayCore &core, StreamRemote &remote, QTcpSocket &client) {
        const quint16 localPort = freeLocalPort();
        core.start(QStringLiteral("127.0.0.1"), remote.port(), localPort);
        client.connectToHost(QHostAddress::LocalHost, localPort);
        QVERIFY(client.waitForConnected(5000));
        QTRY_VERIFY(remote.current());
        QTRY_COMPARE(core.view.remoteStatus, QStringLiteral("Connected to 127.0.0.1"));
    }

private slots:
    void bothWaysAtOnceArriveExactlyAndAreShownExactly_data() {
        QTest::addColumn<bool>("kernel");
        QTest::newRow("inside the kernel: splice, tee and a display pipe") << true;
        QTest::newRow("through a reused buffer, when the kernel path is off") << false;
    }
    void bothWaysAtOnceArriveExactlyAndAreShownExactly() {
        QFETCH(bool, kernel);
        if (kernel && !BytePaths::kernelAvailable())
            QSKIP("this build has no kernel path");
        RelayCore core;
        core.bytePaths.paths().setKernelAllowed(kernel);
        core.view.keepBytes = false;
        StreamRemote remote;
        QTcpSocket client;
        connectThroughRelay(core, remote, client);
        if (QTest::currentTestFailed())
            return;
        QTcpSocket *server = remote.current();
        const qint64 splicedBefore = core.bytePaths.paths().splicedBytes();

        QueueProbe probe(core.seams);
        PatternReader atRemote(server, 1, 1024 * 1024);
        PatternReader atClient(&client, 2, 1024 * 1024);
        PatternWriter fromClient(&client, StreamBytes, 1);
        PatternWriter fromRemote(server, StreamBytes, 2);
        fromClient.start();
        fromRemote.start();
        QTRY_VERIFY_WITH_TIMEOUT(
            atRemote.received() == StreamBytes && atClient.received() == StreamBytes, 120000);
        QCOMPARE(atRemote.firstMismatch(), -1);
        QCOMPARE(atClient.firstMismatch(), -1);
        QCOMPARE(atRemote.checksum(), fromClient.checksum());
        QCOMPARE(atClient.checksum(), fromRemote.checksum());

        // The panes are given every byte, once, in order; what the pipes still hold comes at the
        // relay's end.
        core.relay.cmdStop_Click();
        QCOMPARE(core.view.input.size, StreamBytes);
        QCOMPARE(core.view.output.size, StreamBytes);
        QCOMPARE(core.view.input.checksum.hex(), fromClient.checksum());
        QCOMPARE(core.view.output.checksum.hex(), fromRemote.checksum());

        QVERIFY2(probe.maxInward() <= Relay::QueueBoundBytes,
                 qPrintable(QString::number(probe.maxInward())));
        QVERIFY2(probe.maxOutward() <= Relay::QueueBoundBytes,
                 qPrintable(QString::number(probe.maxOutward())));

        const qint64 spliced = core.bytePaths.paths().splicedBytes() - splicedBefore;
        if (kernel) {
            // Each direction stayed on the kernel path from start to end: everything it showed
            // came through its display pipe, and bytes were spliced. How much of a flood is
            // spliced rather than copied depends on how the peers' writes fall (bench_bytepaths
            // prints it).
            QVERIFY2(spliced > 0 && spliced <= 4 * StreamBytes,
                     qPrintable(QString::number(spliced)));
            QCOMPARE(core.view.input.pipes, 1);
            QCOMPARE(core.view.output.pipes, 1);
            QCOMPARE(core.view.input.piped, StreamBytes);
            QCOMPARE(core.view.output.piped, StreamBytes);
        } else {
            QCOMPARE(spliced, 0);
            QCOMPARE(core.view.input.pipes, 0);
            QCOMPARE(core.view.output.pipes, 0);
        }
    }

    void eachDirectionUsesTheKernelPath_data() {
        QTest::addColumn<bool>("upload");
        QTest::newRow("client to remote") << true;
        QTest::newRow("remote to client") << false;
    }
    void eachDirectionUsesTheKernelPath() {
        QFETCH(bool, upload);
        if (!BytePaths::kernelAvailable())
            QSKIP("this build has no kernel path");
        RelayCore core;
        core.bytePaths.paths().setKernelAllowed(true);
        core.view.keepBytes = false;
        StreamRemote remote;
        QTcpSocket client;
        connectThroughRelay(core, remote, client);
        if (QTest::currentTestFailed())
            return;
        QTcpSocket *server = remote.current();
        const qint64 size = StreamBytes / 8;
        const qint64 splicedBefore = core.bytePaths.paths().splicedBytes();
        PatternReader reader(upload ? server : &client, 1, 1024 * 1024);
        PatternWriter writer(upload ? &client : server, size, 1);
        writer.start();
        QTRY_COMPARE_WITH_TIMEOUT(reader.received(), size, 60000);
        QCOMPARE(reader.firstMismatch(), -1);
        // Only this direction moved bytes, and some of them were spliced.
        const qint64 spliced = core.bytePaths.paths().splicedBytes() - splicedBefore;
        QVERIFY2(spliced > 0, qPrintable(QString::number(spliced)));
        core.relay.cmdStop_Click();
        const FakeRelayView::Pane &pane = upload ? core.view.input : core.view.output;
        QCOMPARE(pane.piped, size);
        QCOMPARE(pane.checksum.hex(), writer.checksum());
    }

    void aViewThatFallsBehindHoldsTheRelayBackAndLosesNothing() {
        if (!BytePaths::kernelAvailable())
            QSKIP("this build has no kernel path");
        RelayCore core;
        core.bytePaths.paths().setKernelAllowed(true);
        core.view.keepBytes = false;
        core.view.pauseDrains(true);
        StreamRemote remote;
        QTcpSocket client;
        connectThroughRelay(core, remote, client);
        if (QTest::currentTestFailed())
            return;
        PatternReader atRemote(remote.current(), 1, 1024 * 1024);
        PatternWriter fromClient(&client, StreamBytes, 1);
        fromClient.start();

        // Only what the view has been given is sent on: with the display pipe full, the relay
        // stops, and the client is held back although the remote reads everything.
        QTRY_VERIFY_WITH_TIMEOUT(refusesMore(client), 20000);
        QCOMPARE(core.view.input.pipes, 1);
        // The display pipe counts buffers, not bytes: 256 of them, each as large as the
        // network's fragments (4 KiB to 32 KiB), so what got through is bounded, not by 1 MiB.
        qInfo("sent on while the view stood still: %lld bytes", atRemote.received());
        QVERIFY2(atRemote.received() <= 256 * 32 * 1024 + Relay::QueueBoundBytes,
                 qPrintable(QString::number(atRemote.received())));

        core.view.pauseDrains(false);
        QTRY_COMPARE_WITH_TIMEOUT(atRemote.received(), StreamBytes, 60000);
        QCOMPARE(atRemote.firstMismatch(), -1);
        core.relay.cmdStop_Click();
        QCOMPARE(core.view.input.size, StreamBytes);
        QCOMPARE(core.view.input.checksum.hex(), fromClient.checksum());
    }

    void aDisplayPipeNobodyReadsLeavesTheBytesToTheCopyingPath() {
        if (!BytePaths::kernelAvailable())
            QSKIP("this build has no kernel path");
        RelayCore core;
        core.bytePaths.paths().setKernelAllowed(true);
        core.view.keepBytes = false;
        core.view.dropPipes = true;
        StreamRemote remote;
        QTcpSocket client;
        connectThroughRelay(core, remote, client);
        if (QTest::currentTestFailed())
            return;
        QTcpSocket *server = remote.current();
        PatternReader atRemote(server, 1, 1024 * 1024);
        PatternReader atClient(&client, 2, 1024 * 1024);
        PatternWriter fromClient(&client, StreamBytes / 4, 1);
        PatternWriter fromRemote(server, StreamBytes / 4, 2);
        fromClient.start();
        fromRemote.start();
        QTRY_VERIFY_WITH_TIMEOUT(atRemote.received() == StreamBytes / 4 &&
                                     atClient.received() == StreamBytes / 4,
                                 60000);
        QCOMPARE(atRemote.firstMismatch(), -1);
        QCOMPARE(atClient.firstMismatch(), -1);
        // Each direction found its display pipe closed before it put a byte there, and gave the
        // panes everything directly instead, in order; the relay went on.
        QCOMPARE(core.view.remoteStatus, QStringLiteral("Connected to 127.0.0.1"));
        QCOMPARE(core.view.input.pipes, 1);
        QCOMPARE(core.view.output.pipes, 1);
        core.relay.cmdStop_Click();
        QCOMPARE(core.view.input.size, StreamBytes / 4);
        QCOMPARE(core.view.output.size, StreamBytes / 4);
        QCOMPARE(core.view.input.checksum.hex(), fromClient.checksum());
        QCOMPARE(core.view.output.checksum.hex(), fromRemote.checksum());
        QVERIFY(core.view.boxes.isEmpty());
    }

    void aSmallChunkIsShownAfterWhatThePipeStillHolds() {
        if (!BytePaths::kernelAvailable())
            QSKIP("this build has no kernel path");
        RelayCore core;
        core.bytePaths.paths().setKernelAllowed(true);
        core.view.pauseDrains(true);
        StreamRemote remote;
        QTcpSocket client;
        connectThroughRelay(core, remote, client);
        if (QTest::currentTestFailed())
            return;
        QTcpSocket *server = remote.current();
        server->setReadBufferSize(0);

        PatternStream stream(3);
        const QByteArray bulk = stream.next(512 * 1024);
        client.write(bulk);
        QTRY_COMPARE_WITH_TIMEOUT(server->bytesAvailable(), bulk.size(), 10000);
        // The bulk went by the pipe, which nobody has read yet.
        QCOMPARE(core.view.input.pipes, 1);
        const QByteArray tail = "tail";
        client.write(tail);
        QTRY_COMPARE(server->bytesAvailable(), bulk.size() + tail.size());
        // The small chunk was copied, but it reaches the view through the same pipe, behind
        // the bulk, and only once the view reads again.
        QCOMPARE(core.view.input.bytes.size(), 0);
        core.view.pauseDrains(false);
        QTRY_COMPARE(core.view.input.bytes.size(), bulk.size() + tail.size());
        QVERIFY(core.view.input.bytes == bulk + tail);
        QCOMPARE(core.view.input.pipes, 1);
    }
};

QTEST_GUILESS_MAIN(tst_BytePaths)
#include "tst_bytepaths.moc"
