#pragma once

#include "panes/rows/panescanner.h"
#include "panes/store/panebudget.h"
#include "panes/store/panebytes.h"
#include "panes/store/panefaulter.h"
#include "panes/store/panepipe.h"
#include "panes/store/panequeries.h"

#include <QByteArrayView>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class PaneStore;

// What tests do to a store that its owner never does: hold its indexing thread or its pipe reader
// before their next step, to see what the store answers while they are behind, and show the
// waiting tail at once instead of after TailDelayMs. Whoever makes the store hands one in
// (PaneStore's constructor); a store made without one is never held. It outlives the store, and
// acts on it from the store's construction to its end.
class PaneStoreSeams final {
public:
    // Holds the indexing thread before its next step while held is true. A held store shows no
    // waiting tail.
    void holdIndexer(bool held);
    // Holds the pipe reader before its next read while held is true.
    void holdReader(bool held);
    // Indexes what came and shows the tail now, as if no byte had come for a frame.
    void showTailNow();

private:
    friend class PaneStore;
    PaneStore *m_store = nullptr;
};

// What a pane holds: the bytes as they arrived, and a small index of the display rows they wrap
// into. Text positions count UTF-16 code units of the shown text (placeholders included), so they
// are the positions of text().
//
// Finding the rows and counting characters is one pass over each byte; for large amounts it runs
// on a thread of the store's own, so that appending costs the caller one copy. Every query
// answers from what is indexed so far and never waits for the indexing thread: the text grows as
// it publishes. waitIndexed() is the one wait, for callers that need everything appended.
//
// Bytes that may still become one character with what follows (an unfinished UTF-8 sequence, a
// CR) wait for it, but not for long: when no byte has come for a frame or two (TailDelayMs to
// twice that) they show as they stand, and when the rest comes, what it makes replaces them
// (takeReplaced()).
//
// Within a budget (PaneBudget, shared with the other pane) the oldest bytes go in whole blocks;
// the text then starts with one box of its own (PaneUnit::Dropped, its own row) that says how
// many earlier bytes are no longer kept, and positions count from that box. Inside, positions
// count from the last clear, what went included (PaneQueries); what went unindexed is never
// indexed. The owner hears of a drop as of new text (the indexed callback) and takes what moved
// with takeDropped().
//
// Threads, each named as top shows it:
// - the owner's thread (the window's): appends, edits and queries. Small appends are indexed
//   right there, and so are the rows an edit changes (not the rest after it). Before it appends
//   directly or clears, it reads what the pipes hold itself (PanePipeReader::drainLocked()), so
//   that bytes show in the order they came.
// - "pane indexer" (m_indexer, started by the first append handed over): takes the steps
//   planned under m_mutex, scans each with the lock released, publishes it under the lock, then
//   calls m_indexed; shows the waiting tail when no byte has come for TailDelayMs.
// - "pane reader" (m_reader, started by attachPipe()) and "pane faulter" (m_faulters): see
//   panepipe.h and panefaulter.h.
// - any thread that needs a block within the budget (another store's faulters and reader, the
//   window's thread giving memory back) drops this store's oldest bytes (dropOldest()).
// Locks: m_mutex guards every member but m_indexed, and is the lock that the reader and the
// faulters share. m_callbackMutex guards m_indexed and is held while it runs. No thread holds
// both at once, so there is no order to keep; helpers that need m_mutex held end in Locked. The
// budget's mutex may be taken with m_mutex held; a call that may reach another store
// (PaneBudget::takeBlock()) is made with m_mutex released, so no thread holds two stores' locks.
class PaneStore final : private PanePipeReader::Sink,
                        private PaneBudget::Member,
                        private PaneFaulters::Source {
public:
    // verdicts: which characters the fonts show as their code point (none: the decoder's own
    // rules only); they must outlive the store. seams: what a test holds or shortens (none for
    // the program's own stores).
    explicit PaneStore(int columns = 80, std::shared_ptr<PaneBudget> budget = nullptr,
                       const PaneVerdicts *verdicts = nullptr, PaneStoreSeams *seams = nullptr);
    ~PaneStore();
    PaneStore(const PaneStore &) = delete;
    PaneStore &operator=(const PaneStore &) = delete;

    int columns() const;
    // Rows wrap after this many columns; a change re-reads everything held.
    void setColumns(int columns);

    // Copies bytes at once, after everything the attached pipes hold now. Returns whether the
    // text grew now; bytes left to the indexing thread show when it publishes (the indexed
    // callback).
    bool append(QByteArrayView bytes);
    // Reads fd (a pipe's read end, now the store's) until its end, then closes it. Pipes
    // attached while one is still open are read after it, in order.
    void attachPipe(int fd);
    // The stream ended: an unfinished character or a trailing CR becomes placeholders. Returns
    // 1 when the text grew, 0 when not, -1 when that shows later (the indexed callback): while
    // a pipe is attached it takes effect at the pipe's end.
    int finish();
    // Empties the shown text, and drops whatever was not indexed yet, with what the attached
    // pipes hold now. Bytes of a character not yet complete and not shown yet stay, so that the
    // rest of it, when it comes, still shows whole; shown (the tail), they go with the text.
    void clear();
    // Replaces the indexed text from..to (moved out to whole units) by text; returns the
    // position at which text now starts, and where it ends in end. Bytes not indexed yet keep
    // following the indexed text. to WholeText replaces everything, like clear().
    qint64 replace(qint64 from, qint64 to, const QString &text, qint64 *end = nullptr);
    // The same with text in UTF-8, for any range but the whole text.
    qint64 replaceUtf8(qint64 from, qint64 to, QByteArrayView utf8, qint64 *end = nullptr);
    static constexpr qint64 WholeText = std::numeric_limits<qint64>::max();
    // Whether an edit now starts at once: not while the indexing thread is in a step, which may
    // wait long for the verdicts of characters never seen. Either way that thread takes no
    // further step until editDone(); the indexed callback tells when the step under way is done.
    bool readyToEdit();
    void editDone();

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
    // Bytes the row index itself takes, apart from the bytes it indexes.
    qint64 indexBytes() const;

    // Earlier bytes no longer kept (since the last clear), and the text of the box that says so.
    qint64 droppedBytes() const;
    QString droppedLabel() const;
    static QString droppedLabel(qint64 bytes);
    // The characters of that box and its line end at the text's start (0 while none went).
    qint64 frontChars() const;
    // What the drops since the last call did to the positions the owner holds: the text's first
    // removedChars (removedRows rows) went, and the box's insertedChars (insertedRows) stand
    // there now. removedText is the start of what went, at most NotifiedChars. origin and
    // frontChars map positions to those that stay meaningful across drops (absolute()), and are
    // filled in always; returns whether anything went.
    struct Dropped {
        qint64 removedChars = 0;
        qint64 removedRows = 0;
        qint64 insertedChars = 0;
        qint64 insertedRows = 0;
        QString removedText;
        qint64 origin = 0;
        qint64 frontChars = 0;
        // A position as counted since the last clear: a position in the box is the first kept.
        qint64 absolute(qint64 position) const {
            return position < frontChars ? origin + frontChars : position + origin;
        }
    };
    bool takeDropped(Dropped &dropped);
    static constexpr qint64 NotifiedChars = 4096;
    // For copies, positions since the last clear (Dropped::absolute()): where the kept text
    // starts, and the text of from..to, empty when from is no longer kept.
    qint64 keptStart() const;
    QString keptText(qint64 from, qint64 to) const;

    // Text shown before that no longer stands from `from` on: the tail, once the rest of its
    // character came. The text before `from` is as it was; from there on it is new. Returns
    // false when, since the last call, the text only grew.
    struct Replaced {
        qint64 from = -1;
        QString removed;
    };
    bool takeReplaced(Replaced &replaced);
    static constexpr int TailDelayMs = 16;

    // Called on the indexing thread after it made more text known.
    void setIndexedCallback(std::function<void()> callback);

private:
    friend class PaneStoreSeams;
    // PaneStoreSeams
    void showTailNow();
    void holdIndexer(bool held);
    void holdReader(bool held);

    using Index = PaneScanner::Index;
    using Span = PaneScanner::Span;
    using Step = PaneScanner::Step;
    using Lock = std::unique_lock<std::mutex>;

    // Appends and rewraps up to this size, when nothing else waits, are indexed at once: cheaper
    // than handing them over.
    static constexpr qint64 InlineBytes = 4 * 1024;
    // Within a budget, the most bytes left unread behind a flood that outruns the indexer: what
    // it reads in about a second (random bytes, the slowest but for other scripts).
    static constexpr qint64 BehindBytes = qint64(256) << 20;
    // The indexing thread makes what it found known after this many bytes. An edit waits for at
    // most one such step.
    static constexpr qint64 BatchBytes = 128 * 1024;

    PaneQueries queriesLocked() const { return {m_ix, m_bytes, m_columns, m_rows, m_verdicts}; }
    // The box before the text kept, when bytes went: its characters (label and line end) and
    // rows; and the translation of positions and rows to those inside and back.
    qint64 frontCharsLocked() const;
    qint64 frontRowsLocked() const { return m_bytes.base() > 0 ? 1 : 0; }
    const QString &labelLocked() const;
    qint64 insideLocked(qint64 position) const;
    qint64 shownLocked(qint64 position) const;
    QString textLocked(qint64 from, qint64 to) const;

    // Memory within the budget (panestoredrops.cpp).
    void reportLocked();
    bool provideBlockLocked(Lock &lock, bool faultIn);
    bool dropOldestLocked(Lock &lock, std::vector<PaneBytes::Block> &freed);
    bool dropOnceLocked(std::vector<PaneBytes::Block> &freed);
    void releaseParkedLocked();
    // Of blocks that go, those the indexer's step under way reads wait for its end.
    void parkStepBlocksLocked(std::vector<PaneBytes::Block> &blocks);
    void recycleLocked(Lock &lock);
    // PaneBudget::Member
    bool dropOldest(std::vector<PaneBytes::Block> &freed) override;
    void dropSpares() override;
    // PaneFaulters::Source
    PaneBytes::Block makeBlock() override;
    void gaveBlockLocked() override;
    bool aheadLocked() const override;
    bool idleLocked() const;
    void waitIdleLocked(Lock &lock) const;
    void waitStepLocked(Lock &lock) const;
    bool planLocked(Step &step) const;
    bool publishLocked(Index &local, const Step &step, bool breakAdded);
    void indexLocked();
    // Takes the planned steps as far as end, no further; false when the system refused the
    // memory for one (what is left is then the indexing thread's).
    bool indexUpToLocked(qint64 end);
    void wakeLocked();
    void indexer();
    bool waitForWorkLocked(Lock &lock, Step &step);

    // The tail: bytes at the end that wait for more to make a unit.
    bool tailWaitingLocked() const;
    bool showTailLocked();
    // Before the bytes or the index change: the tail shown goes back to waiting. replaced: the
    // rest of its bytes came, and what they make is told of by takeReplaced().
    void hideTailLocked(bool replaced);
    // The tail shown stays as it shows: the stream counts as ended after it.
    void keepTailLocked();

    bool appendLocked(QByteArrayView bytes, Lock &lock);
    void truncateAtLocked(qint64 byte);
    void rejoinLocked(const Index &before, qint64 restStart, qint64 byteShift);
    qint64 pendingStartLocked() const;
    void replaceAllLocked(const QString &text, qint64 *end, Lock &lock);
    void resetLocked();

    // PanePipeReader::Sink
    PaneBytes::Reservation reserveLocked(Lock &lock) override;
    void committedLocked(qsizetype got, Lock &lock) override;
    void pipeEndedLocked(int finishes, Lock &lock) override;
    void memoryRefused() override;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_idle; // the indexing thread finished a step
    std::condition_variable m_work;         // there is something to index, or to stop
    std::thread m_indexer;
    bool m_stop = false;
    bool m_held = false;
    bool m_editWaits = false;           // an edit waits for the step under way, and then goes first
    bool m_busy = false;                // the indexing thread works on a step outside the lock
    mutable std::mutex m_callbackMutex; // held while m_indexed runs
    std::function<void()> m_indexed;

    const PaneVerdicts *const m_verdicts;
    PaneBytes m_bytes;
    qint64 m_scanned = 0; // bytes the index has been taken over (some may wait)
    // Where a stream ended with bytes that could have joined what follows (an unfinished
    // character, a CR): decoding starts afresh there, and so does a row.
    std::vector<qint64> m_breaks;
    size_t m_breaksDone = 0;       // breaks the index has been taken past
    std::deque<qint64> m_finishes; // streams ended at these sizes, not yet indexed

    int m_columns;
    Index m_ix;
    mutable PaneRowCache m_rows;

    bool m_tailShown = false;
    bool m_tailTiming = false; // the indexer waits to show the tail
    Index::Mark m_tailMark{};  // the index before the tail was shown
    QString m_tailText;
    Replaced m_replaced;

    std::shared_ptr<PaneBudget> m_budget;
    // The bytes of the step the indexer takes outside the lock; a block that held some of them
    // and went waits here for the step's end (releaseParkedLocked()), and the step is dropped
    // when the index started afresh meanwhile (m_restarts).
    std::vector<Span> m_stepSpans;
    std::vector<PaneBytes::Block> m_parked;
    quint64 m_restarts = 0;
    Dropped m_dropped;         // drops not taken yet
    bool m_dropToTell = false; // the indexer calls the indexed callback for a drop
    mutable qint64 m_labelFor = -1;
    mutable QString m_label;

    PaneFaulters m_faulters;
    PanePipeSeams m_readerSeams; // the reader's, reached only through PaneStoreSeams
    PanePipeReader m_reader;
};
