/*
 * Checks what PaneQueries answers from an index against slower ways of getting the same answers.
 * Indexed builds bytes and index in steps of random size, Plain scans and decodes the same bytes
 * without such steps, and unitByUnit() rebuilds a range of text from the queries' own rows and
 * units. One test compares rows, positions and text with Plain, another compares ranges with
 * unitByUnit(), and the last bounds the memory the index holds when rows are tiny. Indexed and
 * Plain must get the same data, columns and ended for the comparison to hold. The generators have
 * fixed seeds, so a failure comes back with the same bytes and cuts.
 */
#include "mixedbytes.h"
#include "panes/rows/panescanner.h"
#include "panes/store/panebytes.h"
#include "panes/store/panequeries.h"

#include <QRandomGenerator>
#include <QTest>

using PaneScanner::Index;

namespace {

// Adds whole pieces, then cuts to size, so the last piece may be partial: "\r\n" to 5 bytes ends
// in a lone CR. The piece must not be empty, or the loop would not end.
QByteArray repeated(const QByteArray &piece, qsizetype size) {
    QByteArray out;
    while (out.size() < size)
        out += piece;
    out.truncate(size);
    return out;
}

// An index made the way a store makes it: steps of uneven sizes, each scanned apart and taken
// over, and a stream ended at `ended` (a break) where that is inside the bytes.
struct Indexed {
    PaneBytes bytes;
    Index ix = Index::atStart();
    PaneRowCache cache;
    int columns;

    Indexed(const QByteArray &data, int columns, qint64 ended, QRandomGenerator &random)
        : columns(columns) {
        // All bytes are in the store before the first is indexed. The chunks, 1 to 70000 bytes,
        // are drawn apart from the index steps below, so the two kinds of cut fall in different
        // places.
        for (qsizetype at = 0; at < data.size();) {
            const qsizetype n = std::min<qsizetype>(data.size() - at, 1 + random.bounded(70000));
            bytes.append(QByteArrayView(data.constData() + at, n));
            at += n;
        }
        while (ix.done < data.size()) {
            const qint64 target = std::min<qint64>(data.size(), ix.done + random.bounded(9000));
            // A step that would reach the break is cut to end exactly there and finishes the
            // stream. With ended at 100001, done at 95000 and a target of 103000, the step runs to
            // 100001. An ended of -1 never matches, as done is not below it.
            const bool breaking = ix.done < ended && target >= ended;
            PaneScanner::Step step = {breaking ? PaneScanner::Step::Finish
                                               : PaneScanner::Step::Scan,
                                      breaking ? ended : std::max(target, ix.done + 1)};
            // The step is scanned into a continuation and then merged, so takeOver() is tested
            // along with the scan. The spans start at local.done, where the scan goes on.
            Index local = ix.continuation();
            PaneScanner::runStep(local, step, bytes.spans(local.done, step.end), columns, nullptr);
            ix.takeOver(local);
            // Without this exit a lead byte at the very end would keep done below data.size() for
            // good. A step that stops short anywhere else is tried again with a new target.
            if (!breaking && ix.done < step.end && step.end == data.size())
                break; // a unit that waits for more
        }
    }
    PaneQueries queries() { return {ix, bytes, columns, cache, nullptr}; }
};

// The same, the plain way: every unit decoded one after another, and every row kept.
struct Plain {
    // Start of each row in bytes and in characters, with the row still open at the end as the last
    // entry.
    std::vector<qint64> rowByte, rowChar;
    QString text;

    Plain(const QByteArray &data, int columns, qint64 ended) {
        std::vector<Index::Row> rows;
        Index ix = Index::atStart();
        ix.record = &rows;
        const PaneScanner::Span all = {0, reinterpret_cast<const uchar *>(data.constData()),
                                       data.size()};
        // Only a break strictly inside the bytes splits the scan in two. The second scan goes on
        // from where ix stands, so both parts record into the same rows.
        if (ended > 0 && ended < data.size()) {
            PaneScanner::scanUnits(ix, {all}, columns, ended, true, nullptr);
            ix.breakHere();
        }
        PaneScanner::scanUnits(ix, {all}, columns, data.size(), false, nullptr);
        // Turns row sizes into starts by pushing the sum before adding to it: rows of 3 and 5
        // bytes give 0, 3 and, from the push after the loop, 8. That last push is the open row, so
        // the vector's size equals rowCount().
        qint64 byte = 0, chars = 0;
        for (const Index::Row &row : rows) {
            rowByte.push_back(byte);
            rowChar.push_back(chars);
            byte += row.bytes;
            chars += row.chars;
        }
        rowByte.push_back(byte);
        rowChar.push_back(chars);
        const auto *p = reinterpret_cast<const uchar *>(data.constData());
        for (qint64 at = 0; at < ix.done;) {
            // Before the break the decoder may see no byte beyond it, or it would join a character
            // across two streams. At 100000 with a break at 100001 it is given one byte. Decoding
            // stops at ix.done, so a unit still waiting for bytes stays out of the text, as it
            // does in the index.
            const qint64 end = ended > at && ended < data.size() ? ended : ix.done;
            PaneUnit u;
            PaneDecoder::decodeUnit(p + at, qsizetype(end - at), true, u, nullptr);
            u.appendTo(text);
            at += u.bytes;
        }
    }
};

// The text of a range the way the queries made it before they wrote runs in bulk: unit after
// unit from the row's start, each through appendTo(), then cut to the range.
QString unitByUnit(const PaneQueries &queries, const Index &ix, qint64 from, qint64 to) {
    from = std::clamp<qint64>(from, 0, ix.charCount());
    // Clamping with from as the lower bound makes a reversed range empty.
    to = std::clamp<qint64>(to, from, ix.charCount());
    QString out;
    if (from == to)
        return out;
    const PaneQueries::Place start = queries.row(queries.rowOf(from));
    qint64 chars = start.chars;
    // Units can only be walked from a row's start, so the characters between that start and from
    // are made too and dropped at the end.
    const qint64 skip = from - chars;
    const auto add = [&](const PaneUnit &u) {
        u.appendTo(out);
        chars += u.chars;
        return chars < to;
    };
    qint64 byte = start.byte;
    // The walk begins inside the group that holds the row and then takes each later group from its
    // first byte. The callback's result asks for more only while to is not reached.
    for (size_t g = ix.groupOfByte(byte); chars < to && g < ix.groups.size(); ++g) {
        const qint64 end = ix.groupEndByte(g);
        queries.forEachUnit(byte, end, add);
        byte = std::max(byte, end);
    }
    // The groups did not reach to, so the rest comes from the open bytes, which are walked
    // separately.
    if (chars < to)
        queries.forEachUnit(ix.openByte, ix.openByte + ix.openBytes, add);
    // The tail is cut first, while the skipped characters still count. For a row starting at 100
    // and the range 103 to 110, skip is 3: 10 characters are kept, 3 are removed, 7 remain. The
    // last unit may have overshot to, which is why a cut is needed at all.
    out.truncate(qsizetype(to - from + skip));
    out.remove(0, qsizetype(skip));
    return out;
}

// Runs of plain text broken by one byte of another kind, placed at every offset of a vector's
// width in turn.
QByteArray plainRunsBroken(QRandomGenerator &random, qsizetype size) {
    const char odd[][5] = {"\r", "\r\n", "\x7f", "\x01", "\xc3\xa9", "\xff", "\xe2\x82"};
    QByteArray data;
    for (int run = 0; data.size() < size; ++run) {
        // Run lengths go 1, 2, up to 37 and start over, which moves the break along step by step.
        // The data is not cut to size, so it can end a little past it.
        data += QByteArray(run % 37 + 1, char('a' + run % 26));
        data += odd[random.bounded(int(std::size(odd)))];
    }
    return data;
}

// Random bytes of every value.
QByteArray randomBytes(QRandomGenerator &random, qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (char &c : data)
        c = char(random.bounded(256u));
    return data;
}

// UTF-8 of every length, control bytes, and sequences cut short, so that the store's blocks end
// inside characters.
QByteArray charactersOfEveryLength(QRandomGenerator &random, qsizetype size) {
    const char *pieces[] = {
        "a",  "\xc3\xa9",     "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\t",
        "\n", "\r\n",         "\r",           "\x1b[0m",          "\xe2\x80\xae",
        " ",  "\xf0\x9f\x98", "\xc3",         "\xed\xa0\x80",     "\xef\xbf\xbe"};
    QByteArray data;
    // Pieces are added whole, so the result can be up to 3 bytes longer than asked.
    while (data.size() < size)
        data += pieces[random.bounded(int(std::size(pieces)))];
    return data;
}

} // namespace

class tst_PaneQueries : public QObject {
    Q_OBJECT

private slots:
    void answersAgreeWithThePlainDecoder_data();
    void answersAgreeWithThePlainDecoder();
    void textAgreesWithUnitByUnit_data();
    void textAgreesWithUnitByUnit();
    void aNewlineFloodCostsTheIndexLittle_data();
    void aNewlineFloodCostsTheIndexLittle();
};

void tst_PaneQueries::answersAgreeWithThePlainDecoder_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("columns");
    QTest::addColumn<qint64>("ended");
    QRandomGenerator random(3);
    QTest::newRow("mixed bytes in 80 columns") << mixedBytes(random, 300000) << 80 << qint64(-1);
    QTest::newRow("mixed bytes, a stream ended in the middle")
        << mixedBytes(random, 200000) << 33 << qint64(100001);
    QTest::newRow("a newline flood") << QByteArray(100000, '\n') << 80 << qint64(-1);
    QTest::newRow("CR LF after CR LF") << repeated("\r\n", 100000) << 80 << qint64(-1);
    QTest::newRow("rows of the widest kind, far past a group's bytes")
        << repeated("\xf0\x9f\x98\x80", 300000) << PaneScanner::MaxColumns << qint64(-1);
    QTest::newRow("one line wrapped into many rows")
        << repeated("abc\t", 100000) << 17 << qint64(-1);
    QTest::newRow("a lone lead byte at the end")
        << QByteArray(5000, 'x') + "\n\xf0" << 80 << qint64(-1);
}

void tst_PaneQueries::answersAgreeWithThePlainDecoder() {
    QFETCH(QByteArray, data);
    QFETCH(int, columns);
    QFETCH(qint64, ended);
    QRandomGenerator random(11);
    Indexed indexed(data, columns, ended, random);
    const Plain plain(data, columns, ended);
    PaneQueries queries = indexed.queries();

    QCOMPARE(indexed.ix.rowCount(), qint64(plain.rowByte.size()));
    QCOMPARE(indexed.ix.charCount(), plain.text.size());
    QCOMPARE(queries.text(0, indexed.ix.charCount()), plain.text);
    const qint64 rows = indexed.ix.rowCount();
    // Rows in order, then in no order at all, as painting and assistive technology ask.
    for (int pass = 0; pass < 2; ++pass) {
        for (qint64 i = 0; i < std::min<qint64>(rows, 3000); ++i) {
            // The first pass moves forward at an even stride, every third row of 9000 for example;
            // the second jumps about, so a cached row is not simply the one before.
            const qint64 row = pass == 0 ? i * rows / 3000 : random.bounded(rows);
            const PaneQueries::Place at = queries.row(row);
            QCOMPARE(at.byte, plain.rowByte[size_t(row)]);
            QCOMPARE(at.chars, plain.rowChar[size_t(row)]);
            if (row + 1 < rows)
                QCOMPARE(at.bytes, plain.rowByte[size_t(row) + 1] - at.byte);
            QCOMPARE(queries.rowOfByte(at.byte), row);
            // The last character of a row is one before the next row's start. The last row has no
            // next start, so only its first character is tried.
            const qint64 last = row + 1 < rows ? plain.rowChar[size_t(row) + 1] - 1 : at.chars;
            QCOMPARE(queries.rowOf(at.chars), row);
            QCOMPARE(queries.rowOf(std::max(at.chars, last)), row);
        }
    }
    for (int i = 0; i < 300; ++i) {
        const qint64 from = random.bounded(plain.text.size() + 1);
        // The end may lie past the text, where mid() cuts it off, and text() has to do the same.
        const qint64 to = from + random.bounded(5000);
        QCOMPARE(queries.text(from, to), plain.text.mid(qsizetype(from), qsizetype(to - from)));
        const qint64 down = queries.unitBoundary(from, false);
        const qint64 up = queries.unitBoundary(from, true);
        // A position inside a unit of several characters has a boundary on each side, no more than
        // 8 apart; on a boundary both may be equal. The next check then shows that cutting at the
        // lower one loses and repeats nothing.
        QVERIFY(down <= from && from <= up && up - down <= 8);
        QCOMPARE(queries.text(0, down) + queries.text(down, up), plain.text.left(qsizetype(up)));
    }
}

void tst_PaneQueries::textAgreesWithUnitByUnit_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("columns");
    QTest::addColumn<qint64>("ended");
    QRandomGenerator random(23);
    // Enough to run past the end of the store's first block by 300000 bytes.
    const qsizetype overBlock = PaneBytes::BlockBytes + 300000;
    QTest::newRow("random bytes of every value") << randomBytes(random, 700000) << 80 << qint64(-1);
    QTest::newRow("mixed bytes in narrow rows") << mixedBytes(random, 500000) << 9 << qint64(-1);
    QTest::newRow("plain runs broken at every offset")
        << plainRunsBroken(random, 600000) << 80 << qint64(-1);
    QTest::newRow("characters of every length across the store's blocks")
        << charactersOfEveryLength(random, overBlock) << 120 << qint64(-1);
    QTest::newRow("random bytes across the store's blocks, a stream ended mid-way")
        << randomBytes(random, overBlock) << 80 << qint64(PaneBytes::BlockBytes - 1);
    // The break at 3002 falls after 3000 letters and two bytes of a three-byte character, so the
    // next stream's letters must not be read as its rest.
    QTest::newRow("a character cut by the end of a stream")
        << QByteArray(3000, 'x') + "\xe2\x82" + QByteArray(3000, 'y') << 80 << qint64(3002);
    QTest::newRow("plain text without a line end") << QByteArray(300000, 'q') << 200 << qint64(-1);
}

// Every range, from anywhere (inside a box too) and of any length up to a piece of Copy's, gives
// what the units give one after another.
void tst_PaneQueries::textAgreesWithUnitByUnit() {
    QFETCH(QByteArray, data);
    QFETCH(int, columns);
    QFETCH(qint64, ended);
    QRandomGenerator random(29);
    Indexed indexed(data, columns, ended, random);
    PaneQueries queries = indexed.queries();
    const qint64 chars = indexed.ix.charCount();
    QVERIFY(chars > 0);
    QCOMPARE(queries.text(0, chars), unitByUnit(queries, indexed.ix, 0, chars));
    const qint64 lengths[] = {1, 2, 7, 17, 100, 4099, 65536, 256 * 1024};
    for (int i = 0; i < 400; ++i) {
        // The first 40 ranges start at 0 to 39, so that each small offset from the start is tried;
        // the others start anywhere, the very end included.
        const qint64 from = i < 40 ? i : qint64(random.bounded(quint64(chars + 1)));
        const qint64 to = from + random.bounded(lengths[i % std::size(lengths)] + 1);
        const QString fast = queries.text(from, to);
        const QString plain = unitByUnit(queries, indexed.ix, from, to);
        // Compared by hand so that a failure names the range, which is what is needed to repeat
        // it.
        if (fast != plain)
            QFAIL(qPrintable(QStringLiteral("text(%1, %2) differs").arg(from).arg(to)));
    }
}

void tst_PaneQueries::aNewlineFloodCostsTheIndexLittle_data() {
    QTest::addColumn<QByteArray>("piece");
    QTest::newRow("a line end every byte") << QByteArray("\n");
    QTest::newRow("a CR LF every two bytes") << QByteArray("\r\n");
    QTest::newRow("a letter and a line end") << QByteArray("a\n");
    QTest::newRow("a control byte and a line end") << QByteArray("\x01\n");
}

// An index entry per row would cost more than the bytes themselves here.
void tst_PaneQueries::aNewlineFloodCostsTheIndexLittle() {
    QFETCH(QByteArray, piece);
    const QByteArray data = repeated(piece, 8 * 1024 * 1024);
    QRandomGenerator random(1);
    Indexed indexed(data, 80, -1, random);
    // The bytes end with a line end, and the empty row after it counts too: 8 MiB of "\n" gives
    // 8388609 rows.
    QCOMPARE(indexed.ix.rowCount(), qint64(data.size() / piece.size()) + 1);
    const qint64 held = indexed.ix.heldBytes();
    // A sixteenth of the data is allowed, 512 KiB for these 8 MiB.
    QVERIFY2(
        held * 16 <= data.size(),
        qPrintable(QStringLiteral("the index holds %1 bytes for %2").arg(held).arg(data.size())));
    // And still answers a row in the middle at once.
    PaneQueries queries = indexed.queries();
    const qint64 row = indexed.ix.rowCount() / 2;
    // Row starts count characters, not bytes. CR LF shows as one character, while the other pieces
    // show one for each byte, so row 1000 of "a\n" starts at 2000 but row 1000 of CR LF at 1000.
    QCOMPARE(queries.rowStart(row), row * (piece == "\r\n" ? 1 : piece.size()));
}

// No window is made here, so the test runs without a GUI application. The moc file is included
// below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_PaneQueries)
#include "tst_panequeries.moc"
