#include "mixedbytes.h"
#include "panes/store/panepipe.h"
#include "panes/store/panestore.h"
#include "testpipe.h"

#include <QRandomGenerator>
#include <QTest>

#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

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

// What a reader reads into: a buffer of its own, where the system refuses the memory for the
// first reservations (the store's vectors that could not grow), by throwing or by giving none.
class RefusingSink final : public PanePipeReader::Sink {
public:
    RefusingSink(std::mutex &mutex, int throws, int empties)
        : m_mutex(mutex)
        , m_throws(throws)
        , m_empties(empties) {}

    PaneBytes::Reservation reserveLocked(PanePipeReader::Lock &) override {
        if (m_throws > 0) {
            --m_throws;
            throw std::bad_alloc();
        }
        if (m_empties > 0) {
            --m_empties;
            return {};
        }
        m_buffer.resize(size_t(m_got) + 4096);
        return {m_buffer.data() + m_got, 4096};
    }
    void committedLocked(qsizetype got, PanePipeReader::Lock &) override {
        m_got += got;
        m_changed.notify_all();
    }
    void pipeEndedLocked(int, PanePipeReader::Lock &) override {
        m_ended = true;
        m_changed.notify_all();
    }
    void memoryRefused() override { ++m_refused; }

    // Waits (a few seconds at most) until the pipe ended or size bytes came.
    QByteArray waitFor(qsizetype size, bool *ended) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10),
                           [&] { return m_ended || m_got >= size; });
        *ended = m_ended;
        return QByteArray(reinterpret_cast<const char *>(m_buffer.data()), m_got);
    }
    int refused() const { return m_refused; }

private:
    std::mutex &m_mutex;
    int m_throws;
    int m_empties;
    std::vector<uchar> m_buffer;
    qsizetype m_got = 0;
    bool m_ended = false;
    std::atomic<int> m_refused{0};
    std::condition_variable m_changed;
};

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
    void memoryRefusedLeavesTheBytesInThePipe_data();
    void memoryRefusedLeavesTheBytesInThePipe();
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
void tst_PanePipe::memoryRefusedLeavesTheBytesInThePipe_data() {
    QTest::addColumn<int>("throws");
    QTest::addColumn<int>("empties");
    QTest::addColumn<bool>("drained");
    QTest::newRow("refused by a throw, on the reader") << 2 << 0 << false;
    QTest::newRow("no room given, on the reader") << 0 << 2 << false;
    QTest::newRow("refused by a throw, drained by the owner") << 1 << 0 << true;
    QTest::newRow("no room given, drained by the owner") << 0 << 1 << true;
}

// Memory the system refuses on the way to a read is the reader's to bear: the bytes wait in the
// pipe, the store is asked to give memory back, and the next try reads them; the pipe has not
// ended until its writer is gone.
void tst_PanePipe::memoryRefusedLeavesTheBytesInThePipe() {
    QFETCH(int, throws);
    QFETCH(int, empties);
    QFETCH(bool, drained);
    std::mutex mutex;
    RefusingSink sink(mutex, throws, empties);
    PanePipeSeams seams;
    PanePipeReader reader(mutex, sink, &seams);
    TestPipe pipe;
    const QByteArray bytes = floodBytes(7, 10000);
    if (drained)
        seams.hold(true);
    reader.attach(pipe.readEnd);
    QVERIFY(pipe.write(bytes));
    if (drained) {
        // The owner reads what the pipe holds itself; what it could not read stays for the
        // reader.
        PanePipeReader::Lock lock(mutex);
        reader.drainLocked(lock);
        lock.unlock();
        seams.hold(false);
    }
    bool ended = false;
    QCOMPARE(sink.waitFor(bytes.size(), &ended), bytes);
    QVERIFY(!ended);
    QCOMPARE(sink.refused(), drained ? 0 : throws + empties);
    pipe.closeWriteEnd();
    QCOMPARE(sink.waitFor(bytes.size() + 1, &ended), bytes);
    QVERIFY(ended);
}

#include "tst_panepipe.moc"
