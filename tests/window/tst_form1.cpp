#include "relayfixture.h"

#include "panes/view/trafficpane.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>

namespace {

// Every widget that took the keyboard focus while it lived.
class FocusLog final : public QObject {
public:
    FocusLog() {
        connect(qApp, &QApplication::focusChanged, this,
                [this](QWidget *, QWidget *now) { widgets.append(now); });
    }
    bool reachedAPane() const {
        for (const QPointer<QWidget> &widget : widgets)
            if (qobject_cast<TrafficPane *>(widget.data()))
                return true;
        return false;
    }
    QList<QPointer<QWidget>> widgets;
};

} // namespace

class tst_Form1 : public QObject {
    Q_OBJECT

private slots:
    void controlsSitWhereTheLayoutPutsThem_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QRect>("twips");

        auto row = [](const char *name, const char *container, int left, int top, int width,
                      int height) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(container)
                                << QRect(left, top, width, height);
        };
        row("frameout", "", 120, 3480, 5415, 1815);
        row("txtOutData", "frameout", 120, 240, 5175, 1455);
        row("FrameConnections", "", 120, 5400, 5415, 1095);
        row("lblremote", "FrameConnections", 960, 720, 4335, 255);
        row("lbllocal", "FrameConnections", 720, 360, 4575, 255);
        row("framein", "", 120, 1560, 5415, 1815);
        row("txtInData", "framein", 120, 240, 5175, 1455);
        row("frameoptions", "", 120, 0, 5415, 1455);
        row("txtRPort", "frameoptions", 1320, 840, 1335, 300);
        row("txtLPort", "frameoptions", 3960, 360, 1335, 300);
        row("txtRHost", "frameoptions", 1320, 360, 1335, 270);
        row("cmdStop", "frameoptions", 4320, 960, 975, 255);
        row("cmdStart", "frameoptions", 3360, 960, 975, 255);
    }
    void controlsSitWhereTheLayoutPutsThem() {
        QFETCH(QString, name);
        QFETCH(QString, container);
        QFETCH(QRect, twips);
        RelayFixture f;
        auto *widget = f.window().findChild<QWidget *>(name);
        QVERIFY(widget);
        if (container.isEmpty())
            QCOMPARE(widget->parentWidget(), f.window().centralWidget());
        else
            QCOMPARE(widget->parentWidget()->objectName(), container);
        QCOMPARE(widget->geometry(),
                 QRect(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15));
    }

    void captionsAreNotClippedAndLabelsStartWhereTheLayoutPutsThem_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QPoint>("twips");
        QTest::newRow("Label5") << "Label5"
                                << "Remote:" << QPoint(120, 720);
        QTest::newRow("Label4") << "Label4"
                                << "Local:" << QPoint(120, 360);
        QTest::newRow("Label7") << "Label7"
                                << "Local Port:" << QPoint(2880, 360);
        QTest::newRow("Label3") << "Label3"
                                << "Remote Port:" << QPoint(120, 840);
        QTest::newRow("Label1") << "Label1"
                                << "Remote Host:" << QPoint(120, 360);
        QTest::newRow("lbllocal") << "lbllocal"
                                  << "Not Connected" << QPoint(720, 360);
        QTest::newRow("lblremote") << "lblremote"
                                   << "Not Connected" << QPoint(960, 720);
    }
    void captionsAreNotClippedAndLabelsStartWhereTheLayoutPutsThem() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QPoint, twips);
        RelayFixture f;
        auto *label = f.window().findChild<QLabel *>(name);
        QVERIFY(label);
        QCOMPARE(label->text(), caption);
        QCOMPARE(label->pos(), twips / 15);
        QVERIFY(label->fontMetrics().horizontalAdvance(caption) <= label->width());
    }

    void windowHasItsFixedSizeTitleAndFonts() {
        RelayFixture f;
        Form1 &window = f.window();
        QCOMPARE(window.windowTitle(), QStringLiteral("Vantorel"));
        QCOMPARE(window.centralWidget()->size(), QSize(377, 440));
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(window.font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(window.font().pointSizeF(), 9.75);
        QCOMPARE(f.field("txtRHost")->font().pointSizeF(), 9.0);
        QVERIFY(window.findChild<QLabel *>(QStringLiteral("lbllocal"))->font().bold());
        QVERIFY(window.findChild<QLabel *>(QStringLiteral("lblremote"))->font().bold());
        QVERIFY(!window.windowIcon().isNull());
    }

    void startsIdleWithEmptyFieldsAndTheFocusOnTheHost() {
        RelayFixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window()));
        QCOMPARE(QApplication::focusWidget(), f.field("txtRHost"));
        QVERIFY(f.looksIdle());
        for (const char *name : {"txtRHost", "txtRPort", "txtLPort"})
            QVERIFY(f.field(name)->text().isEmpty());
        QVERIFY(f.paneText("txtInData").isEmpty());
        QVERIFY(f.paneText("txtOutData").isEmpty());
        QVERIFY(!f.relaySeams().tmrconnect().isActive());
        QVERIFY(!f.relaySeams().TmrInState().isActive());
    }

    void tabMovesThroughTheFieldsStartAndThePanes() {
        RelayFixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window()));
        QStringList order;
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, QStringList({QStringLiteral("txtRPort"), QStringLiteral("txtLPort"),
                                     QStringLiteral("cmdStart"), QStringLiteral("txtInData")}));
        QWidget *afterInput =
            f.window().findChild<QWidget *>(QStringLiteral("txtInData"))->nextInFocusChain();
        while (afterInput->focusPolicy() == Qt::NoFocus)
            afterInput = afterInput->nextInFocusChain();
        QCOMPARE(afterInput->objectName(), QStringLiteral("txtOutData"));
    }

    void theMenuBarShowsFileEditHelpAndHidesTheTwoPopups() {
        RelayFixture f;
        QStringList titles;
        for (QAction *action : f.window().menuBar()->actions())
            titles << action->text();
        QCOMPARE(titles, QStringList({QStringLiteral("&File"), QStringLiteral("&Edit"),
                                      QStringLiteral("&Help")}));

        const QList<QPair<const char *, const char *>> items = {
            {"mnuexit", "E&xit"},      {"mnuci", "Clear Input"}, {"mnuco", "Clear Output"},
            {"mnuca", "Clear All"},    {"mnuabout", "&About"},   {"mnuwebsite", "Website"},
            {"mnurestore", "Restore"}, {"mnuclear", "Clear"}};
        for (const auto &[name, caption] : items) {
            auto *action = f.window().findChild<QAction *>(QString::fromLatin1(name));
            QVERIFY2(action, name);
            QCOMPARE(action->text(), QString::fromLatin1(caption));
            QVERIFY(action->shortcut().isEmpty());
            QVERIFY(!action->isCheckable());
            QVERIFY(action->isEnabled());
        }
        auto *tray = f.window().findChild<QMenu *>(QStringLiteral("mnutray"));
        auto *textbox = f.window().findChild<QMenu *>(QStringLiteral("mnutxtbox"));
        QVERIFY(tray && textbox);
        QCOMPARE(tray->title(), QStringLiteral("tray"));
        QCOMPARE(textbox->title(), QStringLiteral("mnutxtbox"));
        QVERIFY(!f.window().menuBar()->actions().contains(tray->menuAction()));
        QVERIFY(!f.window().menuBar()->actions().contains(textbox->menuAction()));
    }

    void assistiveTechnologyNamesTheFieldsAndPanes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("accessibleName");
        QTest::newRow("host") << "txtRHost"
                              << "Remote Host:";
        QTest::newRow("remote port") << "txtRPort"
                                     << "Remote Port:";
        QTest::newRow("local port") << "txtLPort"
                                    << "Local Port:";
        QTest::newRow("input pane") << "txtInData"
                                    << "Input:";
        QTest::newRow("output pane") << "txtOutData"
                                     << "Output:";
    }
    void assistiveTechnologyNamesTheFieldsAndPanes() {
        QFETCH(QString, name);
        QFETCH(QString, accessibleName);
        RelayFixture f;
        QAccessibleInterface *iface =
            QAccessible::queryAccessibleInterface(f.window().findChild<QWidget *>(name));
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), accessibleName);
    }

    void fieldsHoldTextsBeyondQLineEditsDefaultLimit_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("the remote host") << "txtRHost";
        QTest::newRow("the remote port") << "txtRPort";
        QTest::newRow("the local port") << "txtLPort";
    }
    void fieldsHoldTextsBeyondQLineEditsDefaultLimit() {
        QFETCH(QString, name);
        RelayFixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window()));
        auto *field = f.window().findChild<QLineEdit *>(name);
        const QString text(40000, u'7');
        field->setText(text);
        QCOMPARE(field->text(), text);
        field->setFocus();
        field->end(false);
        QTest::keyClicks(field, QStringLiteral("12"));
        QCOMPARE(field->text(), text + QStringLiteral("12"));
    }

    void focusOfADisabledButtonGoesToTheOtherButton_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("focusAfter");
        QTest::newRow("Start pressed with the space bar gives the focus to Stop") << "start by key"
                                                                                  << "cmdStop";
        QTest::newRow("Start pressed while the focus is in the host field leaves it on Stop")
            << "start from the field"
            << "cmdStop";
        QTest::newRow("Stop pressed with the space bar gives the focus to Start") << "stop by key"
                                                                                  << "cmdStart";
        QTest::newRow("a client that closes while Stop has the focus gives it to Start")
            << "client closes"
            << "cmdStart";
    }
    void focusOfADisabledButtonGoesToTheOtherButton() {
        QFETCH(QString, step);
        QFETCH(QString, focusAfter);
        RelayFixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window()));
        RemotePeer remote;
        f.field("txtRHost")->setText(QStringLiteral("127.0.0.1"));
        f.field("txtRPort")->setText(QString::number(remote.port()));
        const quint16 localPort = freeLocalPort();
        f.field("txtLPort")->setText(QString::number(localPort));
        std::unique_ptr<QTcpSocket> client;
        if (step.startsWith(QLatin1String("stop")) || step == QLatin1String("client closes")) {
            f.button("cmdStart")->click();
            QVERIFY(f.button("cmdStop")->isEnabled());
            client = f.connectClient(localPort);
            QTRY_COMPARE(f.labelText("lblremote"), QStringLiteral("Connected to 127.0.0.1"));
            f.button("cmdStop")->setFocus();
        } else if (step == QLatin1String("start by key")) {
            f.button("cmdStart")->setFocus();
        } else {
            f.field("txtRHost")->setFocus();
        }

        FocusLog log;
        if (step == QLatin1String("start by key")) {
            QTest::keyClick(f.button("cmdStart"), Qt::Key_Space);
        } else if (step == QLatin1String("start from the field")) {
            f.button("cmdStart")->click();
        } else if (step == QLatin1String("stop by key")) {
            QTest::keyClick(f.button("cmdStop"), Qt::Key_Space);
        } else {
            client->disconnectFromHost();
            QTRY_VERIFY(f.looksIdle());
        }
        QCOMPARE(f.button("cmdStart")->isEnabled(), focusAfter == QLatin1String("cmdStart"));
        QCOMPARE(QApplication::focusWidget()->objectName(), focusAfter);
        QVERIFY(!log.reachedAPane());
    }

    void theInputPaneStillTakesTheFocusWhenTheUserTabsThere() {
        RelayFixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window()));
        RemotePeer remote;
        f.startTo(remote);
        QCOMPARE(QApplication::focusWidget(), f.button("cmdStop"));
        QTest::keyClick(f.button("cmdStop"), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("txtInData"));
    }
};

QTEST_MAIN(tst_Form1)
#include "tst_form1.moc"
