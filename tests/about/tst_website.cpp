#include "recordingmessageboxes.h"
#include "websitefixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace {

// The Website command on its own, with a program folder of its own.
struct CommandFixture {
    CommandFixture() { seams.setPauseInterval(0.2); }

    QString batchFile() const {
        return folder.path() + QDir::separator() + QStringLiteral("website.bat");
    }
    void run() { command.run({&launcher, &boxes, nullptr, folder.path()}); }

    QTemporaryDir folder;
    FakeLauncher launcher;
    RecordingMessageBoxes boxes;
    WebsiteSeams seams;
    WebsiteCommand command{&seams};
};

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
        WebsiteSeams seams;
        const WebsiteCommand command(&seams);
        QCOMPARE(seams.pauseInterval().typeId(), int(QMetaType::Short));
        QCOMPARE(seams.pauseInterval().toInt(), 10);
    }

    void aDirectLaunchWritesNoFileAndMakesNoPause() {
        CommandFixture f;
        f.seams.setPauseInterval(10);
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
        f.seams.setPauseInterval(10);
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
        f.seams.setPauseInterval(10);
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

    // The pause pumps events: the window and the command itself may go in it (their owner
    // closed), and the fallback still deletes its file, reporting to no window that is gone.
    void theWindowAndTheCommandMayGoDuringThePause_data() {
        QTest::addColumn<bool>("deletable");

        QTest::newRow("the file deleted after the pause") << true;
        QTest::newRow("the file that cannot be deleted, reported to no one") << false;
    }
    void theWindowAndTheCommandMayGoDuringThePause() {
        QFETCH(bool, deletable);
        QTemporaryDir folder;
        FakeLauncher launcher;
        launcher.launchSucceeds = false;
        RecordingMessageBoxes boxes;
        auto window = std::make_unique<QWidget>();
        WebsiteSeams seams;
        auto command = std::make_unique<WebsiteCommand>(&seams);
        seams.setPauseInterval(0.2);
        const QString batchFile = folder.path() + QDir::separator() + QStringLiteral("website.bat");
        launcher.onRun = [&] {
            QTimer::singleShot(0, window.get(), [&] {
                if (!deletable) {
                    QFile::remove(batchFile);
                    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("website.bat")));
                    QFile(batchFile + QStringLiteral("/inside")).open(QIODevice::WriteOnly);
                }
                command.reset();
                window.reset();
            });
        };
        WebsiteCommand *const running = command.get();
        running->run({&launcher, &boxes, window.get(), folder.path()});
        QVERIFY(!command);
        QVERIFY(!window);
        QCOMPARE(QFileInfo::exists(batchFile), !deletable);
        QVERIFY(boxes.boxes.isEmpty());
    }
};

QTEST_MAIN(tst_Website)
#include "tst_website.moc"
