/*
 * Checks what Ini does to the strings it is handed: reading lowers the caller's key in place,
 * while writing puts an upper-case key in the file and leaves its arguments alone.
 */
#include "filebytes.h"
#include "settings/ini.h"
#include "settings/settingsfile.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

QString settingsPath(const QTemporaryDir &dir) {
    return SettingsFile::SettingsPath(dir.path());
}

} // namespace

class tst_Ini : public QObject {
    Q_OBJECT

private slots:
    void readIniValueLowersTheKeyArgument();
    void writeIniValueUppersOnlyAWrittenCopy();
};

void tst_Ini::readIniValueLowersTheKeyArgument() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(settingsPath(dir), "[SETTINGS]\r\nREMOTEHOST=h\r\n"));
    QString section = QStringLiteral("Settings");
    QString key = QStringLiteral("RemoteHost");
    QString path = settingsPath(dir);
    QCOMPARE(Ini::ReadIniValue(section, key, path), QStringLiteral("h"));
    QCOMPARE(key, QStringLiteral("remotehost"));
    QCOMPARE(section, QStringLiteral("Settings"));
    QCOMPARE(path, settingsPath(dir));
    // The key is lowered even when it is not found, and the value is then empty.
    QString missing = QStringLiteral("ListenPort");
    QCOMPARE(Ini::ReadIniValue(section, missing, path), QString());
    QCOMPARE(missing, QStringLiteral("listenport"));
}

void tst_Ini::writeIniValueUppersOnlyAWrittenCopy() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString section = QStringLiteral("Settings");
    QString key = QStringLiteral("RemotePort");
    // The leading zeros show that the value is stored as text, not as a number.
    QString value = QStringLiteral("0080");
    QString path = settingsPath(dir);
    Ini::WriteIniValue(section, key, value, path);
    QCOMPARE(key, QStringLiteral("RemotePort"));
    QCOMPARE(value, QStringLiteral("0080"));
    QCOMPARE(section, QStringLiteral("Settings"));
    // The file did not exist before: writing creates it with the section's own spelling, and only
    // the key is in upper case.
    QCOMPARE(fileBytes(path), QByteArray("[Settings]\r\nREMOTEPORT=0080\r\n"));
}

QTEST_GUILESS_MAIN(tst_Ini)
#include "tst_ini.moc"
