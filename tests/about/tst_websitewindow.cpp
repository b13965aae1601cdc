#include "aboutfixture.h"
#include "panes/view/trafficpane.h"
#include "relayfixture.h"
#include "websitefixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Help, Website from the main window, and the window's own Save_Text and Pause.
class tst_WebsiteWindow : public QObject {
    Q_OBJECT

private slots:
    void theWindowsRoutinesForwardToTheCommandsOwn() {
        QTemporaryDir folder;
        RecordingMessageBoxes boxes;
        Form1Services services;
        services.messages = &boxes;
        services.programFolder = folder.path();
        Form1 window(services);
        const QString path = folder.path() + QStringLiteral("/saved.txt");
        window.Save_Text(QStringLiteral("start x"), path);
        QCOMPARE(readAll(path), QByteArray("start x\r\n"));
        QVERIFY(boxes.boxes.isEmpty());
        window.Save_Text(QStringLiteral("start x"), folder.path());
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY(timed([&] { window.Pause(QStringLiteral("0.3")); }) >= 300);
    }

    void helpWebsiteThroughTheMainWindow() {
        QTemporaryDir folder;
        RecordingMessageBoxes boxes;
        FakeLauncher launcher;
        Form1Services services;
        services.messages = &boxes;
        services.programFolder = folder.path();
        services.launcher = &launcher;
        WebsiteSeams seams;
        services.websiteSeams = &seams;
        Form1 window(services);
        auto *command = window.findChild<WebsiteCommand *>();
        QVERIFY(command);
        QCOMPARE(seams.pauseInterval().toInt(), 10);
        seams.setPauseInterval(0.2);
        QAction *mnuwebsite = window.findChild<QAction *>(QStringLiteral("mnuwebsite"));
        const QString batchFile = folder.path() + QDir::separator() + QStringLiteral("website.bat");

        mnuwebsite->trigger();
        QCOMPARE(launcher.launches, QStringList{WebsiteCommand::CommandText()});
        QVERIFY(QDir(folder.path()).isEmpty());

        launcher.launchSucceeds = false;
        QByteArray inPause;
        launcher.onRun = [&] {
            QTimer::singleShot(0, &window, [&] { inPause = readAll(batchFile); });
        };
        mnuwebsite->trigger();
        QCOMPARE(launcher.runs, QStringList{batchFile});
        QCOMPARE(inPause, expectedFile());
        QVERIFY(!QFile::exists(batchFile));
        QVERIFY(boxes.boxes.isEmpty());
    }

    void theWindowAndARunningRelayRespondDuringThePause() {
        QTemporaryDir folder;
        RecordingMessageBoxes boxes;
        FakeLauncher launcher;
        launcher.launchSucceeds = false;
        Form1Services services;
        services.messages = &boxes;
        services.programFolder = folder.path();
        services.launcher = &launcher;
        WebsiteSeams seams;
        services.websiteSeams = &seams;
        Form1 window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        seams.setPauseInterval(2);

        RemotePeer remote;
        const quint16 localPort = freeLocalPort();
        window.findChild<QLineEdit *>(QStringLiteral("txtRHost"))
            ->setText(QStringLiteral("127.0.0.1"));
        window.findChild<QLineEdit *>(QStringLiteral("txtRPort"))
            ->setText(QString::number(remote.port()));
        window.findChild<QLineEdit *>(QStringLiteral("txtLPort"))
            ->setText(QString::number(localPort));
        window.findChild<QPushButton *>(QStringLiteral("cmdStart"))->click();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, localPort);
        QVERIFY(client.waitForConnected(5000));
        QTRY_COMPARE(remote.connectionCount(), 1);
        QTRY_COMPARE(window.findChild<QLabel *>(QStringLiteral("lblremote"))->text(),
                     QStringLiteral("Connected to 127.0.0.1"));

        // From here on only the pause's own event loop runs until the command returns; the test
        // code below is driven by its events.
        bool returned = false;
        bool pingInPause = false;
        bool pongInPause = false;
        bool paintedInPause = false;
        bool aboutInPause = false;
        QByteArray pong;
        connect(remote.connection(), &QTcpSocket::readyRead, this, [&] {
            if (remote.received() == "ping") {
                pingInPause = !returned;
                remote.connection()->write("pong");
            }
        });
        connect(&client, &QTcpSocket::readyRead, this, [&] {
            pong += client.readAll();
            if (pong == "pong")
                pongInPause = !returned;
        });
        EventCounter paints(QEvent::Paint);
        window.installEventFilter(&paints);
        launcher.onRun = [&] {
            QTimer::singleShot(0, &window, [&] {
                client.write("ping");
                paints.count = 0;
                window.update();
            });
            QTimer::singleShot(100, &window, [&] {
                paintedInPause = paints.count > 0 && !returned;
                window.findChild<QAction *>(QStringLiteral("mnuabout"))->trigger();
                aboutInPause = aboutBoxes().size() == 1 && !returned;
            });
        };

        window.findChild<QAction *>(QStringLiteral("mnuwebsite"))->trigger();
        returned = true;

        QVERIFY(pingInPause);
        QVERIFY(pongInPause);
        QVERIFY(paintedInPause);
        QVERIFY(aboutInPause);
        QVERIFY(boxes.boxes.isEmpty());
        // A small chunk is shown a moment after it was sent on, so the peers may have it first.
        QTRY_COMPARE(window.findChild<TrafficPane *>(QStringLiteral("txtInData"))->text(),
                     QStringLiteral("ping"));
        QTRY_COMPARE(window.findChild<TrafficPane *>(QStringLiteral("txtOutData"))->text(),
                     QStringLiteral("pong"));
        delete aboutBoxes().value(0);
    }
};

QTEST_MAIN(tst_WebsiteWindow)
#include "tst_websitewindow.moc"
