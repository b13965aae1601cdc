#include "panes/accessible/paneaccessible.h"
#include "panes/view/trafficpane.h"

#include <QAccessible>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <vector>

namespace {

QAccessibleTextInterface *textOf(TrafficPane &pane) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&pane);
    return iface ? iface->textInterface() : nullptr;
}

// What assistive technology is told, as it would hear it.
struct Told {
    QAccessible::Event type;
    int position;
    QString text;
};
std::vector<Told> told;

void record(QAccessibleEvent *event) {
    if (event->type() == QAccessible::TextInserted) {
        auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        told.push_back({event->type(), e->changePosition(), e->textInserted()});
    } else if (event->type() == QAccessible::TextRemoved) {
        auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        told.push_back({event->type(), e->changePosition(), e->textRemoved()});
    }
}

// Lines of a text whose every stretch can be told apart from every other.
QByteArray numberedLines(int from, int count) {
    QByteArray out;
    for (int i = from; i < from + count; ++i)
        out += "line " + QByteArray::number(i).rightJustified(5, '0') + "\n";
    return out;
}

} // namespace

class tst_PaneAccessible : public QObject {
    Q_OBJECT

private slots:
    // The panes' own accessibility interface, as the window installs it.
    void initTestCase() { PaneAccessible::install(); }
    void init();
    void aLargeRangeIsAnsweredWithABoundedPiece_data();
    void aLargeRangeIsAnsweredWithABoundedPiece();
    void pastTheWindowTheEndIsWhatIsSeen();
    void pastTheWindowEventsFollowTheWindow();
    void onlyCharactersOnScreenHaveExtents();
    void boxesAreMarkedApartFromTheSameText_data();
    void boxesAreMarkedApartFromTheSameText();
};

void tst_PaneAccessible::init() {
    told.clear();
}

void tst_PaneAccessible::aLargeRangeIsAnsweredWithABoundedPiece_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("three mebibytes of letters") << QByteArray(3 << 20, 'x');
    QByteArray faces = "a";
    for (int i = 0; i < 600 * 1000; ++i)
        faces += "\xf0\x9f\x98\x80";
    // The piece ends between the two halves of a character: it stops before it.
    QTest::newRow("characters of two units") << faces;
}

// The accessibility bus refuses a message past 128 MiB and drops the program that sends it.
void tst_PaneAccessible::aLargeRangeIsAnsweredWithABoundedPiece() {
    QFETCH(QByteArray, bytes);
    TrafficPane pane;
    pane.appendBytes(bytes);
    pane.waitIndexed();
    QAccessibleTextInterface *text = textOf(pane);
    QVERIFY(text);
    QCOMPARE(text->characterCount(), pane.textLength());
    const QString all = text->text(0, text->characterCount());
    QVERIFY(all.size() <= 1 << 20);
    QVERIFY(all.size() >= (1 << 20) - 1);
    QVERIFY(!all.back().isHighSurrogate());
    QCOMPARE(all, pane.text(0, all.size()));
    int start = -1, end = -1;
    QCOMPARE(text->textAtOffset(5, QAccessible::NoBoundary, &start, &end), all);
    QCOMPARE(start, 0);
    QCOMPARE(end, all.size());
    QCOMPARE(QAccessible::queryAccessibleInterface(&pane)->text(QAccessible::Value), all);
    // Further on, the piece starts where asked.
    const int from = text->characterCount() - 10;
    QCOMPARE(text->text(from, text->characterCount()), pane.text(from, pane.textLength()));
}

// Offsets count from where the window starts: the end of the text is always in reach.
void tst_PaneAccessible::pastTheWindowTheEndIsWhatIsSeen() {
    PaneSeams seams;
    TrafficPane pane(nullptr, nullptr, nullptr, &seams);
    seams.setAccessibleLimit(1000);
    QObject::connect(&pane, &TrafficPane::Change, &pane, &TrafficPane::selectToEnd);
    pane.appendBytes(numberedLines(0, 500)); // 5500 characters
    pane.waitIndexed();
    QAccessibleTextInterface *text = textOf(pane);
    QCOMPARE(text->characterCount(), 1000);
    QCOMPARE(text->text(0, 1000), pane.text(4500, 5500));
    // The selection runs from the start of the text to its end: seen, from 0 to the end.
    QTRY_COMPARE(text->cursorPosition(), 1000);
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, 1000);
    text->setSelection(0, 11, 22);
    QCOMPARE(pane.selStart(), 4511);
    QCOMPARE(pane.selectedText(), text->text(11, 22));
    text->setCursorPosition(999);
    QCOMPARE(pane.cursorPosition(), 5499);
    QCOMPARE(text->textAtOffset(995, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("line 00499\n"));
    QCOMPARE(end, 1000);

    // More text moves the window on.
    pane.appendBytes(numberedLines(500, 10));
    pane.waitIndexed();
    QCOMPARE(text->characterCount(), 1000);
    QCOMPARE(text->text(989, 1000), QStringLiteral("line 00509\n"));
}

// What assistive technology is told adds up to what it can read.
void tst_PaneAccessible::pastTheWindowEventsFollowTheWindow() {
    PaneSeams seams;
    TrafficPane pane(nullptr, nullptr, nullptr, &seams);
    seams.setAccessibleLimit(1000);
    seams.setAccessibilitySink(record);
    pane.show();
    pane.appendBytes(numberedLines(0, 50)); // 550 characters
    QTRY_VERIFY(!told.empty());
    QCOMPARE(told.back().type, QAccessible::TextInserted);
    QCOMPARE(told.back().position, 0);
    QCOMPARE(told.back().text, pane.text());

    told.clear();
    pane.appendBytes(numberedLines(50, 100)); // to 1650: 650 leave the front
    QTRY_COMPARE(told.size(), size_t(2));
    QCOMPARE(told[0].type, QAccessible::TextRemoved);
    QCOMPARE(told[0].position, 0);
    QCOMPARE(told[0].text, pane.text(0, 550));
    QCOMPARE(told[1].type, QAccessible::TextInserted);
    QCOMPARE(told[1].position + told[1].text.size(), 1000);
    QCOMPARE(told[1].text, textOf(pane)->text(told[1].position, 1000));

    // An edit past the window tells of the window anew.
    told.clear();
    pane.setText(QStringLiteral("short"));
    QVERIFY(told.size() >= 2);
    QCOMPARE(told.back().type, QAccessible::TextInserted);
    QCOMPARE(told.back().position, 0);
    QCOMPARE(told.back().text, QStringLiteral("short"));
    QCOMPARE(textOf(pane)->characterCount(), 5);
}

// Qt answers the extents of a range by asking for every character of it: off screen they cost
// nothing and have none.
void tst_PaneAccessible::onlyCharactersOnScreenHaveExtents() {
    TrafficPane pane;
    pane.resize(345, 97);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.appendBytes(numberedLines(0, 200));
    pane.waitIndexed();
    QAccessibleTextInterface *text = textOf(pane);
    QTRY_VERIFY(pane.verticalScrollBar()->maximum() > 100);
    pane.verticalScrollBar()->setValue(0);
    QVERIFY(text->characterRect(3).isValid());
    QCOMPARE(text->characterRect(3).topLeft(),
             pane.viewport()->mapToGlobal(pane.characterRect(3).topLeft()));
    const int last = text->characterCount() - 2;
    QVERIFY(text->characterRect(last).isNull());
    pane.verticalScrollBar()->setValue(pane.verticalScrollBar()->maximum());
    QVERIFY(text->characterRect(last).isValid());
    QVERIFY(text->characterRect(3).isNull());
}

void tst_PaneAccessible::boxesAreMarkedApartFromTheSameText_data() {
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("invalid");
    QTest::newRow("a byte that does not decode") << QByteArray("\xc0") << "byte" << true;
    QTest::newRow("a NUL byte") << QByteArray(1, '\0') << "control" << false;
    QTest::newRow("an escape byte") << QByteArray("\x1b") << "control" << false;
    QTest::newRow("a direction override") << QByteArray("\xe2\x80\xae") << "codepoint" << false;
    QTest::newRow("a byte-order mark") << QByteArray("\xef\xbb\xbf") << "codepoint" << false;
}

// The box's text is the same as the text a peer could send: only its attributes tell.
void tst_PaneAccessible::boxesAreMarkedApartFromTheSameText() {
    QFETCH(QByteArray, box);
    QFETCH(QString, kind);
    QFETCH(bool, invalid);
    TrafficPane pane;
    pane.appendBytes(box);
    pane.waitIndexed();
    const QString shown = pane.text();
    pane.appendBytes(shown.toUtf8() + "ab" + box);
    pane.waitIndexed();
    QAccessibleTextInterface *text = textOf(pane);
    const int n = int(shown.size());
    if (text->text(n, 2 * n) != shown && text->text(n, n + 2) == QLatin1String("U+"))
        QSKIP("no font here draws the box's own characters: sent as text they show as code points");
    QCOMPARE(text->text(0, n), text->text(n, 2 * n));

    int start = -1, end = -1;
    for (int at : {0, n - 1}) {
        const QString attributes = text->attributes(at, &start, &end);
        QVERIFY2(attributes.contains(QStringLiteral("vantorel-box:") + kind),
                 qPrintable(attributes));
        QVERIFY(attributes.contains(QStringLiteral("background-color:rgb(")));
        QCOMPARE(attributes.contains(QStringLiteral("invalid:true")), invalid);
        QCOMPARE(start, 0);
        QCOMPARE(end, n);
    }
    // The same characters as text, and the letters after them, are one run without marks.
    for (int at : {n, 2 * n + 1}) {
        QCOMPARE(text->attributes(at, &start, &end), QString());
        QCOMPARE(start, n);
        QCOMPARE(end, 2 * n + 2);
    }
    QVERIFY(text->attributes(2 * n + 2, &start, &end).contains(QStringLiteral("vantorel-box:")));
    QCOMPARE(start, 2 * n + 2);
    QCOMPARE(end, 3 * n + 2);
}

QTEST_MAIN(tst_PaneAccessible)
#include "tst_paneaccessible.moc"
