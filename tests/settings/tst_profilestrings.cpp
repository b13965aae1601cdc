/*
 * Calls ProfileFile's read and write functions on real files in temporary or mounted folders, and
 * judges them by their return value and by the raw bytes left on disk. Each test builds its own
 * folder, so they share no state and need no order. Where the setup does not hold, as when
 * permissions do not bind the user, a test skips instead of failing.
 */
#include "mountedfolder.h"
#include "settings/profilefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The two profile functions on files: what a read copies out, and how a write replaces the file or
// rewrites it where it lies.
class tst_ProfileStrings : public QObject {
    Q_OBJECT

private slots:
    void bufferGetsValueCountAndNul();
    void writeLeavesNoTemporaryFile();
    void writeReplacesTheFileInOneStep();
    void writeKeepsAFileItCannotRead();
    // Qt Test calls the slot ending in _data first and then runs the slot of the same name once
    // per row, so the two names must stay matched.
    void writeInPlaceWhereTheFileCannotBeReplaced_data();
    void writeInPlaceWhereTheFileCannotBeReplaced();
    void readOnlyFolderAndFileStayAsTheyWere_data();
    void readOnlyFolderAndFileStayAsTheyWere();
};

// The returned number counts the characters copied, without the NUL. One buffer serves all four
// reads, so what an earlier read left shows whether the next one wrote its NUL.
void tst_ProfileStrings::bufferGetsValueCountAndNul() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("p.ini")));
    QVERIFY(ProfileFile::WritePrivateProfileString("Settings", "KEY", "abcdef", path));

    QByteArray buffer(8, 'x');
    // Stored as Settings and KEY but asked for as settings and key, so the lookup has to ignore
    // case.
    QCOMPARE(ProfileFile::GetPrivateProfileString("settings", "key", "d", buffer.data(), 8, path),
             6u);
    // Six characters fill indexes 0 to 5 and the NUL goes to 6; the x at 7 shows that nothing
    // beyond the NUL is touched.
    QCOMPARE(buffer, QByteArray("abcdef\0x", 8));
    // A size of 4 leaves room for three characters and the NUL, so the count is 3, not the stored
    // length of 6.
    QCOMPARE(ProfileFile::GetPrivateProfileString("Settings", "KEY", "d", buffer.data(), 4, path),
             3u);
    QCOMPARE(buffer.left(4), QByteArray("abc\0", 4));
    QCOMPARE(
        ProfileFile::GetPrivateProfileString("Settings", "NONE", "dflt", buffer.data(), 8, path),
        4u);
    QCOMPARE(buffer.left(5), QByteArray("dflt\0", 5));
    // A file that does not exist acts like a missing key. The default is empty here, so the NUL
    // must overwrite the d left from dflt.
    QCOMPARE(ProfileFile::GetPrivateProfileString("Settings", "KEY", "", buffer.data(), 8,
                                                  path + ".missing"),
             0u);
    QCOMPARE(buffer.at(0), '\0');
}

void tst_ProfileStrings::writeLeavesNoTemporaryFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("settings.ini")));
    QVERIFY(ProfileFile::WritePrivateProfileString("Settings", "A", "1", path));
    QVERIFY(ProfileFile::WritePrivateProfileString("Settings", "A", "2", path));
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would also
    // fail the comparison.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("settings.ini")});
}

void tst_ProfileStrings::writeReplacesTheFileInOneStep() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    const QByteArray before = "[Settings]\r\nA=1\r\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
#ifdef Q_OS_WIN
    QSKIP("Windows replaces no file that is open; the write goes in place "
          "(writeInPlaceWhereTheFileCannotBeReplaced)");
#endif
    // A reader that has the old file open sees it whole: the new content is a new file.
    QFile reader(path);
    // The reader is opened before the write but reads only after it. On POSIX systems an open file
    // keeps its old content when another is renamed over its name; a rewrite in place would let
    // A=2 show through.
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QVERIFY(ProfileFile::WritePrivateProfileString("Settings", "A", "2", QFile::encodeName(path)));
    QCOMPARE(reader.readAll(), before);
    QFile after(path);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), QByteArray("[Settings]\r\nA=2\r\n"));
}

void tst_ProfileStrings::writeKeepsAFileItCannotRead() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    const QByteArray before = "[Other]\r\nMINE=1\r\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    // Only write permission is left, and the folder still takes new files, so a replacement could
    // be made. The write must refuse all the same, since it could not carry over the [Other]
    // section.
    QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    if (QFile(path).open(QIODevice::ReadOnly))
        QSKIP("Permissions do not keep this user from reading (running as root).");
    QVERIFY(!ProfileFile::WritePrivateProfileString("Settings", "A", "2", QFile::encodeName(path)));
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void tst_ProfileStrings::writeInPlaceWhereTheFileCannotBeReplaced_data() {
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");

    const QByteArray mine = "[Other]\r\nB=2\r\n; mine\r\n";
    QTest::newRow("a read-only folder: a longer value")
        << true << "[Settings]\r\nA=1\r\n" + mine << QByteArray("A") << QByteArray("12345")
        << "[Settings]\r\nA=12345\r\n" + mine;
    // The file shrinks by four bytes, so a write in place that did not shorten the file would
    // leave its last four old bytes behind.
    QTest::newRow("a read-only folder: a shorter value leaves nothing of the longer one")
        << true << "[Settings]\r\nA=12345\r\n" + mine << QByteArray("A") << QByteArray("1")
        << "[Settings]\r\nA=1\r\n" + mine;
    QTest::newRow("a read-only folder: the same value")
        << true << "[Settings]\r\nA=1\r\n" + mine << QByteArray("A") << QByteArray("1")
        << "[Settings]\r\nA=1\r\n" + mine;
    // C goes at the end of its own section, ahead of [Other], not at the end of the file.
    QTest::newRow("a read-only folder: a new key in the section")
        << true << "[Settings]\r\nA=1\r\n" + mine << QByteArray("C") << QByteArray("3")
        << "[Settings]\r\nA=1\r\nC=3\r\n" + mine;
    QTest::newRow("a read-only folder: a new section after what the file held")
        << true << mine << QByteArray("A") << QByteArray("1") << mine + "[Settings]\r\nA=1\r\n";
    QTest::newRow("a read-only folder: an empty file")
        << true << QByteArray() << QByteArray("A") << QByteArray("1")
        << QByteArray("[Settings]\r\nA=1\r\n");
    QTest::newRow("a folder that takes new files, where the file cannot be renamed over")
        << false << "[Settings]\r\nA=12345\r\n" + mine << QByteArray("A") << QByteArray("1")
        << "[Settings]\r\nA=1\r\n" + mine;
}

void tst_ProfileStrings::writeInPlaceWhereTheFileCannotBeReplaced() {
    QFETCH(bool, readOnlyFolder);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);

    const QString name = QStringLiteral("settings.ini");
    MountedFolder folder({name}, readOnlyFolder);
    if (!folder.isValid())
        QSKIP(qPrintable(folder.errorString()));
    QFile real(folder.realPath(name));
    QVERIFY(real.open(QIODevice::WriteOnly) && real.write(before) == before.size());
    real.close();
    // Tries to create a second file to prove that the folder behaves as the row says; otherwise a
    // read-only row could pass by way of an ordinary replacement.
    QCOMPARE(QFile(folder.path(QStringLiteral("new.ini"))).open(QIODevice::WriteOnly),
             !readOnlyFolder);
    // Where the folder takes new files the probe now exists, and it would show up in entries()
    // below.
    QFile::remove(folder.path(QStringLiteral("new.ini")));

    QVERIFY(ProfileFile::WritePrivateProfileString("Settings", key, value,
                                                   QFile::encodeName(folder.path(name))));
    QVERIFY(real.open(QIODevice::ReadOnly));
    QCOMPARE(real.readAll(), after);
    QCOMPARE(folder.entries(), QStringList{name});
}

void tst_ProfileStrings::readOnlyFolderAndFileStayAsTheyWere_data() {
    QTest::addColumn<bool>("fileThere");
    QTest::newRow("a file that the read-only folder holds") << true;
    QTest::newRow("no file, which the folder cannot take") << false;
}

void tst_ProfileStrings::readOnlyFolderAndFileStayAsTheyWere() {
    QFETCH(bool, fileThere);
    const QString name = QStringLiteral("settings.ini");
    // The list of names is empty here, unlike in the test of writing in place, and the write is
    // expected to fail whether or not the file exists.
    MountedFolder folder({}, true);
    if (!folder.isValid())
        QSKIP(qPrintable(folder.errorString()));
    const QByteArray before = "[Settings]\r\nA=1\r\n";
    if (fileThere) {
        QFile real(folder.realPath(name));
        QVERIFY(real.open(QIODevice::WriteOnly) && real.write(before) == before.size());
    }
    QVERIFY(!ProfileFile::WritePrivateProfileString("Settings", "A", "2",
                                                    QFile::encodeName(folder.path(name))));
    QCOMPARE(folder.entries(), fileThere ? QStringList{name} : QStringList());
    if (fileThere) {
        QFile real(folder.realPath(name));
        QVERIFY(real.open(QIODevice::ReadOnly));
        QCOMPARE(real.readAll(), before);
    }
}

// Starts a QCoreApplication, so the tests need no display. The .moc file is included because the
// Q_OBJECT class is declared in a source file, not a header.
QTEST_GUILESS_MAIN(tst_ProfileStrings)
#include "tst_profilestrings.moc"
