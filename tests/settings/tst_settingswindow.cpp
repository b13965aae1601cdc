/*
 * Drives a real Form1 against temporary folders to pin down when settings.ini is written, which
 * bytes it holds and what a later window reads back from it. A test usually builds a Run on a
 * folder, fills the three fields, clicks Start and then compares the raw file bytes or the fields
 * of a second Run on that folder. The folder is what connects two Runs, so values seen in the
 * second must have come through the file. Tests with failing checks, a taken port or a folder that
 * cannot be written look at the other side: the file must stay absent or unchanged, and a save
 * that fails must neither stop the relay nor raise a message box.
 */
#include "filebytes.h"
#include "mountedfolder.h"
#include "recordingmessageboxes.h"
#include "relayfixture.h"
#include "window/form1.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// One run of the program in a given folder, with its message boxes recorded.
class Run {
public:
    // The window is given the address of boxes, not a copy, so a Run must stay where it was built
    // for as long as its window lives.
    explicit Run(const QString &folder) {
        Form1Services services;
        services.messages = &boxes;
        services.programFolder = folder;
        window = std::make_unique<Form1>(services);
    }

    // findChild gives null when no child has this name and type, and the callers dereference the
    // result at once. The names passed in must therefore match the object names in the form.
    QLineEdit *field(const char *name) const {
        return window->findChild<QLineEdit *>(QString::fromLatin1(name));
    }
    QPushButton *button(const char *name) const {
        return window->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // The order is host, remote port, local port, the same as the parameters of start(). The
    // expected lists in the tests rely on it.
    QStringList fields() const {
        return {field("txtRHost")->text(), field("txtRPort")->text(), field("txtLPort")->text()};
    }
    // Works through the widgets as a user would. click() does nothing on a disabled button, so
    // calling this on a Run that is already listening would change the fields but start nothing.
    void start(const QString &host, const QString &remotePort, const QString &localPort) {
        field("txtRHost")->setText(host);
        field("txtRPort")->setText(remotePort);
        field("txtLPort")->setText(localPort);
        button("cmdStart")->click();
    }
    // Judged by the window's own state: a disabled Start button stands for a relay that is up.
    // After a refused Start or a Stop the button is enabled again and this is false.
    bool listening() const { return !button("cmdStart")->isEnabled(); }

    // Declared before window, so it is built first and destroyed last; the window can still reach
    // it while it is being torn down.
    RecordingMessageBoxes boxes;
    std::unique_ptr<Form1> window;
};

QString port(quint16 number) {
    return QString::number(number);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Every test makes its own folder, so none depends on what another left
// behind.
class tst_SettingsWindow : public QObject {
    Q_OBJECT

private slots:
    void firstRunShowsEmptyFieldsAndCreatesNothing();
    void firstStartWritesTheFourLinesAndTheNextRunShowsThem();
    void laterStartChangesOnlyTheThreeValues();
    void startWhoseChecksFailWritesNothing_data();
    void startWhoseChecksFailWritesNothing();
    void startThatCannotListenWritesNothing();
    void startFollowedByStopHasSaved();
    void unwritableFolderStillRelaysSilently();
    void readOnlyFolderKeepsWhatTheFileHeld_data();
    void readOnlyFolderKeepsWhatTheFileHeld();
    void readOnlyFolderWithAWritableFileRemembersTheFields();
    void aHostBeyondQLineEditsDefaultLimitIsSavedWholeAndReadBackCut();
};

void tst_SettingsWindow::firstRunShowsEmptyFieldsAndCreatesNothing() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Run run(dir.path());
    // A null QString compares equal to an empty one, so this holds for fields whose text is merely
    // empty.
    QCOMPARE(run.fields(), QStringList({QString(), QString(), QString()}));
    // Hidden entries count too, so a dot file left behind would be noticed. Without NoDotAndDotDot
    // the entries "." and ".." would make every folder look filled.
    QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    QVERIFY(run.boxes.boxes.isEmpty());
}

void tst_SettingsWindow::firstStartWritesTheFourLinesAndTheNextRunShowsThem() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString localPort = port(freeLocalPort());
    {
        // The inner scope destroys this window before the next one is built, so the second Run can
        // learn the values only from the file.
        Run run(dir.path());
        run.window->show();
        // The leading zeros are deliberate: the port has to be stored and shown as typed, "0080",
        // not as the number 80.
        run.start(QStringLiteral("example.invalid"), QStringLiteral("0080"), localPort);
        QVERIFY(run.listening());
        // Compared while the window is still open, which proves that the save happens at Start and
        // not when the window closes.
        QCOMPARE(fileBytes(dir.filePath(QStringLiteral("settings.ini"))),
                 "[Settings]\r\nREMOTEHOST=example.invalid\r\nREMOTEPORT=0080\r\nLISTENPORT=" +
                     localPort.toLatin1() + "\r\n");
        QVERIFY(run.boxes.boxes.isEmpty());
    }
    Run next(dir.path());
    QCOMPARE(next.fields(),
             QStringList({QStringLiteral("example.invalid"), QStringLiteral("0080"), localPort}));
}

void tst_SettingsWindow::laterStartChangesOnlyTheThreeValues() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    // The seed mixes what a rewrite could easily lose: a comment, foreign sections, a lower-case
    // section name, keys in another case and order, spaces around one equals sign, and a last line
    // without a line break. Only the values may change: with local port 40123, "ListenPort = 1"
    // becomes "ListenPort = 40123", spaces kept, and "X=y" still ends the file.
    QVERIFY(writeFile(path, "; mine\r\n[Other]\r\nKEY=1\r\n\r\n[settings]\r\nListenPort = 1\r\n"
                            "remotehost=old.invalid\r\nRemotePort=2\r\n\r\n[Last]\r\nX=y"));
    Run run(dir.path());
    QCOMPARE(run.fields(), QStringList({QStringLiteral("old.invalid"), QStringLiteral("2"),
                                        QStringLiteral("1")}));
    run.window->show();
    const QString localPort = port(freeLocalPort());
    run.start(QStringLiteral("new.invalid"), QStringLiteral("3"), localPort);
    QVERIFY(run.listening());
    QCOMPARE(
        fileBytes(path),
        "; mine\r\n[Other]\r\nKEY=1\r\n\r\n[settings]\r\nListenPort = " + localPort.toLatin1() +
            "\r\nremotehost=new.invalid\r\nRemotePort=3\r\n\r\n[Last]\r\nX=y");
}

void tst_SettingsWindow::startWhoseChecksFailWritesNothing_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("remotePort");
    QTest::addColumn<QString>("localPort");
    // Tells whether a settings.ini exists before Start. With one, its bytes must stay the same;
    // without one, none may appear.
    QTest::addColumn<bool>("withFile");

    QTest::newRow("all fields empty, no file") << QString() << QString() << QString() << false;
    QTest::newRow("all fields empty, a file") << QString() << QString() << QString() << true;
    QTest::newRow("local port 0") << QStringLiteral("h") << QStringLiteral("1")
                                  << QStringLiteral("0") << true;
    QTest::newRow("remote port in letters")
        << QStringLiteral("h") << QStringLiteral("abc") << QStringLiteral("1") << true;
    QTest::newRow("empty host") << QString() << QStringLiteral("1") << QStringLiteral("1") << true;
}

void tst_SettingsWindow::startWhoseChecksFailWritesNothing() {
    QFETCH(QString, host);
    QFETCH(QString, remotePort);
    QFETCH(QString, localPort);
    QFETCH(bool, withFile);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    // These values differ from the fields of every row, so a save of any field would show up in
    // the byte comparison.
    const QByteArray before = "[Settings]\r\nREMOTEHOST=kept\r\nREMOTEPORT=7\r\nLISTENPORT=8\r\n";
    if (withFile)
        QVERIFY(writeFile(path, before));
    Run run(dir.path());
    run.window->show();
    run.start(host, remotePort, localPort);
    QVERIFY(!run.listening());
    // A failed check has to tell the user something. The text is left open here, only the presence
    // of a box is required.
    QVERIFY(!run.boxes.boxes.isEmpty());
    if (withFile)
        QCOMPARE(fileBytes(path), before);
    else
        QVERIFY(!QFile::exists(path));
}

void tst_SettingsWindow::startThatCannotListenWritesNothing() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QTcpServer occupant;
    // Port 0 lets the system choose a free port, which stays taken for as long as occupant lives.
    // The fields are well formed this time, so Start fails at listening and not at the field
    // checks.
    QVERIFY(occupant.listen(QHostAddress::Any, 0));
    Run run(dir.path());
    run.window->show();
    run.start(QStringLiteral("h"), QStringLiteral("1"), port(occupant.serverPort()));
    QVERIFY(!run.listening());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("settings.ini"))));
}

void tst_SettingsWindow::startFollowedByStopHasSaved() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString localPort = port(freeLocalPort());
    {
        Run run(dir.path());
        run.window->show();
        run.start(QStringLiteral("stop.invalid"), QStringLiteral("5"), localPort);
        // Stop follows in the same turn, with no event loop between the clicks, so the values must
        // already have been saved by Start itself.
        run.button("cmdStop")->click();
        QVERIFY(!run.listening());
    }
    QCOMPARE(Run(dir.path()).fields(),
             QStringList({QStringLiteral("stop.invalid"), QStringLiteral("5"), localPort}));
}

void tst_SettingsWindow::unwritableFolderStillRelaysSilently() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The program folder lies under a regular file, so not even root can write there.
    const QString plain = dir.filePath(QStringLiteral("plain"));
    QVERIFY(writeFile(plain, "x"));
    const QString folder = plain + QStringLiteral("/vantorel");

    // A real exchange in both directions shows that a failed save does not keep the relay from
    // working.
    RemotePeer peer;
    QVERIFY(peer.m_server.isListening());
    Run run(folder);
    run.window->show();
    const quint16 localPort = freeLocalPort();
    run.start(QStringLiteral("127.0.0.1"), port(peer.port()), port(localPort));
    QVERIFY(run.listening());

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, localPort);
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE_WITH_TIMEOUT(peer.connectionCount(), 1, 5000);
    client.write("ping");
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), QByteArray("ping"), 5000);
    peer.connection()->write("pong");
    QByteArray answer;
    // The expression is evaluated again on every retry, and readAll() returns only what came since
    // the last one. Adding to answer joins split arrivals: "po" and then "ng" still give "pong".
    QTRY_COMPARE_WITH_TIMEOUT((answer += client.readAll()), QByteArray("pong"), 5000);

    QVERIFY(run.boxes.boxes.isEmpty());
    QCOMPARE(fileBytes(plain), QByteArray("x"));
    // The same impossible folder is also read from: a missing file has to give empty fields.
    QCOMPARE(Run(folder).fields(), QStringList({QString(), QString(), QString()}));
}

void tst_SettingsWindow::readOnlyFolderKeepsWhatTheFileHeld_data() {
    QTest::addColumn<bool>("mounted");
    QTest::newRow("folder and file without write permission") << false;
    QTest::newRow("folder and file on a read-only mount") << true;
}

// Neither the folder nor the file can be written.
void tst_SettingsWindow::readOnlyFolderKeepsWhatTheFileHeld() {
    QFETCH(bool, mounted);
    const QByteArray before = "[Settings]\r\nREMOTEHOST=old\r\nREMOTEPORT=1\r\nLISTENPORT=2\r\n";
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Declared outside the branch so that the mount lasts until the end of the test; the later
    // reads through folder need it.
    std::unique_ptr<MountedFolder> mount;
    QString folder = dir.path();
    QString path = dir.filePath(QStringLiteral("settings.ini"));
    if (mounted) {
        mount = std::make_unique<MountedFolder>(QStringList(), true);
        if (!mount->isValid())
            QSKIP(qPrintable(mount->errorString()));
        folder = mount->folder();
        // The file is prepared and checked through the real path, because the mounted folder that
        // the window sees refuses writing.
        path = mount->realPath(QStringLiteral("settings.ini"));
    }
    // Must come before the permissions are taken away, or the seed itself could not be written.
    QVERIFY(writeFile(path, before));
    if (!mounted) {
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    // Permission bits do not bind root, so the test tries for itself whether writing is possible.
    // The second attempt opens for appending, which does not truncate, and so leaves the seeded
    // bytes intact.
    const bool writable = writeFile(folder + QStringLiteral("/probe"), "x") ||
                          QFile(folder + QStringLiteral("/settings.ini")).open(QIODevice::Append);
    if (!writable) {
        Run run(folder);
        run.window->show();
        run.start(QStringLiteral("new"), QStringLiteral("3"), port(freeLocalPort()));
        QVERIFY(run.listening());
        QVERIFY(run.boxes.boxes.isEmpty());
    }
    const QByteArray after = fileBytes(path);
    // Write permission is given back before the skip and the comparisons below, since each of them
    // can leave the function and QTemporaryDir then has to delete the folder.
    if (!mounted) {
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    if (writable)
        QSKIP("Permissions do not keep this user from writing (running as root).");
    QCOMPARE(after, before);
    // Reading must still work where writing did not: the next run shows the old values, not the
    // ones typed into the failed save.
    QCOMPARE(Run(folder).fields(),
             QStringList({QStringLiteral("old"), QStringLiteral("1"), QStringLiteral("2")}));
}

// An administrator made the folder read-only and left the file writable for its users.
void tst_SettingsWindow::readOnlyFolderWithAWritableFileRemembersTheFields() {
    const QString name = QStringLiteral("settings.ini");
    // The listed file stays writable although the folder around it is read-only.
    MountedFolder mount({name}, true);
    if (!mount.isValid())
        QSKIP(qPrintable(mount.errorString()));
    QVERIFY(
        writeFile(mount.realPath(name),
                  "; kept\r\n[Settings]\r\nREMOTEHOST=old\r\nREMOTEPORT=1\r\nLISTENPORT=2\r\n"));
    // Confirms the premise that no new file can be created in the folder. The save therefore has
    // to write into the existing file and cannot go through a temporary one that replaces it.
    QVERIFY(!writeFile(mount.path(QStringLiteral("probe")), "x"));
    const QString localPort = port(freeLocalPort());
    {
        Run run(mount.folder());
        run.window->show();
        run.start(QStringLiteral("new.invalid"), QStringLiteral("3"), localPort);
        QVERIFY(run.listening());
        QVERIFY(run.boxes.boxes.isEmpty());
    }
    QCOMPARE(fileBytes(mount.realPath(name)),
             "; kept\r\n[Settings]\r\nREMOTEHOST=new.invalid\r\nREMOTEPORT=3\r\nLISTENPORT=" +
                 localPort.toLatin1() + "\r\n");
    // No extra file may be left beside settings.ini.
    QCOMPARE(mount.entries(), QStringList{name});
    QCOMPARE(Run(mount.folder()).fields(),
             QStringList({QStringLiteral("new.invalid"), QStringLiteral("3"), localPort}));
}

void tst_SettingsWindow::aHostBeyondQLineEditsDefaultLimitIsSavedWholeAndReadBackCut() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Each step adds one digit, so the length ends at exactly 40000, past QLineEdit's default
    // limit of 32767 characters. The repeating 0 to 9 makes a lost or shifted part visible in the
    // comparison.
    QString host;
    for (int i = 0; host.size() < 40000; ++i)
        host += QString::number(i % 10);
    const QString localPort = port(freeLocalPort());
    {
        Run run(dir.path());
        run.window->show();
        run.start(host, QStringLiteral("1"), localPort);
        QVERIFY(run.listening());
    }
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("settings.ini"))),
             "[Settings]\r\nREMOTEHOST=" + host.toLatin1() +
                 "\r\nREMOTEPORT=1\r\nLISTENPORT=" + localPort.toLatin1() + "\r\n");
    // The file holds all 40000 characters, but the next window shows only the first 749; the cut
    // text ends in 8, the digit at index 748.
    QCOMPARE(Run(dir.path()).fields(),
             QStringList({host.left(749), QStringLiteral("1"), localPort}));
}

// The .moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(tst_SettingsWindow)
#include "tst_settingswindow.moc"
