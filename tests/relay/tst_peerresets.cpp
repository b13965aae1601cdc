#include "fakerelayview.h"
#include "rawpeer.h"

#include <QTest>

namespace {

constexpr qsizetype StreamBytes = 8 * 1024 * 1024;
constexpr qsizetype ReadBeforeReset = 100 * 1024;
constexpr int WatchdogMs = 300;
constexpr int Tries = 3;

QByteArray stream(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 4096);
    return bytes;
}

// Once the peer has read `bytes`, it resets its connection (on the next loop pass, outside its
// own read).
void resetAfter(RawPeer *peer, qsizetype bytes) {
    QObject::connect(peer, &RawPeer::receivedMore, peer, [peer, bytes] {
        if (peer->received().size() < bytes || !peer->open())
            return;
        peer->disconnect();
        QMetaObject::invokeMethod(
            peer, [peer] { peer->reset(); }, Qt::QueuedConnection);
    });
}

} // namespace

class tst_PeerResets : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() {
        QString why;
        QVERIFY2(tookTestBytePath(why), qPrintable(why));
    }

    void aPeerThatResetsMidStreamLeavesTheRelayWorking_data() {
        QTest::addColumn<bool>("remoteResets");
        QTest::newRow("a remote that reads about 100 kB of an 8 MiB upload and resets") << true;
        QTest::newRow("a client that reads about 100 kB of an 8 MiB download and resets") << false;
    }
    void aPeerThatResetsMidStreamLeavesTheRelayWorking() {
        QFETCH(bool, remoteResets);
        const QByteArray bytes = stream(StreamBytes);
        RelayCore core;
        core.seams.tmrconnect().setInterval(WatchdogMs);
        for (int attempt = 0; attempt < Tries; ++attempt) {
            RawListener remote;
            QVERIFY(remote.port() != 0);
            connect(&remote, &RawListener::accepted, this, [&](RawPeer *peer) {
                if (remoteResets)
                    resetAfter(peer, ReadBeforeReset);
                else
                    peer->send(bytes);
            });
            core.view.boxes.clear();
            core.view.input = {};
            core.view.output = {};
            const quint16 localPort = core.startTo(remote.port());
            QCOMPARE(core.view.localStatus, QStringLiteral("Listening..."));
            auto client = RawPeer::connectTo(localPort);
            QVERIFY(client);
            if (remoteResets)
                client->send(bytes);
            else
                resetAfter(client.get(), ReadBeforeReset);

            // The remote's loss is the watchdog's to find, with its box; a client's end ends the
            // relay silently.
            QTRY_VERIFY_WITH_TIMEOUT(core.view.idle(), WatchdogMs + 10000);
            if (remoteResets) {
                QCOMPARE(core.view.boxes.size(), 1);
                QCOMPARE(core.view.boxes[0].title, QStringLiteral("Connection Error"));
                QCOMPARE(core.view.boxes[0].text,
                         QStringLiteral("Could not connect to: 127.0.0.1"));
                QTRY_VERIFY(client->ended());
            } else {
                QVERIFY(core.view.boxes.isEmpty());
                QTRY_VERIFY(remote.peer()->ended());
            }
            // What passed, passed in order, and the panes were given it.
            const QByteArray atFar = remoteResets ? remote.peer()->received() : client->received();
            QVERIFY(atFar.size() >= ReadBeforeReset);
            QVERIFY(bytes.startsWith(atFar));
            const QByteArray shown = remoteResets ? core.view.input.bytes : core.view.output.bytes;
            QVERIFY(bytes.startsWith(shown));
            QVERIFY(shown.size() >= atFar.size());
        }

        // And the same relay relays again, byte for byte.
        RemotePeer remote;
        const quint16 localPort = core.startTo(remote.port());
        auto client = connectClient(localPort);
        QTRY_COMPARE(core.view.remoteStatus, QStringLiteral("Connected to 127.0.0.1"));
        client->write(bytes.left(64 * 1024));
        QTRY_COMPARE(remote.received().size(), 64 * 1024);
        QVERIFY(remote.received() == bytes.left(64 * 1024));
        remote.connection()->write("answer");
        QTRY_COMPARE(client->bytesAvailable(), qint64(6));
        QCOMPARE(client->readAll(), QByteArray("answer"));
        client->disconnectFromHost();
        QTRY_VERIFY(core.view.idle());
    }
};

QTEST_GUILESS_MAIN(tst_PeerResets)
#include "tst_peerresets.moc"
