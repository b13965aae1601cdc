#include "fakenotificationarea.h"
#include "relayfixture.h"

#include "about/frmabout.h"
#include "window/traymodule.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

frmAbout *aboutBox() {
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<frmAbout *>(widget))
            return box;
    return nullptr;
}

frmAbout *openAbout(Form1 &window) {
    window.findChild<QAction *>(QStringLiteral("mnuabout"))->trigger();
    return aboutBox();
}

// Runs the program's event loop from `first` until the program ends it; 99 when nothing ended it
// within ten seconds.
int runProgram(const std::function<void()> &first) {
    QObject scope;
    QTimer::singleShot(0, &scope, first);
    QTimer::singleShot(10000, &scope, [] { QCoreApplication::exit(99); });
    return QApplication::exec();
}

} // namespace

// When the program ends: closing the main window or Exit ends it and its relay, unless an About box
// is still open.
class tst_ProgramEnd : public QObject {
    Q_OBJECT

private slots:
    void closingTheWindowEndsItsRelayAndTheProgramOnceNoAboutBoxIsOpen_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("about");
        QTest::newRow("listening, with the About box open") << "listening" << true;
        QTest::newRow("a client waits for a remote host that refuses, with the About box open")
            << "connecting" << true;
        QTest::newRow("relaying, with the About box open") << "relaying" << true;
        QTest::newRow("relaying, with no About box: the program ends at once")
            << "relaying" << false;
    }

    void closingTheWindowEndsItsRelayAndTheProgramOnceNoAboutBoxIsOpen() {
        QFETCH(QString, state);
        QFETCH(bool, about);
        RelayFixture f;
        RemotePeer remote;
        const quint16 localPort = freeLocalPort();
        const quint16 remotePort =
            state == QLatin1String("connecting") ? freeLocalPort() : remote.port();
        f.start(QStringLiteral("127.0.0.1"), QString::number(remotePort),
                QString::number(localPort));
        QVERIFY(f.relaySeams().WskIn().State() == SocketControl::sckListening);
        std::unique_ptr<QTcpSocket> client;
        if (state != QLatin1String("listening")) {
            client = f.connectClient(localPort);
            QTRY_COMPARE(f.labelText("lbllocal"), QStringLiteral("127.0.0.1 is connected"));
            QVERIFY(f.relaySeams().tmrconnect().isActive());
        }
        if (state == QLatin1String("relaying"))
            QTRY_COMPARE(remote.connectionCount(), 1);
        QPointer<frmAbout> box = about ? openAbout(f.window()) : nullptr;
        QCOMPARE(box.isNull(), !about);

        bool ranAfterTheClose = false;
        bool boxStayed = false;
        const int code = runProgram([&] {
            QVERIFY(f.window().close());
            if (!about)
                return;
            QTimer::singleShot(0, box, [&] {
                ranAfterTheClose = true;
                boxStayed = box->isVisible();
                box->close();
            });
        });
        QCOMPARE(code, 0);
        QCOMPARE(ranAfterTheClose, about);
        QCOMPARE(boxStayed, about);
        QVERIFY(!f.window().isVisible());

        QCOMPARE(f.relaySeams().WskIn().State(), qint16(SocketControl::sckClosed));
        QCOMPARE(f.relaySeams().WskOut().State(), qint16(SocketControl::sckClosed));
        // The watchdog that would show "Connection Error" no longer runs.
        QVERIFY(!f.relaySeams().tmrconnect().isActive());
        QVERIFY(!f.relaySeams().TmrInState().isActive());
        if (client)
            QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
        if (state == QLatin1String("relaying"))
            QTRY_COMPARE(remote.connection()->state(), QAbstractSocket::UnconnectedState);
        QTcpSocket late;
        QSignalSpy refused(&late, &QAbstractSocket::errorOccurred);
        late.connectToHost(QHostAddress::LocalHost, localPort);
        // processEvents, not a nested loop: the program's event loop has been told to quit.
        QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty(), 5000);
        QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
        QVERIFY(f.boxes().boxes.isEmpty());
    }

    void closingTheAboutBoxWhileTheWindowIsInTheTrayKeepsTheProgramAndItsRelay() {
        QTemporaryDir folder;
        RecordingMessageBoxes boxes;
        FakeNotificationArea area;
        Form1Services services;
        services.messages = &boxes;
        services.programFolder = folder.path();
        services.tray = &area;
        TrayModule::TrayIcon icon;
        services.trayIcon = &icon;
        Form1 window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto field = [&](const char *name) {
            return window.findChild<QLineEdit *>(QString::fromLatin1(name));
        };
        RemotePeer remote;
        const quint16 localPort = freeLocalPort();
        field("txtRHost")->setText(QStringLiteral("127.0.0.1"));
        field("txtRPort")->setText(QString::number(remote.port()));
        field("txtLPort")->setText(QString::number(localPort));
        window.findChild<QPushButton *>(QStringLiteral("cmdStart"))->click();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, localPort);
        QVERIFY(client.waitForConnected(5000));
        QTRY_COMPARE(remote.connectionCount(), 1);
        QTRY_COMPARE(window.findChild<QLabel *>(QStringLiteral("lblremote"))->text(),
                     QStringLiteral("Connected to 127.0.0.1"));

        QPointer<frmAbout> box = openAbout(window);
        QVERIFY(box);
        window.setWindowState(Qt::WindowMinimized);
        QCoreApplication::processEvents();
        QVERIFY(!window.isVisible());
        QVERIFY(area.iconShown);

        bool runningAfterTheBox = false;
        bool iconAfterTheBox = false;
        bool relayedAfterTheBox = false;
        QObject scope;
        connect(remote.connection(), &QTcpSocket::readyRead, &scope, [&] {
            if (!remote.received().endsWith("after the box"))
                return;
            relayedAfterTheBox = true;
            // Back from the tray, the window is closed the ordinary way.
            area.doubleClick();
            window.close();
        });
        const int code = runProgram([&] {
            connect(box, &QObject::destroyed, &scope, [&] {
                QTimer::singleShot(0, &scope, [&] {
                    runningAfterTheBox = true;
                    iconAfterTheBox = area.iconShown && icon.TrayIconShown;
                    client.write("after the box");
                });
            });
            box->close();
        });
        QCOMPARE(code, 0);
        QVERIFY(runningAfterTheBox);
        QVERIFY(iconAfterTheBox);
        QVERIFY(relayedAfterTheBox);
        QVERIFY(boxes.boxes.isEmpty());
    }

    void exitClosesTheWindowAndEndsTheProgramDuringARelay() {
        RelayFixture f;
        RemotePeer remote;
        const quint16 localPort = f.startTo(remote);
        auto client = f.connectClient(localPort);
        QTRY_COMPARE(f.labelText("lblremote"), QStringLiteral("Connected to 127.0.0.1"));
        // Exit ends every running event loop; one of our own stands in for the program's.
        QEventLoop program;
        QTimer::singleShot(0, &f.window(), [&] {
            f.window().findChild<QAction *>(QStringLiteral("mnuexit"))->trigger();
        });
        QTimer::singleShot(5000, &program, [&] { program.exit(99); });
        QCOMPARE(program.exec(), 0);
        QVERIFY(!f.window().isVisible());
        QCOMPARE(f.labelText("lbllocal"), QStringLiteral("127.0.0.1 is connected"));
        QVERIFY(f.boxes().boxes.isEmpty());
    }
};

QTEST_MAIN(tst_ProgramEnd)
#include "tst_programend.moc"
