#include "aboutfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// System Info: where the About box looks for the tool, what it starts, and what it shows instead.
class tst_StartSysInfo : public QObject {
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
        f.box->findChild<QPushButton *>(QStringLiteral("cmdSysInfo"))->click();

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

    void aUserWithoutAdministratorRightsStillFindsTheTool_data() {
        QTest::addColumn<bool>("first");

        QTest::newRow("through the first value") << true;
        QTest::newRow("through the second value's folder") << false;
    }

    void aUserWithoutAdministratorRightsStillFindsTheTool() {
        QFETCH(bool, first);
        AboutFixture f;
        f.registry.refusedRights = FakeRegistry::WriteRights;
        const QString tool = QStringLiteral("C:\\Tools\\MSINFO32.EXE");
        if (first)
            f.registry.store(FirstKey, "PATH", RegistryLayer::TypeString, tool.toLatin1());
        else
            f.registry.store(SecondKey, "MSINFO", RegistryLayer::TypeString, "C:\\Tools");
        f.files.existing = QStringList{tool};

        f.box->findChild<QPushButton *>(QStringLiteral("cmdSysInfo"))->click();

        QCOMPARE(f.starter.started, QStringList{tool});
        QVERIFY(f.boxes.boxes.isEmpty());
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

    void theSystemStarterStartsOnlyTheFileAtThePath_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("decoy");

        QTest::newRow("a folder with a space, a.exe planted beside it")
            << QStringLiteral("a b/c.exe") << QStringLiteral("a.exe");
        QTest::newRow("a file name with a space, c.exe planted beside it")
            << QStringLiteral("c d.exe") << QStringLiteral("c.exe");
        QTest::newRow("two spaces, the shortest prefix planted")
            << QStringLiteral("Program Files/Common Files/msinfo32.exe")
            << QStringLiteral("Program.exe");
    }

    void theSystemStarterStartsOnlyTheFileAtThePath() {
#ifndef Q_OS_WIN
        QSKIP("elsewhere the text is never parsed as a command line");
#else
        QFETCH(QString, program);
        QFETCH(QString, decoy);
        // Parsed as a command line, the path would start the decoy, the first prefix that exists.
        const QString marker =
            QCoreApplication::applicationDirPath() + QStringLiteral("/startmarker.exe");
        QTemporaryDir folder;
        const QString programPath = folder.filePath(program);
        const QString decoyPath = folder.filePath(decoy);
        QVERIFY(QDir().mkpath(QFileInfo(programPath).path()));
        QVERIFY(QFile::copy(marker, programPath));
        QVERIFY(QFile::copy(marker, decoyPath));

        SystemProcessStarter starter;
        QString error;
        QVERIFY2(starter.start(QDir::toNativeSeparators(programPath), &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(programPath + QStringLiteral(".ran")), 10000);
        QVERIFY(!QFile::exists(decoyPath + QStringLiteral(".ran")));
#endif
    }

    void theSystemStarterRefusesAPathThatNamesNothing() {
        SystemProcessStarter starter;
        QString error;
        QVERIFY(!starter.start(QString(), &error));
        QVERIFY(!error.isEmpty());
        QTemporaryDir folder;
        QVERIFY(!starter.start(folder.filePath(QStringLiteral("no such program.exe")), &error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_MAIN(tst_StartSysInfo)
#include "tst_startsysinfo.moc"
