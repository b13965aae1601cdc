#include "mixedbytes.h"
#include "panes/view/trafficpane.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QString Utf8Text = QStringLiteral("text/plain;charset=utf-8");

// Counts the turns of the window's event loop: a thread that waits for something else counts
// none.
struct Ticker {
    QTimer timer;
    int ticks = 0;
    Ticker() {
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { ++ticks; });
        timer.start();
    }
};

QByteArray clipboardUtf8() {
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data ? data->data(Utf8Text) : QByteArray();
}

} // namespace

class tst_PaneCopy : public QObject {
    Q_OBJECT

private slots:
    void copyingALargePaneLeavesTheWindowFree();
    void aPasteAskingEarlyWaitsWithoutHoldingTheWindow();
    void copyIsTheShownTextInUtf8_data();
    void copyIsTheShownTextInUtf8();
    void anEditWaitsForTheCopyOfTheTextItChanges();
    void copyAgainReplacesTheCopyBefore();
    void aCopyOutlivesItsPaneOnlyIfMade();
    void whatIsAskedWhileAnEditWaitsComesAfterIt_data();
    void whatIsAskedWhileAnEditWaitsComesAfterIt();
    void keysWhileAnEditWaitsComeInOrderAfterIt();
    void aReadOfTheClipboardOutlivesWhatRunsWhileItWaits_data();
    void aReadOfTheClipboardOutlivesWhatRunsWhileItWaits();
    void aPasteOfALargeCopyWaitsForItsTextInNoLoop();
    void aLargePasteGoesInAPieceAtATurnOfTheLoop_data();
    void aLargePasteGoesInAPieceAtATurnOfTheLoop();
};

// Copy puts the range on the clipboard; its text is made when a client asks for it, and let go
// once the client has it. The thread that makes it is held: if Copy or the read waited for it on
// the window's thread, the test would never get past them.
void tst_PaneCopy::copyingALargePaneLeavesTheWindowFree() {
    PaneSeams seams;
    TrafficPane pane(nullptr, nullptr, nullptr, &seams);
    QRandomGenerator random(31);
    pane.appendBytes(mixedBytes(random, 4 * 1024 * 1024));
    pane.waitIndexed();
    seams.holdCopying(true);
    pane.setSelection(0, pane.textLength());
    pane.copy();
    const auto *data =
        qobject_cast<const PaneClipboardData *>(QGuiApplication::clipboard()->mimeData());
    QVERIFY(data);
    QVERIFY(data->hasFormat(Utf8Text));
    QVERIFY(!data->isMade());
    Ticker ticker;
    QTRY_VERIFY(ticker.ticks >= 20);
    QVERIFY(!data->isMade());
    QObject::connect(&ticker.timer, &QTimer::timeout, &pane, [&] {
        if (ticker.ticks == 40)
            seams.holdCopying(false);
    });
    QCOMPARE(clipboardUtf8(), pane.text().toUtf8());
    QVERIFY(ticker.ticks >= 40);
    // Between reads the clipboard holds no copy of the text.
    QVERIFY(!data->isMade());
    QCOMPARE(clipboardUtf8(), pane.text().toUtf8());
}

// A client that reads the clipboard before the text is made waits for it; the window's loop
// keeps turning meanwhile (here it is what lets the text be made).
void tst_PaneCopy::aPasteAskingEarlyWaitsWithoutHoldingTheWindow() {
    PaneSeams seams;
    TrafficPane pane(nullptr, nullptr, nullptr, &seams);
    QRandomGenerator random(32);
    pane.appendBytes(mixedBytes(random, 2 * 1024 * 1024));
    pane.waitIndexed();
    seams.holdCopying(true);
    pane.setSelection(0, pane.textLength());
    pane.copy();
    Ticker ticker;
    QObject::connect(&ticker.timer, &QTimer::timeout, &pane, [&] {
        if (ticker.ticks == 20)
            seams.holdCopying(false);
    });
    const QByteArray read = clipboardUtf8();
    QVERIFY(ticker.ticks >= 20);
    QCOMPARE(read, pane.text().toUtf8());
    QCOMPARE(QGuiApplication::clipboard()->text(), pane.text());
}

void tst_PaneCopy::copyIsTheShownTextInUtf8_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("from");

    QRandomGenerator random(33);
    QTest::newRow("a few bytes of every kind")
        << QByteArray("ok\0\xff\r\n\x1b\xe2\x82\xac", 10) << qint64(0);
    QTest::newRow("a megabyte of every kind") << mixedBytes(random, 1024 * 1024) << qint64(0);
    QByteArray faces = "a";
    for (int i = 0; i < 200 * 1000; ++i)
        faces += "\xf0\x9f\x98\x80";
    // Each face is two UTF-16 units, and the pieces the text is made in end between them.
    QTest::newRow("characters of two units across the pieces") << faces << qint64(0);
    QTest::newRow("from the middle of a placeholder")
        << mixedBytes(random, 512 * 1024) << qint64(1001);
}

void tst_PaneCopy::copyIsTheShownTextInUtf8() {
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, from);
    TrafficPane pane;
    pane.appendBytes(bytes);
    pane.waitIndexed();
    pane.setSelection(from, pane.textLength());
    pane.copy();
    QCOMPARE(clipboardUtf8(), pane.selectedText().toUtf8());
    QCOMPARE(QGuiApplication::clipboard()->text(), pane.selectedText());
}

// A Clear right after a large Copy must not take the copied text with it: it waits for the text
// to be made, and the window's loop goes on turning meanwhile, not inside the Clear.
void tst_PaneCopy::anEditWaitsForTheCopyOfTheTextItChanges() {
    PaneSeams seams;
    TrafficPane pane(nullptr, nullptr, nullptr, &seams);
    QRandomGenerator random(34);
    pane.appendBytes(mixedBytes(random, 1024 * 1024));
    pane.waitIndexed();
    const QString copied = pane.text();
    seams.holdCopying(true);
    pane.setSelection(0, pane.textLength());
    pane.copy();
    Ticker ticker;
    QObject::connect(&ticker.timer, &QTimer::timeout, &pane, [&] {
        if (ticker.ticks == 10)
            seams.holdCopying(false);
    });
    pane.setText(QString());
    QCOMPARE(ticker.ticks, 0);
    QVERIFY(pane.holding());
    QCOMPARE(pane.textLength(), copied.size());
    QTRY_COMPARE(pane.textLength(), 0);
    QVERIFY(ticker.ticks >= 10);
    QVERIFY(!pane.holding());
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    // Appending changes nothing copied: only edits make the text be kept.
    const auto *data =
        qobject_cast<const PaneClipboardData *>(QGuiApplication::clipboard()->mimeData());
    QVERIFY(data && data->isMade());
}

// A copy whose text is kept outlives its pane; one whose text was never made gives nothing.
void tst_PaneCopy::aCopyOutlivesItsPaneOnlyIfMade() {
    QRandomGenerator random(36);
    const QByteArray bytes = mixedBytes(random, 1024 * 1024);
    QString copied;
    {
        TrafficPane pane;
        pane.appendBytes(bytes);
        pane.waitIndexed();
        copied = pane.text();
        pane.setSelection(0, pane.textLength());
        pane.copy();
        pane.setText(QStringLiteral("edited"));
        QTRY_COMPARE(pane.text(), QStringLiteral("edited"));
    }
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    {
        TrafficPane pane;
        pane.appendBytes(bytes);
        pane.waitIndexed();
        pane.setSelection(0, pane.textLength());
        pane.copy();
    }
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
}

void tst_PaneCopy::copyAgainReplacesTheCopyBefore() {
    PaneSeams seams;
    TrafficPane pane(nullptr, nullptr, nullptr, &seams);
    QRandomGenerator random(35);
    pane.appendBytes(mixedBytes(random, 1024 * 1024));
    pane.waitIndexed();
    seams.holdCopying(true);
    pane.setSelection(0, pane.textLength());
    pane.copy();
    seams.holdCopying(false);
    pane.setSelection(10, pane.textLength() - 10);
    pane.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), pane.selectedText());
    // Another program's text replaces it in turn.
    QGuiApplication::clipboard()->setText(QStringLiteral("theirs"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("theirs"));
}

void tst_PaneCopy::whatIsAskedWhileAnEditWaitsComesAfterIt_data() {
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("text");

    QTest::newRow("a second Copy of the whole text") << QStringLiteral("copy") << QString();
    QTest::newRow("a Clear of the same pane") << QStringLiteral("clear") << QString();
    QTest::newRow("text set in the same pane") << QStringLiteral("set") << QStringLiteral("later");
}

// A Clear that waits for the copy of the text it changes: whatever comes meanwhile, another Copy
// or another edit, comes after it, and the copied text stays whole.
void tst_PaneCopy::whatIsAskedWhileAnEditWaitsComesAfterIt() {
    QFETCH(QString, asked);
    QFETCH(QString, text);
    PaneSeams seams;
    TrafficPane pane(nullptr, nullptr, nullptr, &seams);
    QRandomGenerator random(37);
    pane.appendBytes(mixedBytes(random, 1024 * 1024));
    pane.waitIndexed();
    const QString copied = pane.text();
    seams.holdCopying(true);
    pane.setSelection(0, pane.textLength());
    pane.copy();
    // Timers of their own: a timer does not fire again while its own handler waits.
    bool askedDone = false;
    QTimer::singleShot(20, &pane, [&] {
        if (asked == QLatin1String("copy"))
            pane.copy();
        else
            pane.setText(text);
        askedDone = true;
    });
    QTimer::singleShot(60, &pane, [&] { seams.holdCopying(false); });
    pane.setText(QString());
    QTRY_VERIFY(askedDone);
    QTRY_COMPARE(pane.text(), text);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
}

// Typing over a large selection that was copied: the first key waits for the copy's text, and
// the keys after it, a click among them, wait behind it, in the order they came.
void tst_PaneCopy::keysWhileAnEditWaitsComeInOrderAfterIt() {
    PaneSeams seams;
    TrafficPane pane(nullptr, nullptr, nullptr, &seams);
    pane.resize(400, 300);
    QRandomGenerator random(38);
    pane.appendBytes(mixedBytes(random, 1024 * 1024));
    pane.waitIndexed();
    const QString copied = pane.text();
    seams.holdCopying(true);
    pane.setSelection(0, pane.textLength());
    pane.copy();
    QTest::keyClicks(&pane, QStringLiteral("xyz"));
    QVERIFY(pane.holding());
    QCOMPARE(pane.textLength(), copied.size());
    // The click lands after "xyz": at the start, before "x".
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, QPoint(1, 1));
    QTest::keyClick(&pane, Qt::Key_Delete);
    QTest::keyClicks(&pane, QStringLiteral("w"));
    QTest::keyClick(&pane, Qt::Key_End);
    QTest::keyClick(&pane, Qt::Key_Backspace);
    Ticker ticker;
    QTRY_VERIFY(ticker.ticks >= 10);
    QCOMPARE(pane.textLength(), copied.size());
    seams.holdCopying(false);
    QTRY_VERIFY(!pane.holding());
    QCOMPARE(pane.text(), QStringLiteral("wy"));
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
}

void tst_PaneCopy::aReadOfTheClipboardOutlivesWhatRunsWhileItWaits_data() {
    QTest::addColumn<QString>("meanwhile");

    QTest::newRow("a Clear of the pane") << QStringLiteral("clear");
    QTest::newRow("another Copy") << QStringLiteral("copy");
    QTest::newRow("the pane closed") << QStringLiteral("close");
}

// A client's read waits for the text in an event loop (Qt asks for the data synchronously);
// whatever runs inside that loop, the read ends with the text or with nothing, never with part
// of it, and the program goes on.
void tst_PaneCopy::aReadOfTheClipboardOutlivesWhatRunsWhileItWaits() {
    QFETCH(QString, meanwhile);
    PaneSeams seams;
    auto pane = std::make_unique<TrafficPane>(nullptr, nullptr, nullptr, &seams);
    QRandomGenerator random(39);
    pane->appendBytes(mixedBytes(random, 1024 * 1024));
    pane->waitIndexed();
    const QByteArray copied = pane->text().toUtf8();
    seams.holdCopying(true);
    pane->setSelection(0, pane->textLength());
    pane->copy();
    bool ran = false;
    // Gone first when this returns: a timer that did not fire yet never does.
    QObject context;
    QTimer::singleShot(20, &context, [&] {
        if (meanwhile == QLatin1String("clear")) {
            pane->setText(QString());
        } else if (meanwhile == QLatin1String("copy")) {
            pane->setSelection(10, 20);
            pane->copy();
        } else {
            pane.reset();
        }
        ran = true;
    });
    QTimer::singleShot(60, &context, [&] {
        if (pane)
            seams.holdCopying(false);
    });
    const QByteArray read = clipboardUtf8();
    QVERIFY(ran);
    if (meanwhile == QLatin1String("clear")) {
        QCOMPARE(read, copied);
        QTRY_COMPARE(pane->textLength(), 0);
        QCOMPARE(clipboardUtf8(), copied);
    } else {
        // The copy the client asked for is gone: it gets nothing.
        QVERIFY(read.isEmpty() || read == copied);
    }
    if (meanwhile == QLatin1String("copy"))
        QCOMPARE(QGuiApplication::clipboard()->text(), pane->selectedText());
}

// Pasting a large copy of a pane whose text is not made: the paste waits for it, with what comes
// after it, and the window's loop turns meanwhile.
void tst_PaneCopy::aPasteOfALargeCopyWaitsForItsTextInNoLoop() {
    PaneSeams seams;
    TrafficPane from(nullptr, nullptr, nullptr, &seams);
    // Letters only: what a pane shows for other bytes may show otherwise once pasted as text.
    QByteArray letters(1024 * 1024, 'a');
    for (qsizetype i = 0; i < letters.size(); ++i)
        letters[i] = i % 61 == 60 ? '\n' : char('a' + i % 26);
    from.appendBytes(letters);
    from.waitIndexed();
    seams.holdCopying(true);
    from.setSelection(0, from.textLength());
    from.copy();
    TrafficPane into;
    into.setText(QStringLiteral("<>"));
    into.setSelection(1, 1);
    QTest::keyClick(&into, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClicks(&into, QStringLiteral("!"));
    QVERIFY(into.holding());
    Ticker ticker;
    QTRY_VERIFY(ticker.ticks >= 10);
    QCOMPARE(into.text(), QStringLiteral("<>"));
    seams.holdCopying(false);
    QTRY_VERIFY(!into.holding());
    QCOMPARE(into.text(), QStringLiteral("<") + from.text() + QStringLiteral("!>"));
}

void tst_PaneCopy::aLargePasteGoesInAPieceAtATurnOfTheLoop_data() {
    QTest::addColumn<bool>("ours");
    QTest::newRow("a pane's copy") << true;
    QTest::newRow("another program's text") << false;
}

// A paste of megabytes puts in a bounded piece at each turn of the window's loop, never splits
// a character or a CR LF, and what is typed meanwhile follows it.
void tst_PaneCopy::aLargePasteGoesInAPieceAtATurnOfTheLoop() {
    QFETCH(bool, ours);
    TrafficPane from;
    // Characters of one, two and three bytes and CR LF, so that pieces end in the middle of some.
    const QString pattern = QStringLiteral("abc\u00e9d\u20acef\u00fcg\r\nhij");
    QString text;
    while (text.size() < 3 * TrafficPane::PastePieceBytes)
        text += pattern;
    from.appendBytes(text.toUtf8());
    from.waitIndexed();
    if (ours) {
        from.setSelection(0, from.textLength());
        from.copy();
    } else {
        QGuiApplication::clipboard()->setText(from.text());
    }
    TrafficPane into;
    into.setText(QStringLiteral("<>"));
    into.setSelection(1, 1);
    qint64 length = into.textLength();
    QTest::keyClick(&into, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClicks(&into, QStringLiteral("!"));
    qint64 grewMost = 0;
    int turns = 0;
    QTimer turn;
    turn.setInterval(0);
    connect(&turn, &QTimer::timeout, &turn, [&] {
        grewMost = std::max(grewMost, into.textLength() - length);
        length = into.textLength();
        ++turns;
    });
    turn.start();
    QTRY_VERIFY_WITH_TIMEOUT(!into.holding(), 30000);
    turn.stop();
    grewMost = std::max(grewMost, into.textLength() - length);
    QVERIFY2(grewMost <= TrafficPane::PastePieceBytes, QByteArray::number(grewMost));
    QVERIFY(turns >= 3);
    QCOMPARE(into.text(), QStringLiteral("<") + from.text() + QStringLiteral("!>"));
    QCOMPARE(into.cursorPosition(), into.textLength() - 1);
}

QTEST_MAIN(tst_PaneCopy)
#include "tst_panecopy.moc"
