#include "fakerelayview.h"
#include "rawpeer.h"
#include "streampeers.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

enum class ClientEnd { EndsSending, Closes, Resets };
enum class Remote { AnswersAtTheEnd, AnswersAndCloses, NeverAnswers };

const QByteArray Request = "GET / HTTP/1.0\r\n\r\n";
const QByteArray Answer = "HTTP/1.0 200 OK\r\n\r\nhello";
// The watchdog's interval in these tests; the wait for an answer after the client's end is one
// such interval.
constexpr int IntervalMs = 2000;

// Waits for the client's end for as long as bytes still reach it: false once none has come for
// quietMs, or after limitMs in all. A slow machine reads a large answer slowly; a stall is not.
bool endsWhileBytesArrive(const RawPeer &client, int quietMs, int limitMs) {
    QElapsedTimer total;
    QElapsedTimer quiet;
    total.start();
    quiet.start();
    qsizetype seen = client.received().size();
    while (!client.ended()) {
        if (quiet.elapsed() >= quietMs || total.elapsed() >= limitMs)
            return false;
        QTest::qWait(10);
        if (client.received().size() != seen) {
            seen = client.received().size();
            quiet.restart();
        }
    }
    return true;
}

// The remote answers the client's end of sending, and closes once the answer is sent.
void answerEachEndAndClose(RawListener &remote) {
    QObject::connect(&remote, &RawListener::accepted, &remote, [](RawPeer *peer) {
        QObject::connect(peer, &RawPeer::peerEnded, peer, [peer] {
            peer->send(Answer);
            peer->closeWhenSent();
        });
    });
}

} // namespace

Q_DECLARE_METATYPE(ClientEnd)
Q_DECLARE_METATYPE(Remote)

class tst_HalfClose : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() {
        QString why;
        QVERIFY2(tookTestBytePath(why), qPrintable(why));
    }

    void theClientsEndIsPassedOnAndTheAnswerStillComes_data() {
        QTest::addColumn<ClientEnd>("clientEnd");
        QTest::addColumn<Remote>("remoteMode");
        QTest::addColumn<bool>("clientGetsTheAnswer");
        QTest::addColumn<bool>("endsAtTheInterval");

        QTest::newRow("a client that ends its sending gets the answer; the remote stays, so the "
                      "relay ends one interval later")
            << ClientEnd::EndsSending << Remote::AnswersAtTheEnd << true << true;
        QTest::newRow("a client that ends its sending gets the answer, and the relay ends at the "
                      "remote's close")
            << ClientEnd::EndsSending << Remote::AnswersAndCloses << true << false;
        QTest::newRow("a client that ends its sending to a remote that never answers: the relay "
                      "ends one interval later")
            << ClientEnd::EndsSending << Remote::NeverAnswers << false << true;
        QTest::newRow("a client that closed refuses the answer, and the relay ends at that")
            << ClientEnd::Closes << Remote::AnswersAtTheEnd << false << false;
        QTest::newRow("a client that closed refuses the answer of a remote that closes too")
            << ClientEnd::Closes << Remote::AnswersAndCloses << false << false;
        QTest::newRow("a client that closed, and a remote that never answers: the relay ends one "
                      "interval later")
            << ClientEnd::Closes << Remote::NeverAnswers << false << true;
        QTest::newRow("a client that resets ends the relay at once, before any answer")
            << ClientEnd::Resets << Remote::AnswersAtTheEnd << false << false;
        QTest::newRow("a client that resets ends the relay at once, though the remote would close")
            << ClientEnd::Resets << Remote::AnswersAndCloses << false << false;
        QTest::newRow("a client that resets ends the relay at once, though the remote is silent")
            << ClientEnd::Resets << Remote::NeverAnswers << false << false;
    }
    void theClientsEndIsPassedOnAndTheAnswerStillComes() {
        QFETCH(ClientEnd, clientEnd);
        QFETCH(Remote, remoteMode);
        QFETCH(bool, clientGetsTheAnswer);
        QFETCH(bool, endsAtTheInterval);
        // Where the socket layer takes a peer's end of sending for its close, a client's end
        // ends the relay at once, as a close does; nothing can wait for an answer.
        const bool halfClose = SocketControl::keepsHalfClose();
        if (!halfClose && clientEnd == ClientEnd::EndsSending)
            QSKIP("Qt's sockets end the connection at the peer's end of sending");
        if (!halfClose && clientEnd == ClientEnd::Closes)
            endsAtTheInterval = false;

        RawListener remote;
        QVERIFY(remote.port() != 0);
        connect(&remote, &RawListener::accepted, this, [&](RawPeer *peer) {
            connect(peer, &RawPeer::peerEnded, peer, [peer, remoteMode] {
                if (remoteMode == Remote::NeverAnswers)
                    return;
                peer->send(Answer);
                if (remoteMode == Remote::AnswersAndCloses)
                    peer->closeWhenSent();
            });
        });
        RelayCore core;
        core.seams.tmrconnect().setInterval(IntervalMs);
        const quint16 localPort = freeLocalPort();
        core.start(QStringLiteral("127.0.0.1"), remote.port(), localPort);
        auto client = RawPeer::connectTo(localPort);
        QVERIFY(client);
        QTRY_COMPARE(core.view.remoteStatus, QStringLiteral("Connected to 127.0.0.1"));
        QTRY_VERIFY(remote.peer());
        RawPeer *server = remote.peer();

        client->send(Request);
        QTRY_COMPARE(server->received(), Request);
        QElapsedTimer sinceTheEnd;
        sinceTheEnd.start();
        switch (clientEnd) {
        case ClientEnd::EndsSending:
            client->endSending();
            break;
        case ClientEnd::Closes:
            client->close();
            break;
        case ClientEnd::Resets:
            client->reset();
            break;
        }
        QTRY_VERIFY_WITH_TIMEOUT(core.view.idle(), IntervalMs + 10000);
        const qint64 endedAfter = sinceTheEnd.elapsed();
        qInfo("the relay ended %lld ms after the client's end", endedAfter);
        QVERIFY(core.view.boxes.isEmpty());
        if (endsAtTheInterval)
            QVERIFY(endedAfter >= IntervalMs * 9 / 10);
        else
            QVERIFY(endedAfter < IntervalMs / 2);

        // The remote saw the request, then the end of the client's sending or of the relay.
        QTRY_VERIFY(server->ended());
        QCOMPARE(server->received(), Request);
        if (clientEnd == ClientEnd::EndsSending) {
            // The answer, then the end of the connection, and nothing else.
            QTRY_VERIFY(client->ended());
            QCOMPARE(client->received(), clientGetsTheAnswer ? Answer : QByteArray());
            QVERIFY(!client->broken());
        }
        QCOMPARE(core.view.input.bytes, Request);
        const bool answerRead =
            remoteMode != Remote::NeverAnswers && clientEnd != ClientEnd::Resets && halfClose;
        QCOMPARE(core.view.output.bytes, answerRead ? Answer : QByteArray());
        QCOMPARE(core.view.streamsEndedCount, 1);
    }

    void aRemoteThatClosesFirstStillEndsAtTheWatchdogWithItsBox() {
        RawListener remote;
        RelayCore core;
        core.seams.tmrconnect().setInterval(300);
        const quint16 localPort = freeLocalPort();
        core.start(QStringLiteral("127.0.0.1"), remote.port(), localPort);
        auto client = RawPeer::connectTo(localPort);
        QVERIFY(client);
        QTRY_VERIFY(remote.peer());
        QTRY_COMPARE(core.view.remoteStatus, QStringLiteral("Connected to 127.0.0.1"));
        remote.peer()->send(Answer);
        remote.peer()->endSending();
        QTRY_COMPARE(client->received(), Answer);
        QTRY_VERIFY(core.view.idle());
        QCOMPARE(core.view.boxes.size(), 1);
        QCOMPARE(core.view.boxes[0].title, QStringLiteral("Connection Error"));
        QCOMPARE(core.view.boxes[0].text, QStringLiteral("Could not connect to: 127.0.0.1"));
        // The relay's end closes the client's connection, after the answer.
        QTRY_VERIFY(client->ended());
        QCOMPARE(client->received(), Answer);
    }

    void aRemoteThatClosesAtTheClientsEndIsNoLostRemoteHoweverOftenTheWatchdogTicks() {
        if (!SocketControl::keepsHalfClose())
            QSKIP("Qt's sockets end the connection at the peer's end of sending");
        // A tick that came between the remote's close and the client's socket telling its own
        // end would take the remote for lost; ticking every millisecond leaves no gap unseen.
        for (int round = 0; round < 20; ++round) {
            RawListener remote;
            answerEachEndAndClose(remote);
            RelayCore core;
            const quint16 localPort = core.startTo(remote.port());
            auto client = RawPeer::connectTo(localPort);
            QVERIFY(client);
            QTRY_COMPARE(core.view.remoteStatus, QStringLiteral("Connected to 127.0.0.1"));
            QTRY_VERIFY(remote.peer());
            core.seams.tmrconnect().setInterval(1);
            client->send(Request);
            QTRY_COMPARE(remote.peer()->received(), Request);
            client->endSending();
            QTRY_VERIFY(core.view.idle());
            QVERIFY2(core.view.boxes.isEmpty(),
                     qPrintable(QStringLiteral("round %1 showed a box").arg(round)));
        }
    }

    void aClientThatEndsAtOnceInALaterRelayStillGetsTheAnswer() {
        if (!SocketControl::keepsHalfClose())
            QSKIP("Qt's sockets end the connection at the peer's end of sending");
        // What the client sends and its end are both there by the time the remote is reached,
        // so its end is passed on at once; how the relay before ended must not count for this one.
        RawListener remote;
        answerEachEndAndClose(remote);
        RelayCore core;
        core.seams.tmrconnect().setInterval(IntervalMs);
        for (int relay = 1; relay <= 3; ++relay) {
            const quint16 localPort = core.startTo(remote.port());
            auto client = RawPeer::connectTo(localPort);
            QVERIFY(client);
            client->send(Request);
            client->endSending();
            QTRY_VERIFY(client->ended());
            QVERIFY2(client->received() == Answer,
                     qPrintable(QStringLiteral("relay %1: the client got %2 bytes")
                                    .arg(relay)
                                    .arg(client->received().size())));
            QTRY_VERIFY(core.view.idle());
            QVERIFY(core.view.boxes.isEmpty());
        }
    }

    void aLongAnswerAfterTheClientsEndArrivesWhole() {
        if (!SocketControl::keepsHalfClose())
            QSKIP("Qt's sockets end the connection at the peer's end of sending");
        // More than the relay and the system hold at once, to a client that ended its sending.
        RawListener remote;
        QByteArray answer(8 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < answer.size(); ++i)
            answer[i] = char(i * 7 + i / 4096);
        connect(&remote, &RawListener::accepted, this, [&](RawPeer *peer) {
            connect(peer, &RawPeer::peerEnded, peer, [peer, &answer] {
                peer->send(answer);
                peer->closeWhenSent();
            });
        });
        RelayCore core;
        core.view.keepBytes = false;
        const quint16 localPort = freeLocalPort();
        core.start(QStringLiteral("127.0.0.1"), remote.port(), localPort);
        auto client = RawPeer::connectTo(localPort);
        QVERIFY(client);
        QTRY_VERIFY(remote.peer());
        QTRY_COMPARE(core.view.remoteStatus, QStringLiteral("Connected to 127.0.0.1"));
        client->send(Request);
        client->endSending();
        QTRY_VERIFY_WITH_TIMEOUT(client->ended(), 20000);
        QVERIFY(!client->broken());
        QCOMPARE(client->received().size(), answer.size());
        QVERIFY(client->received() == answer);
        QTRY_VERIFY(core.view.idle());
        QVERIFY(core.view.boxes.isEmpty());
        QCOMPARE(core.view.output.size, answer.size());
    }

    void whatTheRelayHeldForAClientThatEndedItsSendingStillReachesItAfterStop() {
        if (!SocketControl::keepsHalfClose())
            QSKIP("Qt's sockets end the connection at the peer's end of sending");
        // The remote answers the client's end with more than the client, reading nothing yet,
        // and the system can hold; the relay is stopped while it holds some of it.
        RawListener remote;
        const QByteArray answer = PatternStream(2).next(32 * 1024 * 1024);
        connect(&remote, &RawListener::accepted, this, [&](RawPeer *peer) {
            connect(peer, &RawPeer::peerEnded, peer, [peer, &answer] { peer->send(answer); });
        });
        RelayCore core;
        core.view.keepBytes = false;
        const quint16 localPort = freeLocalPort();
        core.start(QStringLiteral("127.0.0.1"), remote.port(), localPort);
        auto client = RawPeer::connectTo(localPort);
        QVERIFY(client);
        client->setPaused(true);
        QTRY_COMPARE(core.view.remoteStatus, QStringLiteral("Connected to 127.0.0.1"));
        client->endSending();
        QTRY_VERIFY_WITH_TIMEOUT(core.seams.heldToClient() > 0, 10000);

        core.relay.cmdStop_Click();
        QVERIFY(core.view.idle());
        const qint64 shown = core.view.output.size;
        QVERIFY(shown > 0);
        // Everything shown reaches the client once it reads, then the orderly end.
        client->setPaused(false);
        QVERIFY2(endsWhileBytesArrive(*client, 10000, 60000),
                 qPrintable(QStringLiteral("the client got %1 of the %2 bytes shown, and no end")
                                .arg(client->received().size())
                                .arg(shown)));
        QVERIFY(!client->broken());
        QCOMPARE(client->received().size(), shown);
        QVERIFY(client->received() == answer.left(shown));
    }
};

QTEST_GUILESS_MAIN(tst_HalfClose)
#include "tst_halfclose.moc"
