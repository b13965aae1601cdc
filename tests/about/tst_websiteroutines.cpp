#include "websitefixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <ctime>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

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

} // namespace

// What the Website command is built on: the desktop's launcher, Save_Text and Pause.
class tst_WebsiteRoutines : public QObject {
    Q_OBJECT

private slots:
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

    void theBatchFileRunsFromAFolderOfAnyName_data() {
        QTest::addColumn<QString>("name");

        QTest::newRow("a second download's folder") << QStringLiteral("vantorel-1.0-win64 (1)");
        QTest::newRow("a folder named as Program Files (x86)")
            << QStringLiteral("Program Files (x86)");
        QTest::newRow("a folder holding & and ^") << QStringLiteral("a (1) & b^c");
        QTest::newRow("a folder holding ; , and =") << QStringLiteral("a;b,c=d");
        QTest::newRow("a folder holding @ and !") << QStringLiteral("@a!b!");
        QTest::newRow("a folder holding a lone %") << QStringLiteral("50% off");
    }

    void theBatchFileRunsFromAFolderOfAnyName() {
#ifndef Q_OS_WIN
        QSKIP("sh is handed the path as one argument; only cmd.exe parses it");
#else
        QFETCH(QString, name);
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkdir(name));
        const QString batchFile =
            QDir::toNativeSeparators(root.filePath(name + QStringLiteral("/website.bat")));
        // Beside the folder, not in it: the line itself must not hold the odd name.
        const QString marker = QDir::toNativeSeparators(root.filePath(QStringLiteral("ran.txt")));
        QVERIFY(Save_Text(QStringLiteral("echo ran> \"%1\"").arg(marker), batchFile));
        DesktopLauncher launcher;
        QString error;
        QVERIFY2(launcher.runHidden(batchFile, &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 10000);
#endif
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
};

QTEST_MAIN(tst_WebsiteRoutines)
#include "tst_websiteroutines.moc"
