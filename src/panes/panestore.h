#pragma once

#include "panes/panebytes.h"
#include "panes/panescanner.h"

#include <QByteArray>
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
// are the positions of text(). Large chunks are kept as the QByteArray that brought them, small
// ones are copied into blocks.
//
// Finding the rows and counting characters is one pass over each byte; for large amounts it runs
// on a thread of the store's own, so that appending costs the caller O(1) per chunk. The queries
// below are exact: they wait until everything appended before them is indexed. The shown*()
// queries answer from what is indexed so far, without waiting, for drawing during a flood.
class PaneStore final {
public:
    explicit PaneStore(int columns = 80);
    ~PaneStore();
    PaneStore(const PaneStore &) = delete;
    PaneStore &operator=(const PaneStore &) = delete;

    int columns() const;
    // Rows wrap after this many columns; a change re-reads everything held.
    void setColumns(int columns);

    // Returns whether the shown text grew.
    bool append(const char *data, qsizetype size);
    bool append(const QByteArray &bytes);
    // The stream ended: an unfinished character or a trailing CR becomes placeholders. Returns
    // 1 when the text grew, 0 when not, -1 when that is not known yet: takeFinishChanged() tells
    // once the indexing thread has got there.
    int finish();
    bool takeFinishChanged();
    // Empties the shown text. Bytes of a character not yet complete stay, so that the rest of it,
    // when it comes, still shows whole.
    void clear();
    // Replaces the shown text from..to (moved out to whole units) by text; returns the position
    // at which text now starts, and where it ends in end.
    // to WholeText replaces all without waiting for what is still being indexed.
    qint64 replace(qint64 from, qint64 to, const QString &text, qint64 *end = nullptr);
    static constexpr qint64 WholeText = std::numeric_limits<qint64>::max();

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

    // What is indexed so far; rows below shownRowCount() - 1 no longer change until the text is
    // edited, cleared or rewrapped.
    qint64 shownCharCount() const;
    qint64 shownRowCount() const;
    qint64 shownRowStart(qint64 row) const;
    qint64 shownRowOf(qint64 position) const;
    void shownRowUnits(qint64 row, std::vector<PaneUnit> &units) const;
    // Waits for the indexing thread only when little is left for it to do.
    void settle() const;
    // Called on the indexing thread after it made more rows known.
    void setIndexedCallback(std::function<void()> callback);

private:
    using Index = PaneScanner::Index;
    using Span = PaneScanner::Span;
    using Step = PaneScanner::Step;
    using Lock = std::unique_lock<std::mutex>;

    bool idleLocked() const;
    void waitIdle(Lock &lock) const;
    bool planLocked(Step &step) const;
    void publishLocked(Index &local, const Step &step, bool breakAdded);
    void indexLocked();
    void wake(Lock &lock);
    void indexer();
    void tightenLocked(Lock &lock);

    bool appendLocked(const char *data, qsizetype size, const QByteArray *whole, Lock &lock);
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
    mutable std::condition_variable m_idle; // the indexing thread has caught up
    std::condition_variable m_work;         // there is something to index, or to stop
    std::thread m_thread;
    bool m_stop = false;
    bool m_busy = false;        // the indexing thread works on a step outside the lock
    std::mutex m_callbackMutex; // held while m_indexed runs
    std::function<void()> m_indexed;

    PaneBytes m_bytes;
    qint64 m_scanned = 0; // bytes the index has been taken over (some may wait)
    // Where a stream ended with bytes that could have joined what follows (an unfinished
    // character, a CR): decoding starts afresh there, and so does a row.
    std::vector<qint64> m_breaks;
    size_t m_breaksDone = 0;       // breaks the index has been taken past
    std::deque<qint64> m_finishes; // streams ended at these sizes, not yet indexed
    bool m_finishChanged = false;

    int m_columns;
    Index m_ix;
};
