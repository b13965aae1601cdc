#include "mixedbytes.h"
#include "panes/accessible/paneaccessible.h"
#include "panes/store/panestore.h"
#include "panes/view/trafficpane.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

namespace {

// The text a store shows for bytes that came at once and ended.
QString shownText(const QByteArray &bytes) {
    PaneStore store(80);
    store.append(bytes);
    store.finish();
    store.waitIndexed();
    return store.text();
}

// Every row of a against the same row of b.
bool sameRows(const PaneStore &a, const PaneStore &b) {
    if (a.rowCount() != b.rowCount() || a.charCount() != b.charCount())
        return false;
    std::vector<PaneUnit> unitsA, unitsB;
    for (qint64 row = 0; row < a.rowCount(); ++row) {
        a.rowUnits(row, unitsA);
        b.rowUnits(row, unitsB);
        if (a.rowStart(row) != b.rowStart(row) || unitsA.size() != unitsB.size())
            return false;
    }
    return true;
}

// The text assistive technology holds, as it is told of insertions and removals.
struct Mirror {
    static inline QObject *pane = nullptr;
    static inline QString text;
    static inline bool wrong = false; // told of a removal of text it did not hold
    static void handler(QAccessibleEvent *event) {
        if (event->object() != pane)
            return;
        if (event->type() == QAccessible::TextInserted) {
            auto *inserted = static_cast<QAccessibleTextInsertEvent *>(event);
            if (inserted->changePosition() > text.size())
                wrong = true;
            text.insert(inserted->changePosition(), inserted->textInserted());
        } else if (event->type() == QAccessible::TextRemoved) {
            auto *removed = static_cast<QAccessibleTextRemoveEvent *>(event);
            if (text.mid(removed->changePosition(), removed->textRemoved().size()) !=
                removed->textRemoved())
                wrong = true;
            text.remove(removed->changePosition(), removed->textRemoved().size());
        }
    }
};

} // namespace

class tst_PaneTail : public QObject {
    Q_OBJECT

private slots:
    // The panes' own accessibility interface, as the window installs it.
    void initTestCase() { PaneAccessible::install(); }
    void theLastBytesShowWhenNoMoreCome_data();
    void theLastBytesShowWhenNoMoreCome();
    void aTailShownThenEndedStays();
    void aTailShownInAFullRowWrapsAndUnwraps();
    void aClearTakesTheTailShownWithIt_data();
    void aClearTakesTheTailShownWithIt();
    void tailsShownAnywhereLeaveTheSameText_data();
    void tailsShownAnywhereLeaveTheSameText();
    void assistiveTechnologyHearsTheBoxesReplaced();
};

void tst_PaneTail::theLastBytesShowWhenNoMoreCome_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<QString>("shownFirst");
    QTest::newRow("a lone lead byte of four")
        << QByteArray("ab\xf0") << QByteArray("\x9f\x98\x80 cd") << QStringLiteral("ab\\xF0");
    QTest::newRow("two bytes of three")
        << QByteArray("ab\xe2\x82") << QByteArray("\xac") << QStringLiteral("ab\\xE2\\x82");
    QTest::newRow("a CR that an LF follows later")
        << QByteArray("ab\r") << QByteArray("\ncd") << QStringLiteral("ab\u240d");
    QTest::newRow("a lead byte that text follows")
        << QByteArray("ab\xf0") << QByteArray("cd") << QStringLiteral("ab\\xF0");
    QTest::newRow("a lead byte alone in the stream")
        << QByteArray("\xf0") << QByteArray("\x9f\x98\x80") << QStringLiteral("\\xF0");
}

void tst_PaneTail::theLastBytesShowWhenNoMoreCome() {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, rest);
    QFETCH(QString, shownFirst);
    PaneStore store(80);
    store.append(head);
    QTRY_COMPARE(store.text(), shownFirst);
    QCOMPARE(store.charCount(), shownFirst.size());
    PaneStore::Replaced replaced;
    QVERIFY(!store.takeReplaced(replaced));

    store.append(rest);
    store.finish();
    store.waitIndexed();
    const QString whole = shownText(head + rest);
    QCOMPARE(store.text(), whole);
    QVERIFY(store.takeReplaced(replaced));
    // Only the boxes were taken back; the text before them stands.
    const qint64 kept = shownFirst.size() - replaced.removed.size();
    QCOMPARE(replaced.from, kept);
    QCOMPARE(shownFirst.mid(qsizetype(kept)), replaced.removed);
    QCOMPARE(whole.left(qsizetype(kept)), shownFirst.left(qsizetype(kept)));
    QVERIFY(!store.takeReplaced(replaced));
}

// Ended after it showed, the tail is what it showed: what follows starts afresh.
void tst_PaneTail::aTailShownThenEndedStays() {
    PaneStore store(80);
    store.append("ab\xf0");
    QTRY_COMPARE(store.text(), QStringLiteral("ab\\xF0"));
    QCOMPARE(store.finish(), 0);
    store.append("\x9f");
    store.waitIndexed();
    QCOMPARE(store.text(), QStringLiteral("ab\\xF0\\x9F"));
    PaneStore::Replaced replaced;
    QVERIFY(!store.takeReplaced(replaced));
}

// The boxes do not fit after the text and wrap; the character that replaces them does fit.
void tst_PaneTail::aTailShownInAFullRowWrapsAndUnwraps() {
    const QByteArray head = QByteArray(2000, '\n') + QByteArray(77, 'x') + "\xf0\x9f";
    PaneStore store(80);
    store.append(head);
    QTRY_COMPARE(store.charCount(), 2000 + 77 + 8);
    QCOMPARE(store.rowCount(), 2000 + 2);
    QCOMPARE(store.rowOf(2000 + 77), 2001);
    store.append("\x98\x80");
    store.waitIndexed();
    PaneStoreSeams seams;
    PaneStore all(80, nullptr, nullptr, &seams);
    seams.holdIndexer(true);
    all.append(head + "\x98\x80");
    all.waitIndexed();
    QCOMPARE(store.text(), all.text());
    QCOMPARE(store.rowCount(), 2000 + 1);
    QVERIFY(sameRows(store, all));
}

void tst_PaneTail::aClearTakesTheTailShownWithIt_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("rest");
    QTest::newRow("a CR alone") << QByteArray("\r") << QByteArray("\ncd");
    QTest::newRow("text and a CR") << QByteArray("ab\r") << QByteArray("\ncd");
    QTest::newRow("two bytes of three") << QByteArray("ab\xe2\x82") << QByteArray("\xac");
    QTest::newRow("a lead byte alone") << QByteArray("\xf0") << QByteArray("\x9f\x98\x80");
}

// The tail shown is text the pane showed: a Clear empties the pane of it for good, and what comes
// next starts afresh. (One not shown yet stays: clearKeepsAnUnfinishedCharacter.)
void tst_PaneTail::aClearTakesTheTailShownWithIt() {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, rest);
    TrafficPane pane;
    PaneStoreSeams shownSeams;
    PaneStore shown(80, nullptr, &pane.verdicts(), &shownSeams);
    shown.append(head);
    shownSeams.showTailNow();
    pane.appendBytes(head);
    QTRY_COMPARE(pane.text(0, pane.textLength()), shown.text());
    pane.setText(QString());
    QCOMPARE(pane.textLength(), 0);

    // As if no byte came for longer than a tail waits: nothing shows again.
    PaneStoreSeams seams;
    PaneStore store(80, nullptr, &pane.verdicts(), &seams);
    store.append(head);
    seams.showTailNow();
    QCOMPARE(store.text(), shown.text());
    store.clear();
    seams.showTailNow();
    QCOMPARE(store.charCount(), 0);
    QCOMPARE(store.text(), QString());
    QTest::qWait(4 * PaneStore::TailDelayMs);
    QCOMPARE(pane.textLength(), 0);

    store.append(rest);
    store.finish();
    store.waitIndexed();
    QCOMPARE(store.text(), shownText(rest));
    pane.appendBytes(rest);
    pane.endStream();
    QCOMPARE(pane.text(), shownText(rest));
}

void tst_PaneTail::tailsShownAnywhereLeaveTheSameText_data() {
    QTest::addColumn<int>("seed");
    QTest::addColumn<int>("columns");
    QTest::newRow("mixed bytes in 80 columns") << 1 << 80;
    QTest::newRow("mixed bytes in narrow rows") << 2 << 9;
    QTest::newRow("mixed bytes in wide rows") << 3 << 400;
}

// Bytes in chunks cut anywhere, the tail shown after some of them: each time the store shows
// what a stream that ended there shows, each replacement leaves the text before it as it was,
// and at the end the text is that of the bytes in one piece.
void tst_PaneTail::tailsShownAnywhereLeaveTheSameText() {
    QFETCH(int, seed);
    QFETCH(int, columns);
    QRandomGenerator random{quint32(seed)};
    const QByteArray data = mixedBytes(random, 20000);
    PaneStoreSeams seams;
    PaneStore store(columns, nullptr, nullptr, &seams);
    QString before;
    for (qsizetype at = 0; at < data.size();) {
        const qsizetype n = std::min<qsizetype>(data.size() - at, 1 + random.bounded(9));
        store.append(QByteArrayView(data.constData() + at, n));
        at += n;
        PaneStore::Replaced replaced;
        if (store.takeReplaced(replaced)) {
            QVERIFY(replaced.from >= 0 && replaced.from <= before.size());
            QCOMPARE(before.mid(qsizetype(replaced.from)), replaced.removed);
            before.truncate(qsizetype(replaced.from));
        }
        if (random.bounded(3) == 0) {
            seams.showTailNow();
            const QString shown = store.text();
            QCOMPARE(shown, shownText(data.left(at)));
            QVERIFY(shown.startsWith(before));
            before = shown;
            QCOMPARE(store.rowStart(store.rowCount() - 1) <= store.charCount(), true);
        }
    }
    store.finish();
    store.waitIndexed();
    QCOMPARE(store.text(), shownText(data));
    QCOMPARE(store.text().size(), store.charCount());
}

void tst_PaneTail::assistiveTechnologyHearsTheBoxesReplaced() {
    QWidget window;
    auto *pane = new TrafficPane(&window);
    window.show();
    // On a desktop the accessibility bridge comes up once the window is shown.
    QAccessible::setActive(true);
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        (void)QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000);
    if (!QAccessible::isActive())
        QSKIP("no accessibility on this platform");
    Mirror::pane = pane;
    Mirror::text.clear();
    Mirror::wrong = false;
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(Mirror::handler);
    QSignalSpy changes(pane, &TrafficPane::Change);
    pane->appendBytes("ok \xf0");
    QTRY_COMPARE(Mirror::text, QStringLiteral("ok \\xF0"));
    QCOMPARE(pane->textLength(), 7);
    const int changed = int(changes.count());
    pane->appendBytes("\x9f\x98\x80!");
    QTRY_COMPARE(Mirror::text, QStringLiteral("ok \U0001F600!"));
    QCOMPARE(pane->text(), Mirror::text);
    QVERIFY(changes.count() > changed);
    QVERIFY(!Mirror::wrong);
    QAccessible::installUpdateHandler(previous);
    Mirror::pane = nullptr;
}

QTEST_MAIN(tst_PaneTail)
#include "tst_panetail.moc"
