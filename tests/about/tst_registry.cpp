#include "fakeregistry.h"

#include <QStringEncoder>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const QString Key = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString Name = QStringLiteral("PATH");

// Text as the system's code page holds it: UTF-8 on Linux, the ANSI code page on Windows.
QByteArray inCodePage(const QString &text) {
    return QStringEncoder(QStringConverter::System).encode(text);
}

QByteArray dword(quint32 value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xFF);
    return bytes;
}

} // namespace

class tst_Registry : public QObject {
    Q_OBJECT

private slots:
    void getKeyValue_data() {
        QTest::addColumn<bool>("keyStored");
        QTest::addColumn<bool>("valueStored");
        QTest::addColumn<quint32>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("error");

        const QString before = QStringLiteral("before");
        const quint32 sz = RegistryLayer::TypeString;
        QTest::newRow("a string stored with its zero loses only that zero")
            << true << true << sz << QByteArray("C:\\Tools\\msinfo32.exe", 22) << true
            << QStringLiteral("C:\\Tools\\msinfo32.exe") << false;
        QTest::newRow("a string stored without a zero keeps every byte")
            << true << true << sz << QByteArray("C:\\Tools") << true << QStringLiteral("C:\\Tools")
            << false;
        QTest::newRow("zeros inside a string stay in the text")
            << true << true << sz << QByteArray("ab\0cd\0", 6) << true
            << QString::fromLatin1("ab\0cd", 5) << false;
        QTest::newRow("of two trailing zeros only the last goes")
            << true << true << sz << QByteArray("ab\0\0", 4) << true
            << QString::fromLatin1("ab\0", 3) << false;
        QTest::newRow("the text is read in the system code page")
            << true << true << sz
            << inCodePage(QStringLiteral("C:\\Programme\\\u00e9t\u00e9")).append('\0') << true
            << QStringLiteral("C:\\Programme\\\u00e9t\u00e9") << false;
        QTest::newRow("a value of exactly 1024 bytes is read whole")
            << true << true << sz << QByteArray(1024, 'x') << true
            << QString(1024, QLatin1Char('x')) << false;
        QTest::newRow("1023 bytes and a zero fill the buffer and lose the zero")
            << true << true << sz << QByteArray(1023, 'y').append('\0') << true
            << QString(1023, QLatin1Char('y')) << false;
        QTest::newRow("a value of 1025 bytes counts as missing")
            << true << true << sz << QByteArray(1025, 'x') << false << QString() << false;
        QTest::newRow("a number of type 4 gives its decimal digits")
            << true << true << RegistryLayer::TypeDword << dword(42) << true << QStringLiteral("42")
            << false;
        QTest::newRow("a number whose top byte is set keeps all four bytes")
            << true << true << RegistryLayer::TypeDword << dword(0x01000200) << true
            << QStringLiteral("16777728") << false;
        QTest::newRow("the largest number is read unsigned")
            << true << true << RegistryLayer::TypeDword << dword(0xFFFFFFFF) << true
            << QStringLiteral("4294967295") << false;
        QTest::newRow("an expandable string of type 2 leaves the text as it was")
            << true << true << RegistryLayer::TypeExpandString
            << QByteArray("%SystemRoot%\\msinfo32.exe", 26) << true << before << false;
        QTest::newRow("a binary value of type 3 leaves the text as it was")
            << true << true << quint32(3) << QByteArray("\x01\x02", 2) << true << before << false;
        QTest::newRow("a value of size 0 is an error, not a missing value")
            << true << true << sz << QByteArray() << false << before << true;
        QTest::newRow("a missing key empties the text")
            << false << false << sz << QByteArray() << false << QString() << false;
        QTest::newRow("a missing value empties the text")
            << true << false << sz << QByteArray() << false << QString() << false;
    }

    void getKeyValue() {
        QFETCH(bool, keyStored);
        QFETCH(bool, valueStored);
        QFETCH(quint32, type);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, result);
        QFETCH(QString, text);
        QFETCH(bool, error);

        FakeRegistry registry;
        if (keyStored)
            registry.addKey(Key.toLatin1());
        if (valueStored)
            registry.store(Key.toLatin1(), Name.toLatin1(), type, bytes);

        QString KeyVal = QStringLiteral("before");
        QString errorString;
        QCOMPARE(
            GetKeyValue(registry, RegistryLayer::LocalMachine, Key, Name, KeyVal, &errorString),
            result);
        QCOMPARE(KeyVal, text);
        QCOMPARE(!errorString.isEmpty(), error);
        // Every lookup closes its key, also after a failed open (with the null handle).
        QCOMPARE(registry.closes.size(), 1);
        QCOMPARE(registry.closes.first(),
                 keyStored ? RegistryLayer::Key(1) : RegistryLayer::Key(0));
    }

    void opensTheKeyWithOptionsZeroForReadingOnly() {
        FakeRegistry registry;
        registry.store(Key.toLatin1(), Name.toLatin1(), RegistryLayer::TypeString, "x");
        QString KeyVal;
        QVERIFY(GetKeyValue(registry, RegistryLayer::LocalMachine, Key, Name, KeyVal));
        QCOMPARE(registry.opens.size(), 1);
        QCOMPARE(registry.opens.first().root, RegistryLayer::LocalMachine);
        QCOMPARE(registry.opens.first().subKey, Key.toLatin1());
        QCOMPARE(registry.opens.first().options, 0u);
        QCOMPARE(registry.opens.first().access, 0x20019u); // KEY_READ
        QCOMPARE(registry.queries, QList<QByteArray>{Name.toLatin1()});
    }

    void readsTheValueWhereWriteRightsAreRefused() {
        FakeRegistry registry;
        registry.refusedRights = FakeRegistry::WriteRights;
        registry.store(Key.toLatin1(), Name.toLatin1(), RegistryLayer::TypeString, "C:\\x.exe");
        QString KeyVal;
        QVERIFY(GetKeyValue(registry, RegistryLayer::LocalMachine, Key, Name, KeyVal));
        QCOMPARE(KeyVal, QStringLiteral("C:\\x.exe"));
    }

    void aRefusedOpenCountsAsMissing() {
        FakeRegistry registry;
        registry.refusedRights = ~0u;
        registry.store(Key.toLatin1(), Name.toLatin1(), RegistryLayer::TypeString, "C:\\x.exe");
        QString KeyVal = QStringLiteral("before");
        QString errorString;
        QVERIFY(
            !GetKeyValue(registry, RegistryLayer::LocalMachine, Key, Name, KeyVal, &errorString));
        QCOMPARE(KeyVal, QString());
        QCOMPARE(errorString, QString());
        QVERIFY(registry.queries.isEmpty());
        QCOMPARE(registry.closes, QList<RegistryLayer::Key>{0});
    }

    void namesReachTheLayerInTheSystemCodePage() {
        FakeRegistry registry;
        const QString key = QStringLiteral("SOFTWARE\\Caf\u00e9");
        registry.store(inCodePage(key), inCodePage(QStringLiteral("N\u00e4me")),
                       RegistryLayer::TypeString, "v");
        QString KeyVal;
        QVERIFY(GetKeyValue(registry, RegistryLayer::LocalMachine, key, QStringLiteral("N\u00e4me"),
                            KeyVal));
        QCOMPARE(KeyVal, QStringLiteral("v"));
    }

    void theLayerOfThisSystemFindsNothing() {
#ifdef Q_OS_WIN
        QSKIP("the Windows registry is real here");
#endif
        const auto registry = SystemRegistry();
        QString KeyVal = QStringLiteral("before");
        QString errorString;
        QVERIFY(
            !GetKeyValue(*registry, RegistryLayer::LocalMachine, Key, Name, KeyVal, &errorString));
        QCOMPARE(KeyVal, QString());
        QCOMPARE(errorString, QString());
    }

#ifdef Q_OS_WIN
    void theLayerOfThisSystemReadsTheWindowsRegistry() {
        const QString sub = QStringLiteral("SOFTWARE\\Vantorel test %1").arg(GetCurrentProcessId());
        HKEY key = nullptr;
        const LONG created =
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(sub.utf16()), 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (created == ERROR_ACCESS_DENIED)
            QSKIP("only an administrator may write below HKEY_LOCAL_MACHINE");
        QCOMPARE(created, LONG(ERROR_SUCCESS));
        const QByteArray path = inCodePage(QStringLiteral("C:\\Tools\\\u00e9\\msinfo32.exe"));
        RegSetValueExA(key, "PATH", 0, REG_SZ, reinterpret_cast<const BYTE *>(path.constData()),
                       DWORD(path.size() + 1));
        const DWORD large = 0x80000001;
        RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&large),
                       sizeof large);
        RegCloseKey(key);

        const auto registry = SystemRegistry();
        QString KeyVal;
        const bool found = GetKeyValue(*registry, RegistryLayer::LocalMachine, sub,
                                       QStringLiteral("PATH"), KeyVal);
        QString number;
        const bool numberFound = GetKeyValue(*registry, RegistryLayer::LocalMachine, sub,
                                             QStringLiteral("Number"), number);
        QString missing = QStringLiteral("before");
        const bool missingFound = GetKeyValue(*registry, RegistryLayer::LocalMachine, sub,
                                              QStringLiteral("Missing"), missing);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(sub.utf16()));

        QVERIFY(found);
        QCOMPARE(KeyVal, QStringLiteral("C:\\Tools\\\u00e9\\msinfo32.exe"));
        QVERIFY(numberFound);
        QCOMPARE(number, QStringLiteral("2147483649"));
        QVERIFY(!missingFound);
        QCOMPARE(missing, QString());
    }
#endif
};

QTEST_GUILESS_MAIN(tst_Registry)
#include "tst_registry.moc"
