#include "trayfixture.h"

#include "panes/view/trafficpane.h"
#include "window/traymodule.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using Kind = FakeNotificationArea::Kind;

// The main window into the notification area and back: minimise, restore, close and Exit.
class tst_TrayWindow : public QObject {
    Q_OBJECT

private slots:
    void secondMinimiseAsksForTheSameIconAgain() {
        TrayFixture f;
        f.minimise();
        QCOMPARE(f.area.adds(), 1);

        QWindowStateChangeEvent again(Qt::WindowMinimized);
        QCoreApplication::sendEvent(f.window.get(), &again);

        QCOMPARE(f.area.adds(), 2);
        const FakeNotificationArea::Request &second = f.area.requests.last();
        QCOMPARE(second.window.data(), f.window.get());
        QCOMPARE(second.id, 1u);
        QVERIFY(!second.accepted);
        QVERIFY(f.area.iconShown);
        QVERIFY(f.icon.TrayIconShown);
    }

    void minimiseHidesTheWindowAndAddsTheIcon() {
        TrayFixture f;
        QVERIFY(f.window->isVisible());
        QCOMPARE(f.area.requests.size(), 0);

        f.minimise();

        QVERIFY(!f.window->isVisible());
        QVERIFY(f.window->windowState() & Qt::WindowMinimized);
        QCOMPARE(f.area.requests.size(), 1);
        const FakeNotificationArea::Request &add = f.area.requests.first();
        QCOMPARE(add.kind, Kind::Add);
        QCOMPARE(add.window.data(), f.window.get());
        QVERIFY(!add.image.isNull());
        QCOMPARE(add.image.cacheKey(), f.window->windowIcon().cacheKey());
        QCOMPARE(add.tip, QStringLiteral("Vantorel"));
        QVERIFY(f.icon.TrayIconShown);
    }

    void otherStateChangesAddNoIcon() {
        TrayFixture f;
        f.window->setWindowState(Qt::WindowActive);
        f.window->setWindowState(Qt::WindowNoState);
        QVERIFY(f.window->isVisible());
        QCOMPARE(f.area.requests.size(), 0);
        QVERIFY(!f.icon.TrayIconShown);
    }

    void doubleClickRestoresTheWindow() {
        TrayFixture f;
        f.minimise();

        f.area.doubleClick();

        QVERIFY(f.window->isVisible());
        QCOMPARE(f.window->windowState() & Qt::WindowMinimized, Qt::WindowStates());
        QCOMPARE(f.area.adds(), 1);
        QCOMPARE(f.area.deletes(), 1);
        QVERIFY(f.area.requests.last().accepted);
        QVERIFY(!f.icon.TrayIconShown);

        // Later actions find the flag false: nothing more is deleted.
        f.area.doubleClick();
        QCOMPARE(f.area.deletes(), 1);
    }

    // Both rows expect exactly one more delete. Only its answer differs: accepted when an icon
    // exists, refused when the window was visible and none had been added.
    void unloadDeletesTheIcon_data() {
        QTest::addColumn<bool>("inTray");
        QTest::newRow("while the window is in the notification area") << true;
        QTest::newRow("while the window is visible") << false;
    }

    void unloadDeletesTheIcon() {
        QFETCH(bool, inTray);
        TrayFixture f;
        if (inTray)
            f.minimise();
        const int before = f.area.deletes();

        QVERIFY(f.window->close());

        QCOMPARE(f.area.deletes(), before + 1);
        QCOMPARE(f.area.requests.last().window.data(), f.window.get());
        QCOMPARE(f.area.requests.last().accepted, inTray);
        QVERIFY(!f.area.iconShown);
        QVERIFY(!f.icon.TrayIconShown);
    }

    void exitDeletesTheIcon() {
        TrayFixture f;
        f.minimise();
        auto *exit = f.window->findChild<QAction *>(QStringLiteral("mnuexit"));
        QVERIFY(exit);
        exit->trigger();
        QCOMPARE(f.area.deletes(), 1);
        QVERIFY(!f.icon.TrayIconShown);
    }

    void actionsWhileTheFlagIsFalseDoNothing_data() {
        QTest::addColumn<bool>("minimised");
        QTest::newRow("on the visible window") << false;
        QTest::newRow("on a window minimised where there is no notification area") << true;
    }

    void actionsWhileTheFlagIsFalseDoNothing() {
        QFETCH(bool, minimised);
        TrayFixture f;
        f.area.available = !minimised;
        if (minimised)
            f.minimise();
        const Qt::WindowStates state = f.window->windowState();
        QSignalSpy trayShown(f.menu("mnutray"), &QMenu::aboutToShow);
        QVERIFY(!f.icon.TrayIconShown);

        f.area.doubleClick();
        f.area.rightPress();
        f.area.rightRelease();
        QCoreApplication::processEvents();

        QVERIFY(f.window->isVisible());
        QCOMPARE(f.window->windowState(), state);
        QCOMPARE(f.area.requests.size(), 0);
        QCOMPARE(trayShown.count(), 0);
    }

    void withoutANotificationAreaTheWindowStaysMinimised() {
        TrayFixture f;
        f.area.available = false;

        f.minimise();

        QVERIFY(f.window->isVisible());
        QVERIFY(f.window->windowState() & Qt::WindowMinimized);
        QCOMPARE(f.area.requests.size(), 0);
        QVERIFY(!f.icon.TrayIconShown);

        // Restoring it from the task bar is an ordinary state change.
        f.window->setWindowState(Qt::WindowNoState);
        QVERIFY(f.window->isVisible());
        QCOMPARE(f.area.requests.size(), 0);
    }

    void relayGoesOnWhileTheWindowIsHidden() {
        TrayFixture f;
        QTcpServer remote;
        QVERIFY(remote.listen(QHostAddress::LocalHost));
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 localPort = probe.serverPort();
        probe.close();
        f.window->findChild<QLineEdit *>(QStringLiteral("txtRHost"))
            ->setText(QStringLiteral("127.0.0.1"));
        f.window->findChild<QLineEdit *>(QStringLiteral("txtRPort"))
            ->setText(QString::number(remote.serverPort()));
        f.window->findChild<QLineEdit *>(QStringLiteral("txtLPort"))
            ->setText(QString::number(localPort));
        f.window->findChild<QPushButton *>(QStringLiteral("cmdStart"))->click();
        QVERIFY2(f.boxes.boxes.isEmpty(), qPrintable(f.boxes.boxes.value(0).text));

        f.minimise();
        QVERIFY(!f.window->isVisible());

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, localPort);
        QVERIFY(client.waitForConnected(5000));
        QTRY_VERIFY_WITH_TIMEOUT(remote.hasPendingConnections(), 5000);
        std::unique_ptr<QTcpSocket> server(remote.nextPendingConnection());
        QByteArray atRemote;
        QByteArray atClient;
        connect(server.get(), &QTcpSocket::readyRead, this, [&] { atRemote += server->readAll(); });
        connect(&client, &QTcpSocket::readyRead, this, [&] { atClient += client.readAll(); });
        // The inbound side waits until the outbound connection is up before forwarding.
        QTRY_VERIFY_WITH_TIMEOUT(f.window->findChild<QLabel *>(QStringLiteral("lblremote"))
                                     ->text()
                                     .startsWith(QStringLiteral("Connected to ")),
                                 5000);

        client.write("hello while hidden");
        QTRY_COMPARE_WITH_TIMEOUT(atRemote, QByteArray("hello while hidden"), 5000);
        server->write("answer while hidden");
        QTRY_COMPARE_WITH_TIMEOUT(atClient, QByteArray("answer while hidden"), 5000);
        QVERIFY(!f.window->isVisible());

        f.area.doubleClick();
        QVERIFY(f.window->isVisible());
        // A small chunk is shown a moment after it was sent on, so the peers may have it first.
        QTRY_COMPARE(f.window->findChild<TrafficPane *>(QStringLiteral("txtInData"))->text(),
                     QStringLiteral("hello while hidden"));
        QTRY_COMPARE(f.window->findChild<TrafficPane *>(QStringLiteral("txtOutData"))->text(),
                     QStringLiteral("answer while hidden"));
    }
};

// The class uses Q_OBJECT inside a .cpp, so its generated moc code has to be included here, after
// the class definition.
QTEST_MAIN(tst_TrayWindow)
#include "tst_traywindow.moc"
