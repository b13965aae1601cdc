#include "aboutfixture.h"
#include "appinfo.h"
#include "ui/tahoma.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

class tst_FrmAbout : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        // Boxes closed by a test go with their deferred deletion.
        QTRY_VERIFY(aboutBoxes().isEmpty());
    }

    void captionVersionTitleAndTexts() {
        AboutFixture f;
        QCOMPARE(f.box->windowTitle(), QStringLiteral("About Vantorel"));
        QCOMPARE(f.child<QLabel>("lblVersion")->text(), QStringLiteral("Version 1.0.0"));
        QCOMPARE(f.child<QLabel>("lblVersion")->text(),
                 QStringLiteral("Version ") + QString::fromLatin1(AppInfo::VersionText));
        QCOMPARE(f.child<QLabel>("lblTitle")->text(), QStringLiteral("Vantorel"));
        QCOMPARE(f.child<QLabel>("lblDescription")->text(),
                 QStringLiteral("Vantorel has the ability to route information though your "
                                "computer and to the required host.  This will enable you to "
                                "view all the information being sent and received."));
        QCOMPARE(f.child<QLabel>("lblDisclaimer")->text(),
                 QStringLiteral("Warning: I (the author) will not be responsible for any illegal "
                                "activity you perform with this software.  This was made for "
                                "educational purposes ONLY!"));
        QCOMPARE(f.child<QPushButton>("cmdOK")->text(), QStringLiteral("OK"));
        QCOMPARE(f.child<QPushButton>("cmdSysInfo")->text(), QStringLiteral("&System Info..."));
    }

    void controlsAtTheirPlaces_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<qreal>("points");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("black");

        QTest::newRow("the icon") << "picIcon" << QRect(16, 16, 32, 32) << 0.0 << false << false;
        QTest::newRow("OK") << "cmdOK" << QRect(283, 175, 84, 23) << 8.25 << false << false;
        QTest::newRow("System Info")
            << "cmdSysInfo" << QRect(284, 205, 83, 23) << 8.25 << false << false;
        QTest::newRow("the description")
            << "lblDescription" << QRect(70, 75, 259, 78) << 9.75 << false << true;
        QTest::newRow("the title") << "lblTitle" << QRect(70, 16, 259, 32) << 9.75 << false << true;
        QTest::newRow("the version in the system's label colour")
            << "lblVersion" << QRect(70, 48, 259, 23) << 9.75 << false << false;
        QTest::newRow("the disclaimer in bold")
            << "lblDisclaimer" << QRect(16, 168, 258, 63) << 9.75 << true << true;
    }

    void controlsAtTheirPlaces() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(qreal, points);
        QFETCH(bool, bold);
        QFETCH(bool, black);

        AboutFixture f;
        auto *widget = f.box->findChild<QWidget *>(name);
        QVERIFY(widget);
        QCOMPARE(widget->parentWidget(), f.box.data());
        QCOMPARE(widget->geometry(), geometry);
        if (points > 0) {
            QCOMPARE(widget->font().family(), TahomaFonts().font(points, bold).family());
            QCOMPARE(widget->font().pointSizeF(), points);
            QCOMPARE(widget->font().bold(), bold);
        }
        if (qobject_cast<QLabel *>(widget)) {
            const QColor defaultText = QLabel().palette().color(QPalette::WindowText);
            QCOMPARE(widget->palette().color(QPalette::WindowText),
                     black ? QColor(Qt::black) : defaultText);
            QCOMPARE(widget->focusPolicy(), Qt::NoFocus);
        }
    }

    void wrappedLabelsHoldTheirText() {
        AboutFixture f;
        for (const char *name : {"lblDescription", "lblDisclaimer"}) {
            auto *label = f.child<QLabel>(name);
            QVERIFY(label->wordWrap());
            QCOMPARE(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
        }
    }

    void anEtchedSeparatorOfTwoLines() {
        AboutFixture f;
        const QList<QFrame *> lines = f.box->findChildren<QFrame *>(QStringLiteral("Line1"));
        QCOMPARE(lines.size(), 2);
        QFrame *line0 = lines.at(0)->property("index").toInt() == 0 ? lines.at(0) : lines.at(1);
        QFrame *line1 = line0 == lines.at(0) ? lines.at(1) : lines.at(0);
        QCOMPARE(line1->property("index").toInt(), 1);
        // Grey, one pixel, directly above the two white pixels.
        QCOMPARE(line1->geometry(), QRect(6, 163, 371, 1));
        QCOMPARE(line1->palette().color(QPalette::Window), QColor(128, 128, 128));
        QVERIFY(line1->autoFillBackground());
        QCOMPARE(line0->geometry(), QRect(7, 164, 370, 2));
        QCOMPARE(line0->palette().color(QPalette::Window), QColor(Qt::white));
        QVERIFY(line0->autoFillBackground());
        QCOMPARE(line0->focusPolicy(), Qt::NoFocus);
    }

    void aFixedParentlessToolWindow() {
        AboutFixture f;
        f.box->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.box));
        QCOMPARE(f.box->parentWidget(), nullptr);
        QCOMPARE(f.box->windowHandle()->transientParent(), nullptr);
        QCOMPARE(f.box->windowType(), Qt::Tool);
        const Qt::WindowFlags flags = f.box->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(f.box->minimumSize(), QSize(382, 237));
        QCOMPARE(f.box->maximumSize(), QSize(382, 237));
        QCOMPARE(f.box->geometry(), QRect(156, 126, 382, 237));
        QVERIFY(!f.box->isModal());
        QVERIFY(f.box->testAttribute(Qt::WA_DeleteOnClose));
    }

    void okHoldsTheFocusAndIsTheDefault() {
        AboutFixture f;
        f.box->show();
        auto *cmdOK = f.child<QPushButton>("cmdOK");
        QCOMPARE(f.box->focusWidget(), cmdOK);
        QVERIFY(cmdOK->isDefault());
        QCOMPARE(cmdOK->nextInFocusChain(), f.child<QPushButton>("cmdSysInfo"));
    }

    void keys_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("closes");

        QTest::newRow("Enter on OK closes") << "cmdOK" << int(Qt::Key_Return) << true;
        QTest::newRow("the keypad's Enter on OK closes") << "cmdOK" << int(Qt::Key_Enter) << true;
        QTest::newRow("Esc on OK closes") << "cmdOK" << int(Qt::Key_Escape) << true;
        QTest::newRow("Esc on System Info closes") << "cmdSysInfo" << int(Qt::Key_Escape) << true;
        QTest::newRow("Enter on System Info presses it instead")
            << "cmdSysInfo" << int(Qt::Key_Return) << false;
    }

    void keys() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(bool, closes);

        AboutFixture f;
        f.box->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.box));
        auto *button = f.box->findChild<QPushButton *>(focus);
        button->setFocus();
        QTest::keyClick(button, Qt::Key(key));
        if (closes) {
            QTRY_VERIFY(f.box.isNull());
            QVERIFY(f.boxes.boxes.isEmpty());
        } else {
            QVERIFY(!f.box.isNull());
            QVERIFY(f.box->isVisible());
            QCOMPARE(f.boxes.boxes.size(), 1);
            QCOMPARE(f.boxes.boxes.first().text, Unavailable);
        }
    }

    void okAndTheCloseButtonDestroyTheBox() {
        AboutFixture ok;
        ok.box->show();
        ok.child<QPushButton>("cmdOK")->click();
        QTRY_VERIFY(ok.box.isNull());

        AboutFixture closed;
        closed.box->show();
        QVERIFY(closed.box->close());
        QTRY_VERIFY(closed.box.isNull());
    }
};

QTEST_MAIN(tst_FrmAbout)
#include "tst_frmabout.moc"
