#include "panes/accessible/paneaccessible.h"
#include "panes/copy/panecopy.h"
#include "panes/store/panebudget.h"
#include "panes/store/panestore.h"
#include "panes/view/trafficpane.h"

#include <QAccessible>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <vector>

namespace {

constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 LineBytes = 32;

// Lines of LineBytes each, numbered from `from`: every stretch of them can be told apart, and
// the line at byte b is line b / LineBytes.
QByteArray lines(qint64 from, qint64 count) {
    QByteArray out;
    out.reserve(qsizetype(count * LineBytes));
    for (qint64 i = from; i < from + count; ++i)
        out += "line " + QByteArray::number(i).rightJustified(10, '0') + " of a long flood\n";
    return out;
}

// Appends lines in chunks, as a relay hands them over; returns the lines appended.
qint64 flood(TrafficPane &pane, qint64 from, qint64 bytes) {
    const qint64 perChunk = 64 * 1024 / LineBytes;
    qint64 line = from;
    for (; (line - from) * LineBytes < bytes; line += perChunk)
        pane.appendBytes(lines(line, perChunk));
    pane.waitIndexed();
    return line - from;
}

qint64 flood(PaneStore &store, qint64 from, qint64 bytes) {
    const qint64 perChunk = 64 * 1024 / LineBytes;
    qint64 line = from;
    for (; (line - from) * LineBytes < bytes; line += perChunk)
        store.append(lines(line, perChunk));
    store.waitIndexed();
    return line - from;
}

QString box(qint64 dropped) {
    return PaneStore::droppedLabel(dropped) + QLatin1Char('\n');
}

// Where the text kept starts, after the box; 0 when nothing went.
qint64 frontOf(const TrafficPane &pane) {
    const QString start = pane.text(0, 80);
    const qsizetype end = start.indexOf(QStringLiteral(" earlier bytes not kept\n"));
    return end < 0 ? 0 : end + 24;
}

struct Told {
    QAccessible::Event type;
    int position;
    QString text;
};

} // namespace

class tst_PaneBudget : public QObject {
    Q_OBJECT

private slots:
    // The panes' own accessibility interface, as the window installs it.
    void initTestCase() { PaneAccessible::install(); }
    void theBoxSaysHowManyBytesWent_data();
    void theBoxSaysHowManyBytesWent();
    void pastTheBudgetTheOldestBlocksGoAndTheBoxCountsThem();
    void theBytesKeepTheBudgetButForTheIndexAndABlock_data();
    void theBytesKeepTheBudgetButForTheIndexAndABlock();
    void whatWentBeforeItWasIndexedIsNeverIndexed();
    void bothPanesShareTheBudgetAndTheLargerGives();
    void theSelectionAndTheViewFollowAndWhatWentIsCut();
    void assistiveTechnologyHearsARemovalAtTheStart();
    void pastTheWindowTheBoxStaysInReach();
    void clearForgetsTheCount();
    void aCopyWhoseStartWentGivesWhatIsStillKept();
    void aCopyWhoseBytesAllWentGivesNothingElse();
    void memoryGivenBackLeavesHalfTheBudget();
};

void tst_PaneBudget::theBoxSaysHowManyBytesWent_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("label");
    QTest::newRow("fewer than a thousand bytes need no comma")
        << qint64(999) << QStringLiteral("999 earlier bytes not kept");
    QTest::newRow("a thousand bytes take one")
        << qint64(1000) << QStringLiteral("1,000 earlier bytes not kept");
    QTest::newRow("one block") << qint64(2 * MiB)
                               << QStringLiteral("2,097,152 earlier bytes not kept");
    QTest::newRow("twelve gibibytes")
        << qint64(12884901888) << QStringLiteral("12,884,901,888 earlier bytes not kept");
}

void tst_PaneBudget::theBoxSaysHowManyBytesWent() {
    QFETCH(qint64, bytes);
    QFETCH(QString, label);
    QCOMPARE(PaneStore::droppedLabel(bytes), label);
}

// The store keeps the newest bytes within the budget; the text starts with the box, in a row of
// its own, and goes on with exactly the bytes kept.
void tst_PaneBudget::pastTheBudgetTheOldestBlocksGoAndTheBoxCountsThem() {
    auto budget = std::make_shared<PaneBudget>(12 * MiB);
    PaneStore store(80, budget);
    const qint64 count = flood(store, 0, 40 * MiB);

    const qint64 dropped = store.droppedBytes();
    QVERIFY2(dropped >= 40 * MiB - 12 * MiB, qPrintable(QString::number(dropped)));
    QCOMPARE(dropped % LineBytes, 0);
    QVERIFY2(budget->heldBytes() <= budget->limit(),
             qPrintable(QString::number(budget->heldBytes())));
    QCOMPARE(store.bytesHeld(), count * LineBytes - dropped);

    const QString front = box(dropped);
    const qint64 first = dropped / LineBytes;
    const QString text = store.text();
    QVERIFY(text.startsWith(front));
    QCOMPARE(text.mid(front.size()), QString::fromLatin1(lines(first, count - first)));
    QCOMPARE(store.charCount(), text.size());

    // The box is a row of its own, and one unit.
    QCOMPARE(store.rowCount(), 1 + (count - first) + 1);
    QCOMPARE(store.rowStart(1), front.size());
    QCOMPARE(store.rowOf(3), 0);
    QCOMPARE(store.rowOf(front.size()), 1);
    QCOMPARE(store.rowOf(front.size() + LineBytes), 2);
    QCOMPARE(store.unitBoundary(3, false), 0);
    QCOMPARE(store.unitBoundary(3, true), front.size() - 1);
    std::vector<PaneUnit> units;
    store.rowUnits(0, units);
    QCOMPARE(units.size(), size_t(2));
    QCOMPARE(units[0].kind, PaneUnit::Dropped);
    QCOMPARE(int(units[0].chars), int(front.size() - 1));
    QCOMPARE(units[1].kind, PaneUnit::LineEnd);
    store.rowUnits(1, units);
    QString row;
    for (const PaneUnit &u : units)
        u.appendTo(row);
    QCOMPARE(row, QString::fromLatin1(lines(first, 1)));
    QCOMPARE(store.text(front.size() - 5, front.size() + 4),
             front.right(5) + QStringLiteral("line"));

    // Rewrapping keeps what is kept and the count.
    store.setColumns(16);
    store.waitIndexed();
    QCOMPARE(store.droppedBytes(), dropped);
    QCOMPARE(store.text(), text);
}

void tst_PaneBudget::theBytesKeepTheBudgetButForTheIndexAndABlock_data() {
    QTest::addColumn<bool>("indexing");
    QTest::newRow("indexed as they come") << true;
    QTest::newRow("indexed after the flood") << false;
}

// Past the budget each new block takes the place of the oldest alone: what stays is the budget
// less the index, the block being filled and a block the next bytes take, on every system
// (Windows places blocks side by side, and the bytes of one must not run on into the next).
void tst_PaneBudget::theBytesKeepTheBudgetButForTheIndexAndABlock() {
    QFETCH(bool, indexing);
    auto budget = std::make_shared<PaneBudget>(32 * MiB);
    PaneStoreSeams seams;
    PaneStore store(80, budget, nullptr, &seams);
    seams.holdIndexer(!indexing);
    qint64 count = 0;
    for (; count * LineBytes < 40 * MiB; count += 2048)
        store.append(lines(count, 2048));
    seams.holdIndexer(false);
    store.waitIndexed();
    const qint64 held = store.bytesHeld();
    QVERIFY2(
        held >= 32 * MiB - store.indexBytes() - 2 * PaneBytes::BlockBytes,
        qPrintable(QStringLiteral("%1 bytes held, %2 went").arg(held).arg(store.droppedBytes())));
    QCOMPARE(held + store.droppedBytes(), count * LineBytes);
    QVERIFY(budget->heldBytes() <= budget->limit());
    const QString text = store.text();
    QCOMPARE(text.mid(box(store.droppedBytes()).size(), LineBytes),
             QString::fromLatin1(lines(store.droppedBytes() / LineBytes, 1)));
}

// Bytes that went while the indexer stood still are never read: it catches up on what is kept
// alone, however long the flood was.
void tst_PaneBudget::whatWentBeforeItWasIndexedIsNeverIndexed() {
    auto budget = std::make_shared<PaneBudget>(12 * MiB);
    PaneStoreSeams seams;
    PaneStore store(80, budget, nullptr, &seams);
    store.append(lines(0, 100));
    store.waitIndexed();
    seams.holdIndexer(true);
    const qint64 perChunk = 64 * 1024 / LineBytes;
    qint64 count = 100;
    for (; count * LineBytes < 200 * MiB; count += perChunk)
        store.append(lines(count, perChunk));
    QVERIFY(budget->heldBytes() <= budget->limit());
    QVERIFY(store.bytesHeld() <= 12 * MiB);

    QElapsedTimer caughtUp;
    caughtUp.start();
    seams.holdIndexer(false);
    store.waitIndexed();
    QVERIFY2(caughtUp.elapsed() < 1000, qPrintable(QString::number(caughtUp.elapsed())));

    const qint64 dropped = store.droppedBytes();
    QCOMPARE(dropped % PaneBytes::BlockBytes, 0);
    const QString front = box(dropped);
    const qint64 first = dropped / LineBytes;
    const QString text = store.text();
    QVERIFY(text.startsWith(front));
    QCOMPARE(text.mid(front.size()), QString::fromLatin1(lines(first, count - first)));
    QCOMPARE(store.rowCount(), 1 + (count - first) + 1);
}

// The pane that holds the most gives: the one that grows later keeps its bytes at the other's
// cost until they hold about as much.
void tst_PaneBudget::bothPanesShareTheBudgetAndTheLargerGives() {
    auto budget = std::make_shared<PaneBudget>(24 * MiB);
    PaneStore early(80, budget);
    PaneStore late(80, budget);
    flood(early, 0, 12 * MiB);
    QCOMPARE(early.droppedBytes(), 0);
    flood(late, 0, 12 * MiB);

    QVERIFY(early.droppedBytes() > 0);
    QVERIFY(early.droppedBytes() > late.droppedBytes());
    QVERIFY(budget->heldBytes() <= budget->limit());
    QVERIFY(early.bytesHeld() + late.bytesHeld() <= 24 * MiB);
    QVERIFY2(qAbs(early.bytesHeld() - late.bytesHeld()) <= 3 * PaneBytes::BlockBytes,
             qPrintable(QStringLiteral("%1 %2").arg(early.bytesHeld()).arg(late.bytesHeld())));
    QVERIFY(early.text().startsWith(box(early.droppedBytes())));
}

// Every position the pane holds moves with the text; one in what went comes to the first kept,
// so a selection into it is cut to what is kept. The view stays on the rows it showed.
void tst_PaneBudget::theSelectionAndTheViewFollowAndWhatWentIsCut() {
    TrafficPane pane(nullptr, std::make_shared<PaneBudget>(32 * MiB));
    pane.resize(400, 300);
    pane.show();
    qint64 count = flood(pane, 0, 40 * MiB);
    QTest::qWait(3 * TrafficPane::FrameMs);
    const qint64 front = frontOf(pane);
    QVERIFY(front > 0);
    const qint64 cursor = pane.textLength() - 3 * LineBytes - 7;
    pane.setSelection(front + 2 * LineBytes, cursor);
    const QString selectedEnd = pane.text(cursor - 40, cursor);
    pane.ensureVisible(cursor);
    const qint64 top = pane.firstVisibleRow();
    qint64 shownFrom = 0, shownTo = 0;
    pane.shownRange(&shownFrom, &shownTo);
    const QString shown = pane.text(shownFrom, shownTo);

    // More bytes, until more of the oldest go (how much the budget leaves for bytes beside the
    // index and the blocks made ahead differs between systems).
    const QString boxBefore = pane.text(0, front);
    for (int more = 0; more < 16 && pane.text(0, frontOf(pane)) == boxBefore; ++more) {
        count += flood(pane, count, 4 * MiB);
        QTest::qWait(3 * TrafficPane::FrameMs);
    }
    QVERIFY(pane.text(0, frontOf(pane)) != boxBefore);
    QCOMPARE(pane.selStart(), frontOf(pane));
    const qint64 moved = pane.cursorPosition();
    QVERIFY(moved < cursor);
    QCOMPARE(pane.text(moved - 40, moved), selectedEnd);
    QCOMPARE(pane.selStart() + pane.selLength(), moved);
    QVERIFY(pane.firstVisibleRow() < top);
    pane.shownRange(&shownFrom, &shownTo);
    QCOMPARE(pane.text(shownFrom, shownTo), shown);
}

// Assistive technology hears what went as a removal at the start, then the box.
void tst_PaneBudget::assistiveTechnologyHearsARemovalAtTheStart() {
    static std::vector<Told> told;
    told.clear();
    PaneSeams seams;
    TrafficPane pane(nullptr, std::make_shared<PaneBudget>(12 * MiB), nullptr, &seams);
    seams.setAccessibilitySink([](QAccessibleEvent *event) {
        if (event->type() == QAccessible::TextInserted) {
            auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
            told.push_back({event->type(), e->changePosition(), e->textInserted()});
        } else if (event->type() == QAccessible::TextRemoved) {
            auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
            told.push_back({event->type(), e->changePosition(), e->textRemoved()});
        }
    });
    pane.show();
    pane.appendBytes(lines(0, 100));
    QTRY_VERIFY(!told.empty());
    told.clear();

    flood(pane, 100, 30 * MiB);
    const QString first = QString::fromLatin1(lines(0, 1000));
    const auto removal = [] {
        return std::find_if(told.begin(), told.end(),
                            [](const Told &t) { return t.type == QAccessible::TextRemoved; });
    };
    QTRY_VERIFY(removal() != told.end());
    const auto removed = removal();
    QCOMPARE(removed->position, 0);
    QVERIFY(first.startsWith(removed->text));
    QVERIFY(!removed->text.isEmpty());
    const auto inserted = removed + 1;
    QVERIFY(inserted != told.end());
    QCOMPARE(inserted->type, QAccessible::TextInserted);
    QCOMPARE(inserted->position, 0);
    QVERIFY(inserted->text.endsWith(QStringLiteral(" earlier bytes not kept\n")));

    // What it reads agrees: the box first, with an attribute run of its own.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&pane);
    QVERIFY(iface && iface->textInterface());
    QAccessibleTextInterface *text = iface->textInterface();
    QTRY_VERIFY(text->text(0, 40).startsWith(pane.text(0, 40)));
    const int labelEnd = int(pane.text(0, 60).indexOf(QLatin1Char('\n')));
    int start = -1, end = -1;
    const QString attributes = text->attributes(3, &start, &end);
    QVERIFY2(attributes.contains(QStringLiteral("vantorel-box:dropped")), qPrintable(attributes));
    QCOMPARE(start, 0);
    QCOMPARE(end, labelEnd);
    QVERIFY(text->attributes(labelEnd + 2, &start, &end).isEmpty());
}

// Of a text longer than what assistive technology can reach, it sees the box first (a run of its
// own), then the last characters; what it was told, played back, is what it reads.
void tst_PaneBudget::pastTheWindowTheBoxStaysInReach() {
    static QString heard;
    static bool agreed;
    heard.clear();
    agreed = true;
    constexpr int Limit = 1000;
    PaneSeams seams;
    TrafficPane pane(nullptr, std::make_shared<PaneBudget>(12 * MiB), nullptr, &seams);
    seams.setAccessibleLimit(Limit);
    seams.setAccessibilitySink([](QAccessibleEvent *event) {
        if (event->type() == QAccessible::TextInserted) {
            auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
            agreed = agreed && e->changePosition() <= heard.size();
            heard.insert(e->changePosition(), e->textInserted());
        } else if (event->type() == QAccessible::TextRemoved) {
            auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
            agreed = agreed &&
                     heard.mid(e->changePosition(), e->textRemoved().size()) == e->textRemoved();
            heard.remove(e->changePosition(), e->textRemoved().size());
        }
    });
    pane.show();
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&pane);
    QVERIFY(iface && iface->textInterface());
    QAccessibleTextInterface *text = iface->textInterface();
    const auto seen = [text] {
        return text->text(0, text->characterCount());
    };

    qint64 count = flood(pane, 0, 20 * MiB);
    QTest::qWait(3 * TrafficPane::FrameMs);
    qint64 front = frontOf(pane);
    QVERIFY(front > 0);
    QCOMPARE(text->characterCount(), Limit);
    QCOMPARE(text->text(0, int(front)), pane.text(0, front));
    const qint64 length = pane.textLength();
    QCOMPARE(text->text(int(front), Limit), pane.text(length - (Limit - front), length));
    int start = -1, end = -1;
    QVERIFY(text->attributes(3, &start, &end).contains(QStringLiteral("vantorel-box:dropped")));
    QCOMPARE(start, 0);
    QCOMPARE(end, int(front) - 1);
    QVERIFY(text->attributes(int(front) + 2, &start, &end).isEmpty());
    QCOMPARE(text->textAtOffset(5, QAccessible::LineBoundary, &start, &end), pane.text(0, front));
    QCOMPARE(start, 0);
    QCOMPARE(end, int(front));
    QTRY_COMPARE(heard, seen());
    QVERIFY(agreed);

    // Caret and selection: the offsets after the box are the last characters'; a position left
    // out is the first after the box.
    text->setSelection(0, int(front) + 5, Limit - 1);
    QCOMPARE(pane.selStart(), length - (Limit - front) + 5);
    QCOMPARE(pane.cursorPosition(), length - 1);
    QCOMPARE(pane.selectedText(), text->text(int(front) + 5, Limit - 1));
    pane.setSelection(front + 10, length);
    text->selection(0, &start, &end);
    QCOMPARE(start, int(front));
    QCOMPARE(end, Limit);
    QCOMPARE(text->cursorPosition(), Limit);
    text->setCursorPosition(2);
    QCOMPARE(pane.cursorPosition(), 2);

    // More bytes: more of the oldest go, the box says so and stays first.
    const QString boxBefore = pane.text(0, front);
    for (int more = 0; more < 16 && pane.text(0, frontOf(pane)) == boxBefore; ++more) {
        count += flood(pane, count, 4 * MiB);
        QTest::qWait(3 * TrafficPane::FrameMs);
    }
    front = frontOf(pane);
    QVERIFY(pane.text(0, front) != boxBefore);
    QTRY_COMPARE(heard, seen());
    QVERIFY(agreed);
    QVERIFY(heard.startsWith(pane.text(0, front)));
    QVERIFY(heard.endsWith(QString::fromLatin1(lines(count - 1, 1))));

    // An edit tells of the window anew.
    pane.setText(QStringLiteral("short"));
    QCOMPARE(heard, QStringLiteral("short"));
    QVERIFY(agreed);
}

// Typing after a drop edits the kept text; Clear then forgets the count.
void tst_PaneBudget::clearForgetsTheCount() {
    TrafficPane pane(nullptr, std::make_shared<PaneBudget>(12 * MiB));
    pane.show();
    flood(pane, 0, 20 * MiB);
    QTest::qWait(3 * TrafficPane::FrameMs);
    const qint64 front = frontOf(pane);
    QVERIFY(front > 0);
    const QString kept = pane.text(front, front + 2 * LineBytes);
    pane.setFocus();
    pane.setSelection(front + LineBytes, front + LineBytes);
    QTest::keyClicks(&pane, QStringLiteral("typed"));
    QCOMPARE(pane.text(front, front + 2 * LineBytes + 5),
             kept.left(LineBytes) + QStringLiteral("typed") + kept.mid(LineBytes));
    QCOMPARE(frontOf(pane), front);
    pane.setText(QString());
    QCOMPARE(pane.textLength(), 0);
    pane.appendBytes("after the clear\n");
    pane.waitIndexed();
    QCOMPARE(pane.text(), QStringLiteral("after the clear\n"));
    QCOMPARE(pane.rowCount(), 2);
}

// The clipboard holds a range; once the oldest bytes of it went, a reader gets what is still
// kept of it, never other text.
void tst_PaneBudget::aCopyWhoseStartWentGivesWhatIsStillKept() {
    TrafficPane pane(nullptr, std::make_shared<PaneBudget>(16 * MiB));
    qint64 count = flood(pane, 0, 24 * MiB);
    QTest::qWait(3 * TrafficPane::FrameMs);
    const QString label = pane.text(0, 60).section(QLatin1Char('\n'), 0, 0);
    QVERIFY(label.endsWith(QStringLiteral(" earlier bytes not kept")));
    const qint64 from = label.size() + 1 + 10;
    const qint64 to = pane.textLength() - 10;
    pane.setSelection(from, to);
    const QString copied = pane.selectedText();
    QVERIFY(copied.size() > PaneCopier::AtOnceChars);
    pane.copy();

    count += flood(pane, count, 4 * MiB);
    QTest::qWait(3 * TrafficPane::FrameMs);
    const QString got = QGuiApplication::clipboard()->text();
    QVERIFY(!got.isEmpty());
    QVERIFY2(got.size() < copied.size(), qPrintable(QString::number(got.size())));
    QVERIFY(copied.endsWith(got));
}

// Every byte of the range went, the text not yet made: a reader gets an empty text, not the
// bytes that now fill those blocks.
void tst_PaneBudget::aCopyWhoseBytesAllWentGivesNothingElse() {
    TrafficPane pane(nullptr, std::make_shared<PaneBudget>(16 * MiB));
    const qint64 count = flood(pane, 0, 4 * MiB);
    pane.setSelection(10, pane.textLength() - 10);
    QVERIFY(pane.selLength() > PaneCopier::AtOnceChars);
    pane.copy();
    flood(pane, count, 40 * MiB);
    QTest::qWait(3 * TrafficPane::FrameMs);
    QVERIFY(frontOf(pane) > 0);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
}

void tst_PaneBudget::memoryGivenBackLeavesHalfTheBudget() {
    auto budget = std::make_shared<PaneBudget>(24 * MiB);
    PaneStore store(80, budget);
    flood(store, 0, 40 * MiB);
    const qint64 dropped = store.droppedBytes();
    budget->giveBack();
    QVERIFY2(budget->heldBytes() <= 12 * MiB, qPrintable(QString::number(budget->heldBytes())));
    QVERIFY(store.droppedBytes() > dropped);
    QVERIFY(store.text().startsWith(box(store.droppedBytes())));
}

QTEST_MAIN(tst_PaneBudget)
#include "tst_panebudget.moc"
