#include "recordingmessageboxes.h"

#include "window/form1.h"
#include "window/notificationarea.h"
#include "window/traymodule.h"

#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The notification area Qt offers: which of its activations, and of the releases on its icon, are
// the window's tray actions.
class tst_NotificationArea : public QObject {
    Q_OBJECT

private slots:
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
        QtNotificationAreaSeams seams;
        QtNotificationArea area(&seams);
        QSignalSpy doubleClicked(&area, &NotificationArea::leftDoubleClicked);
        QSignalSpy pressed(&area, &NotificationArea::rightPressed);
        QSignalSpy released(&area, &NotificationArea::rightReleased);

        seams.reportActivation(QSystemTrayIcon::ActivationReason(reason));

        QCOMPARE(doubleClicked.count(), doubleClicks);
        QCOMPARE(pressed.count(), presses);
        QCOMPARE(released.count(), 0);
    }

    void releasesOnTheIconMapOntoTheWindowsActions_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("releases");

        QTest::newRow("the right button's release is the right release")
            << int(Qt::RightButton) << 1;
        QTest::newRow("the left release that ends a double-click is nothing")
            << int(Qt::LeftButton) << 0;
        QTest::newRow("the middle button's release is nothing") << int(Qt::MiddleButton) << 0;
    }

    void releasesOnTheIconMapOntoTheWindowsActions() {
        QFETCH(int, button);
        QFETCH(int, releases);
        QtNotificationAreaSeams seams;
        QtNotificationArea area(&seams);
        QSignalSpy doubleClicked(&area, &NotificationArea::leftDoubleClicked);
        QSignalSpy pressed(&area, &NotificationArea::rightPressed);
        QSignalSpy released(&area, &NotificationArea::rightReleased);

        seams.reportRelease(Qt::MouseButton(button));

        QCOMPARE(released.count(), releases);
        QCOMPARE(doubleClicked.count(), 0);
        QCOMPARE(pressed.count(), 0);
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

    void singleLeftClickAndMiddleButtonDoNothing() {
        QTemporaryDir folder;
        RecordingMessageBoxes boxes;
        QtNotificationAreaSeams seams;
        QtNotificationArea area(&seams);
        Form1Services services;
        services.messages = &boxes;
        services.programFolder = folder.path();
        services.tray = &area;
        TrayModule::TrayIcon icon;
        services.trayIcon = &icon;
        Form1 window(services);
        // As if minimised into a notification area; this one has none to offer.
        window.setWindowState(Qt::WindowMinimized);
        icon.TrayIconShown = true;
        QSignalSpy trayShown(window.findChild<QMenu *>(QStringLiteral("mnutray")),
                             &QMenu::aboutToShow);

        seams.reportActivation(QSystemTrayIcon::Trigger);
        seams.reportActivation(QSystemTrayIcon::MiddleClick);
        QVERIFY(!window.isVisible());
        QVERIFY(icon.TrayIconShown);
        QCOMPARE(trayShown.count(), 0);

        seams.reportActivation(QSystemTrayIcon::DoubleClick);
        QVERIFY(window.isVisible());
        QVERIFY(!icon.TrayIconShown);
    }
};

QTEST_MAIN(tst_NotificationArea)
#include "tst_notificationarea.moc"
