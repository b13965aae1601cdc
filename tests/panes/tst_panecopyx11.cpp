/*
 * Copies the text of a pane filled from 40 MiB of mixed bytes, has a separate xclip process read
 * the clipboard twice, and compares its output with that text in UTF-8. The data rows differ in
 * whether the pane is cleared during the first read, and at what moment. The copy must outlast the
 * clear: both reads expect the text as it was when copied.
 */
#include "mixedbytes.h"
#include "panes/view/trafficpane.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>

// Another X client reads a copy too large for one transfer: the clipboard sends it in increments,
// the text made as they go. Run on an X display (xclip as the client).
class tst_PaneCopyX11 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void anotherClientReadsALargeCopyExactly_data();
    void anotherClientReadsALargeCopyExactly();
};

void tst_PaneCopyX11::initTestCase() {
    // A skip here, before the other tests, skips them all.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display");
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        QSKIP("needs xclip");
}

void tst_PaneCopyX11::anotherClientReadsALargeCopyExactly_data() {
    QTest::addColumn<bool>("clearWhileRead");
    QTest::addColumn<bool>("clearWhileWaiting");
    QTest::newRow("read twice, one after the other") << false << false;
    QTest::newRow("the pane cleared while the client reads") << true << false;
    QTest::newRow("the pane cleared before the client has a byte") << false << true;
}

void tst_PaneCopyX11::anotherClientReadsALargeCopyExactly() {
    QFETCH(bool, clearWhileRead);
    QFETCH(bool, clearWhileWaiting);
    TrafficPane pane;
    QRandomGenerator random(41);
    pane.appendBytes(mixedBytes(random, 40 * 1024 * 1024));
    pane.waitIndexed();
    // Taken before any clear, since the pane is empty by the time the later reads are compared.
    const QByteArray copied = pane.text().toUtf8();
    pane.setSelection(0, pane.textLength());
    pane.copy();
    int ticks = 0;
    bool cleared = false;
    QTimer ticker;
    ticker.setInterval(1);
    // The QTRY wait below processes events without entering a QEventLoop, so loopLevel() is zero
    // in its ticks and rises only in a nested loop.
    connect(&ticker, &QTimer::timeout, &ticker, [&] {
        ++ticks;
        // Inside the loop that the clipboard's answer turns while the text is made.
        if (clearWhileWaiting && !cleared && QThread::currentThread()->loopLevel() > 0) {
            cleared = true;
            pane.setText(QString());
        }
    });
    ticker.start();
    for (int read = 0; read < 2; ++read) {
        QProcess client;
        QByteArray got;
        connect(&client, &QProcess::readyReadStandardOutput, &client, [&] {
            got += client.readAllStandardOutput();
            if (clearWhileRead && !cleared) {
                // The flag outlives the read: one clear for each data row, at the first output of
                // the first client.
                cleared = true;
                pane.setText(QString());
            }
        });
        client.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                               QStringLiteral("clipboard")});
        const int before = ticks;
        QVERIFY(client.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QProcess::NotRunning, 120000);
        // Takes what is still buffered when the process has ended, so the tail is not lost.
        got += client.readAllStandardOutput();
        QCOMPARE(client.exitCode(), 0);
        QCOMPARE(got.size(), copied.size());
        QVERIFY(got == copied);
        // The window kept turning while the client read.
        QVERIFY(ticks - before > 20);
    }
    if (clearWhileRead || clearWhileWaiting) {
        QVERIFY(cleared);
        QCOMPARE(pane.textLength(), 0);
    }
}

QTEST_MAIN(tst_PaneCopyX11)
#include "tst_panecopyx11.moc"
