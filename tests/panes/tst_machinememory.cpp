#include "panes/memory/machinememory.h"

#include <QTest>

// How much both panes may keep, for the machines and limits a user runs Vantorel on.
class tst_MachineMemory : public QObject {
    Q_OBJECT

private slots:
    void budgetIsAShareOfWhatTheProcessMayUse_data() {
        QTest::addColumn<qint64>("physical");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("budget");

        const qint64 MiB = qint64(1) << 20;
        const qint64 GiB = qint64(1) << 30;
        QTest::newRow("a 16 GiB machine without a limit keeps a quarter of it")
            << 16 * GiB << qint64(0) << 4 * GiB;
        QTest::newRow("a 64 GiB machine keeps a quarter of it")
            << 64 * GiB << qint64(0) << 16 * GiB;
        QTest::newRow("a 1 GiB limit on a large machine keeps a quarter of the limit")
            << 16 * GiB << GiB << 256 * MiB;
        QTest::newRow("a limit above the physical memory changes nothing")
            << 16 * GiB << 64 * GiB << 4 * GiB;
        QTest::newRow("a 4 GiB machine keeps 1 GiB") << 4 * GiB << qint64(0) << GiB;
        QTest::newRow("a 512 MiB limit keeps a quarter of it")
            << 16 * GiB << 512 * MiB << 128 * MiB;
        QTest::newRow("a 256 MiB limit keeps half of what the rest of the program leaves")
            << 16 * GiB << 256 * MiB << 32 * MiB;
        QTest::newRow("a limit smaller than the program still keeps a little")
            << 16 * GiB << 64 * MiB << 16 * MiB;
        QTest::newRow("a limit alone is enough to go by") << qint64(0) << 2 * GiB << 512 * MiB;
        QTest::newRow("where nothing is known a budget a small desktop affords")
            << qint64(0) << qint64(0) << 256 * MiB;
    }
    void budgetIsAShareOfWhatTheProcessMayUse() {
        QFETCH(qint64, physical);
        QFETCH(qint64, limit);
        QFETCH(qint64, budget);
        QCOMPARE(paneBudgetFor(MachineMemory{physical, limit, 0}), budget);
    }

    // Under a limit of 768 MiB or more the panes, the program's fixed part and what Qt and the
    // relay take on top stay well clear of it: the budget plus 192 MiB is at most half the limit.
    void underALimitTheProgramStaysWellClearOfIt_data() {
        QTest::addColumn<qint64>("limit");
        for (const int mib : {768, 1024, 1536, 2048, 4096, 65536})
            QTest::addRow("%d MiB", mib) << (qint64(mib) << 20);
    }
    void underALimitTheProgramStaysWellClearOfIt() {
        QFETCH(qint64, limit);
        const qint64 budget = paneBudgetFor(MachineMemory{qint64(32) << 30, limit, 0});
        QVERIFY2(budget + (qint64(192) << 20) <= limit / 2, QByteArray::number(budget));
        QVERIFY(budget >= limit / 8);
    }
};

QTEST_GUILESS_MAIN(tst_MachineMemory)
#include "tst_machinememory.moc"
