#include "mixedbytes.h"
#include "panes/rows/panedecoder.h"
#include "panes/store/panestore.h"

#include <QRandomGenerator>
#include <QTest>

class tst_PaneStore : public QObject {
    Q_OBJECT

private slots:
    void rowsTogetherAreTheText();
    void fastPathsAgreeWithThePlainDecoder_data();
    void fastPathsAgreeWithThePlainDecoder();
    void indexingBehindTheAppendsGivesTheSameRows();
    void clearWhileIndexingKeepsAnUnfinishedCharacter_data();
    void clearWhileIndexingKeepsAnUnfinishedCharacter();
    void blocksMadeAheadStayBounded();
    void aNewlineFloodCostsTheIndexLittle();
    void anEditGivesTheRowsOfTheEditedBytes_data();
    void anEditGivesTheRowsOfTheEditedBytes();
    void manyEditsGiveTheRowsOfTheEditedBytes();
};

namespace {

// Lines of letters and spaces, of any length up to longest.
QByteArray someLines(int count, int longest, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray lines;
    for (int i = 0; i < count; ++i) {
        const int length = int(random.bounded(quint32(longest) + 1));
        for (int c = 0; c < length; ++c)
            lines += random.bounded(6u) == 0 ? ' ' : char('a' + random.bounded(26u));
        lines += '\n';
    }
    return lines;
}

// Every stream but the last ended, as a relay that ends leaves it.
void feed(PaneStore &store, const QByteArrayList &streams) {
    for (const QByteArray &stream : streams) {
        store.append(stream);
        store.finish();
    }
    store.waitIndexed();
}

// The same rows, units and text as a store that was given the bytes as they stand.
void compareRows(const PaneStore &store, const PaneStore &expected) {
    QCOMPARE(store.charCount(), expected.charCount());
    QCOMPARE(store.rowCount(), expected.rowCount());
    std::vector<PaneUnit> units, expectedUnits;
    for (qint64 row = 0; row < expected.rowCount(); ++row) {
        QCOMPARE(store.rowStart(row), expected.rowStart(row));
        store.rowUnits(row, units);
        expected.rowUnits(row, expectedUnits);
        QCOMPARE(units.size(), expectedUnits.size());
        for (size_t i = 0; i < units.size(); ++i) {
            QCOMPARE(units[i].kind, expectedUnits[i].kind);
            QCOMPARE(units[i].bytes, expectedUnits[i].bytes);
            QCOMPARE(units[i].value, expectedUnits[i].value);
        }
    }
    QCOMPARE(store.text(), expected.text());
}

} // namespace

void tst_PaneStore::rowsTogetherAreTheText() {
    PaneStore store(16);
    QByteArray data;
    for (int i = 0; i < 500; ++i)
        data += "line " + QByteArray::number(i) +
                (i % 7 ? "\n" : "\t\xff\xe2\x82\xac padded out past a row\r\n");
    store.append(data);
    store.waitIndexed();
    QString joined;
    std::vector<PaneUnit> units;
    for (qint64 row = 0; row < store.rowCount(); ++row) {
        QCOMPARE(store.rowStart(row), joined.size());
        store.rowUnits(row, units);
        int columns = 0;
        for (const PaneUnit &u : units) {
            columns += u.columns(columns);
            u.appendTo(joined);
        }
        QVERIFY2(columns <= 16,
                 qPrintable(QStringLiteral("row %1 is %2 wide").arg(row).arg(columns)));
    }
    QCOMPARE(joined, store.text());
    // Positions map back to their rows.
    for (qint64 position = 0; position < store.charCount(); position += 37) {
        const qint64 row = store.rowOf(position);
        QVERIFY(store.rowStart(row) <= position);
        QVERIFY(row + 1 == store.rowCount() || store.rowStart(row + 1) > position);
    }
    // A narrower pane re-wraps the same text.
    store.setColumns(9);
    store.waitIndexed();
    QCOMPARE(store.text(), joined);
}

void tst_PaneStore::fastPathsAgreeWithThePlainDecoder_data() {
    QTest::addColumn<int>("textPercent");
    QTest::newRow("random bytes") << 0;
    QTest::newRow("text with some binary") << 80;
    QTest::newRow("text with rare binary") << 98;
}

void tst_PaneStore::fastPathsAgreeWithThePlainDecoder() {
    QFETCH(int, textPercent);
    // Over three blocks of the store, so that units also straddle block ends.
    QRandomGenerator random(uint(textPercent) + 1);
    QByteArray data(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    for (char &c : data)
        c = int(random.bounded(100u)) < textPercent
                ? char(" abcdefghijklmnopqrstuvwxyz\n\t\r"[random.bounded(30u)])
                : char(random.bounded(256u));
    // Characters of two to four bytes across the first block end.
    data.replace(1024 * 1024 - 2, 4, "\xf0\x9f\x98\x80");
    data.replace(2 * 1024 * 1024 - 1, 3, "\xe2\x82\xac");

    QString expected;
    qsizetype count = 0;
    for (qsizetype at = 0; at < data.size();) {
        PaneUnit unit;
        PaneDecoder::decodeUnit(reinterpret_cast<const uchar *>(data.constData()) + at,
                                data.size() - at, true, unit, nullptr);
        unit.appendTo(expected);
        count += unit.chars;
        at += unit.bytes;
    }
    QCOMPARE(expected.size(), count);

    PaneStore store(47);
    for (qsizetype at = 0; at < data.size();) {
        const qsizetype n = qsizetype(random.bounded(1u, 70000u));
        store.append(QByteArrayView(data.constData() + at, qMin(n, data.size() - at)));
        at += n;
    }
    store.finish();
    store.waitIndexed();
    QCOMPARE(store.charCount(), count);
    QVERIFY(store.text() == expected);
    std::vector<PaneUnit> units;
    for (qint64 row = 0; row < store.rowCount(); row += 97) {
        store.rowUnits(row, units);
        int columns = 0;
        for (const PaneUnit &u : units)
            columns += u.columns(columns);
        QVERIFY(columns <= 47);
    }
}

void tst_PaneStore::indexingBehindTheAppendsGivesTheSameRows() {
    QRandomGenerator random(11);
    const QByteArray data = mixedBytes(random, 3 * 1024 * 1024);
    // Large chunks, which the store indexes on its own thread, between small ones, ended
    // streams and a change of width, against the same bytes indexed as they come.
    PaneStore fast(40);
    PaneStore plain(40);
    for (qsizetype at = 0; at < data.size();) {
        const qsizetype n = std::min<qsizetype>(data.size() - at,
                                                random.bounded(4u) == 0
                                                    ? qsizetype(random.bounded(1u, 40u))
                                                    : qsizetype(random.bounded(16u, 300u)) * 1024);
        fast.append(data.mid(at, n));
        for (qsizetype i = 0; i < n; i += 1000)
            plain.append(
                QByteArrayView(data.constData() + at + i, std::min<qsizetype>(1000, n - i)));
        at += n;
        const quint32 what = random.bounded(10u);
        if (what == 0) {
            fast.finish();
            plain.finish();
        } else if (what == 1) {
            fast.setColumns(fast.columns() == 40 ? 33 : 40);
        } else if (what == 2) {
            fast.waitIndexed();
            plain.waitIndexed();
            QCOMPARE(fast.charCount(), plain.charCount());
        }
    }
    fast.setColumns(40);
    fast.waitIndexed();
    plain.waitIndexed();
    QCOMPARE(fast.bytesHeld(), plain.bytesHeld());
    QCOMPARE(fast.charCount(), plain.charCount());
    QCOMPARE(fast.rowCount(), plain.rowCount());
    for (qint64 row = 0; row < plain.rowCount(); row += 1 + plain.rowCount() / 50)
        QCOMPARE(fast.rowStart(row), plain.rowStart(row));
    QCOMPARE(fast.text(), plain.text());
}

void tst_PaneStore::clearWhileIndexingKeepsAnUnfinishedCharacter_data() {
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<QByteArray>("next");
    QTest::newRow("two bytes of three, the last one follows")
        << QByteArray("x\xe2\x82") << false << QByteArray("\xac after");
    QTest::newRow("a lead byte alone")
        << QByteArray("x\xf0") << false << QByteArray("\x9f\x98\x80");
    QTest::newRow("a CR, then text") << QByteArray("x\r") << false << QByteArray("next");
    QTest::newRow("a finished character") << QByteArray("\xc3\xa9") << false << QByteArray("\xa9");
    QTest::newRow("continuation bytes only")
        << QByteArray("\x80\x80\x80\x80\x80") << false << QByteArray("\x80 ");
    QTest::newRow("a CR LF") << QByteArray("\r\n") << false << QByteArray("\n");
    QTest::newRow("a stream that ended mid-character")
        << QByteArray("x\xe2\x82") << true << QByteArray("\xac");
    QTest::newRow("a lead byte after a stream that ended")
        << QByteArray("\xe2") << true << QByteArray("\x82\xac");
}

void tst_PaneStore::clearWhileIndexingKeepsAnUnfinishedCharacter() {
    QFETCH(QByteArray, tail);
    QFETCH(bool, ended);
    QFETCH(QByteArray, next);
    QRandomGenerator random(5);
    const QByteArray prefix = mixedBytes(random, 1024 * 1024);
    // "a lead byte after a stream that ended": the stream ends before the tail's last byte.
    const QByteArray first = ended && tail.size() == 1 ? prefix : prefix + tail;
    const QByteArray second = ended && tail.size() == 1 ? tail : QByteArray();

    PaneStore store(80);
    store.append(first); // still being indexed when the Clear comes
    if (ended)
        store.finish();
    store.append(second);
    store.clear();
    QCOMPARE(store.charCount(), 0);
    store.append(next);

    // What a store that indexed everything first shows after the same Clear: whatever follows
    // the units that were complete. Held, so that it never shows its tail meanwhile.
    PaneStoreSeams seams;
    PaneStore before(80, nullptr, nullptr, &seams);
    seams.holdIndexer(true);
    before.append(first);
    if (ended)
        before.finish();
    before.append(second);
    PaneStore all(80);
    all.append(first);
    if (ended)
        all.finish();
    all.append(second);
    all.append(next);
    store.waitIndexed();
    before.waitIndexed();
    all.waitIndexed();
    QCOMPARE(store.text(), all.text().mid(qsizetype(before.charCount())));
}

// However many faulters work at once, the blocks ready or being made never pass the bound, and a
// pane that holds little has none made for it.
void tst_PaneStore::blocksMadeAheadStayBounded() {
    PaneBytes bytes;
    QVERIFY(!bytes.needsSpare(0));
    bytes.append(QByteArray(100, 'a'));
    QVERIFY2(!bytes.needsSpare(0), "a small pane gets no block ahead");
    bytes.append(QByteArray(PaneBytes::BlockBytes, 'b'));
    QVERIFY(bytes.needsSpare(0));
    QVERIFY(bytes.needsSpare(PaneBytes::SparesAhead - 1));
    QVERIFY(!bytes.needsSpare(PaneBytes::SparesAhead));
    for (size_t i = 0; i < PaneBytes::SparesAhead; ++i)
        bytes.giveSpare(PaneBytes::makeSpare());
    QVERIFY(!bytes.needsSpare(0));
    // One more than the bound is dropped, not kept.
    bytes.giveSpare(PaneBytes::makeSpare());
    bytes.append(QByteArray(PaneBytes::BlockBytes, 'c'));
    QVERIFY2(bytes.needsSpare(0), "a block was taken from the ready ones");
    QVERIFY(!bytes.needsSpare(1));
    QCOMPARE(bytes.size(), 2 * PaneBytes::BlockBytes + 100);
}

// A row per byte: an entry per row would hold more than the bytes. Appended as a relay appends,
// indexed on the store's own thread, and rewrapped.
void tst_PaneStore::aNewlineFloodCostsTheIndexLittle() {
    const qint64 total = 32 * 1024 * 1024;
    const QByteArray chunk(64 * 1024, '\n');
    PaneStore store(80);
    for (qint64 at = 0; at < total; at += chunk.size())
        store.append(chunk);
    store.waitIndexed();
    QCOMPARE(store.rowCount(), total + 1);
    QVERIFY2(
        store.indexBytes() * 16 <= total,
        qPrintable(QStringLiteral("%1 bytes of index for %2").arg(store.indexBytes()).arg(total)));
    QCOMPARE(store.rowStart(total / 2 + 3), total / 2 + 3);
    QCOMPARE(store.rowOf(total - 5), total - 5);
    store.setColumns(40);
    store.waitIndexed();
    QVERIFY(store.indexBytes() * 16 <= total);
    QCOMPARE(store.text(total / 3, total / 3 + 4), QStringLiteral("\n\n\n\n"));
}

// Typing, Delete and paste anywhere in a long pane: the rows after the edit are those of the bytes
// as they now stand, however far the edit moved them, and the streams that ended there still end
// there. Positions are in the text; before them every row holds ASCII, so they are also bytes.
void tst_PaneStore::anEditGivesTheRowsOfTheEditedBytes_data() {
    QTest::addColumn<int>("columns");
    QTest::addColumn<QByteArrayList>("streams");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("after");

    const QByteArray lines = someLines(700, 60, 1);
    const qint64 firstEnd = lines.indexOf('\n');
    auto edited = [](QByteArray bytes, qint64 from, qint64 to, const QByteArray &text) {
        return bytes.replace(qsizetype(from), qsizetype(to - from), text);
    };
    auto row = [&](const char *name, int columns, const QByteArrayList &streams, qint64 from,
                   qint64 to, const QByteArray &text) {
        QByteArrayList after = streams;
        after[0] = edited(after[0], from, to, text);
        QTest::newRow(name) << columns << streams << from << to << text << after;
    };
    row("a letter typed near the start", 80, {lines}, 5, 5, "a");
    row("a letter deleted near the start", 80, {lines}, 5, 6, "");
    row("a line break deleted", 80, {lines}, firstEnd, firstEnd + 1, "");
    row("a line break typed", 80, {lines}, 7, 7, "\n");
    row("lines pasted", 80, {lines}, 9, 9, someLines(300, 70, 2));
    row("a stretch of many rows replaced", 80, {lines}, 100, 12000, "zz\n");
    row("everything after the start deleted", 80, {lines}, 3, lines.size(), "");
    row("text typed at the end", 80, {lines}, lines.size(), lines.size(), "end");
    row("a letter typed in the last row", 80, {lines + "no end"}, lines.size() + 2,
        lines.size() + 2, "a");
    const QByteArray wrapped = QByteArray(20000, 'w') + '\n' + lines;
    row("a letter typed into a long wrapped line", 80, {wrapped}, 1001, 1001, "a");
    row("a line break typed into a long wrapped line", 80, {wrapped}, 1001, 1001, "\n");
    row("as many letters as a row typed into a long wrapped line", 80, {wrapped}, 1001, 1001,
        QByteArray(80, 'b'));
    row("a letter typed into a narrow pane", 7, {lines}, 3, 3, "a");
    QByteArray tabs = lines;
    tabs.replace(' ', '\t');
    row("a tab typed where tabs follow", 20, {tabs}, 1, 1, "\t");
    QByteArray crs = lines;
    crs.replace('\n', '\r');
    row("a letter typed where CRs end the lines", 80, {crs}, 2, 2, "q");
    row("a CR typed before an LF", 80, {lines}, firstEnd, firstEnd, "\r");
    row("a CR typed before a letter", 80, {lines}, 2, 2, "\r");
    const QByteArray newlines(20000, '\n');
    row("letters typed into a flood of line breaks", 80, {newlines}, 50, 50, "ab");
    row("line breaks deleted from a flood of them", 80, {newlines}, 50, 3000, "");
    QRandomGenerator random(3);
    row("a letter typed before bytes of every kind", 80, {lines + mixedBytes(random, 64 * 1024)},
        10, 10, "\xc3\xa9");
    // What is left of a character in one stream never joins what began the next.
    row("a letter typed before streams that ended inside a character", 80,
        {lines + "x\xe2", "\x82\xac" + lines + "\xf0\x9f", "\x98\x80" + lines}, 3, 3, "a");
    row("a stream's end reached by a delete", 80, {lines + "x\xe2", "\x82\xac" + lines}, 30,
        lines.size() + 1, "");
}

void tst_PaneStore::anEditGivesTheRowsOfTheEditedBytes() {
    QFETCH(int, columns);
    QFETCH(QByteArrayList, streams);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, after);

    PaneStore store(columns);
    feed(store, streams);
    const qint64 start = store.replaceUtf8(from, to, text);
    QCOMPARE(start, from);
    store.waitIndexed();
    PaneStore expected(columns);
    feed(expected, after);
    compareRows(store, expected);
    if (QTest::currentTestFailed())
        return;

    // Bytes that come next follow the edited text as they would have followed the bytes.
    const QByteArray more = "more\n" + QByteArray(300, 'm') + "\r\n";
    store.append(more);
    expected.append(more);
    store.waitIndexed();
    expected.waitIndexed();
    compareRows(store, expected);
    if (QTest::currentTestFailed())
        return;

    // Rewrapped, every row is read again, across the ends of the streams.
    store.setColumns(columns + 5);
    expected.setColumns(columns + 5);
    store.waitIndexed();
    expected.waitIndexed();
    compareRows(store, expected);
}

// Edit after edit, anywhere, of every size, in a narrow pane: the rows stay those of the bytes.
void tst_PaneStore::manyEditsGiveTheRowsOfTheEditedBytes() {
    QRandomGenerator random(7);
    QByteArray bytes = someLines(2000, 40, 4);
    bytes.replace("ab", "\t");
    PaneStore store(16);
    feed(store, {bytes});
    for (int edit = 0; edit < 200; ++edit) {
        const qint64 from = qint64(random.bounded(quint32(bytes.size() + 1)));
        const quint32 size = random.bounded(4u);
        const qint64 to =
            std::min<qint64>(bytes.size(), from + (size == 0   ? 0
                                                   : size == 1 ? 1
                                                   : size == 2 ? random.bounded(50u)
                                                               : random.bounded(5000u)));
        QByteArray text = someLines(int(random.bounded(4u)), 30, quint32(edit));
        text.chop(qsizetype(random.bounded(2u)));
        if (random.bounded(3u) == 0)
            text.replace("c", "\t");
        store.replaceUtf8(from, to, text);
        bytes.replace(qsizetype(from), qsizetype(to - from), text);
        PaneStore expected(16);
        feed(expected, {bytes});
        store.waitIndexed();
        compareRows(store, expected);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("edit %1: %2..%3 by \"%4\" in \"%5\"")
                                 .arg(edit)
                                 .arg(from)
                                 .arg(to)
                                 .arg(QString::fromLatin1(text.toPercentEncoding()))
                                 .arg(QString::fromLatin1(bytes.left(200).toPercentEncoding()))));
    }
}

QTEST_GUILESS_MAIN(tst_PaneStore)
#include "tst_panestore.moc"
