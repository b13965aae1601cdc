#include "mixedbytes.h"
#include "panes/store/panestore.h"
#include "testpipe.h"

#include <QRandomGenerator>
#include <QTest>

#include <sys/ioctl.h>

namespace {

// What a store shows for bytes that came one piece after another, with the stream ended after
// each piece that asks for it.
struct Piece {
    QByteArray bytes;
    bool ended = false;
};
QString shownText(const std::vector<Piece> &pieces) {
    PaneStore store;
    for (const Piece &piece : pieces) {
        store.append(piece.bytes);
        if (piece.ended)
            store.finish();
    }
    store.waitIndexed();
    return store.text();
}

// Text, multi-byte characters and binary, ending in a line end.
QByteArray floodBytes(quint32 seed, qsizetype size) {
    QRandomGenerator random(seed);
    QByteArray data = mixedBytes(random, size);
    data.back() = '\n';
    return data;
}

constexpr int RelayPipeBytes = 1024 * 1024;

} // namespace

// The relay hands a pane directly what a display pipe did not take, once the pump that wrote the
// pipe has stopped; the pane's pipe reader may not have read the pipe yet (the machine is busy).
// The reader is held here to stand for that.
class tst_PanePipe : public QObject {
    Q_OBJECT

private slots:
    void directBytesFollowWhatThePipeHeld_data();
    void directBytesFollowWhatThePipeHeld();
    void aNewRelaysPipeFollowsTheOldOne();
    void clearTakesWhatThePipeHeld_data();
    void clearTakesWhatThePipeHeld();
};

void tst_PanePipe::directBytesFollowWhatThePipeHeld_data() {
    QTest::addColumn<QByteArray>("piped");
    QTest::addColumn<bool>("writerClosed");
    QTest::addColumn<bool>("endedBetween");
    QTest::addColumn<QByteArray>("direct");

    QTest::newRow("a pipe its writer closed")
        << QByteArray("from the pipe\n") << true << false << QByteArray("then directly");
    QTest::newRow("a pipe its writer keeps open but no longer writes")
        << QByteArray("from the pipe\n") << false << false << QByteArray("then directly");
    QTest::newRow("a character begun in the pipe and ended directly")
        << QByteArray("x\xe2\x82") << true << false << QByteArray("\xac!");
    QTest::newRow("a stream ended after the pipe's bytes, before the direct ones")
        << QByteArray("ab\xe2") << true << true << QByteArray("c");
    QTest::newRow("a full display pipe of mixed bytes")
        << floodBytes(3, RelayPipeBytes) << true << false << floodBytes(4, 5000);
    QTest::newRow("a full display pipe its writer keeps open")
        << floodBytes(5, RelayPipeBytes) << false << false << floodBytes(6, 64 * 1024);
}

void tst_PanePipe::directBytesFollowWhatThePipeHeld() {
    QFETCH(QByteArray, piped);
    QFETCH(bool, writerClosed);
    QFETCH(bool, endedBetween);
    QFETCH(QByteArray, direct);

    PaneStoreSeams seams;
    PaneStore store(80, nullptr, nullptr, &seams);
    TestPipe pipe(RelayPipeBytes);
    QVERIFY(pipe.readEnd >= 0);
    // Where the system keeps pipes smaller, a pipeful of what the relay would send.
    piped.truncate(std::min<qsizetype>(piped.size(), pipe.capacity()));
    seams.holdReader(true);
    store.attachPipe(pipe.readEnd);
    QVERIFY(pipe.write(piped));
    if (writerClosed)
        pipe.closeWriteEnd();
    if (endedBetween)
        QCOMPARE(store.finish(), -1);
    store.append(direct);
    seams.holdReader(false);
    const QString expected = shownText({{piped, endedBetween}, {direct, false}});
    store.waitIndexed();
    QCOMPARE(store.text().size(), expected.size());
    QVERIFY(store.text() == expected);
}

// A relay ended with its pipe unread, and the next one attached a pipe of its own: the old
// pipe's bytes, then the new one's, then what either gave directly. The old pipe, read to its end
// and closed on the owner's thread, is never read by the reader again, not even when its number
// goes to another pipe.
void tst_PanePipe::aNewRelaysPipeFollowsTheOldOne() {
    PaneStoreSeams seams;
    PaneStore store(80, nullptr, nullptr, &seams);
    seams.holdReader(true);
    TestPipe old;
    store.attachPipe(old.readEnd);
    QVERIFY(old.write("the old relay\n"));
    old.closeWriteEnd();
    TestPipe next;
    store.attachPipe(next.readEnd);
    QVERIFY(next.write("the next relay\n"));
    store.append("given directly\n");

    TestPipe stranger;
    QVERIFY(stranger.write("not the pane's"));
    seams.holdReader(false);
    QVERIFY(next.write("and the rest"));
    next.closeWriteEnd();
    const QString expected = QStringLiteral("the old relay\nthe next relay\ngiven directly\n"
                                            "and the rest");
    // The reader reads the rest itself.
    QTRY_COMPARE(store.text(), expected);
    int left = 0;
    QCOMPARE(::ioctl(stranger.readEnd, FIONREAD, &left), 0);
    QCOMPARE(left, 14);
    ::close(stranger.readEnd);
}

void tst_PanePipe::clearTakesWhatThePipeHeld_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("shown");

    QTest::newRow("whole characters")
        << QByteArray("before the Clear\n") << QByteArray("after it") << QStringLiteral("after it");
    QTest::newRow("a character the Clear came in the middle of")
        << QByteArray("before \xe2\x82") << QByteArray("\xac after") << QStringLiteral("€ after");
}

// Everything that came before a Clear goes, also what the reader had not read yet; what comes
// after shows.
void tst_PanePipe::clearTakesWhatThePipeHeld() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QString, shown);

    PaneStoreSeams seams;
    PaneStore store(80, nullptr, nullptr, &seams);
    TestPipe pipe;
    store.append("shown already\n");
    seams.holdReader(true);
    store.attachPipe(pipe.readEnd);
    QVERIFY(pipe.write(before));
    store.clear();
    QCOMPARE(store.charCount(), 0);
    QVERIFY(pipe.write(after));
    seams.holdReader(false);
    pipe.closeWriteEnd();
    QTRY_COMPARE(store.text(), shown);
}

QTEST_GUILESS_MAIN(tst_PanePipe)
#include "tst_panepipe.moc"
