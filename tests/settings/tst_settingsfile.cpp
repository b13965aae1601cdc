/*
 * Checks how SaveConnectionFields and LoadConnectionFields turn three text fields into a settings
 * file and back. Some tests plant raw bytes and load them, some save and compare the bytes on
 * disk, and others save and then load. Every test that touches the disk has a temporary folder of
 * its own, so no order is needed between them. Rows that assume UTF-8 are skipped on a system with
 * another code page.
 */
#include "filebytes.h"
#include "settings/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString settingsPath(const QTemporaryDir &dir) {
    return SettingsFile::SettingsPath(dir.path());
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. bounded(256)
// yields 0 to 255, so NULs, line breaks and brackets can all turn up.
QByteArray garbage(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// Rows whose text is UTF-8, the system code page on Linux. Windows has an ANSI code page of its
// own (one byte a character in Wine's default), which textIsStoredInTheSystemEncoding covers.
bool utf8RowOnAnotherCodePage() {
    // These must match the row names in the _data slots letter for letter: a row renamed there but
    // not here would no longer be skipped and could fail on such a system.
    static const QStringList rows = {
        QStringLiteral("multi-byte text"),
        QStringLiteral("bytes that are no text come back as replacement characters"),
        QStringLiteral("text beyond ASCII"),
        QStringLiteral("a two-byte character across the edge is left out"),
        QStringLiteral("a three-byte character across the edge is left out"),
        QStringLiteral("a four-byte character across the edge is left out"),
        QStringLiteral("a character that ends at the edge is kept"),
        QStringLiteral("the limit counts bytes, not characters")};
    // Encoding é shows which code page is in use: UTF-8 gives the two bytes C3 A9, while
    // Windows-1252, for one, gives the single byte E9. Both conditions must hold, so rows not
    // listed run everywhere.
    return rows.contains(QString::fromUtf8(QTest::currentDataTag())) &&
           QByteArray(QStringEncoder(QStringConverter::System).encode(QStringLiteral("\u00E9"))) !=
               "\xC3\xA9";
}

} // namespace

// Lets the test tables hold ConnectionFields as a column type for addColumn and QFETCH.
Q_DECLARE_METATYPE(ConnectionFields)

class tst_SettingsFile : public QObject {
    Q_OBJECT

private slots:
    void pathIsPlainConcatenation();
    void folderWithFinalSeparatorStillWorks();
    void loadStep_data();
    void loadStep();
    void firstSaveWritesExactlyFourLines();
    void laterSaveChangesOnlyTheThreeValues();
    void savedFieldsReadBackAsTyped_data();
    void savedFieldsReadBackAsTyped();
    void lineBreakInAFieldAddsNoLine();
    void textIsStoredInTheSystemEncoding();
    void readLimit_data();
    void readLimit();
    void writeHasNoLimit();
};

void tst_SettingsFile::pathIsPlainConcatenation() {
    const QString sep = QDir::separator();
    QCOMPARE(SettingsFile::SettingsPath(QStringLiteral("/opt/vantorel")),
             QStringLiteral("/opt/vantorel") + sep + QStringLiteral("settings.ini"));
    // The root folder's text ends in a separator already: it is doubled, not tested for.
    QCOMPARE(SettingsFile::SettingsPath(QStringLiteral("/")),
             QStringLiteral("/") + sep + QStringLiteral("settings.ini"));
}

void tst_SettingsFile::folderWithFinalSeparatorStillWorks() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path() + QDir::separator();
    SaveConnectionFields(folder, {QStringLiteral("h"), QStringLiteral("1"), QStringLiteral("2")});
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("settings.ini"))));
    // The save used the path with the doubled separator and this load uses the plain one, so both
    // spellings must reach one file.
    QCOMPARE(LoadConnectionFields(dir.path()).remoteHost, QStringLiteral("h"));
    QCOMPARE(LoadConnectionFields(folder).listenPort, QStringLiteral("2"));
}

void tst_SettingsFile::loadStep_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<ConnectionFields>("expected");

    const ConnectionFields all{QStringLiteral("example.org"), QStringLiteral("80"),
                               QStringLiteral("8080")};
    const ConnectionFields none;

    QTest::newRow("the four lines as first written")
        << QByteArray("[Settings]\r\nREMOTEHOST=example.org\r\nREMOTEPORT=80\r\n"
                      "LISTENPORT=8080\r\n")
        << all;
    QTest::newRow("names in lower case")
        << QByteArray("[settings]\r\nremotehost=example.org\r\nremoteport=80\r\n"
                      "listenport=8080\r\n")
        << all;
    QTest::newRow("names in mixed case, keys in another order")
        << QByteArray("[SeTTings]\r\nListenPort=8080\r\nRemoteHost=example.org\r\n"
                      "RemotePort=80\r\n")
        << all;
    QTest::newRow("only the host key") << QByteArray("[Settings]\r\nREMOTEHOST=example.org\r\n")
                                       << ConnectionFields{QStringLiteral("example.org"), {}, {}};
    QTest::newRow("an empty file") << QByteArray() << none;
    QTest::newRow("a section without keys") << QByteArray("[Settings]\r\n") << none;
    QTest::newRow("the keys in another section")
        << QByteArray("[Other]\r\nREMOTEHOST=example.org\r\nREMOTEPORT=80\r\n") << none;
    QTest::newRow("no final line break")
        << QByteArray("[Settings]\r\nREMOTEHOST=example.org\r\nREMOTEPORT=80\r\n"
                      "LISTENPORT=8080")
        << all;
    QTest::newRow("LF line ends")
        << QByteArray("[Settings]\nREMOTEHOST=example.org\nREMOTEPORT=80\nLISTENPORT=8080\n")
        << all;
    // A lone CR ends a line too; otherwise the whole file would be one line and no key would be
    // found.
    QTest::newRow("CR line ends")
        << QByteArray("[Settings]\rREMOTEHOST=example.org\rREMOTEPORT=80\rLISTENPORT=8080\r")
        << all;
    // Unless the mark is passed over, the first line does not begin with [ and the section is
    // missed.
    QTest::newRow("a UTF-8 byte-order mark")
        << QByteArray("\xEF\xBB\xBF[Settings]\r\nREMOTEHOST=example.org\r\nREMOTEPORT=80\r\n"
                      "LISTENPORT=8080\r\n")
        << all;
    QTest::newRow("blanks around names and =")
        << QByteArray("  [ Settings ]  \r\n  REMOTEHOST  =  example.org  \r\n\tREMOTEPORT\t=\t80"
                      "\r\nLISTENPORT =8080\r\n")
        << all;
    // Keys count as repeated whatever their case: remoteport=81 comes after REMOTEPORT=80 and is
    // ignored.
    QTest::newRow("repeated keys: the first wins")
        << QByteArray("[Settings]\r\nREMOTEHOST=example.org\r\nREMOTEHOST=other.org\r\n"
                      "REMOTEPORT=80\r\nremoteport=81\r\nLISTENPORT=8080\r\n")
        << all;
    // REMOTEPORT is not in the first block, so the search goes on to the second one. The value 1
    // belongs to [Other] and must not be taken on the way.
    QTest::newRow("a repeated section is read as one")
        << QByteArray("[Settings]\r\nREMOTEHOST=example.org\r\n[Other]\r\nREMOTEPORT=1\r\n"
                      "[SETTINGS]\r\nREMOTEPORT=80\r\nLISTENPORT=8080\r\n")
        << all;
    // [broken has no closing bracket, so it is not a section header and LISTENPORT after it still
    // belongs to [Settings].
    QTest::newRow("lines without = and comments are passed over")
        << QByteArray("; written by hand\r\n[Settings]\r\njust text\r\nREMOTEHOST=example.org\r\n"
                      "\r\n# another note\r\nREMOTEPORT=80\r\n[broken\r\nLISTENPORT=8080\r\n")
        << all;
    QTest::newRow("quoted values")
        << QByteArray("[Settings]\r\nREMOTEHOST=\"example.org\"\r\nREMOTEPORT= \"80\" \r\n"
                      "LISTENPORT=8080\r\n")
        << all;
    QTest::newRow("values as typed: no conversion of numbers")
        << QByteArray("[Settings]\r\nREMOTEHOST=a b\r\nREMOTEPORT=0080\r\nLISTENPORT=0.7\r\n")
        << ConnectionFields{QStringLiteral("a b"), QStringLiteral("0080"), QStringLiteral("0.7")};
    QTest::newRow("multi-byte text")
        << QByteArray("[Settings]\r\nREMOTEHOST=h\xC3\xB4te.example\r\n")
        << ConnectionFields{QStringLiteral("h\u00F4te.example"), {}, {}};
    // FF and FE can begin no UTF-8 character, so each gives one U+FFFD. The literal is split
    // because the b would otherwise be read as another hex digit of the escape before it.
    QTest::newRow("bytes that are no text come back as replacement characters")
        << QByteArray("[Settings]\r\nREMOTEHOST=a\xFF\xFE"
                      "b\r\n")
        << ConnectionFields{QStringLiteral("a\uFFFD\uFFFDb"), {}, {}};
    QTest::newRow("binary garbage") << garbage(64 * 1024, 1) << none;
    // The line break before [Settings] ends whatever line the garbage left open, so the header
    // starts a line of its own. [x] closes the section, so the last block of garbage is not read
    // as part of it.
    QTest::newRow("binary garbage around the section")
        << garbage(64 * 1024, 2) +
               "\n[Settings]\r\nREMOTEHOST=example.org\r\nREMOTEPORT=80\r\n"
               "LISTENPORT=8080\r\n[x]\n" +
               garbage(64 * 1024, 3)
        << all;
    // The NULs are ordinary bytes of a line and do not end the search, as they would if the
    // content were handled as a C string.
    QTest::newRow("NUL bytes before the section")
        << QByteArray(5000, '\0') + "\n[Settings]\nREMOTEHOST=example.org\n"
        << ConnectionFields{QStringLiteral("example.org"), {}, {}};
}

void tst_SettingsFile::loadStep() {
    if (utf8RowOnAnotherCodePage())
        QSKIP("a row for a UTF-8 system code page; this system has another");
    QFETCH(QByteArray, contents);
    QFETCH(ConnectionFields, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(settingsPath(dir), contents));
    const ConnectionFields loaded = LoadConnectionFields(dir.path());
    QCOMPARE(loaded.remoteHost, expected.remoteHost);
    QCOMPARE(loaded.remotePort, expected.remotePort);
    QCOMPARE(loaded.listenPort, expected.listenPort);
    // Reading never writes.
    QCOMPARE(fileBytes(settingsPath(dir)), contents);
}

// Fixes the exact layout of a new file: section first, keys in this order, CRLF after each line.
// The numbers go in as text, so 080 keeps its zero and 8080.5 its fraction.
void tst_SettingsFile::firstSaveWritesExactlyFourLines() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SaveConnectionFields(dir.path(), {QStringLiteral("example.org"), QStringLiteral("080"),
                                      QStringLiteral("8080.5")});
    QCOMPARE(fileBytes(settingsPath(dir)),
             QByteArray("[Settings]\r\nREMOTEHOST=example.org\r\nREMOTEPORT=080\r\n"
                        "LISTENPORT=8080.5\r\n"));
}

void tst_SettingsFile::laterSaveChangesOnlyTheThreeValues() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = settingsPath(dir);
    QVERIFY(writeFile(path, "; kept as it is\r\n\r\n[Other]\r\nREMOTEHOST=not.mine\r\n"
                            "[settings]\r\nremotehost = old.example\r\n  RemotePort=1\r\n"
                            "Extra=keep\r\n\r\n[Tail]\nX=y"));
    SaveConnectionFields(dir.path(),
                         {QStringLiteral("new.example"), QStringLiteral("2"), QStringLiteral("3")});
    // Keys that are found keep their spelling and spacing, and only the text of the value changes.
    // LISTENPORT was missing, so it is added after Extra=keep, the section's last filled line,
    // ahead of the blank line.
    QCOMPARE(fileBytes(path), QByteArray("; kept as it is\r\n\r\n[Other]\r\nREMOTEHOST=not.mine\r\n"
                                         "[settings]\r\nremotehost = new.example\r\n  RemotePort=2"
                                         "\r\nExtra=keep\r\nLISTENPORT=3\r\n\r\n[Tail]\nX=y"));
}

void tst_SettingsFile::savedFieldsReadBackAsTyped_data() {
    QTest::addColumn<ConnectionFields>("fields");
    QTest::newRow("plain fields") << ConnectionFields{QStringLiteral("example.org"),
                                                      QStringLiteral("80"), QStringLiteral("81")};
    // Loading trims bare blanks, as a row of loadStep_data shows, so these come back only if the
    // save marks where the value begins and ends.
    QTest::newRow("a host of blanks and ports with blanks")
        << ConnectionFields{QStringLiteral("   "), QStringLiteral(" 80"), QStringLiteral("81 ")};
    // A load also drops a pair of quotes around a value, so a host with quotes of its own must be
    // stored in a way that keeps them. [x] must stay a value and not be taken for a header.
    QTest::newRow("quotes, = and ; in the host") << ConnectionFields{
        QStringLiteral("\"a=b;c\""), QStringLiteral("\""), QStringLiteral("[x]")};
    QTest::newRow("text beyond ASCII")
        << ConnectionFields{QStringLiteral("\u00FCber.example"), QStringLiteral("\u20AC"),
                            QStringLiteral("\U0001F600")};
}

void tst_SettingsFile::savedFieldsReadBackAsTyped() {
    if (utf8RowOnAnotherCodePage())
        QSKIP("a row for a UTF-8 system code page; this system has another");
    QFETCH(ConnectionFields, fields);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The first save plants other values, so the second has to replace lines and not just create
    // them.
    SaveConnectionFields(dir.path(),
                         {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")});
    SaveConnectionFields(dir.path(), fields);
    QCOMPARE(LoadConnectionFields(dir.path()), fields);
    // One header and three keys make four line breaks; a fifth would mean that a key was added
    // instead of replaced.
    QCOMPARE(fileBytes(settingsPath(dir)).count('\n'), 4);
}

void tst_SettingsFile::lineBreakInAFieldAddsNoLine() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A value ends at its first CR or LF and the rest is dropped, so the last field is stored as
    // 8080. Otherwise the host would bring its own LISTENPORT line and [Other] header into the
    // file.
    SaveConnectionFields(dir.path(),
                         {QStringLiteral("evil.example\r\nLISTENPORT=1\r\n[Other]"),
                          QStringLiteral("80\n"), QStringLiteral("8080\rREMOTEPORT=9")});
    QCOMPARE(fileBytes(settingsPath(dir)),
             QByteArray("[Settings]\r\nREMOTEHOST=evil.example\r\nREMOTEPORT=80\r\n"
                        "LISTENPORT=8080\r\n"));
    QCOMPARE(LoadConnectionFields(dir.path()),
             (ConnectionFields{QStringLiteral("evil.example"), QStringLiteral("80"),
                               QStringLiteral("8080")}));
}

void tst_SettingsFile::textIsStoredInTheSystemEncoding() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString host = QStringLiteral("h\u00F4te.example");
    SaveConnectionFields(dir.path(), {host, QStringLiteral("1"), QStringLiteral("2")});
    QStringEncoder encoder(QStringConverter::System);
    const QByteArray encoded = encoder(host);
    QVERIFY(fileBytes(settingsPath(dir)).contains("REMOTEHOST=" + encoded + "\r\n"));
    // A character the encoding cannot hold comes back as what the conversion made of it.
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    SaveConnectionFields(dir.path(), {lone, QStringLiteral("1"), QStringLiteral("2")});
    // A fresh encoder, since a QStringEncoder can carry state from one call to the next.
    QStringEncoder again(QStringConverter::System);
    QStringDecoder decoder(QStringConverter::System);
    const QString expected = decoder(QByteArray(again(lone)));
    QCOMPARE(LoadConnectionFields(dir.path()).remoteHost, expected);
    // Makes sure the conversion really changed the lone surrogate, so that the comparison above
    // does not pass on unchanged text.
    QVERIFY(!expected.contains(QChar(0xD800)));
}

void tst_SettingsFile::readLimit_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");

    const QString a749(749, QLatin1Char('a'));
    QTest::newRow("749 bytes come back whole") << a749 << a749;
    QTest::newRow("750 bytes come back as their first 749") << a749 + QStringLiteral("b") << a749;
    QTest::newRow("800 bytes come back as their first 749")
        << QString(800, QLatin1Char('a')) << a749;
    // 748 letters and a two-byte é make 750 bytes. Only the first half of é would fit into 749, so
    // it is dropped whole and the value ends after 748 bytes.
    QTest::newRow("a two-byte character across the edge is left out")
        << QString(748, QLatin1Char('a')) + QStringLiteral("\u00E9zz")
        << QString(748, QLatin1Char('a'));
    QTest::newRow("a three-byte character across the edge is left out")
        << QString(747, QLatin1Char('a')) + QStringLiteral("\u20AC")
        << QString(747, QLatin1Char('a'));
    QTest::newRow("a four-byte character across the edge is left out")
        << QString(746, QLatin1Char('a')) + QStringLiteral("\U0001F600")
        << QString(746, QLatin1Char('a'));
    // 746 letters and the three bytes of € make exactly 749, so the character stays and only zz is
    // cut.
    QTest::newRow("a character that ends at the edge is kept")
        << QString(746, QLatin1Char('a')) + QStringLiteral("\u20ACzz")
        << QString(746, QLatin1Char('a')) + QStringLiteral("\u20AC");
    // 400 characters of two bytes are 800 bytes. 374 of them take 748; the next would need bytes
    // 749 and 750.
    QTest::newRow("the limit counts bytes, not characters")
        << QString(400, QChar(0x00E9)) << QString(374, QChar(0x00E9));
}

void tst_SettingsFile::readLimit() {
    if (utf8RowOnAnotherCodePage())
        QSKIP("a row for a UTF-8 system code page; this system has another");
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Two long values and a short one show that the limit applies to each value by itself, not to
    // the file.
    SaveConnectionFields(dir.path(), {stored, stored, QStringLiteral("1")});
    const ConnectionFields loaded = LoadConnectionFields(dir.path());
    QCOMPARE(loaded.remoteHost, expected);
    QCOMPARE(loaded.remotePort, expected);
    QCOMPARE(loaded.listenPort, QStringLiteral("1"));
}

void tst_SettingsFile::writeHasNoLimit() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString host(100'000, QLatin1Char('h'));
    SaveConnectionFields(dir.path(), {host, QStringLiteral("1"), QStringLiteral("2")});
    QVERIFY(fileBytes(settingsPath(dir)).contains("\r\nREMOTEHOST=" + host.toLatin1() + "\r\n"));
    // The long line does not hide the keys after it.
    SaveConnectionFields(dir.path(), {host, QStringLiteral("3"), QStringLiteral("4")});
    // The file holds all 100,000 letters, but the load hands back 749. The 3 and 4 show that the
    // second save found the lines behind the long one.
    QCOMPARE(LoadConnectionFields(dir.path()),
             (ConnectionFields{host.left(749), QStringLiteral("3"), QStringLiteral("4")}));
    QCOMPARE(fileBytes(settingsPath(dir)).count('\n'), 4);
}

QTEST_GUILESS_MAIN(tst_SettingsFile)
#include "tst_settingsfile.moc"
