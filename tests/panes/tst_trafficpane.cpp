#include "mixedbytes.h"
#include "panes/accessible/paneaccessible.h"
#include "panes/view/panepainter.h"
#include "panes/view/trafficpane.h"
#include "residentmemory.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>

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

int pixelsOf(const QImage &image, const QColor &color) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == color.rgb();
    return count;
}

} // namespace

class tst_TrafficPane : public QObject {
    Q_OBJECT

private slots:
    // The panes' own accessibility interface, as the window installs it.
    void initTestCase() { PaneAccessible::install(); }
    void changeFollowsEveryChangeOfText();
    void setSelLengthKeepsTheStart();
    void clearKeepsAnUnfinishedCharacter();
    void copyPutsTheShownTextOnTheClipboard();
    void keyboardSelects();
    void keysMoveTheCursor_data();
    void keysMoveTheCursor();
    void typingEditsTheText();
    void mouseSelectsAndReportsButtons();
    void viewFollowsTheNewestData();
    void longLineWrapsIntoRows();
    void placeholdersAreDrawnApartFromText();
    void boxesDrawnOnceKeepTheirPixelsOnly();
    void selectionShowsOnlyWithTheFocus();
    void accessibleLikeATextBox();
    void selectToEndReachesTheEndOfTheText();
    void endStreamBehindABacklogStillTellsOfTheChange();
    void aClearDuringAFirstFloodOfNewCharactersLeavesOnlyWhatComesAfter();
    void editsDuringAFirstFloodOfNewCharactersComeInOrder();
};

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

void tst_TrafficPane::keysMoveTheCursor_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("presses");
    QTest::addColumn<qint64>("anchor");
    QTest::addColumn<qint64>("cursor");
    QTest::addColumn<qint64>("expectedAnchor");
    QTest::addColumn<qint64>("expectedCursor");

    // The text is "abcdefg\nab\nabcdefg": rows start at 0, 8 and 11, and it ends at 18.
    auto row = [](const char *name, QKeySequence::StandardKey key, int presses, qint64 anchor,
                  qint64 cursor, qint64 expectedAnchor, qint64 expectedCursor) {
        QTest::newRow(name) << int(key) << presses << anchor << cursor << expectedAnchor
                            << expectedCursor;
    };
    row("Right moves on one character", QKeySequence::MoveToNextChar, 1, 2, 2, 3, 3);
    row("Right over a selection goes to its end", QKeySequence::MoveToNextChar, 1, 1, 4, 4, 4);
    row("Left moves back one character", QKeySequence::MoveToPreviousChar, 1, 2, 2, 1, 1);
    row("Left over a selection goes to its start", QKeySequence::MoveToPreviousChar, 1, 4, 1, 1, 1);
    row("Shift+Right extends the selection", QKeySequence::SelectNextChar, 1, 2, 2, 2, 3);
    row("Down keeps the column", QKeySequence::MoveToNextLine, 1, 1, 1, 9, 9);
    row("Down into a shorter row stops before its line end", QKeySequence::MoveToNextLine, 1, 5, 5,
        10, 10);
    row("Down twice through a shorter row comes back to the column", QKeySequence::MoveToNextLine,
        2, 5, 5, 16, 16);
    row("Up from the first row goes to the start", QKeySequence::MoveToPreviousLine, 1, 3, 3, 0, 0);
    row("Down from the last row goes to the end", QKeySequence::MoveToNextLine, 1, 12, 12, 18, 18);
    row("Page Down past the last row goes to the end", QKeySequence::MoveToNextPage, 1, 1, 1, 18,
        18);
    row("Page Up past the first row goes to the start", QKeySequence::MoveToPreviousPage, 1, 15, 15,
        0, 0);
    row("Home goes to the start of the row", QKeySequence::MoveToStartOfLine, 1, 13, 13, 11, 11);
    row("End goes to the end of the row, before its line end", QKeySequence::MoveToEndOfLine, 1, 1,
        1, 7, 7);
    row("Shift+End selects to the end of the row", QKeySequence::SelectEndOfLine, 1, 2, 2, 2, 7);
    row("Ctrl+Home goes to the start of the text", QKeySequence::MoveToStartOfDocument, 1, 13, 13,
        0, 0);
    row("Ctrl+End goes to the end of the text", QKeySequence::MoveToEndOfDocument, 1, 1, 1, 18, 18);
}

void tst_TrafficPane::keysMoveTheCursor() {
    QFETCH(int, key);
    QFETCH(int, presses);
    QFETCH(qint64, anchor);
    QFETCH(qint64, cursor);
    QFETCH(qint64, expectedAnchor);
    QFETCH(qint64, expectedCursor);

    TrafficPane pane;
    pane.resize(345, 97);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setFocus();
    pane.appendBytes("abcdefg\nab\nabcdefg");
    QCOMPARE(pane.rowCount(), 3);
    pane.setSelection(anchor, cursor);
    const QKeySequence sequence(static_cast<QKeySequence::StandardKey>(key));
    QVERIFY(!sequence.isEmpty());
    for (int i = 0; i < presses; ++i)
        QTest::keySequence(&pane, sequence);
    QCOMPARE(pane.cursorPosition(), expectedCursor);
    QCOMPARE(pane.selStart(), std::min(expectedAnchor, expectedCursor));
    QCOMPARE(pane.selLength(), std::abs(expectedCursor - expectedAnchor));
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

// Each box is drawn once and its picture kept for the next frames: thousands of them after a
// flood, so a picture must cost its pixels and not the painter that drew it.
void tst_TrafficPane::boxesDrawnOnceKeepTheirPixelsOnly() {
#ifdef __SANITIZE_ADDRESS__
    QSKIP("AddressSanitizer pads every allocation and keeps freed memory aside, so the resident "
          "memory does not tell what a picture costs");
#endif
    TrafficPane pane;
    pane.resize(600, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // Code points not assigned yet show as boxes, each with a label of its own.
    constexpr int Boxes = 4000;
    QByteArray bytes;
    for (char32_t cp = 0x50000; cp < 0x50000 + Boxes; ++cp)
        bytes += QString::fromUcs4(&cp, 1).toUtf8();
    pane.appendBytes(bytes);
    pane.waitIndexed();
    QScrollBar *bar = pane.verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(0);
    pane.viewport()->grab();
    const qint64 start = residentBytes();
    if (start < 0)
        QSKIP("this system does not tell the process's resident memory");
    for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
        bar->setValue(value);
        pane.viewport()->grab();
    }
    const qint64 perBox = (residentBytes() - start) / Boxes;
    const PaneLayout layout = PaneLayout::forFont(pane.font());
    const qint64 pixels =
        qint64(std::ceil(7 * layout.charWidth)) * layout.lineHeight * 4; // "U+50000", 32 bits
    QVERIFY2(
        perBox < pixels + 1024,
        qPrintable(QStringLiteral("%1 bytes a box of %2 bytes of pixels").arg(perBox).arg(pixels)));
}

void tst_TrafficPane::selectionShowsOnlyWithTheFocus() {
    QWidget window;
    auto *field = new QLineEdit(&window);
    auto *pane = new TrafficPane(&window);
    field->setGeometry(0, 0, 100, 20);
    pane->setGeometry(0, 30, 345, 97);
    QObject::connect(pane, &TrafficPane::Change, pane, &TrafficPane::selectToEnd);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    pane->appendBytes("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const QColor highlight = pane->palette().color(QPalette::Highlight);

    // The selection runs to the end of the text, for Copy and assistive technology alike...
    QVERIFY(pane->selLength() > 0);
    QCOMPARE(pane->selStart() + pane->selLength(), pane->textLength());
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(pane)->textInterface();
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    QCOMPARE(end, text->characterCount());
    // ...but a pane without the focus does not show it.
    QCOMPARE(pixelsOf(pane->viewport()->grab().toImage(), highlight), 0);

    pane->setFocus();
    QTRY_VERIFY(pane->hasFocus());
    QVERIFY(pixelsOf(pane->viewport()->grab().toImage(), highlight) > 0);
    QCOMPARE(pane->selStart() + pane->selLength(), pane->textLength());

    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    QCOMPARE(pixelsOf(pane->viewport()->grab().toImage(), highlight), 0);
    text->selection(0, &start, &end);
    QCOMPARE(end, text->characterCount());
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

// A Clear does not wait for the indexing thread's step over characters never judged: whatever
// that step found is dropped, and the text is what came after the Clear, however far it got.
void tst_TrafficPane::aClearDuringAFirstFloodOfNewCharactersLeavesOnlyWhatComesAfter() {
    TrafficPane pane;
    pane.show();
    for (int round = 0; round < 8; ++round) {
        // Each round's characters (ideographs) are of a range no round before judged.
        QString fresh;
        for (char32_t i = 0; fresh.size() < 400 * 1000; ++i) {
            const char32_t cp = 0x20000 + char32_t(round) * 0x1000 + i % 0x1000;
            fresh += QString::fromUcs4(&cp, 1);
        }
        pane.appendBytes(QByteArray("before ") + fresh.toUtf8());
        QTest::qWait(round * 2);
        pane.setText(QString());
        QCOMPARE(pane.textLength(), 0);
        pane.appendBytes("after \xe2\x82");
        pane.appendBytes("\xac");
        pane.waitIndexed();
        QCOMPARE(pane.text(), QStringLiteral("after \u20ac"));
        QCOMPARE(pane.rowCount(), 1);
        pane.setText(QString());
    }
}

// Characters never judged reach the indexing thread, which waits for their verdicts; keys that
// come meanwhile may wait behind it (the window does not), and then edit in the order typed.
void tst_TrafficPane::editsDuringAFirstFloodOfNewCharactersComeInOrder() {
    QRandomGenerator random(41);
    QString fresh;
    while (fresh.size() < 600 * 1000) {
        // Runs of 64 characters from one 256-code-point page anywhere in the first three planes.
        const char32_t page = 0x100 + random.bounded(0x2fe00u) / 256 * 256;
        for (int i = 0; i < 64; ++i) {
            const char32_t cp = page + random.bounded(256u);
            if (cp < 0xd800 || cp >= 0xe000)
                fresh += QString::fromUcs4(&cp, 1);
        }
    }
    const QByteArray flood = fresh.toUtf8();
    TrafficPane pane;
    pane.show();
    pane.setFocus();
    pane.appendBytes("0123456789");
    pane.waitIndexed();
    pane.setSelection(3, 3);
    pane.appendBytes(flood);
    QTest::keyClick(&pane, Qt::Key_Delete);
    QTest::keyClicks(&pane, QStringLiteral("xy"));
    QTest::keyClick(&pane, Qt::Key_Backspace);
    QTest::keyClick(&pane, Qt::Key_Home);
    QTest::keyClicks(&pane, QStringLiteral("z"));
    QTRY_VERIFY(!pane.holding());
    TrafficPane shown;
    shown.appendBytes(flood);
    QCOMPARE(pane.text(), QStringLiteral("z012x456789") + shown.text());
}

QTEST_MAIN(tst_TrafficPane)
#include "tst_trafficpane.moc"
