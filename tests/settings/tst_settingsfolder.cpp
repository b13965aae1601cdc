/*
 * Puts obstacles in the way of the load and the save and checks that both give way quietly: the
 * load returns empty fields unless it can read the file, and the save leaves what was there
 * untouched. The save's outcome is judged by the files left behind. Tests that rely on missing
 * write permission first probe whether it binds the user, and skip if it does not. One further
 * test measures how much memory the load of a very large file takes.
 */
#include "filebytes.h"
#include "settings/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>

#include <psapi.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#endif

// The settings file where the program folder holds something else or refuses to be written.

namespace {

QString settingsPath(const QTemporaryDir &dir) {
    return SettingsFile::SettingsPath(dir.path());
}

// Gives the highest memory use of the process so far, which never goes down. The difference
// between two readings is therefore how far the work between them raised that peak.
qint64 peakMemoryKiB() {
#ifdef Q_OS_WIN
    PROCESS_MEMORY_COUNTERS counters{};
    K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    // Windows counts in bytes, while Linux gives ru_maxrss in KiB already.
    return qint64(counters.PeakWorkingSetSize / 1024);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#endif
}

} // namespace

class tst_SettingsFolder : public QObject {
    Q_OBJECT

private slots:
    void loadStepSurvivesWhatIsNotAFile_data();
    void loadStepSurvivesWhatIsNotAFile();
    void loadStepReadsAHugeFileInBoundedMemory();
    void failedWriteKeepsTheOldFile();
    void readOnlyFileIsNotReplaced();
    void saveIntoAFolderThatCannotExistIsSilent();
};

void tst_SettingsFolder::loadStepSurvivesWhatIsNotAFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("no file") << QStringLiteral("none");
    QTest::newRow("a folder that does not exist") << QStringLiteral("no folder");
    QTest::newRow("a directory named settings.ini") << QStringLiteral("directory");
    QTest::newRow("a pipe named settings.ini") << QStringLiteral("pipe");
    QTest::newRow("a link to nowhere") << QStringLiteral("dangling link");
    QTest::newRow("a file without read permission") << QStringLiteral("unreadable");
}

void tst_SettingsFolder::loadStepSurvivesWhatIsNotAFile() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString folder = dir.path();
    const QString path = settingsPath(dir);
    const QByteArray stored = "[Settings]\r\nREMOTEHOST=h\r\nREMOTEPORT=1\r\nLISTENPORT=2\r\n";
    ConnectionFields expected;
    if (kind == QLatin1String("no folder")) {
        folder = dir.filePath(QStringLiteral("missing"));
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("settings.ini")));
    } else if (kind == QLatin1String("pipe")) {
#ifdef Q_OS_WIN
        QSKIP("a named pipe cannot stand in a folder on Windows");
#else
        // Opening a pipe for reading normally waits for a writer, and none comes here, so a load
        // that just opened the path would hang the test.
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
    } else if (kind == QLatin1String("dangling link")) {
        // gone.ini is never created, so the link has a name in the folder but nothing to open.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone.ini")), path));
    } else if (kind == QLatin1String("unreadable")) {
        QVERIFY(writeFile(path, stored));
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        // Where permissions do not stop reading (root), the file is simply read.
        if (QFile(path).open(QIODevice::ReadOnly))
            expected = {QStringLiteral("h"), QStringLiteral("1"), QStringLiteral("2")};
    }
    QCOMPARE(LoadConnectionFields(folder), expected);
}

void tst_SettingsFolder::loadStepReadsAHugeFileInBoundedMemory() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = settingsPath(dir);
    const qint64 size = 300LL * 1024 * 1024;
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One line of NUL bytes, as long as the file, with the section after it.
        QVERIFY(file.resize(size));
        // resize() leaves the position at 0, so without this the section would be written over the
        // start of the NULs.
        QVERIFY(file.seek(size));
        QVERIFY(file.write("\r\n[Settings]\r\nREMOTEHOST=far\r\nLISTENPORT=9\r\n") > 0);
    }
    // Taken after the file is built, so that only the load counts.
    const qint64 before = peakMemoryKiB();
    QCOMPARE(LoadConnectionFields(dir.path()),
             (ConnectionFields{QStringLiteral("far"), {}, QStringLiteral("9")}));
    // 32 MiB is about a tenth of the 300 MiB file, so a load that held the file, or its one long
    // line, in memory would fail here.
    QCOMPARE_LT(peakMemoryKiB() - before, 32 * 1024);
}

void tst_SettingsFolder::failedWriteKeepsTheOldFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = settingsPath(dir);
    const QByteArray before = "[Settings]\r\nREMOTEHOST=old\r\nREMOTEPORT=1\r\nLISTENPORT=2\r\n";
    QVERIFY(writeFile(path, before));
    // A folder and file that cannot be written: a writable file in a read-only folder is written
    // in place instead.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // If this write succeeds, permissions do not bind the user and the outcome of the save says
    // nothing.
    const bool writable = writeFile(dir.filePath(QStringLiteral("probe")), "x");
    SaveConnectionFields(dir.path(),
                         {QStringLiteral("new"), QStringLiteral("3"), QStringLiteral("4")});
    const QByteArray after = fileBytes(path);
    // Permissions are given back before the content is compared, because a failed comparison
    // leaves the test at once and the temporary folder could then not be removed.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    if (writable)
        QSKIP("Permissions do not keep this user from writing (running as root).");
    QCOMPARE(after, before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("settings.ini")});
}

// The folder takes new files, so on POSIX systems a new file could be renamed over this one. The
// missing write permission has to be respected all the same.
void tst_SettingsFolder::readOnlyFileIsNotReplaced() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = settingsPath(dir);
    const QByteArray before = "[Settings]\r\nREMOTEHOST=old\r\n";
    QVERIFY(writeFile(path, before));
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    // Append keeps the open from emptying the file, which WriteOnly alone would do.
    const bool writable = QFile(path).open(QIODevice::WriteOnly | QIODevice::Append);
    SaveConnectionFields(dir.path(),
                         {QStringLiteral("new"), QStringLiteral("3"), QStringLiteral("4")});
    if (writable)
        QSKIP("Permissions do not keep this user from writing (running as root).");
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("settings.ini")});
}

void tst_SettingsFolder::saveIntoAFolderThatCannotExistIsSilent() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The program folder's parent is a regular file: no user can write there.
    const QString file = dir.filePath(QStringLiteral("plain"));
    QVERIFY(writeFile(file, "x"));
    const QString folder = file + QStringLiteral("/vantorel");
    SaveConnectionFields(folder, {QStringLiteral("h"), QStringLiteral("1"), QStringLiteral("2")});
    // The load after the failed save finds no file and gives empty fields.
    QCOMPARE(LoadConnectionFields(folder), ConnectionFields());
    QCOMPARE(fileBytes(file), QByteArray("x"));

    // A directory named settings.ini is not replaced.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("settings.ini")));
    SaveConnectionFields(dir.path(),
                         {QStringLiteral("h"), QStringLiteral("1"), QStringLiteral("2")});
    QVERIFY(QFileInfo(settingsPath(dir)).isDir());
    // QDir sorts by name unless told otherwise, so plain comes before settings.ini in the expected
    // list.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("plain"), QStringLiteral("settings.ini")}));
}

QTEST_GUILESS_MAIN(tst_SettingsFolder)
#include "tst_settingsfolder.moc"
