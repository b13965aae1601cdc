#include "trayfixture.h"

#include "window/traymodule.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// The tray icon's pop-up menu: one per right click, and Restore.
class tst_TrayMenu : public QObject {
    Q_OBJECT

private slots:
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
        QCOMPARE(f.icon.TrayIconShown, !restored);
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
        QVERIFY(f.icon.TrayIconShown);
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
        QVERIFY(!f.icon.TrayIconShown);
    }

    void onlyTheLeftButtonChoosesFromTheMenu_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<bool>("restored");
        QTest::newRow("a left click on Restore restores the window") << Qt::LeftButton << true;
        // As the second click of a right double-click on the icon does.
        QTest::newRow("a right click on Restore chooses nothing") << Qt::RightButton << false;
        QTest::newRow("a middle click on Restore chooses nothing") << Qt::MiddleButton << false;
    }
    void onlyTheLeftButtonChoosesFromTheMenu() {
        QFETCH(Qt::MouseButton, button);
        QFETCH(bool, restored);
        TrayFixture f;
        f.minimise();
        QMenu *menu = f.menu("mnutray");
        QCOMPARE(f.menusShownBy([&] { f.area.rightPress(); },
                                [&] {
                                    const QRect item =
                                        menu->actionGeometry(menu->actions().first());
                                    QTest::mouseClick(menu, button, {}, item.center());
                                }),
                 1);
        QCOMPARE(f.window->isVisible(), restored);
        QCOMPARE(f.icon.TrayIconShown, !restored);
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
};

QTEST_MAIN(tst_TrayMenu)
#include "tst_traymenu.moc"
