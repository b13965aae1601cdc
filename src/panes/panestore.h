#pragma once

#include "panes/panebytes.h"
#include "panes/panescanner.h"

#include <QByteArrayView>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

// What a pane holds: the bytes as they arrived, and a small index of the display rows they wrap
// into. Text positions count UTF-16 code units of the shown text (placeholders included), so they
// are the positions of text().
//
// Finding the rows and counting characters is one pass over each byte; for large amounts it runs
// on a thread of the store's own, so that appending costs the caller one copy. Every query
// answers from what is indexed so far and never waits for the indexing thread: the text grows as
// it publishes. waitIndexed() is the one wait, for callers that need everything appended.
//
// Bytes may also come from a pipe that a thread of the store's own reads straight into its
// blocks (attachPipe()).
class PaneStore final {
public:
    explicit PaneStore(int columns = 80);
    ~PaneStore();
    PaneStore(const PaneStore &) = delete;
    PaneStore &operator=(const PaneStore &) = delete;

    int columns() const;
    // Rows wrap after this many columns; a change re-reads everything held.
    void setColumns(int columns);

    // Copies bytes at once. Returns whether the text grew now; bytes left to the indexing
    // thread show when it publishes (the indexed callback).
    bool append(QByteArrayView bytes);
    // Reads fd (a pipe's read end, now the store's) until its end, then closes it. Pipes
    // attached while one is still open are read after it, in order.
    void attachPipe(int fd);
    // The stream ended: an unfinished character or a trailing CR becomes placeholders. Returns
    // 1 when the text grew, 0 when not, -1 when that shows later (the indexed callback): while
    // a pipe is attached it takes effect at the pipe's end.
    int finish();
    // Empties the shown text, and drops whatever was not indexed yet. Bytes of a character not
    // yet complete stay, so that the rest of it, when it comes, still shows whole.
    void clear();
    // Replaces the indexed text from..to (moved out to whole units) by text; returns the
    // position at which text now starts, and where it ends in end. Bytes not indexed yet keep
    // following the indexed text. to WholeText replaces everything, like clear().
    qint64 replace(qint64 from, qint64 to, const QString &text, qint64 *end = nullptr);
    static constexpr qint64 WholeText = std::numeric_limits<qint64>::max();

    // Waits until everything appended so far is indexed, with what an attached pipe holds now
    // (and its end, once the writer has closed it). For tests and for reading the whole text.
    void waitIndexed() const;

    // What is indexed so far; rows below rowCount() - 1 no longer change until the text is
    // edited, cleared or rewrapped.
    qint64 charCount() const;
    qint64 rowCount() const;
    qint64 bytesHeld() const;
    qint64 rowStart(qint64 row) const;
    qint64 rowOf(qint64 position) const;
    void rowUnits(qint64 row, std::vector<PaneUnit> &units) const;
    // The start of the unit that holds position, or the end of it when up is true.
    qint64 unitBoundary(qint64 position, bool up) const;
    QString text(qint64 from, qint64 to) const;
    QString text() const;

    // Called on the indexing thread after it made more text known.
    void setIndexedCallback(std::function<void()> callback);
    // Holds the indexing thread before its next step while held is true: for tests that show
    // what the store answers while indexing is behind.
    void holdIndexer(bool held);

private:
    using Index = PaneScanner::Index;
    using Span = PaneScanner::Span;
    using Step = PaneScanner::Step;
    using Lock = std::unique_lock<std::mutex>;

    struct Pipe {
        int fd;
        int finishes = 0; // finish() calls to apply at its end
    };

    bool idleLocked() const;
    void waitIdle(Lock &lock) const;
    void waitStep(Lock &lock) const;
    bool planLocked(Step &step) const;
    void publishLocked(Index &local, const Step &step, bool breakAdded);
    void indexLocked();
    void wake(Lock &lock);
    void indexer();
    void reader();
    void faulter();
    // Names the calling thread (as tools such as top and perf show it).
    static void nameThread(const char *name);
    static void runBehindWindow();
    void endPipeLocked(Lock &lock);
    void waitPipesLocked(Lock &lock) const;

    bool appendLocked(QByteArrayView bytes, Lock &lock);
    void truncateAt(qint64 byte);
    qint64 pendingStartLocked() const;
    void replaceAllLocked(const QString &text, qint64 *end, Lock &lock);
    void reset();
    qint64 charCountLocked() const { return m_ix.charCount(); }
    qint64 rowCountLocked() const { return m_ix.rowCount(); }
    qint64 rowChars(qint64 row) const;
    qint64 rowStartLocked(qint64 row) const;
    qint64 rowOfLocked(qint64 position) const;
    void rowUnitsLocked(qint64 row, std::vector<PaneUnit> &units) const;
    qint64 unitBoundaryLocked(qint64 position, bool up) const;
    QString textLocked(qint64 from, qint64 to) const;
    template <typename Fn> void forEachUnit(qint64 from, qint64 to, Fn &&fn) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_idle; // the indexing thread finished a step
    std::condition_variable m_work;         // there is something to index, or to stop
    std::thread m_thread;
    // Fault the next blocks in ahead of the ingest, off the indexing thread, which may lag. One
    // keeps up where fresh pages are cheap; where each costs more (a virtual machine whose host
    // takes freed memory back), more start, one each time the ingest finds no block ready.
    std::vector<std::thread> m_faulters;
    static constexpr size_t MostFaulters = 4;
    size_t m_faulting = 0; // blocks being made now
    std::condition_variable m_spareWanted;
    void addFaulter(Lock &lock);
    bool m_stop = false;
    bool m_held = false;
    bool m_busy = false;                // the indexing thread works on a step outside the lock
    mutable std::mutex m_callbackMutex; // held while m_indexed runs
    std::function<void()> m_indexed;

    std::thread m_reader;
    int m_wake = -1; // wakes the reader from poll(): a pipe was attached, or the store ends
    std::deque<Pipe> m_pipes;
    bool m_reading = false; // the reader has bytes in flight between its read and the store
    mutable std::condition_variable m_pipeRead; // the reader read, or a pipe ended

    PaneBytes m_bytes;
    qint64 m_scanned = 0; // bytes the index has been taken over (some may wait)
    // Where a stream ended with bytes that could have joined what follows (an unfinished
    // character, a CR): decoding starts afresh there, and so does a row.
    std::vector<qint64> m_breaks;
    size_t m_breaksDone = 0;       // breaks the index has been taken past
    std::deque<qint64> m_finishes; // streams ended at these sizes, not yet indexed

    int m_columns;
    Index m_ix;
};
