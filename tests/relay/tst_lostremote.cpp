#include "fakerelayview.h"
#include "rawpeer.h"

#include <QTest>

// A remote host that is lost while its client ends too: whichever end the relay meets first
// decides it, and once the window is idle nothing of that relay is left to show a box.

namespace {

constexpr qsizetype UploadBytes = 8 * 1024 * 1024;
constexpr qsizetype ReadBeforeReset = 100 * 1024;
// Long enough that a relay ended by the client's end is never ended by the watchdog instead.
constexpr int WatchdogMs = 60000;
constexpr int Tries = 3;

enum class ClientEnd { Close, HalfClose, Reset };

} // namespace

Q_DECLARE_METATYPE(ClientEnd)

class tst_LostRemote : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() {
        QString why;
        QVERIFY2(tookTestBytePath(why), qPrintable(why));
    }

    void aClientThatEndsAsTheRemoteResetsEndsTheRelaySilently_data() {
        QTest::addColumn<bool>("uploading");
        QTest::addColumn<ClientEnd>("end");
        QTest::newRow("the client closes during its upload, as the remote resets")
            << true << ClientEnd::Close;
        QTest::newRow("the client ends its sending during its upload, as the remote resets")
            << true << ClientEnd::HalfClose;
        QTest::newRow("the client resets during its upload, as the remote resets")
            << true << ClientEnd::Reset;
        QTest::newRow("an idle client closes as the remote resets") << false << ClientEnd::Close;
        QTest::newRow("an idle client ends its sending as the remote resets")
            << false << ClientEnd::HalfClose;
    }
    void aClientThatEndsAsTheRemoteResetsEndsTheRelaySilently() {
        QFETCH(bool, uploading);
        QFETCH(ClientEnd, end);
        const QByteArray upload(UploadBytes, 'u');
        RelayCore core;
        core.seams.tmrconnect().setInterval(WatchdogMs);
        for (int attempt = 0; attempt < Tries; ++attempt) {
            core.view.boxes.clear();
            RawListener remote;
            std::unique_ptr<RawPeer> client;
            auto endBoth = [&](RawPeer *peer) {
                peer->disconnect();
                QMetaObject::invokeMethod(
                    peer,
                    [peer, &client, end] {
                        peer->reset();
                        if (end == ClientEnd::Close)
                            client->close();
                        else if (end == ClientEnd::HalfClose)
                            client->endSending();
                        else
                            client->reset();
                    },
                    Qt::QueuedConnection);
            };
            connect(&remote, &RawListener::accepted, this, [&](RawPeer *peer) {
                if (!uploading) {
                    endBoth(peer);
                    return;
                }
                connect(peer, &RawPeer::receivedMore, peer, [peer, &endBoth] {
                    if (peer->received().size() >= ReadBeforeReset && peer->open())
                        endBoth(peer);
                });
            });
            const quint16 localPort = core.startTo(remote.port());
            client = RawPeer::connectTo(localPort);
            QVERIFY(client);
            if (uploading)
                client->send(upload);
            QTRY_VERIFY(remote.peer() && !remote.peer()->open());
            QTRY_VERIFY_WITH_TIMEOUT(core.view.idle(), 10000);
            QVERIFY2(core.view.boxes.isEmpty(), qPrintable(core.view.boxes.value(0).text));
            // Nothing of the ended relay is left to raise its box later.
            QVERIFY(!core.seams.tmrconnect().isActive());
        }
    }
};

QTEST_GUILESS_MAIN(tst_LostRemote)
#include "tst_lostremote.moc"
