#include "aboutfixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

// The About box beside the main window: opened once from Help, never modal, and gone with it.
class tst_AboutWindow : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        // Boxes closed by a test go with their deferred deletion.
        QTRY_VERIFY(aboutBoxes().isEmpty());
    }

    void helpAboutOpensOneBoxAndLoadsItOnce() {
        WindowFixture f;
        f.trigger("mnuabout");
        QCOMPARE(aboutBoxes().size(), 1);
        QPointer<frmAbout> box = aboutBoxes().first();
        QVERIFY(box->isVisible());
        box->setWindowTitle(QStringLiteral("changed"));

        f.trigger("mnuabout");
        QCOMPARE(aboutBoxes().size(), 1);
        QCOMPARE(aboutBoxes().first(), box.data());
        QCOMPARE(box->windowTitle(), QStringLiteral("changed"));

        box->close();
        QTRY_VERIFY(box.isNull());
        f.trigger("mnuabout");
        QCOMPARE(aboutBoxes().size(), 1);
        QCOMPARE(aboutBoxes().first()->windowTitle(), QStringLiteral("About Vantorel"));
    }

    void theBoxReachesTheWindowsSeams() {
        WindowFixture f;
        f.registry.store(SecondKey, "MSINFO", RegistryLayer::TypeString, QByteArray("D:\\", 4));
        f.files.existing = QStringList{QStringLiteral("D:\\\\MSINFO32.EXE")};
        f.trigger("mnuabout");
        aboutBoxes().first()->findChild<QPushButton *>(QStringLiteral("cmdSysInfo"))->click();
        QCOMPARE(f.starter.started, QStringList{QStringLiteral("D:\\\\MSINFO32.EXE")});
        QVERIFY(f.boxes.boxes.isEmpty());
    }

    void theMainWindowStaysUsable() {
        WindowFixture f;
        f.trigger("mnuabout");
        QPointer<frmAbout> box = aboutBoxes().first();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(box->parentWidget(), nullptr);
        QCOMPARE(box->windowHandle()->transientParent(), nullptr);
        QVERIFY(f.window->isEnabled());

        auto *host = f.window->findChild<QLineEdit *>(QStringLiteral("txtRHost"));
        f.window->activateWindow();
        host->setFocus();
        QTest::keyClicks(host, QStringLiteral("example.org"));
        QCOMPARE(host->text(), QStringLiteral("example.org"));
        f.trigger("mnuca");
        QVERIFY(box->isVisible());

        // Hidden into the tray, the main window takes the box nowhere.
        f.window->hide();
        QVERIFY(box->isVisible());
    }

    void theBoxGoesWithTheMainWindow() {
        auto f = std::make_unique<WindowFixture>();
        f->trigger("mnuabout");
        QPointer<frmAbout> box = aboutBoxes().first();
        f.reset();
        QVERIFY(box.isNull());
    }

    void closingTheMainWindowLeavesTheBoxAndTheProgramEndsWithIt() {
        WindowFixture f;
        f.trigger("mnuabout");
        QPointer<frmAbout> box = aboutBoxes().first();
        bool boxOpenAfterMainClosed = false;
        bool quitAfterMainClosed = true;

        QTimer::singleShot(0, f.window.get(), [&] {
            QVERIFY(f.window->close());
            QTimer::singleShot(0, box, [&] {
                // Still running: no quit came between the two steps.
                quitAfterMainClosed = false;
                boxOpenAfterMainClosed = box->isVisible() && !f.window->isVisible();
                box->close();
            });
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
        watchdog.start(10000);

        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!quitAfterMainClosed);
        QVERIFY(boxOpenAfterMainClosed);
        // The program ended as the box went, not before.
        QVERIFY(box.isNull());
    }

    void exitEndsTheProgramWithTheBoxOpen() {
        WindowFixture f;
        f.trigger("mnuabout");
        QPointer<frmAbout> box = aboutBoxes().first();
        QTimer::singleShot(0, f.window.get(), [&] { f.trigger("mnuexit"); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
        watchdog.start(10000);

        QCOMPARE(QApplication::exec(), 0);
        // Whatever the event loop left open, the box goes with the main window.
        f.window.reset();
        QVERIFY(box.isNull());
    }
};

QTEST_MAIN(tst_AboutWindow)
#include "tst_aboutwindow.moc"
