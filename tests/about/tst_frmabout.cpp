#include "about/frmabout.h"
#include "about/systemtools.h"
#include "appinfo.h"
#include "fakeregistry.h"
#include "recordingmessageboxes.h"
#include "ui/tahoma.h"
#include "window/form1.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

namespace {

const QByteArray FirstKey = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
const QByteArray SecondKey = "SOFTWARE\\Microsoft\\Shared Tools Location";
const QString Unavailable = QStringLiteral("System Information Is Unavailable At This Time");

class FakeFiles final : public FileProbe {
public:
    bool plainFileExists(const QString &path) override {
        probed.append(path);
        return existing.contains(path);
    }
    QStringList existing;
    QStringList probed;
};

class FakeStarter final : public ProcessStarter {
public:
    bool start(const QString &commandLine, QString *errorString) override {
        started.append(commandLine);
        // Like the system: an empty command line names nothing to start.
        if (succeed && !commandLine.isEmpty())
            return true;
        *errorString = QStringLiteral("cannot start");
        return false;
    }
    bool succeed = true;
    QStringList started;
};

// The About box and everything it reaches, all faked.
struct AboutFixture {
    AboutFixture()
        : box(new frmAbout({&boxes, &registry, &files, &starter})) {}
    ~AboutFixture() { delete box; }

    RecordingMessageBoxes boxes;
    FakeRegistry registry;
    FakeFiles files;
    FakeStarter starter;
    QPointer<frmAbout> box;

    template <typename T> T *child(const char *name) const {
        return box->findChild<T *>(QString::fromLatin1(name));
    }
};

QList<frmAbout *> aboutBoxes() {
    QList<frmAbout *> found;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<frmAbout *>(widget))
            found.append(box);
    return found;
}

// A main window whose About box reaches fakes only.
struct WindowFixture {
    WindowFixture() {
        Form1Services services;
        services.messages = &boxes;
        services.programFolder = folder.path();
        services.registry = &registry;
        services.files = &files;
        services.processes = &starter;
        window = std::make_unique<Form1>(services);
        window->show();
    }

    void trigger(const char *name) {
        window->findChild<QAction *>(QString::fromLatin1(name))->trigger();
    }

    QTemporaryDir folder;
    RecordingMessageBoxes boxes;
    FakeRegistry registry;
    FakeFiles files;
    FakeStarter starter;
    std::unique_ptr<Form1> window;
};

} // namespace

class tst_FrmAbout : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        // Boxes closed by a test go with their deferred deletion.
        QTRY_VERIFY(aboutBoxes().isEmpty());
    }

    void startSysInfo_data() {
        QTest::addColumn<quint32>("firstType"); // 0: no value
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<quint32>("secondType");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<bool>("startSucceeds");
        QTest::addColumn<QStringList>("started");
        QTest::addColumn<QStringList>("probed");
        QTest::addColumn<bool>("secondRead");
        QTest::addColumn<bool>("message");

        const quint32 none = 0;
        const quint32 sz = RegistryLayer::TypeString;
        const quint32 expand = RegistryLayer::TypeExpandString;
        const QByteArray tool("C:\\Win\\msinfo32.exe", 20);
        const QByteArray folder("C:\\Tools", 9);
        const QString inFolder = QStringLiteral("C:\\Tools\\MSINFO32.EXE");

        QTest::newRow("the first value is started as it stands, untested, the second key unread")
            << sz << tool << sz << folder << QStringList() << true
            << QStringList{QStringLiteral("C:\\Win\\msinfo32.exe")} << QStringList() << false
            << false;
        QTest::newRow("a first value that cannot be started shows the message")
            << sz << tool << sz << folder << QStringList{inFolder} << false
            << QStringList{QStringLiteral("C:\\Win\\msinfo32.exe")} << QStringList() << false
            << true;
        QTest::newRow("with the first missing, the second's folder and MSINFO32.EXE are started")
            << none << QByteArray() << sz << folder << QStringList{inFolder} << true
            << QStringList{inFolder} << QStringList{inFolder} << true << false;
        QTest::newRow("a folder that ends in a backslash gets two, tested and started so")
            << none << QByteArray() << sz << QByteArray("C:\\Tools\\", 10)
            << QStringList{QStringLiteral("C:\\Tools\\\\MSINFO32.EXE")} << true
            << QStringList{QStringLiteral("C:\\Tools\\\\MSINFO32.EXE")}
            << QStringList{QStringLiteral("C:\\Tools\\\\MSINFO32.EXE")} << true << false;
        QTest::newRow("a second value whose file is missing shows the message, starts nothing")
            << none << QByteArray() << sz << folder << QStringList() << true << QStringList()
            << QStringList{inFolder} << true << true;
        QTest::newRow("neither value present shows the message, starts nothing")
            << none << QByteArray() << none << QByteArray() << QStringList() << true
            << QStringList() << QStringList() << true << true;
        QTest::newRow("an expandable first value starts an empty command line, which fails")
            << expand << QByteArray("%windir%\\msinfo32.exe", 22) << sz << folder
            << QStringList{inFolder} << true << QStringList{QString()} << QStringList() << false
            << true;
        QTest::newRow("an expandable second value looks for MSINFO32.EXE alone")
            << none << QByteArray() << expand << QByteArray("%ProgramFiles%", 15) << QStringList()
            << true << QStringList() << QStringList{QStringLiteral("\\MSINFO32.EXE")} << true
            << true;
        QTest::newRow("an empty first value is an error that shows the message at once")
            << sz << QByteArray() << sz << folder << QStringList{inFolder} << true << QStringList()
            << QStringList() << false << true;
        QTest::newRow("an empty second value shows the message")
            << none << QByteArray() << sz << QByteArray()
            << QStringList{QStringLiteral("\\MSINFO32.EXE")} << true << QStringList()
            << QStringList() << true << true;
    }

    void startSysInfo() {
        QFETCH(quint32, firstType);
        QFETCH(QByteArray, first);
        QFETCH(quint32, secondType);
        QFETCH(QByteArray, second);
        QFETCH(QStringList, existing);
        QFETCH(bool, startSucceeds);
        QFETCH(QStringList, started);
        QFETCH(QStringList, probed);
        QFETCH(bool, secondRead);
        QFETCH(bool, message);

        AboutFixture f;
        if (firstType)
            f.registry.store(FirstKey, "PATH", firstType, first);
        if (secondType)
            f.registry.store(SecondKey, "MSINFO", secondType, second);
        f.files.existing = existing;
        f.starter.succeed = startSucceeds;

        f.box->show();
        f.box->StartSysInfo();

        QCOMPARE(f.starter.started, started);
        QCOMPARE(f.files.probed, probed);
        QList<QByteArray> opened;
        for (const FakeRegistry::Open &open : f.registry.opens)
            opened.append(open.subKey);
        const QList<QByteArray> expectedKeys =
            secondRead ? QList<QByteArray>{FirstKey, SecondKey} : QList<QByteArray>{FirstKey};
        QCOMPARE(opened, expectedKeys);
        QCOMPARE(f.boxes.boxes.size(), message ? 1 : 0);
        if (message) {
            QCOMPARE(f.boxes.boxes.first().text, Unavailable);
            QCOMPARE(f.boxes.boxes.first().title, QStringLiteral("Vantorel"));
            QCOMPARE(f.boxes.boxes.first().icon, MessageBoxes::Icon::None);
        }
        QVERIFY(f.box->isVisible());
    }

    void theRegistryOfThisSystemShowsTheMessage() {
#ifdef Q_OS_WIN
        QSKIP("the Windows registry may hold the tool");
#endif
        RecordingMessageBoxes boxes;
        FakeFiles files;
        FakeStarter starter;
        QPointer<frmAbout> box = new frmAbout({&boxes, nullptr, &files, &starter});
        box->findChild<QPushButton *>(QStringLiteral("cmdSysInfo"))->click();
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.first().text, Unavailable);
        QCOMPARE(boxes.boxes.first().title, QStringLiteral("Vantorel"));
        QCOMPARE(boxes.boxes.first().icon, MessageBoxes::Icon::None);
        QVERIFY(starter.started.isEmpty());
        QVERIFY(files.probed.isEmpty());
        delete box;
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
            QCOMPARE(widget->font().family(), Tahoma(points, bold).family());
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

QTEST_MAIN(tst_FrmAbout)
#include "tst_frmabout.moc"
