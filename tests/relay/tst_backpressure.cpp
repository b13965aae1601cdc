#include "fakerelayview.h"
#include "streampeers.h"

#include <QTest>

namespace {

constexpr qint64 Bound = Relay::QueueBoundBytes;
// More than the kernel's buffers on the way can take (receive buffers grow to 32 MiB here), so
// that a writer that stands still before its end was held back by the relay.
constexpr qint64 StreamBytes = 64 * 1024 * 1024;

} // namespace

class tst_Backpressure : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() {
        QString why;
        QVERIFY2(tookTestBytePath(why), qPrintable(why));
    }

    void aSlowReaderHoldsTheFastWriterBack_data() {
        QTest::addColumn<bool>("clientWrites");
        QTest::addColumn<bool>("remoteWrites");
        QTest::newRow("a fast client and a remote that reads slowly") << true << false;
        QTest::newRow("a fast remote and a client that reads slowly") << false << true;
        QTest::newRow("both write fast and both read slowly") << true << true;
    }
    void aSlowReaderHoldsTheFastWriterBack() {
        QFETCH(bool, clientWrites);
        QFETCH(bool, remoteWrites);
        RelayCore f;
        f.view.keepBytes = false;
        StreamRemote remote;
        const quint16 localPort = f.startTo(remote.port());
        auto client = connectClient(localPort);
        QTRY_VERIFY(remote.current());
        QTRY_COMPARE(f.view.remoteStatus, QStringLiteral("Connected to 127.0.0.1"));
        QTcpSocket *server = remote.current();
        const int window = 64 * 1024;
        PeerSockets::setOption(int(client->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, window);

        QueueProbe probe(f.seams);
        PatternReader atRemote(server, 1);
        PatternReader atClient(client.get(), 2);
        PatternWriter fromClient(client.get(), clientWrites ? StreamBytes : 0, 1);
        PatternWriter fromRemote(server, remoteWrites ? StreamBytes : 0, 2);
        atRemote.setPaused(true);
        atClient.setPaused(true);
        fromClient.start();
        fromRemote.start();

        // Neither reader reads: the relay is left holding what the reader's side will not take
        // and stops reading, so the writers are held back long before their streams end.
        auto held = [&] {
            return (!clientWrites || probe.inward() > 0) && (!remoteWrites || probe.outward() > 0);
        };
        // Until the kernel's buffers are full the relay still hands some over now and then, so a
        // queue may be empty again an instant after it held: once seen held is enough here.
        bool wasHeld = false;
        auto heldOnce = [&] {
            return wasHeld = wasHeld || held();
        };
        QTRY_VERIFY_WITH_TIMEOUT(heldOnce(), 20000);
        // The kernel's buffers on the way fill too; then the writers' sockets take no more.
        auto standingStill = [&] {
            return (!clientWrites || refusesMore(*client)) &&
                   (!remoteWrites || refusesMore(*server));
        };
        QTRY_VERIFY_WITH_TIMEOUT(standingStill(), 20000);
        QVERIFY(held());
        qInfo("held back after handing over: client %lld, remote %lld bytes", fromClient.written(),
              fromRemote.written());
        if (clientWrites)
            QVERIFY(!fromClient.done());
        if (remoteWrites)
            QVERIFY(!fromRemote.done());

        // Slow readers: the queue is drained and refilled many times on the way.
        atRemote.setPaused(false);
        atClient.setPaused(false);
        atRemote.setRate(64 * 1024 * 1024);
        atClient.setRate(64 * 1024 * 1024);
        QTRY_COMPARE_WITH_TIMEOUT(atRemote.received(), clientWrites ? StreamBytes : 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(atClient.received(), remoteWrites ? StreamBytes : 0, 30000);
        QCOMPARE(atRemote.firstMismatch(), -1);
        QCOMPARE(atClient.firstMismatch(), -1);

        qInfo("most held: client to remote %lld, remote to client %lld bytes", probe.maxInward(),
              probe.maxOutward());
        QVERIFY2(probe.maxInward() <= Bound, qPrintable(QString::number(probe.maxInward())));
        QVERIFY2(probe.maxOutward() <= Bound, qPrintable(QString::number(probe.maxOutward())));
        QVERIFY(f.view.boxes.isEmpty());
        QCOMPARE(f.view.remoteStatus, QStringLiteral("Connected to 127.0.0.1"));
    }
};

QTEST_GUILESS_MAIN(tst_Backpressure)
#include "tst_backpressure.moc"
