/*
 * Maps memory blocks directly, writes them full and unmaps them, then asks for sizes no address
 * space can hold. The last test works one level up: it fills and clears a PaneBytes and measures
 * the process's resident memory before, during and after.
 */
#include "panes/store/blockmemory.h"
#include "panes/store/panebytes.h"
#include "residentmemory.h"

#include <QTest>

#include <cstdint>
#include <cstring>

class tst_BlockMemory : public QObject {
    Q_OBJECT

private slots:
    void aBlockIsWholeAndAligned_data();
    void aBlockIsWholeAndAligned();
    void aBlockNoSystemCanGiveIsRefused();
    void aClearedPaneGivesItsMemoryBack();
};

void tst_BlockMemory::aBlockIsWholeAndAligned_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("a small block") << qsizetype(64 * 1024);
    QTest::newRow("a pane's block") << PaneBytes::BlockBytes;
}

void tst_BlockMemory::aBlockIsWholeAndAligned() {
    QFETCH(qsizetype, size);
    unsigned char *data = mapBlockMemory(size_t(size));
    QVERIFY(data);
    // Every system here gives mappings at 64 KiB at least.
    QCOMPARE(reinterpret_cast<std::uintptr_t>(data) % (64 * 1024), std::uintptr_t(0));
    // Writing the whole range touches each page of it, so a mapping shorter than asked for fails
    // here.
    std::memset(data, 0x5a, size_t(size));
    QCOMPARE(data[0], 0x5a);
    QCOMPARE(data[size - 1], 0x5a);
    unmapBlockMemory(data, size_t(size));
    // A null block must be accepted as nothing to unmap, even with a size beside it.
    unmapBlockMemory(nullptr, size_t(size));
}

void tst_BlockMemory::aBlockNoSystemCanGiveIsRefused() {
    // The first size is 4 EiB; the second, 2^63 where size_t has 64 bits, turns negative if it is
    // ever taken as signed.
    QCOMPARE(mapBlockMemory(size_t(1) << 62), nullptr);
    QCOMPARE(mapBlockMemory(SIZE_MAX / 2 + 1), nullptr);
}

// Blocks filled, dropped and filled again: what a pane held leaves the process each time.
void tst_BlockMemory::aClearedPaneGivesItsMemoryBack() {
    constexpr qsizetype Mib = 1024 * 1024;
    constexpr int Rounds = 3;
    constexpr qsizetype Shown = 64 * Mib;
    QByteArray chunk(Mib, 'x');
    for (qsizetype at = 0; at < chunk.size(); at += 97)
        chunk[at] = char(at);
    PaneBytes bytes;
    // Measured once the chunk is filled, so its own mebibyte is not counted as the pane's.
    const qint64 start = residentBytes();
    if (start < 0)
        QSKIP("this system does not tell the process's resident memory");
    for (int round = 0; round < Rounds; ++round) {
        for (qsizetype at = 0; at < Shown; at += Mib)
            bytes.append(chunk);
        QCOMPARE(bytes.size(), Shown);
        const qint64 held = residentBytes() - start;
        QVERIFY2(
            held >= Shown * 7 / 8,
            qPrintable(QStringLiteral("%1 MiB held for 64 MiB shown").arg(double(held) / Mib)));
        bytes.clear();
        // Measured against the one start before the first round, so leftovers add up: 2 MiB kept
        // per round would fail in the second round, at 4 MiB.
        const qint64 left = residentBytes() - start;
        QVERIFY2(left < 4 * Mib, qPrintable(QStringLiteral("round %1: %2 MiB left after clear()")
                                                .arg(round)
                                                .arg(double(left) / Mib)));
    }
}

QTEST_GUILESS_MAIN(tst_BlockMemory)
#include "tst_blockmemory.moc"
