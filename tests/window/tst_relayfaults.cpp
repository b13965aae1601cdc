#include "faultscenarios.h"
#include "relayfixture.h"

#include <QTest>

namespace {

// The watchdog's period in these tests, so that faults that end at a tick end quickly.
constexpr int WatchdogMs = 300;

} // namespace

class tst_RelayFaults : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() {
        QString why;
        QVERIFY2(tookTestBytePath(why), qPrintable(why));
    }

    void eachFaultEndsAsTheRelayRulesSay_data() {
        QTest::addColumn<int>("fault");
        for (const Fault fault : allFaults())
            QTest::newRow(qPrintable(faultName(fault))) << int(fault);
    }
    void eachFaultEndsAsTheRelayRulesSay() {
        QFETCH(int, fault);
        RelayFixture f;
        const FaultOutcome out = playFault(Fault(fault), f, WatchdogMs);
        QVERIFY2(out.failure.isEmpty(), qPrintable(out.failure));
        QVERIFY(out.ended);
        QVERIFY(out.idle);
        const QString box = expectedBox(Fault(fault));
        const QStringList boxes = box.isEmpty() ? QStringList() : QStringList{box};
        QVERIFY2(out.boxes == boxes,
                 qPrintable(QStringLiteral("boxes shown: \"%1\"").arg(out.boxes.join(u"\", \""))));
        if (!box.isEmpty())
            QCOMPARE(f.boxes().boxes.first().text,
                     QStringLiteral("Could not connect to: 127.0.0.1"));
        QVERIFY(out.inOrder);
        QVERIFY(out.peersClosed);
        QVERIFY(out.relaysAgain);
    }

    void exitInTheMiddleOfALargeTransferEndsTheProcessCleanly() {
        const ExitOutcome out = playExit(QCoreApplication::applicationFilePath(),
                                         {QStringLiteral("exitChild")}, 16 * 1024 * 1024);
        QVERIFY2(out.failure.isEmpty(), qPrintable(out.failure));
        QVERIFY(out.ended);
        QVERIFY(!out.crashed);
        QVERIFY2(out.exitCode == 0, out.output.constData());
        QVERIFY2(out.output.contains("exited after "), out.output.constData());
        QVERIFY(out.up > 0);
        QVERIFY(out.down > 0);
        QVERIFY(out.up < 256 * 1024 * 1024 || out.down < 256 * 1024 * 1024);
        QVERIFY(out.inOrder);
        QVERIFY(out.peersClosed);
    }

    // The child's part of the test above: the relay, Exit chosen mid-transfer.
    void exitChild() {
        if (!isExitChild())
            QSKIP("runs in the child process of the Exit test");
        QCOMPARE(runExitChild(), 0);
    }
};

QTEST_MAIN(tst_RelayFaults)
#include "tst_relayfaults.moc"
