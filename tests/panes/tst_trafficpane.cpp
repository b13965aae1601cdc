#include "panes/panedecoder.h"
#include "panes/panestore.h"
#include "panes/trafficpane.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

namespace {

// The pane as the main window wires it: after every change the selection runs to the end.
struct WiredPane {
    TrafficPane pane;
    WiredPane() {
        QObject::connect(&pane, &TrafficPane::Change, &pane,
                         [this] { pane.setSelLength(pane.textLength()); });
        pane.resize(345, 97);
    }
};

// Bytes of every kind that matters to the decoder, in a stream long enough that the store hands
// it to its indexing thread.
QByteArray mixedBytes(QRandomGenerator &random, qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (char &c : data) {
        const quint32 r = random.bounded(100u);
        c = r < 50   ? char('a' + random.bounded(26u))
            : r < 55 ? '\n'
            : r < 60 ? '\r'
            : r < 75 ? char("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xbf"[random.bounded(10u)])
                     : char(random.bounded(256u));
    }
    return data;
}

} // namespace

class tst_TrafficPane : public QObject {
    Q_OBJECT

private slots:
    void decoding_data();
    void decoding();
    void everyByteValueLooksDifferent();
    void chunkingNeverChangesTheText();
    void rowsTogetherAreTheText();
    void fastPathsAgreeWithThePlainDecoder_data();
    void fastPathsAgreeWithThePlainDecoder();
    void changeFollowsEveryChangeOfText();
    void setSelLengthKeepsTheStart();
    void clearKeepsAnUnfinishedCharacter();
    void copyPutsTheShownTextOnTheClipboard();
    void keyboardSelects();
    void typingEditsTheText();
    void mouseSelectsAndReportsButtons();
    void viewFollowsTheNewestData();
    void longLineWrapsIntoRows();
    void placeholdersAreDrawnApartFromText();
    void accessibleLikeATextBox();
    void indexingBehindTheAppendsGivesTheSameRows();
    void clearWhileIndexingKeepsAnUnfinishedCharacter_data();
    void clearWhileIndexingKeepsAnUnfinishedCharacter();
    void selectToEndReachesTheEndOfTheText();
    void endStreamBehindABacklogStillTellsOfTheChange();
};

void tst_TrafficPane::decoding_data() {
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<QString>("expected");

    auto row = [](const char *name, QByteArrayList chunks, bool ended, const QString &expected) {
        QTest::newRow(name) << chunks << ended << expected;
    };
    row("plain text shows as it is", {"Hello, world"}, false, QStringLiteral("Hello, world"));
    row("LF ends a line", {"one\ntwo"}, false, QStringLiteral("one\ntwo"));
    row("CR LF ends a line as one line end", {"one\r\ntwo"}, false, QStringLiteral("one\ntwo"));
    row("CR LF split across chunks is still one line end", {"one\r", "\ntwo"}, false,
        QStringLiteral("one\ntwo"));
    row("a lone CR shows its control picture", {"a\rb"}, false, QStringLiteral("a\u240Db"));
    row("a CR waits to see whether LF follows", {"a\r"}, false, QStringLiteral("a"));
    row("a CR at the end of a relay shows its picture", {"a\r"}, true, QStringLiteral("a\u240D"));
    row("TAB is a tab", {"a\tb"}, false, QStringLiteral("a\tb"));
    row("NUL shows its control picture", {QByteArray("a\0b", 3)}, false,
        QStringLiteral("a\u2400b"));
    row("ESC shows its control picture", {"\x1b[0m"}, false, QStringLiteral("\u241B[0m"));
    row("DEL shows its control picture", {"\x7f"}, false, QStringLiteral("\u2421"));
    row("0xFF shows as its hex form", {"a\xff"}, false, QStringLiteral("a\\xFF"));
    row("a stray continuation byte shows as its hex form", {"\x80"}, false,
        QStringLiteral("\\x80"));
    row("an overlong form shows each byte", {"\xc0\xaf"}, false, QStringLiteral("\\xC0\\xAF"));
    row("an encoded surrogate shows each byte", {"\xed\xa0\x80"}, false,
        QStringLiteral("\\xED\\xA0\\x80"));
    row("a code point beyond U+10FFFF shows each byte", {"\xf4\x90\x80\x80"}, false,
        QStringLiteral("\\xF4\\x90\\x80\\x80"));
    row("a C1 control shows its code point", {"\xc2\x85"}, false, QStringLiteral("U+0085"));
    row("a line separator shows its code point", {"\xe2\x80\xa8"}, false, QStringLiteral("U+2028"));
    row("a truncated sequence before text shows its bytes", {"\xe2\x82", "A"}, false,
        QStringLiteral("\\xE2\\x82A"));
    row("a truncated sequence waits while the relay runs", {"x\xe2\x82"}, false,
        QStringLiteral("x"));
    row("a truncated sequence at the end of a relay shows its bytes", {"x\xe2\x82"}, true,
        QStringLiteral("x\\xE2\\x82"));
    row("the next relay's bytes do not complete a finished one", {"\xe2\x82"}, true,
        QStringLiteral("\\xE2\\x82"));

    const struct {
        const char *name;
        QByteArray bytes;
        QString text;
    } characters[] = {
        {"e acute", QByteArray("\xc3\xa9"), QStringLiteral("\u00e9")},
        {"euro sign", QByteArray("\xe2\x82\xac"), QStringLiteral("\u20ac")},
        {"grinning face", QByteArray("\xf0\x9f\x98\x80"), QStringLiteral("\U0001F600")},
    };
    for (const auto &c : characters) {
        for (int cut = 1; cut < c.bytes.size(); ++cut) {
            const QByteArray name = QByteArray(c.name) + " split after byte " +
                                    QByteArray::number(cut) + " shows whole";
            QTest::newRow(name.constData())
                << QByteArrayList{"<" + c.bytes.left(cut), c.bytes.mid(cut) + ">"} << false
                << QStringLiteral("<") + c.text + QStringLiteral(">");
        }
        QByteArrayList single;
        for (char b : c.bytes)
            single.append(QByteArray(1, b));
        QTest::newRow((QByteArray(c.name) + " one byte per chunk shows whole").constData())
            << single << false << c.text;
    }
}

void tst_TrafficPane::decoding() {
    QFETCH(QByteArrayList, chunks);
    QFETCH(bool, ended);
    QFETCH(QString, expected);

    TrafficPane pane;
    for (const QByteArray &chunk : chunks)
        pane.appendBytes(chunk);
    if (ended)
        pane.endStream();
    QCOMPARE(pane.text(), expected);
    QCOMPARE(pane.textLength(), expected.size());

    if (ended) {
        // What follows a relay's end is decoded afresh.
        pane.appendBytes("\xac");
        QCOMPARE(pane.text(), expected + QStringLiteral("\\xAC"));
    }
}

void tst_TrafficPane::everyByteValueLooksDifferent() {
    QSet<QString> looks;
    for (int b = 0; b < 256; ++b) {
        const uchar byte = uchar(b);
        PaneUnit unit;
        QVERIFY(PaneDecoder::decodeUnit(&byte, 1, true, unit));
        QCOMPARE(unit.bytes, quint8(1));
        QString text;
        unit.appendTo(text);
        const bool printable = (b >= 0x20 && b < 0x7f) || b == '\n' || b == '\t';
        QCOMPARE(unit.isPlaceholder(), !printable);
        // A placeholder and a character that happen to share a text are drawn differently.
        looks.insert(QString::number(unit.isPlaceholder()) + text);
    }
    QCOMPARE(looks.size(), 256);
}

void tst_TrafficPane::chunkingNeverChangesTheText() {
    QRandomGenerator random(4);
    QByteArray data(256 * 1024, Qt::Uninitialized);
    for (char &c : data) {
        // Mostly text with line ends, some multi-byte characters and binary.
        const quint32 r = random.bounded(100u);
        c = r < 70   ? char('a' + random.bounded(26u))
            : r < 75 ? '\n'
            : r < 78 ? '\r'
            : r < 85 ? char("\xc3\xa9\xe2\x82\xac\xf0\x9f"[random.bounded(7u)])
                     : char(random.bounded(256u));
    }
    TrafficPane whole;
    whole.appendBytes(data);
    whole.endStream();

    TrafficPane pieces;
    for (qsizetype at = 0; at < data.size();) {
        const qsizetype n = qsizetype(random.bounded(1u, 3000u));
        pieces.appendBytes(data.mid(at, n));
        at += n;
    }
    pieces.endStream();
    whole.waitIndexed();
    pieces.waitIndexed();
    QCOMPARE(pieces.textLength(), whole.textLength());
    QCOMPARE(pieces.text(), whole.text());
    QCOMPARE(whole.text().size(), whole.textLength());
}

void tst_TrafficPane::rowsTogetherAreTheText() {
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

void tst_TrafficPane::fastPathsAgreeWithThePlainDecoder_data() {
    QTest::addColumn<int>("textPercent");
    QTest::newRow("random bytes") << 0;
    QTest::newRow("text with some binary") << 80;
    QTest::newRow("text with rare binary") << 98;
}

void tst_TrafficPane::fastPathsAgreeWithThePlainDecoder() {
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
                                data.size() - at, true, unit);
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

void tst_TrafficPane::changeFollowsEveryChangeOfText() {
    TrafficPane pane;
    QSignalSpy changes(&pane, &TrafficPane::Change);
    pane.appendBytes("abc");
    QCOMPARE(changes.size(), 1);
    pane.appendBytes("\xe2\x82");
    QCOMPARE(changes.size(), 1); // nothing new to show yet
    pane.appendBytes("\xac");
    QCOMPARE(changes.size(), 2);
    pane.setText(QString());
    QCOMPARE(changes.size(), 3);
    pane.setText(QStringLiteral("typed"));
    QCOMPARE(changes.size(), 4);
    pane.show();
    pane.setFocus();
    QTest::keyClick(&pane, Qt::Key_X);
    QCOMPARE(changes.size(), 5);
}

void tst_TrafficPane::setSelLengthKeepsTheStart() {
    TrafficPane pane;
    pane.appendBytes("0123456789");
    pane.setSelection(4, 4);
    pane.setSelLength(pane.textLength());
    QCOMPARE(pane.selStart(), 4);
    QCOMPARE(pane.selStart() + pane.selLength(), pane.textLength());
    pane.setSelLength(2);
    QCOMPARE(pane.selStart(), 4);
    QCOMPARE(pane.selLength(), 2);
    pane.setSelLength(0);
    QCOMPARE(pane.selLength(), 0);
}

void tst_TrafficPane::clearKeepsAnUnfinishedCharacter() {
    TrafficPane pane;
    pane.appendBytes("before\xe2\x82");
    pane.setText(QString());
    QCOMPARE(pane.textLength(), 0);
    QCOMPARE(pane.selLength(), 0);
    pane.appendBytes("\xac after");
    QCOMPARE(pane.text(), QStringLiteral("\u20ac after"));
}

void tst_TrafficPane::copyPutsTheShownTextOnTheClipboard() {
    WiredPane wired;
    wired.pane.show();
    wired.pane.setFocus();
    wired.pane.appendBytes(QByteArray("ok\0\xff\r\n\x1b", 7));
    QTest::keyClick(&wired.pane, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&wired.pane, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ok\u2400\\xFF\n\u241B"));
    QCOMPARE(QGuiApplication::clipboard()->text(), wired.pane.text());
}

void tst_TrafficPane::keyboardSelects() {
    TrafficPane pane;
    pane.resize(345, 97);
    pane.show();
    pane.setFocus();
    pane.appendBytes("ab\xff"
                     "cd\nsecond line");
    pane.setSelection(0, 0);
    QTest::keyClick(&pane, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&pane, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&pane, Qt::Key_Right, Qt::ShiftModifier);
    // A placeholder is one step, however many characters it shows.
    QCOMPARE(pane.selectedText(), QStringLiteral("ab\\xFF"));
    QTest::keyClick(&pane, Qt::Key_Down);
    QCOMPARE(pane.selLength(), 0);
    QCOMPARE(pane.cursorPosition(), pane.text().indexOf(QLatin1Char('\n')) + 1 + 6);
    QTest::keyClick(&pane, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(pane.selectedText(), QStringLiteral(" line"));
    QTest::keyClick(&pane, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(pane.cursorPosition(), 0);
}

void tst_TrafficPane::typingEditsTheText() {
    TrafficPane pane;
    pane.show();
    pane.setFocus();
    QTest::keyClicks(&pane, QStringLiteral("hallo"));
    QCOMPARE(pane.text(), QStringLiteral("hallo"));
    QTest::keyClick(&pane, Qt::Key_Backspace);
    QTest::keyClick(&pane, Qt::Key_Return);
    QTest::keyClicks(&pane, QStringLiteral("x"));
    QCOMPARE(pane.text(), QStringLiteral("hall\nx"));
    pane.setSelection(1, 1);
    QTest::keyClick(&pane, Qt::Key_E);
    QCOMPARE(pane.text(), QStringLiteral("heall\nx"));
    QCOMPARE(pane.cursorPosition(), 2);
    pane.setSelection(1, 5);
    QTest::keyClick(&pane, Qt::Key_Delete);
    QCOMPARE(pane.text(), QStringLiteral("h\nx"));
}

void tst_TrafficPane::mouseSelectsAndReportsButtons() {
    TrafficPane pane;
    pane.resize(345, 97);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.appendBytes("0123456789abcdef");
    QSignalSpy downs(&pane, &TrafficPane::MouseDown);
    const QRect third = pane.characterRect(3);
    const QRect ninth = pane.characterRect(9);
    QVERIFY(third.isValid());
    QTest::mousePress(pane.viewport(), Qt::LeftButton, {},
                      third.center() - QPoint(third.width() / 2 - 1, 0));
    QTest::mouseMove(pane.viewport(), ninth.center() - QPoint(ninth.width() / 2 - 1, 0));
    QTest::mouseRelease(pane.viewport(), Qt::LeftButton, {},
                        ninth.center() - QPoint(ninth.width() / 2 - 1, 0));
    QCOMPARE(pane.selectedText(), QStringLiteral("345678"));
    QCOMPARE(downs.size(), 1);
    QCOMPARE(downs.at(0).at(0).value<Qt::MouseButton>(), Qt::LeftButton);

    QTest::mouseClick(pane.viewport(), Qt::RightButton, Qt::ShiftModifier, third.center());
    QCOMPARE(downs.size(), 2);
    QCOMPARE(downs.at(1).at(0).value<Qt::MouseButton>(), Qt::RightButton);
    QCOMPARE(downs.at(1).at(1).value<Qt::KeyboardModifiers>(), Qt::ShiftModifier);
    QCOMPARE(downs.at(1).at(2).toPoint(), pane.viewport()->mapToGlobal(third.center()));
    // The right button leaves the selection alone.
    QCOMPARE(pane.selectedText(), QStringLiteral("345678"));
}

void tst_TrafficPane::viewFollowsTheNewestData() {
    WiredPane wired;
    wired.pane.show();
    for (int i = 0; i < 200; ++i)
        wired.pane.appendBytes("line " + QByteArray::number(i) + "\n");
    QScrollBar *bar = wired.pane.verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QCOMPARE(wired.pane.selStart() + wired.pane.selLength(), wired.pane.textLength());
    // Wheel and keys scroll.
    bar->setValue(0);
    QCOMPARE(wired.pane.firstVisibleRow(), 0);
}

void tst_TrafficPane::longLineWrapsIntoRows() {
    TrafficPane pane;
    pane.resize(345, 97);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const QByteArray line(8 * 1024 * 1024, 'x');
    for (qsizetype at = 0; at < line.size(); at += 64 * 1024)
        pane.appendBytes(line.mid(at, 64 * 1024));
    pane.waitIndexed();
    QCOMPARE(pane.textLength(), line.size());
    const qint64 columns = pane.columns();
    QCOMPARE(pane.rowCount(), (line.size() + columns - 1) / columns);
    pane.verticalScrollBar()->setValue(pane.verticalScrollBar()->maximum() / 2);
    const QImage image = pane.viewport()->grab().toImage();
    QVERIFY(!image.isNull());
    QCOMPARE(pane.text(4 * 1024 * 1024, 4 * 1024 * 1024 + 3), QStringLiteral("xxx"));
}

void tst_TrafficPane::placeholdersAreDrawnApartFromText() {
    auto draw = [](const QByteArray &bytes) {
        TrafficPane pane;
        pane.resize(345, 97);
        pane.appendBytes(bytes);
        pane.show();
        return pane.viewport()->grab().toImage();
    };
    // The same four characters, once as a placeholder and once as text that arrived.
    QVERIFY(draw("\xff") != draw("\\xFF"));
    QVERIFY(draw(QByteArray(1, '\0')) != draw("\xe2\x90\x80"));
}

void tst_TrafficPane::accessibleLikeATextBox() {
    QWidget window;
    auto *pane = new TrafficPane(&window);
    pane->setAccessibleName(QStringLiteral("Input:"));
    window.show();
    pane->appendBytes("GET / HTTP/1.0\r\n\xff");
    pane->setSelection(4, 5);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(pane);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Input:"));
    QVERIFY(iface->state().multiLine);
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), pane->textLength());
    QCOMPARE(text->text(0, text->characterCount()), pane->text());
    QCOMPARE(iface->text(QAccessible::Value), pane->text());
    QCOMPARE(text->selectionCount(), 1);
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    QCOMPARE(start, 4);
    QCOMPARE(end, 5);
    text->setSelection(0, 0, 3);
    QCOMPARE(pane->selectedText(), QStringLiteral("GET"));
    QCOMPARE(text->textAtOffset(5, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("GET / HTTP/1.0\n"));
}

void tst_TrafficPane::indexingBehindTheAppendsGivesTheSameRows() {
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

void tst_TrafficPane::clearWhileIndexingKeepsAnUnfinishedCharacter_data() {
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

void tst_TrafficPane::clearWhileIndexingKeepsAnUnfinishedCharacter() {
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
    // the units that were complete.
    PaneStore before(80);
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

void tst_TrafficPane::selectToEndReachesTheEndOfTheText() {
    TrafficPane pane;
    QObject::connect(&pane, &TrafficPane::Change, &pane, &TrafficPane::selectToEnd);
    pane.appendBytes("0123456789");
    pane.setSelection(4, 2);
    QRandomGenerator random(8);
    const QByteArray big = mixedBytes(random, 512 * 1024);
    pane.appendBytes(big);
    pane.appendBytes(big);
    pane.waitIndexed();
    // The rule runs once the pane hears that the text grew. The start stays; the length is
    // counted when asked for.
    QTRY_COMPARE(pane.selStart() + pane.selLength(), pane.textLength());
    QCOMPARE(pane.selStart(), 2);
    QCOMPARE(pane.cursorPosition(), pane.textLength());
    pane.setSelLength(3);
    QCOMPARE(pane.selStart(), 2);
    QCOMPARE(pane.selLength(), 3);
    // Behind a backlog, the rule runs when the indexing thread has got there.
    pane.appendBytes(big);
    pane.appendBytes("more");
    pane.waitIndexed();
    QTRY_COMPARE(pane.selStart() + pane.selLength(), pane.textLength());
    QCOMPARE(pane.selStart(), 2);
    pane.setText(QString());
    QCOMPARE(pane.selStart(), 0);
    QCOMPARE(pane.selLength(), 0);
    pane.appendBytes(big);
    pane.waitIndexed();
    QCOMPARE(pane.selStart(), 0);
    QCOMPARE(pane.selLength(), pane.textLength());
    QCOMPARE(pane.selectedText(), pane.text());
}

void tst_TrafficPane::endStreamBehindABacklogStillTellsOfTheChange() {
    TrafficPane pane;
    // What the owner can read when it hears of a change.
    QString tail;
    QObject::connect(&pane, &TrafficPane::Change, &pane,
                     [&] { tail = pane.text(pane.textLength() - 8, pane.textLength()); });
    QRandomGenerator random(9);
    pane.appendBytes(mixedBytes(random, 1024 * 1024) + "\xe2\x82");
    pane.endStream();
    QTRY_COMPARE(tail, QStringLiteral("\\xE2\\x82"));
}

QTEST_MAIN(tst_TrafficPane)
#include "tst_trafficpane.moc"
