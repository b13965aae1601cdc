#include "panes/accessible/paneaccessible.h"
#include "panes/store/panestore.h"
#include "panes/view/trafficpane.h"
#include "testpipe.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

namespace {

// Text, line ends, multi-byte characters and binary, ending in a line end so that nothing of it
// waits for more.
QByteArray floodBytes(quint32 seed, qsizetype size) {
    QRandomGenerator random(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (char &c : data) {
        const quint32 r = random.bounded(100u);
        c = r < 60   ? char('a' + random.bounded(26u))
            : r < 66 ? '\n'
            : r < 70 ? '\r'
            : r < 85 ? char("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xbf"[random.bounded(10u)])
                     : char(random.bounded(256u));
    }
    data.back() = '\n';
    return data;
}

// The text a store that indexed bytes in one piece shows for them, with the verdicts of the pane
// it is held against.
QString shownText(const QByteArray &bytes, const PaneVerdicts &verdicts, bool ended = false) {
    PaneStore store(80, nullptr, &verdicts);
    store.append(bytes);
    if (ended)
        store.finish();
    store.waitIndexed();
    return store.text();
}

} // namespace

class tst_PaneBacklog : public QObject {
    Q_OBJECT

private slots:
    // The panes' own accessibility interface, as the window installs it.
    void initTestCase() { PaneAccessible::install(); }
    void answersWhileTheIndexerIsHeld();
    void editsWhileTheIndexerIsHeld_data();
    void editsWhileTheIndexerIsHeld();
    void insertEventsTellOnlyWhatCanBeRead();
    void pipeBytesInOddChunksShowExactly();
    void endOfStreamWaitsForThePipesEnd();
    void clearWhileAPipeIsAttached();
    void destroyingThePaneWithThePipeStillOpen();
};

// The window's thread must never wait for the indexer: with it held, every answer comes at once,
// from what was indexed before the flood.
void tst_PaneBacklog::answersWhileTheIndexerIsHeld() {
    PaneSeams seams;
    QWidget window;
    auto *pane = new TrafficPane(&window, nullptr, nullptr, &seams);
    QObject::connect(pane, &TrafficPane::Change, pane, &TrafficPane::selectToEnd);
    pane->resize(345, 97);
    window.show();
    pane->setFocus();
    pane->appendBytes("hello");

    seams.holdIndexing(true);
    const QByteArray flood = floodBytes(12, 4 * 1024 * 1024);
    for (qsizetype at = 0; at < flood.size(); at += 64 * 1024)
        pane->appendBytes(QByteArrayView(flood.constData() + at, 64 * 1024));

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(pane);
    QVERIFY(iface);
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), 5);
    QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("hello"));
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("hello"));
    QCOMPARE(text->cursorPosition(), 5);

    QTest::keyClick(pane, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(pane, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(pane, Qt::Key_Right, Qt::ShiftModifier);
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, 2);
    QCOMPARE(pane->selectedText(), QStringLiteral("he"));
    QTest::keyClick(pane, Qt::Key_J);
    QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("jllo"));
    QVERIFY(!pane->viewport()->grab().isNull());
    QCOMPARE(pane->textLength(), 4);

    // Once the indexer catches up, the flood follows what was typed, and the selection rule
    // still reaches the end of the text.
    seams.holdIndexing(false);
    QCOMPARE(pane->text(), QStringLiteral("jllo") + shownText(flood, pane->verdicts()));
    QTRY_COMPARE(pane->selStart() + pane->selLength(), pane->textLength());
    QCOMPARE(text->characterCount(), pane->textLength());
}

void tst_PaneBacklog::editsWhileTheIndexerIsHeld_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("floodStays");
    QTest::newRow("typing inserts into the indexed text and the backlog follows it")
        << "type"
        << "hexllo" << true;
    QTest::newRow("deleting removes indexed text and the backlog follows what is left")
        << "delete"
        << "hllo" << true;
    QTest::newRow("Clear drops the backlog with the text") << "clear"
                                                           << "" << false;
    QTest::newRow("setText replaces the backlog with the text") << "set"
                                                                << "new" << false;
}

void tst_PaneBacklog::editsWhileTheIndexerIsHeld() {
    QFETCH(QString, edit);
    QFETCH(QString, before);
    QFETCH(bool, floodStays);

    PaneSeams seams;
    TrafficPane pane(nullptr, nullptr, nullptr, &seams);
    pane.show();
    pane.setFocus();
    pane.appendBytes("hello");
    seams.holdIndexing(true);
    const QByteArray flood = floodBytes(13, 1024 * 1024);
    pane.appendBytes(flood);
    pane.setSelection(2, 2);
    if (edit == QLatin1String("type"))
        QTest::keyClick(&pane, Qt::Key_X);
    else if (edit == QLatin1String("delete"))
        QTest::keyClick(&pane, Qt::Key_Backspace);
    else
        pane.setText(edit == QLatin1String("set") ? QStringLiteral("new") : QString());
    QCOMPARE(pane.text(0, pane.textLength()), before);

    seams.holdIndexing(false);
    pane.appendBytes("after");
    QCOMPARE(pane.text(), before + (floodStays ? shownText(flood, pane.verdicts()) : QString()) +
                              QStringLiteral("after"));
}

namespace {

// What assistive technology was told of one pane's text, checked as it is told.
struct Listener {
    static inline QObject *pane = nullptr;
    static inline qint64 known = 0; // characters it has been told of
    static inline bool unreadable = false;
    static void handler(QAccessibleEvent *event) {
        if (event->object() != pane || event->type() != QAccessible::TextInserted)
            return;
        auto *inserted = static_cast<QAccessibleTextInsertEvent *>(event);
        QAccessibleTextInterface *text = event->accessibleInterface()->textInterface();
        const qint64 end = inserted->changePosition() + inserted->textInserted().size();
        // Told of text it cannot read, or of text before what it already knew.
        if (end > text->characterCount() || inserted->changePosition() < known ||
            text->text(inserted->changePosition(), int(end)) != inserted->textInserted())
            unreadable = true;
        known = end;
    }
};

} // namespace

void tst_PaneBacklog::insertEventsTellOnlyWhatCanBeRead() {
    PaneSeams seams;
    QWidget window;
    auto *pane = new TrafficPane(&window, nullptr, nullptr, &seams);
    window.show();
    // On a desktop the accessibility bridge comes up once the window is shown.
    QAccessible::setActive(true);
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        (void)QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000);
    if (!QAccessible::isActive())
        QSKIP("no accessibility on this platform");
    Listener::pane = pane;
    const QAccessible::UpdateHandler previous =
        QAccessible::installUpdateHandler(Listener::handler);
    pane->appendBytes("hello");
    QTRY_COMPARE(Listener::known, 5);
    seams.holdIndexing(true);
    const QByteArray flood = floodBytes(14, 2 * 1024 * 1024);
    pane->appendBytes(flood);
    seams.holdIndexing(false);
    pane->waitIndexed();
    QTRY_COMPARE(Listener::known, pane->textLength());
    QVERIFY(!Listener::unreadable);
    QAccessible::installUpdateHandler(previous);
    Listener::pane = nullptr;
}

void tst_PaneBacklog::pipeBytesInOddChunksShowExactly() {
    const QByteArray data = floodBytes(15, 3 * 1024 * 1024 + 17);
    TrafficPane pane;
    QSignalSpy changes(&pane, &TrafficPane::Change);
    TestPipe pipe;
    QVERIFY(pipe.readEnd >= 0);
    pane.attachPipe(pipe.readEnd);
    const qsizetype chunks[] = {1, 7, 4093, 65537, 3, 1 << 20, 511};
    qsizetype at = 0;
    for (int i = 0; at < data.size(); ++i) {
        const qsizetype n = std::min(chunks[i % std::size(chunks)], data.size() - at);
        QVERIFY(pipe.write(data.mid(at, n)));
        at += n;
    }
    pipe.closeWriteEnd();
    QTRY_COMPARE_WITH_TIMEOUT(pane.text().size(), shownText(data, pane.verdicts()).size(), 20000);
    QVERIFY(pane.text() == shownText(data, pane.verdicts()));
    QTRY_VERIFY(changes.size() > 0);
    // The pane closed the read end at the end of the stream.
    QTRY_VERIFY(::fcntl(pipe.readEnd, F_GETFD) == -1 && errno == EBADF);
}

void tst_PaneBacklog::endOfStreamWaitsForThePipesEnd() {
    TrafficPane pane;
    TestPipe pipe;
    pane.attachPipe(pipe.readEnd);
    QVERIFY(pipe.write("x\xe2\x82"));
    QTRY_COMPARE(pane.text(), QStringLiteral("x"));
    // Ended now, the character would show as its two bytes; the rest of it is still in the pipe.
    pane.endStream();
    QVERIFY(pipe.write("\xac"
                       "b\r"));
    pipe.closeWriteEnd();
    QTRY_COMPARE(pane.text(), QStringLiteral("x\u20acb\u240D"));
    // After the pipe's end, the next stream starts afresh.
    pane.appendBytes("\xac");
    QCOMPARE(pane.text(), QStringLiteral("x\u20acb\u240D\\xAC"));
}

void tst_PaneBacklog::clearWhileAPipeIsAttached() {
    TrafficPane pane;
    TestPipe pipe;
    pane.attachPipe(pipe.readEnd);
    const QByteArray big = floodBytes(16, 5 * 1024 * 1024);
    QVERIFY(pipe.write(big.left(3 * 1024 * 1024)));
    QTRY_VERIFY(pane.textLength() > 0);
    pane.setText(QString());
    QCOMPARE(pane.textLength(), 0);
    // What the pipe still held when the Clear came goes with it; what follows shows, as after a
    // Clear of bytes given directly.
    PaneStore direct(80, nullptr, &pane.verdicts());
    direct.append(big.left(3 * 1024 * 1024));
    direct.clear();
    direct.append(big.mid(3 * 1024 * 1024));
    direct.waitIndexed();
    const QString rest = direct.text();
    QVERIFY(pipe.write(big.mid(3 * 1024 * 1024)));
    pipe.closeWriteEnd();
    QTRY_COMPARE_WITH_TIMEOUT(pane.text().size(), rest.size(), 20000);
    QVERIFY(pane.text() == rest);
    pane.setText(QString());
    QCOMPARE(pane.text(), QString());
}

void tst_PaneBacklog::destroyingThePaneWithThePipeStillOpen() {
    TestPipe pipe;
    {
        TrafficPane pane;
        pane.attachPipe(pipe.readEnd);
        QVERIFY(pipe.write("still open"));
        QTRY_COMPARE(pane.text(), QStringLiteral("still open"));
    }
    // The pane's reader ended and let go of the read end.
    QVERIFY(pipe.readEndClosed());
}

QTEST_MAIN(tst_PaneBacklog)
#include "tst_panebacklog.moc"
