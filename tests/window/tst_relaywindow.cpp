#include "relayfixture.h"

#include <QTest>

namespace {

const QString Localhost = QStringLiteral("127.0.0.1");

// Everything the socket receives until it holds at least `size` bytes (or a timeout).
QByteArray receiveAtLeast(QTcpSocket &socket, qsizetype size) {
    QByteArray data;
    (void)QTest::qWaitFor(
        [&] {
            data += socket.readAll();
            return data.size() >= size;
        },
        10000);
    return data;
}

} // namespace

// The relay as the main window runs it: what its controls, panes and boxes show. The relay's
// rules themselves are tested without a window (tests/relay).
class tst_RelayWindow : public QObject {
    Q_OBJECT

private slots:
    void oneRelayFromStartToTheClientsClose() {
        RelayFixture f;
        RemotePeer remote;
        QVERIFY(f.looksIdle());

        const quint16 localPort = f.startTo(remote);
        QCOMPARE(f.labelText("lbllocal"), QStringLiteral("Listening..."));
        QCOMPARE(f.labelText("lblremote"), QStringLiteral("Not Connected"));
        QVERIFY(!f.button("cmdStart")->isEnabled());
        QVERIFY(f.button("cmdStop")->isEnabled());
        QVERIFY(!f.field("txtRHost")->isEnabled());
        QVERIFY(!f.field("txtRPort")->isEnabled());
        QVERIFY(!f.field("txtLPort")->isEnabled());

        auto client = f.connectClient(localPort);
        QTRY_COMPARE(f.labelText("lbllocal"), QStringLiteral("127.0.0.1 is connected"));
        QTRY_COMPARE(f.labelText("lblremote"), QStringLiteral("Connected to 127.0.0.1"));
        QTRY_COMPARE(remote.connectionCount(), 1);

        client->write("GET / HTTP/1.0\r\n\r\n");
        QTRY_COMPARE(remote.received(), QByteArray("GET / HTTP/1.0\r\n\r\n"));
        QTRY_COMPARE(f.paneText("txtInData"), QStringLiteral("GET / HTTP/1.0\n\n"));

        remote.connection()->write("HTTP/1.0 200 OK\n");
        QCOMPARE(receiveAtLeast(*client, 16), QByteArray("HTTP/1.0 200 OK\n"));
        QTRY_COMPARE(f.paneText("txtOutData"), QStringLiteral("HTTP/1.0 200 OK\n"));

        client->disconnectFromHost();
        QTRY_VERIFY(f.looksIdle());
        QTRY_COMPARE(remote.connection()->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(f.paneText("txtInData"), QStringLiteral("GET / HTTP/1.0\n\n"));
        QCOMPARE(f.paneText("txtOutData"), QStringLiteral("HTTP/1.0 200 OK\n"));
        QVERIFY(f.boxes().boxes.isEmpty());
    }

    void startWithEmptyFieldsShowsThreeMessagesInOrder() {
        RelayFixture f;
        f.start(QString(), QString(), QString());
        QCOMPARE(f.boxes().boxes.size(), 3);
        QCOMPARE(f.boxes().boxes[0].text,
                 QStringLiteral("The port you want to listen on must be 1 or greater"));
        QCOMPARE(f.boxes().boxes[1].text,
                 QStringLiteral("The port you want to connect to must be 1 or greater"));
        QCOMPARE(f.boxes().boxes[2].text, QStringLiteral("You must enter a host to connect to"));
        for (const auto &box : f.boxes().boxes) {
            QCOMPARE(box.title, QStringLiteral("Error"));
            QCOMPARE(box.icon, MessageBoxes::Icon::Information);
        }
        QVERIFY(f.looksIdle());
        QCOMPARE(f.relaySeams().WskIn().State(), SocketControl::sckClosed);
    }

    void aRemoteHostThatIsDownEndsAtTheWatchdog() {
        RelayFixture f;
        f.relaySeams().tmrconnect().setInterval(300);
        const quint16 localPort = freeLocalPort();
        f.start(Localhost, QString::number(freeLocalPort()), QString::number(localPort));
        auto client = f.connectClient(localPort);
        client->write("lost");
        QTRY_VERIFY(f.looksIdle());
        QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(f.boxes().boxes.size(), 1);
        QCOMPARE(f.boxes().boxes[0].text, QStringLiteral("Could not connect to: 127.0.0.1"));
        QCOMPARE(f.boxes().boxes[0].title, QStringLiteral("Connection Error"));
        QCOMPARE(f.boxes().boxes[0].icon, MessageBoxes::Icon::Information);
        QVERIFY(f.paneText("txtInData").isEmpty());
        QVERIFY(!f.relaySeams().tmrconnect().isActive());
    }
};

QTEST_MAIN(tst_RelayWindow)
#include "tst_relaywindow.moc"
