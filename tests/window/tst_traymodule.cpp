#include "fakenotificationarea.h"
#include "recordingmessageboxes.h"

#include "panes/trafficpane.h"
#include "window/form1.h"
#include "window/notificationarea.h"
#include "window/traymodule.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using Kind = FakeNotificationArea::Kind;

namespace {

QString field(const TrayModule::TipField &tip) {
    return QString(tip.data(), TrayModule::TipLength);
}

// A main window over a fake notification area, with its own program folder and recorded boxes.
class TrayFixture {
public:
    TrayFixture() {
        Form1Services services;
        services.messages = &boxes;
        services.programFolder = folder.path();
        services.tray = &area;
        window = std::make_unique<Form1>(services);
        window->show();
    }

    QMenu *menu(const char *name) const {
        return window->findChild<QMenu *>(QString::fromLatin1(name));
    }

    // The platform confirms a state change later, as a desktop does; let that pass too.
    void minimise() {
        window->setWindowState(Qt::WindowMinimized);
        QCoreApplication::processEvents();
    }

    // Runs `whileOpen` in the first tray menu that opens and closes each tray menu once it is open.
    // Returns how many were shown.
    int menusShownBy(const std::function<void()> &opener,
                     const std::function<void()> &whileOpen = {}) {
        QMenu *tray = menu("mnutray");
        int shown = 0;
        QObject context;
        QObject::connect(tray, &QMenu::aboutToShow, &context, [&] {
            const bool first = ++shown == 1;
            QTimer::singleShot(0, &context, [&, first] {
                // Closed first, in case whileOpen opens a menu that would block.
                QTimer::singleShot(0, &context, [&] { tray->close(); });
                if (first && whileOpen)
                    whileOpen();
            });
        });
        opener();
        QCoreApplication::processEvents();
        return shown;
    }

    QTemporaryDir folder;
    RecordingMessageBoxes boxes;
    FakeNotificationArea area;
    std::unique_ptr<Form1> window;
};

} // namespace

class tst_TrayModule : public QObject {
    Q_OBJECT

private slots:
    void init() {
        TrayModule::TrayIconShown = false;
        TrayModule::TrayIconData = {};
    }

    void recordStartsZeroFilled() {
        const TrayModule::NotifyIconData zero;
        QVERIFY(!zero.hWnd);
        QCOMPARE(zero.uID, 0u);
        QCOMPARE(zero.uFlags, 0u);
        QCOMPARE(zero.uCallbackMessage, 0u);
        QVERIFY(zero.hIcon.isNull());
        QCOMPARE(field(zero.szTip), QString(TrayModule::TipLength, QChar(QChar::Null)));
    }

    void tipFieldHoldsCaptionNulAndSpaces_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shown");

        const QString pair = QStringLiteral("\U0001F5A7"); // two UTF-16 units
        QTest::newRow("the window's caption is followed by one NUL and spaces")
            << QStringLiteral("Vantorel") << QStringLiteral("Vantorel");
        QTest::newRow("an empty caption leaves one NUL and 63 spaces") << QString() << QString();
        QTest::newRow("a caption of 62 characters leaves one space after its NUL")
            << QString(62, QLatin1Char('x')) << QString(62, QLatin1Char('x'));
        QTest::newRow("a caption of 63 characters ends the field with its NUL")
            << QString(63, QLatin1Char('x')) << QString(63, QLatin1Char('x'));
        QTest::newRow("a caption of 64 characters is cut to 63 before the NUL")
            << QString(64, QLatin1Char('y')) << QString(63, QLatin1Char('y'));
        QTest::newRow("a caption of 200 characters is cut to 63 before the NUL")
            << QString(200, QLatin1Char('z')) << QString(63, QLatin1Char('z'));
        QTest::newRow("a character whose pair the cut would split is dropped whole")
            << QString(62, QLatin1Char('a')) + pair << QString(62, QLatin1Char('a'));
        QTest::newRow("a pair that fits before the NUL stays")
            << QString(61, QLatin1Char('a')) + pair << QString(61, QLatin1Char('a')) + pair;
    }

    void tipFieldHoldsCaptionNulAndSpaces() {
        QFETCH(QString, caption);
        QFETCH(QString, shown);
        QWidget window;
        window.setWindowTitle(caption);
        FakeNotificationArea area;

        TrayModule::AddTrayIcon(window, area);

        const QString tip = field(TrayModule::TrayIconData.szTip);
        QCOMPARE(tip.size(), TrayModule::TipLength);
        QCOMPARE(tip.left(shown.size()), shown);
        QCOMPARE(tip.at(shown.size()), QChar(QChar::Null));
        QCOMPARE(tip.mid(shown.size() + 1),
                 QString(TrayModule::TipLength - shown.size() - 1, QLatin1Char(' ')));
        QCOMPARE(TrayModule::ShownTip(TrayModule::TrayIconData.szTip), shown);
        QCOMPARE(area.requests.value(0).tip, shown);
    }

    void fixedTipPadsAndCuts() {
        QCOMPARE(field(TrayModule::FixedTip(QStringLiteral("ab"))),
                 QStringLiteral("ab") + QString(62, QLatin1Char(' ')));
        QCOMPARE(field(TrayModule::FixedTip(QString(70, QLatin1Char('q')))),
                 QString(64, QLatin1Char('q')));
        // A field without a NUL shows all of it.
        QCOMPARE(TrayModule::ShownTip(TrayModule::FixedTip(QString(70, QLatin1Char('q')))),
                 QString(64, QLatin1Char('q')));
    }

    void addSetsEveryFieldThenTheFlag() {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Vantorel"));
        QPixmap picture(32, 32);
        picture.fill(Qt::darkCyan);
        window.setWindowIcon(QIcon(picture));
        FakeNotificationArea area;

        TrayModule::AddTrayIcon(window, area);

        const TrayModule::NotifyIconData &data = TrayModule::TrayIconData;
        QCOMPARE(data.hWnd.data(), &window);
        QCOMPARE(data.uID, 1u);
        QCOMPARE(data.uFlags, 7u);
        QCOMPARE(data.uCallbackMessage, 0x200u);
        QCOMPARE(data.hIcon.cacheKey(), window.windowIcon().cacheKey());
        QCOMPARE(TrayModule::ShownTip(data.szTip), QStringLiteral("Vantorel"));
        QVERIFY(TrayModule::TrayIconShown);

        QCOMPARE(area.requests.size(), 1);
        const FakeNotificationArea::Request &add = area.requests.first();
        QCOMPARE(add.kind, Kind::Add);
        QCOMPARE(add.window.data(), &window);
        QCOMPARE(add.id, 1u);
        QCOMPARE(add.image.cacheKey(), window.windowIcon().cacheKey());
        QCOMPARE(add.tip, QStringLiteral("Vantorel"));
    }

    void removeSetsEveryFieldThenClearsTheFlag() {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Vantorel"));
        FakeNotificationArea area;
        TrayModule::AddTrayIcon(window, area);

        TrayModule::RemoveTrayIcon(window, area);

        const TrayModule::NotifyIconData &data = TrayModule::TrayIconData;
        QCOMPARE(data.hWnd.data(), &window);
        QCOMPARE(data.uID, 1u);
        QCOMPARE(data.uFlags, 7u);
        QCOMPARE(data.uCallbackMessage, 1u);
        QCOMPARE(data.hIcon.cacheKey(), window.windowIcon().cacheKey());
        QCOMPARE(field(data.szTip), QChar(QChar::Null) + QString(63, QLatin1Char(' ')));
        QVERIFY(!TrayModule::TrayIconShown);

        QCOMPARE(area.requests.size(), 2);
        const FakeNotificationArea::Request &removal = area.requests.last();
        QCOMPARE(removal.kind, Kind::Delete);
        QCOMPARE(removal.window.data(), &window);
        QCOMPARE(removal.id, 1u);
        QVERIFY(removal.accepted);
        QVERIFY(!area.iconShown);
    }

    void refusedRequestsStillSetTheFlag() {
        QWidget window;
        FakeNotificationArea area;
        area.available = false;

        TrayModule::AddTrayIcon(window, area);
        QVERIFY(!area.requests.last().accepted);
        QVERIFY(TrayModule::TrayIconShown);

        TrayModule::RemoveTrayIcon(window, area);
        TrayModule::RemoveTrayIcon(window, area);
        QVERIFY(!area.requests.last().accepted);
        QVERIFY(!TrayModule::TrayIconShown);
    }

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
        QVERIFY(TrayModule::TrayIconShown);
    }

    void qtActivationsMapOntoTheWindowsActions_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("doubleClicks");
        QTest::addColumn<int>("presses");

        QTest::newRow("a double-click is the left double-click")
            << int(QSystemTrayIcon::DoubleClick) << 1 << 0;
        QTest::newRow("the context activation is the right press")
            << int(QSystemTrayIcon::Context) << 0 << 1;
        QTest::newRow("a single left click is nothing") << int(QSystemTrayIcon::Trigger) << 0 << 0;
        QTest::newRow("the middle button is nothing")
            << int(QSystemTrayIcon::MiddleClick) << 0 << 0;
        QTest::newRow("an unknown activation is nothing")
            << int(QSystemTrayIcon::Unknown) << 0 << 0;
    }

    void qtActivationsMapOntoTheWindowsActions() {
        QFETCH(int, reason);
        QFETCH(int, doubleClicks);
        QFETCH(int, presses);
        QtNotificationArea area;
        QSignalSpy doubleClicked(&area, &NotificationArea::leftDoubleClicked);
        QSignalSpy pressed(&area, &NotificationArea::rightPressed);
        QSignalSpy released(&area, &NotificationArea::rightReleased);

        area.reportActivation(QSystemTrayIcon::ActivationReason(reason));

        QCOMPARE(doubleClicked.count(), doubleClicks);
        QCOMPARE(pressed.count(), presses);
        QCOMPARE(released.count(), 0);
    }

    void qtAreaRefusesWhereThereIsNoNotificationArea() {
        QtNotificationArea area;
        QWidget window;
        QCOMPARE(area.isAvailable(), QSystemTrayIcon::isSystemTrayAvailable());
        if (area.isAvailable())
            QSKIP("this desktop has a notification area");
        QVERIFY(!area.showIcon(&window, 1, QIcon(), QStringLiteral("Vantorel")));
        QVERIFY(!area.deleteIcon(&window, 1));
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
        QVERIFY(TrayModule::TrayIconShown);
    }

    void otherStateChangesAddNoIcon() {
        TrayFixture f;
        f.window->setWindowState(Qt::WindowActive);
        f.window->setWindowState(Qt::WindowNoState);
        QVERIFY(f.window->isVisible());
        QCOMPARE(f.area.requests.size(), 0);
        QVERIFY(!TrayModule::TrayIconShown);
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
        QVERIFY(!TrayModule::TrayIconShown);

        // Later actions find the flag false: nothing more is deleted.
        f.area.doubleClick();
        QCOMPARE(f.area.deletes(), 1);
    }

    void rightClickOpensOneMenu_data() {
        QTest::addColumn<bool>("byPress");
        QTest::addColumn<QString>("whileOpen");

        QTest::newRow("the release arrives while the press's menu is open") << true << "release";
        QTest::newRow("the press arrives while the release's menu is open") << false << "press";
        QTest::newRow("a second press arrives while the menu is open") << true << "press";
        QTest::newRow("a double-click while the menu is open restores the window")
            << true << "double-click";
    }

    void rightClickOpensOneMenu() {
        QFETCH(bool, byPress);
        QFETCH(QString, whileOpen);
        TrayFixture f;
        f.minimise();
        QMenu *menu = f.menu("mnutray");
        QWidget *openMenu = nullptr;

        const int shown =
            f.menusShownBy([&] { byPress ? f.area.rightPress() : f.area.rightRelease(); },
                           [&] {
                               openMenu = QApplication::activePopupWidget();
                               if (whileOpen == QLatin1String("release"))
                                   f.area.rightRelease();
                               else if (whileOpen == QLatin1String("press"))
                                   f.area.rightPress();
                               else
                                   f.area.doubleClick();
                           });

        QCOMPARE(shown, 1);
        QCOMPARE(openMenu, menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Restore"));
        const bool restored = whileOpen == QLatin1String("double-click");
        QCOMPARE(f.window->isVisible(), restored);
        QCOMPARE(TrayModule::TrayIconShown, !restored);
        QCOMPARE(f.area.deletes(), restored ? 1 : 0);
    }

    void dismissingTheMenuLeavesTheWindowInTheTray() {
        TrayFixture f;
        f.minimise();
        const QPoint pointer(300, 200);
        QCursor::setPos(pointer);
        QPoint shownAt;
        QCOMPARE(f.menusShownBy([&] { f.area.rightPress(); },
                                [&] { shownAt = f.menu("mnutray")->geometry().topLeft(); }),
                 1);
        QCOMPARE(shownAt, pointer);
        QVERIFY(!f.window->isVisible());
        QVERIFY(TrayModule::TrayIconShown);
        QCOMPARE(f.area.deletes(), 0);
        // Another right click opens the menu again.
        QCOMPARE(f.menusShownBy([&] { f.area.rightRelease(); }), 1);
    }

    void restoreFromTheMenu() {
        TrayFixture f;
        f.minimise();
        auto *restore = f.window->findChild<QAction *>(QStringLiteral("mnurestore"));
        QVERIFY(restore);

        f.menusShownBy([&] { f.area.rightPress(); }, [&] { restore->trigger(); });

        QVERIFY(f.window->isVisible());
        QCOMPARE(f.window->windowState() & Qt::WindowMinimized, Qt::WindowStates());
        QCOMPARE(f.area.deletes(), 1);
        QVERIFY(!TrayModule::TrayIconShown);
    }

    void noTrayMenuWhileAnotherPopUpIsOpen() {
        TrayFixture f;
        f.minimise();
        QMenu *paneMenu = f.menu("mnutxtbox");
        QSignalSpy trayShown(f.menu("mnutray"), &QMenu::aboutToShow);
        QTimer::singleShot(0, f.window.get(), [&] {
            f.area.rightPress();
            paneMenu->close();
        });
        paneMenu->exec(QPoint(10, 10));
        QCOMPARE(trayShown.count(), 0);
    }

    void singleLeftClickAndMiddleButtonDoNothing() {
        QTemporaryDir folder;
        RecordingMessageBoxes boxes;
        QtNotificationArea area;
        Form1Services services;
        services.messages = &boxes;
        services.programFolder = folder.path();
        services.tray = &area;
        Form1 window(services);
        // As if minimised into a notification area; this one has none to offer.
        window.setWindowState(Qt::WindowMinimized);
        TrayModule::TrayIconShown = true;
        QSignalSpy trayShown(window.findChild<QMenu *>(QStringLiteral("mnutray")),
                             &QMenu::aboutToShow);

        area.reportActivation(QSystemTrayIcon::Trigger);
        area.reportActivation(QSystemTrayIcon::MiddleClick);
        QVERIFY(!window.isVisible());
        QVERIFY(TrayModule::TrayIconShown);
        QCOMPARE(trayShown.count(), 0);

        area.reportActivation(QSystemTrayIcon::DoubleClick);
        QVERIFY(window.isVisible());
        QVERIFY(!TrayModule::TrayIconShown);
    }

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
        QVERIFY(!TrayModule::TrayIconShown);
    }

    void exitDeletesTheIcon() {
        TrayFixture f;
        f.minimise();
        auto *exit = f.window->findChild<QAction *>(QStringLiteral("mnuexit"));
        QVERIFY(exit);
        exit->trigger();
        QCOMPARE(f.area.deletes(), 1);
        QVERIFY(!TrayModule::TrayIconShown);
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
        QVERIFY(!TrayModule::TrayIconShown);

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
        QVERIFY(!TrayModule::TrayIconShown);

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
        QCOMPARE(f.window->findChild<TrafficPane *>(QStringLiteral("txtInData"))->text(),
                 QStringLiteral("hello while hidden"));
        QCOMPARE(f.window->findChild<TrafficPane *>(QStringLiteral("txtOutData"))->text(),
                 QStringLiteral("answer while hidden"));
    }
};

QTEST_MAIN(tst_TrayModule)
#include "tst_traymodule.moc"
