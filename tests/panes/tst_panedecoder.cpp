/*
 * Checks how single units decode and how whole inputs are cut into rows. The first two tests
 * decode one byte or one code point at a time and compare the unit's kind and text with rules
 * written out here. The scan test gives the same spans and the same scan ends to three scanners
 * and compares their indexes after each step, with scanUnits as the reference. An index carries
 * its state from step to step, so an error in an unfinished row or character is caught at the step
 * that makes it.
 */
#include "panes/rows/panedecoder.h"
#include "panes/rows/panescanner.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

// The decoder's own rules, apart from any font: nothing here makes a pane, so the characters that
// the fonts would box (PaneInk) are not asked about (tst_panetext and tst_paneink are).
class tst_PaneDecoder : public QObject {
    Q_OBJECT

private slots:
    void everyByteValueLooksDifferent();
    void hiddenCharactersAreTheKindsThatCanDisguiseThemselves();
    void scanGivesTheRowsOfTheUnitWalk_data();
    void scanGivesTheRowsOfTheUnitWalk();
};

void tst_PaneDecoder::everyByteValueLooksDifferent() {
    QSet<QString> looks;
    for (int b = 0; b < 256; ++b) {
        const uchar byte = uchar(b);
        PaneUnit unit;
        QVERIFY(PaneDecoder::decodeUnit(&byte, 1, true, unit, nullptr));
        QCOMPARE(unit.bytes, quint8(1));
        QString text;
        unit.appendTo(text);
        // These are 97 values: the 95 from 0x20 to 0x7e, line feed and tab. The other 159, CR and
        // DEL among them, must come out as placeholders, and so must a lead byte with nothing
        // after it.
        const bool printable = (b >= 0x20 && b < 0x7f) || b == '\n' || b == '\t';
        QCOMPARE(unit.isPlaceholder(), !printable);
        // A placeholder and a character that happen to share a text are drawn differently.
        looks.insert(QString::number(unit.isPlaceholder()) + text);
    }
    // The set drops duplicates, so two bytes that looked alike would leave fewer than 256.
    QCOMPARE(looks.size(), 256);
}

// Every character from U+00A0 on shows as its code point exactly when Qt's Unicode data puts
// it among the kinds that can pass for other text (or Unicode calls it ignorable), decoded from
// its UTF-8 bytes.
void tst_PaneDecoder::hiddenCharactersAreTheKindsThatCanDisguiseThemselves() {
    auto within = [](char32_t cp, char32_t from, char32_t to) {
        return cp >= from && cp <= to;
    };
    // Counted so that the test cannot pass with an expectation that matches next to nothing.
    int hidden = 0;
    for (char32_t cp = 0xa0; cp <= 0x10ffff; ++cp) {
        // Surrogates have no valid UTF-8 form, so there is no character to decode; the scan test
        // has a row for their bytes.
        if (within(cp, 0xd800, 0xdfff))
            continue;
        const QChar::Category category = QChar::category(cp);
        // Being unassigned hides nothing by itself: it counts only within the ranges at the end of
        // the expression below.
        const bool unassigned = category == QChar::Other_NotAssigned;
        const bool expected =
            category == QChar::Other_Format || category == QChar::Separator_Space ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
            QChar::isNonCharacter(cp) ||
            // Unicode's variation selectors; Qt does not name them.
            within(cp, 0x180b, 0x180d) || cp == 0x180f || within(cp, 0xfe00, 0xfe0f) ||
            within(cp, 0xe0100, 0xe01ef) ||
            // The Hangul fillers: letters that draw as a blank.
            cp == 0x115f || cp == 0x1160 || cp == 0x3164 || cp == 0xffa0 ||
            // Ignored by text that follows Unicode's advice, so no font need draw them; and the
            // stand-in for an object that is not there.
            cp == 0x034f || cp == 0x17b4 || cp == 0x17b5 || within(cp, 0xfff0, 0xfff8) ||
            cp == 0xfffc ||
            // Kept by Unicode for more format characters, or given to them after Qt's data.
            (unassigned &&
             (cp == 0x2065 || within(cp, 0xe0000, 0xe0fff) || within(cp, 0x13439, 0x1343f)));
        uchar bytes[4];
        qsizetype n;
        // The loop starts at U+00A0, so no one-byte form is needed.
        if (cp < 0x800) {
            bytes[0] = uchar(0xc0 | (cp >> 6));
            n = 2;
        } else if (cp < 0x10000) {
            bytes[0] = uchar(0xe0 | (cp >> 12));
            n = 3;
        } else {
            bytes[0] = uchar(0xf0 | (cp >> 18));
            n = 4;
        }
        // Each continuation byte takes six bits, the highest first. For U+20AC, n is 3 and the
        // lead is 0xe2; i = 1 shifts by 6 and gives 0x82, i = 2 shifts by 0 and gives 0xac.
        for (qsizetype i = 1; i < n; ++i)
            bytes[i] = uchar(0x80 | ((cp >> (6 * (n - 1 - i))) & 0x3f));
        PaneUnit unit;
        QVERIFY(PaneDecoder::decodeUnit(bytes, n, true, unit, nullptr));
        QCOMPARE(unit.value, cp);
        // Compared by hand so that a failure names the code point and its category, which a plain
        // comparison would not.
        if ((unit.kind == PaneUnit::CodePoint) != expected)
            QFAIL(qPrintable(
                QStringLiteral("U+%1 (category %2) shows as %3")
                    .arg(uint(cp), 4, 16, QLatin1Char('0'))
                    .arg(int(category))
                    .arg(QLatin1String(unit.kind == PaneUnit::CodePoint ? "its code point"
                                                                        : "a character"))));
        if (!expected)
            continue;
        ++hidden;
        QString text;
        unit.appendTo(text);
        // At least four hex digits, and more when needed: U+00AD has four, U+E0001 five. The hex
        // digits come out in lower case, hence toUpper().
        QCOMPARE(text, QStringLiteral("U+%1").arg(uint(cp), 4, 16, QLatin1Char('0')).toUpper());
        QCOMPARE(text.size(), qsizetype(unit.chars));
        // The label takes one column for each of its characters.
        QCOMPARE(unit.columns(0), text.size());
    }
    // Plane 14 alone holds 4,096, and the other kinds some hundred more.
    QVERIFY2(hidden > 4096 + 100, qPrintable(QString::number(hidden)));
}

namespace {

// Where two indexes part, or nothing when they agree.
QString difference(const PaneScanner::Index &a, const PaneScanner::Index &b) {
    // Both indexes must have their record set before they come here. The messages read as "a, not
    // b", so the reference goes second.
    const auto &rowsA = *a.record;
    const auto &rowsB = *b.record;
    // The rows both have are compared before the counts, so the message names the first row that
    // differs and not just a different total.
    const size_t rows = std::min(rowsA.size(), rowsB.size());
    for (size_t r = 0; r < rows; ++r) {
        if (rowsA[r].bytes != rowsB[r].bytes || rowsA[r].chars != rowsB[r].chars)
            return QStringLiteral("row %1 holds %2 bytes, %3 characters, not %4, %5")
                .arg(r)
                .arg(rowsA[r].bytes)
                .arg(rowsA[r].chars)
                .arg(rowsB[r].bytes)
                .arg(rowsB[r].chars);
    }
    if (rowsA.size() != rowsB.size() || a.closedRows != b.closedRows)
        return QStringLiteral("%1 rows, not %2").arg(a.closedRows).arg(b.closedRows);
    // Runs to the longer list, so that a group missing from either index is reported too.
    for (size_t g = 0; g < std::max(a.groups.size(), b.groups.size()); ++g) {
        if (g >= a.groups.size() || g >= b.groups.size() || a.groups[g].row != b.groups[g].row ||
            a.groups[g].byte != b.groups[g].byte || a.groups[g].chars != b.groups[g].chars)
            return QStringLiteral("group %1 differs").arg(g);
    }
    // The state of the row still open. A wrong value here need not show in the closed rows until a
    // later step closes this one. The three arrays must keep the same order.
    const qint64 got[] = {a.done, a.openByte, a.openChar, a.openBytes, a.openChars, a.openCols};
    const qint64 want[] = {b.done, b.openByte, b.openChar, b.openBytes, b.openChars, b.openCols};
    const char *names[] = {"done",
                           "open row's byte",
                           "open row's character",
                           "open row's bytes",
                           "open row's characters",
                           "open row's columns"};
    for (int i = 0; i < 6; ++i) {
        if (got[i] != want[i])
            return QStringLiteral("%1 is %2, not %3")
                .arg(QLatin1String(names[i]))
                .arg(got[i])
                .arg(want[i]);
    }
    return QString();
}

QByteArray repeated(char c, int n) {
    return QByteArray(n, c);
}

} // namespace

void tst_PaneDecoder::scanGivesTheRowsOfTheUnitWalk_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QList<int>>("cuts");  // where one span of held bytes ends and the next starts
    QTest::addColumn<QList<int>>("steps"); // where a scan that more input may follow ends

    // Without cuts the input is one span, and without steps it is scanned once, as final input:
    // the test adds the input's size to both lists.
    auto row = [](const char *name, const QByteArray &bytes, int columns, QList<int> cuts = {},
                  QList<int> steps = {}) {
        QTest::newRow(name) << bytes << columns << cuts << steps;
    };
    // Cuts and steps at random places, a few per kilobyte.
    auto randomRow = [](const char *name, const QByteArray &bytes, int columns, quint32 seed) {
        // Fixed seeds give the same cuts and steps on each run, so a failure can be repeated.
        QRandomGenerator random(seed);
        QList<int> cuts, steps;
        // The upper bound is excluded: cuts lie 1 to 599 bytes apart, and the lower bound of 1 is
        // what ends the loop. The first cut is at 0, where the test makes no span.
        for (int at = 0; at < bytes.size(); at += int(random.bounded(1u, 600u)))
            cuts.append(at);
        for (int at = 0; at < bytes.size(); at += int(random.bounded(1u, 3000u)))
            steps.append(at);
        QTest::newRow(name) << bytes << columns << cuts << steps;
    };
    auto random = [](int size, quint32 seed) {
        QByteArray data(size, Qt::Uninitialized);
        // Fills whole 32-bit words, so the size must be a multiple of four, or the last bytes stay
        // uninitialized.
        QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
        return data;
    };

    QByteArray pairs;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b)
            pairs += char(a) + QByteArray(1, char(b));
    }
    randomRow("every byte before every byte", pairs, 80, 1);
    // Depending on lead and second byte, the two continuations complete a character or are left
    // over: 0xc3 0x80 is whole and leaves both, 0xe0 0xa0 takes one, 0xf0 0x90 takes both.
    QByteArray leads;
    for (int lead = 0xc0; lead < 0x100; ++lead) {
        for (int second = 0; second < 256; ++second)
            leads += QByteArray(1, char(lead)) + char(second) + "\x80\xbf";
    }
    randomRow("every lead byte before every second byte and two continuations", leads, 80, 2);
    QByteArray everyByte;
    QList<int> everyCut;
    for (int b = 0; b < 256; ++b) {
        everyByte += char(b);
        everyCut.append(b);
    }
    // The cuts end at 255, so bytes 0 to 254 lie in spans of one byte, and the last 257 bytes
    // share a span in which each value comes again.
    row("every byte value in a span of its own", everyByte + everyByte, 80, everyCut, everyCut);

    // The literal is split because a hex escape takes every hex digit that follows: "c" and "d"
    // would become part of it.
    const QByteArray character = "ab\xf0\x9f\x98\x80"
                                 "cd";
    // The character lies at offsets 2 to 5, so cuts at 3, 4 and 5 fall after its first, second and
    // third byte.
    for (int cut = 3; cut < 6; ++cut) {
        const QByteArray name = "a four-byte character cut after its byte " +
                                QByteArray::number(cut - 2) + " across spans and steps";
        QTest::newRow(name.constData()) << character << 80 << QList<int>{cut} << QList<int>{cut};
    }
    row("a three-byte character in spans of one byte", "x\xe2\x82\xacy", 80, {1, 2, 3, 4}, {2, 3});
    // In the first line the characters start at bytes 10, 13 and 15, so the last of them lies
    // across the boundary at 16. Later lines shift them further.
    QByteArray edges;
    for (int offset = 10; offset < 20; ++offset)
        edges += repeated('x', offset) + "\xe2\x82\xac\xc3\xa9\xf0\x9f\x98\x80\xff\x80\n";
    row("characters at every place of a 16-byte block", edges, 80);
    randomRow("characters at every place of a 16-byte block, cut anywhere", edges, 80, 3);
    // The last two sequences are the shortest legal forms of U+0800 and U+10000, just above the
    // overlong ones.
    row("overlong forms show each byte",
        "\xc0\x80\xc1\xbf\xe0\x80\x80\xe0\x9f\xbf\xf0\x80\x80\x80\xf0\x8f\xbf\xbf"
        "\xe0\xa0\x80\xf0\x90\x80\x80",
        80);
    // U+D7FF and U+E000 are characters; U+D800 and U+DFFF between them are the first and last
    // surrogate.
    row("surrogates and their neighbours", "\xed\x9f\xbf\xed\xa0\x80\xed\xbf\xbf\xee\x80\x80", 80);
    row("code points beyond U+10FFFF show each byte",
        "\xf4\x8f\xbf\xbf\xf4\x90\x80\x80\xf5\x80\x80\x80\xf7\xbf\xbf\xbf\xf8\xff", 80);
    row("a truncated character before text, a line end and another lead",
        "\xe2\x82"
        "A\xf0\x9f\n\xc3",
        80);
    row("CR LF split between spans", "one\r\ntwo\r\n", 80, {4}, {});
    row("CR LF split between steps", "one\r\ntwo\r\n", 80, {}, {4});
    // The added final scan ends at 4 as well: the same end comes twice, first with more input
    // possible, then with none.
    row("a CR at the end of a step waits for what follows", "one\r", 80, {}, {4});
    row("CR before CR LF, and a lone CR before text", "a\r\r\nb\rc\r", 80, {2, 3}, {2});

    QByteArray tabs;
    // Each line starts at column 0, so k puts the first tab at each column of the row of 20, and
    // past it.
    for (int k = 0; k < 25; ++k)
        tabs += repeated('x', k) + "\ty\t\xff\t\x01\t\n";
    row("tabs at every column of a row that is no multiple of eight", tabs, 20);
    QByteArray atEdge;
    const QByteArray wide[] = {
        "\xe6\x97\xa5",     "\xf0\x9f\x98\x80", "\xff",     "\x1b", "\xe2\x80\xae",
        "\xf3\xa0\x81\x81", "\xf4\x8f\xbf\xbf", "\xc2\x85", "\t"};
    for (const QByteArray &unit : wide) {
        // The longest label here, U+10FFFF, has eight characters: after 72 columns it just fits in
        // 80, after 73 it does not, and after 80 the row is full before it.
        for (int k = 71; k <= 80; ++k)
            atEdge += repeated('x', k) + unit + unit + "\r\n";
    }
    row("wide characters and placeholders at the row's edge", atEdge, 80);
    randomRow("wide characters and placeholders at the row's edge, cut anywhere", atEdge, 80, 4);
    QByteArray controls;
    for (int b = 0; b < 0x20; ++b)
        controls += char(b);
    controls += '\x7f';
    row("C0 controls and DEL", controls + controls + controls, 9);
    // Each label has six characters, so two fill a row of 12. The "a" moves the next label to
    // column 1, and a second one no longer fits behind it.
    QByteArray hidden = "\xc2\xa0\xc2\xad\xd8\x80\xd8\x9c\xdb\x9d\xdc\x8f\xe2\x80\x8b\xef\xbb\xbf";
    row("hidden characters of two and three bytes", hidden + "a" + hidden, 12);

    randomRow("random bytes at the usual width", random(256 * 1024, 5), 80, 5);
    randomRow("random bytes in the narrowest rows", random(64 * 1024, 6), 8, 6);
    randomRow("random bytes in the widest rows", random(256 * 1024, 7), PaneScanner::MaxColumns, 7);
    row("random bytes in one span", random(64 * 1024, 8), 80);
    row("one line far longer than a row", repeated('x', 200 * 1024), PaneScanner::MaxColumns);
    QByteArray mostlyText = repeated('a', 256 * 1024);
    {
        QRandomGenerator generator(9);
        const QByteArray extras[] = {"\n",       "\r\n",         "\t",
                                     "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                     "\xff",     "\xe2\x82",     "\x1b"};
        // Stops four bytes short so that the longest extra stays inside; each replaces as many
        // bytes as it has, so the size is kept. Extras can land on one another, which leaves
        // cut-off characters too.
        for (int at = 0; at < mostlyText.size() - 4; at += int(generator.bounded(1u, 120u))) {
            // The bound is the number of extras and must change with the list.
            const QByteArray &extra = extras[generator.bounded(9u)];
            mostlyText.replace(at, extra.size(), extra);
        }
    }
    randomRow("mostly text with some multi-byte characters and binary", mostlyText, 80, 9);
}

// Held in spans of their own, each followed by bytes that would change how a unit running past
// its end decodes.
void tst_PaneDecoder::scanGivesTheRowsOfTheUnitWalk() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, columns);
    QFETCH(QList<int>, cuts);
    QFETCH(QList<int>, steps);

    std::vector<QByteArray> held;
    std::vector<PaneScanner::Span> spans;
    QList<int> ends = cuts;
    ends.append(int(bytes.size()));
    int start = 0;
    for (int end : ends) {
        // Cuts must ascend. One at 0, or one that repeats, would make an empty span and is passed
        // over.
        if (end <= start)
            continue;
        // A span ending in 0xe2 0x82 would decode as a whole character if the scanner read on into
        // the padding, and the rows would differ from the reference.
        held.push_back(bytes.mid(start, end - start) + QByteArray(32, '\x80'));
        start = end;
    }
    start = 0;
    for (const QByteArray &span : held) {
        const qsizetype size = span.size() - 32;
        // The span points into the held array, which must stay alive and unchanged through the
        // scans. Its size leaves the padding out, so start counts bytes of the input only.
        spans.push_back({start, reinterpret_cast<const uchar *>(span.constData()), size});
        start += int(size);
    }

    PaneScanner::Index fast = PaneScanner::Index::atStart();
    PaneScanner::Index portable = PaneScanner::Index::atStart();
    PaneScanner::Index plain = PaneScanner::Index::atStart();
    std::vector<PaneScanner::Index::Row> fastRows, portableRows, plainRows;
    fast.record = &fastRows;
    portable.record = &portableRows;
    plain.record = &plainRows;
    steps.append(int(bytes.size()));
    for (int i = 0; i < steps.size(); ++i) {
        const bool final = i == steps.size() - 1;
        // Never asks for an end before what the reference has already taken. The indexes agreed
        // after the step before, so one end serves all three.
        const qint64 end = std::max<qint64>(steps[i], plain.done);
        PaneScanner::scan(fast, spans, columns, end, final, nullptr);
        PaneScanner::scanPortable(portable, spans, columns, end, final, nullptr);
        PaneScanner::scanUnits(plain, spans, columns, end, final, nullptr);
        QString differs = difference(fast, plain);
        QVERIFY2(differs.isEmpty(),
                 qPrintable(QStringLiteral("after a scan to %1: %2").arg(end).arg(differs)));
        differs = difference(portable, plain);
        QVERIFY2(
            differs.isEmpty(),
            qPrintable(QStringLiteral("portable, after a scan to %1: %2").arg(end).arg(differs)));
    }
    // The final scan must leave nothing waiting, not even a CR or a cut-off character at the end.
    QCOMPARE(plain.done, bytes.size());
}

// No window, font or clipboard is used, so a core application is enough.
QTEST_GUILESS_MAIN(tst_PaneDecoder)
#include "tst_panedecoder.moc"
