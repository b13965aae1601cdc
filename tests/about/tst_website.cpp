#include "about/frmabout.h"
#include "about/website.h"
#include "appinfo.h"
#include "panes/trafficpane.h"
#include "recordingmessageboxes.h"
#include "relayfixture.h"
#include "window/form1.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <ctime>
#include <functional>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray expectedFile() {
    return "start " + QByteArray(AppInfo::Website) + "\r\n";
}

class FakeLauncher final : public WebsiteLauncher {
public:
    bool launch(const QString &commandText, QString *errorString) override {
        launches.append(commandText);
        if (!launchSucceeds && errorString)
            *errorString = QStringLiteral("refused");
        return launchSucceeds;
    }
    bool runHidden(const QString &path, QString *errorString) override {
        runs.append(path);
        if (onRun)
            onRun();
        if (!runSucceeds && errorString)
            *errorString = QStringLiteral("no shell");
        return runSucceeds;
    }

    bool launchSucceeds = true;
    bool runSucceeds = true;
    // Runs as the batch file is run, just before the pause: timers it starts fire in the pause.
    std::function<void()> onRun;
    QStringList launches;
    QStringList runs;
};

// Counts events of one type that reach an object.
class EventCounter final : public QObject {
public:
    explicit EventCounter(QEvent::Type type)
        : m_type(type) {}
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == m_type)
            ++count;
        return false;
    }
    bool event(QEvent *event) override {
        if (event->type() == m_type)
            ++count;
        return QObject::event(event);
    }
    int count = 0;

private:
    QEvent::Type m_type;
};

// The Website command on its own, with a program folder of its own.
struct CommandFixture {
    CommandFixture() { command.setPauseInterval(0.2); }

    QString batchFile() const {
        return folder.path() + QDir::separator() + QStringLiteral("website.bat");
    }
    void run() { command.run({&launcher, &boxes, nullptr, folder.path()}); }

    QTemporaryDir folder;
    FakeLauncher launcher;
    RecordingMessageBoxes boxes;
    WebsiteCommand command;
};

// A stand-in for xdg-open, first on PATH, that records its arguments.
struct OpenerFixture {
    OpenerFixture()
        : m_path(qgetenv("PATH")) {
        QFile script(folder.path() + QStringLiteral("/xdg-open"));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a; do printf '[%s]\\n' \"$a\"; "
                     "done; } > \"" +
                     QFile::encodeName(record()) + ".tmp\" && mv \"" + QFile::encodeName(record()) +
                     ".tmp\" \"" + QFile::encodeName(record()) + "\"\n");
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        qputenv("PATH", QFile::encodeName(folder.path()) + ':' + m_path);
    }
    ~OpenerFixture() { qputenv("PATH", m_path); }

    QString record() const { return folder.path() + QStringLiteral("/arguments"); }

    QTemporaryDir folder;

private:
    QByteArray m_path;
};

// The processor time this process has used; std::clock counts wall time on Windows.
double processorSeconds() {
#ifdef Q_OS_WIN
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto seconds = [](const FILETIME &t) {
        return double((quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
#else
    return double(std::clock()) / CLOCKS_PER_SEC;
#endif
}

qint64 timed(const std::function<void()> &what) {
    QElapsedTimer clock;
    clock.start();
    what();
    return clock.elapsed();
}

QList<frmAbout *> aboutBoxes() {
    QList<frmAbout *> found;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<frmAbout *>(widget))
            found.append(box);
    return found;
}

} // namespace

class tst_Website : public QObject {
    Q_OBJECT

private slots:
    void theCommandTextOpensTheBuildsAddress() {
        QCOMPARE(WebsiteCommand::CommandText(),
                 QStringLiteral("start ") + QString::fromUtf8(AppInfo::Website));
        QVERIFY(QUrl(QString::fromUtf8(AppInfo::Website)).isValid());
    }

    void theFallbackWaitsTenSecondsAsA16BitInteger() {
        const WebsiteCommand command;
        QCOMPARE(command.pauseInterval().typeId(), int(QMetaType::Short));
        QCOMPARE(command.pauseInterval().toInt(), 10);
    }

    void aDirectLaunchWritesNoFileAndMakesNoPause() {
        CommandFixture f;
        f.command.setPauseInterval(10);
        QVERIFY(timed([&] { f.run(); }) < 5000);
        QCOMPARE(f.launcher.launches, QStringList{WebsiteCommand::CommandText()});
        QVERIFY(f.launcher.runs.isEmpty());
        QVERIFY(QDir(f.folder.path()).isEmpty());
        QVERIFY(f.boxes.boxes.isEmpty());
    }

    void aRefusedLaunchFallsBackToTheBatchFile() {
        CommandFixture f;
        f.launcher.launchSucceeds = false;
        bool returned = false;
        bool checkedInPause = false;
        QByteArray inPause;
        f.launcher.onRun = [&] {
            QTimer::singleShot(0, &f.command, [&] {
                checkedInPause = !returned;
                inPause = readAll(f.batchFile());
            });
        };

        const qint64 elapsed = timed([&] { f.run(); });
        returned = true;

        QVERIFY(checkedInPause);
        QCOMPARE(inPause, expectedFile());
        QCOMPARE(f.launcher.runs, QStringList{f.batchFile()});
        QVERIFY(elapsed >= 200);
        QVERIFY(!QFile::exists(f.batchFile()));
        QVERIFY(f.boxes.boxes.isEmpty());
    }

    void anOlderBatchFileIsEmptiedFirst() {
        CommandFixture f;
        f.launcher.launchSucceeds = false;
        {
            QFile old(f.batchFile());
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(4096, 'x'));
        }
        QByteArray inPause;
        f.launcher.onRun = [&] {
            inPause = readAll(f.batchFile());
        };
        f.run();
        QCOMPARE(inPause, expectedFile());
    }

    void aBatchFileThatCannotBeWrittenIsReported() {
        CommandFixture f;
        f.launcher.launchSucceeds = false;
        f.command.setPauseInterval(10);
        // A folder in the file's place cannot be opened for writing, even by root.
        QVERIFY(QDir(f.folder.path()).mkdir(QStringLiteral("website.bat")));

        QVERIFY(timed([&] { f.run(); }) < 5000);
        QVERIFY(f.launcher.runs.isEmpty());
        QCOMPARE(f.boxes.boxes.size(), 1);
        QVERIFY(f.boxes.boxes.first().text.contains(QStringLiteral("website.bat")));
        QCOMPARE(f.boxes.boxes.first().icon, MessageBoxes::Icon::Information);
    }

    void aProgramFolderThatIsGoneIsReported() {
        CommandFixture f;
        f.launcher.launchSucceeds = false;
        f.command.run({&f.launcher, &f.boxes, nullptr, f.folder.path() + QStringLiteral("/gone")});
        QVERIFY(f.launcher.runs.isEmpty());
        QCOMPARE(f.boxes.boxes.size(), 1);
    }

    void aBatchFileThatCannotBeRunIsReportedAndDeleted() {
        CommandFixture f;
        f.launcher.launchSucceeds = false;
        f.launcher.runSucceeds = false;
        f.command.setPauseInterval(10);
        QVERIFY(timed([&] { f.run(); }) < 5000);
        QCOMPARE(f.launcher.runs.size(), 1);
        QCOMPARE(f.boxes.boxes.size(), 1);
        QVERIFY(f.boxes.boxes.first().text.contains(QStringLiteral("no shell")));
        QVERIFY(!QFile::exists(f.batchFile()));
    }

    void aBatchFileThatCannotBeDeletedIsReported() {
        CommandFixture f;
        f.launcher.launchSucceeds = false;
        f.launcher.onRun = [&] {
            QTimer::singleShot(0, &f.command, [&] {
                // Something else takes the name during the pause: a folder that is not empty.
                QFile::remove(f.batchFile());
                QDir(f.folder.path()).mkpath(QStringLiteral("website.bat/inside"));
            });
        };
        f.run();
        QCOMPARE(f.boxes.boxes.size(), 1);
        QVERIFY(f.boxes.boxes.first().text.contains(QStringLiteral("could not be deleted")));
    }

    void aSecondCommandDuringThePauseIsHarmless() {
        CommandFixture f;
        f.launcher.launchSucceeds = false;
        int depth = 0;
        int secondFinished = 0;
        f.launcher.onRun = [&] {
            if (f.launcher.runs.size() > 1)
                return;
            QTimer::singleShot(0, &f.command, [&] {
                ++depth;
                f.run();
                ++secondFinished;
            });
        };
        f.run();
        QCOMPARE(depth, 1);
        QCOMPARE(secondFinished, 1);
        QCOMPARE(f.launcher.runs.size(), 2);
        QVERIFY(!QFile::exists(f.batchFile()));
        QVERIFY(f.boxes.boxes.isEmpty());
    }

    void theDesktopLauncherGivesTheOpenerTheAddressAsOneArgument() {
#ifdef Q_OS_WIN
        QSKIP("xdg-open and sh open the address where there is no cmd.exe");
#endif
        OpenerFixture opener;
        DesktopLauncher launcher;
        QString error;
        QVERIFY(launcher.launch(QStringLiteral("start https://a.example/x?y=1&z=2 3"), &error));
        QTRY_COMPARE(readAll(opener.record()), QByteArray("1\n[https://a.example/x?y=1&z=2 3]\n"));
    }

    void theDesktopLauncherReportsAMissingOpener() {
#ifdef Q_OS_WIN
        QSKIP("xdg-open and sh open the address where there is no cmd.exe");
#endif
        QTemporaryDir empty;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(empty.path()));
        DesktopLauncher launcher;
        QString error;
        const bool launched = launcher.launch(QStringLiteral("start https://a.example/"), &error);
        qputenv("PATH", path);
        QVERIFY(!launched);
        QVERIFY(!error.isEmpty());
        QVERIFY(!launcher.launch(QStringLiteral("https://a.example/"), &error));
    }

#ifdef Q_OS_WIN
    void theBatchFileRunsHiddenThroughCmdExe() {
        QTemporaryDir folder;
        const QString batchFile =
            QDir::toNativeSeparators(folder.path() + QStringLiteral("/website.bat"));
        const QString marker = QDir::toNativeSeparators(folder.path() + QStringLiteral("/ran.txt"));
        QVERIFY(Save_Text(QStringLiteral("echo ran by %COMSPEC%> \"%1\"").arg(marker), batchFile));
        DesktopLauncher launcher;
        QString error;
        QVERIFY2(launcher.runHidden(batchFile, &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 10000);
        // Only the command interpreter runs a batch file, and it names itself in COMSPEC.
        QVERIFY2(readAll(marker).toLower().startsWith("ran by ") &&
                     readAll(marker).toLower().contains("cmd.exe"),
                 readAll(marker).constData());
    }

    void aStartCommandThatNoProgramAnswersIsRefused() {
        DesktopLauncher launcher;
        QString error;
        QVERIFY(!launcher.launch(QStringLiteral("vantorel-no-such-program https://a.example/"),
                                 &error));
        QVERIFY(!error.isEmpty());
    }
#endif

    void theBatchFilesLineRunsTheOpenerThroughSh() {
#ifdef Q_OS_WIN
        QSKIP("xdg-open and sh open the address where there is no cmd.exe");
#endif
        OpenerFixture opener;
        const QString batchFile = opener.folder.path() + QStringLiteral("/website.bat");
        QVERIFY(Save_Text(QStringLiteral("start https://b.example/path"), batchFile));
        DesktopLauncher launcher;
        QString error;
        QVERIFY2(launcher.runHidden(batchFile, &error), qPrintable(error));
        QTRY_COMPARE(readAll(opener.record()), QByteArray("1\n[https://b.example/path]\n"));
    }

    void pauseReturnsAtOnceWithoutPumping_data() {
        QTest::addColumn<QVariant>("interval");

        QTest::newRow("zero") << QVariant(0);
        QTest::newRow("minus one") << QVariant(-1);
        QTest::newRow("a negative fraction as text") << QVariant(QStringLiteral("-2.5"));
        QTest::newRow("a text that is no number") << QVariant(QStringLiteral("abc"));
        QTest::newRow("an empty variant") << QVariant();
    }

    void pauseReturnsAtOnceWithoutPumping() {
        QFETCH(QVariant, interval);
        EventCounter posted(QEvent::User);
        QCoreApplication::postEvent(&posted, new QEvent(QEvent::User));
        bool timerRan = false;
        QObject scope; // the timer must not outlive this test's locals
        QTimer::singleShot(0, &scope, [&] { timerRan = true; });

        QVERIFY(timed([&] { Pause(interval); }) < 100);
        QCOMPARE(posted.count, 0);
        QVERIFY(!timerRan);
        QCoreApplication::sendPostedEvents(&posted);
    }

    void pauseEndsWhenTheProgramLeavesItsEventLoop() {
        bool returned = false;
        qint64 elapsed = -1;
        QObject scope;
        QTimer::singleShot(0, &scope, [&] {
            QTimer::singleShot(0, &scope, [] { QCoreApplication::quit(); });
            elapsed = timed([] { Pause(60); });
            returned = true;
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
        watchdog.start(20000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(returned);
        QVERIFY(elapsed < 10000);
    }

    void pauseOfTwoAndAHalfSecondsSleepsInTheEventLoop() {
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(100);

        const double cpuBefore = processorSeconds();
        const qint64 elapsed = timed([] { Pause(QStringLiteral("2.5")); });
        const double cpuSeconds = processorSeconds() - cpuBefore;

        QVERIFY2(elapsed >= 2500, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 4000, qPrintable(QString::number(elapsed)));
        // Events ran meanwhile, yet the processor was left alone.
        QVERIFY(ticks >= 10);
        QVERIFY2(cpuSeconds < 0.5, qPrintable(QString::number(cpuSeconds)));
    }

    void saveTextWritesOneLineInTheSystemCodePage() {
        QTemporaryDir folder;
        const QString path = folder.path() + QStringLiteral("/line.txt");
        QString error;
        QVERIFY(Save_Text(QStringLiteral("caf\u00e9"), path, &error));
        QCOMPARE(readAll(path),
                 QStringEncoder(QStringConverter::System).encode(QStringLiteral("caf\u00e9")) +
                     "\r\n");
        QVERIFY(Save_Text(QStringLiteral("x"), path, &error));
        QCOMPARE(readAll(path), QByteArray("x\r\n"));
        QVERIFY(!Save_Text(QStringLiteral("x"), folder.path(), &error));
        QVERIFY(!error.isEmpty());
    }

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
        Form1 window(services);
        auto *command = window.findChild<WebsiteCommand *>();
        QVERIFY(command);
        QCOMPARE(command->pauseInterval().toInt(), 10);
        command->setPauseInterval(0.2);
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
        Form1 window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.findChild<WebsiteCommand *>()->setPauseInterval(2);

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
        QCOMPARE(window.findChild<TrafficPane *>(QStringLiteral("txtInData"))->text(),
                 QStringLiteral("ping"));
        QCOMPARE(window.findChild<TrafficPane *>(QStringLiteral("txtOutData"))->text(),
                 QStringLiteral("pong"));
        delete aboutBoxes().value(0);
    }
};

QTEST_MAIN(tst_Website)
#include "tst_website.moc"
