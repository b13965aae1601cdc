#pragma once

#include <QtGlobal>

#include <deque>
#include <vector>

namespace PaneScanner {

// Where indexing stands: the rows closed so far, and the row still open. Closed rows are not
// kept one by one (a newline flood has a row per byte): only where each group of rows starts,
// a group ending after GroupRows rows or the first row boundary past GroupBytes bytes. The rows
// inside a group are found again by scanning its bytes (PaneQueries).
struct Index {
    struct Group {
        qint64 row;
        qint64 byte;
        qint64 chars;
    };
    static constexpr qint64 GroupRows = 512;
    static constexpr qint64 GroupBytes = 4096;
    // A closed row as a scan that records rows sees it.
    struct Row {
        quint32 bytes;
        quint32 chars;
    };

    // In chunks, not one array: growing one array would copy all of it while the store is
    // locked.
    std::deque<Group> groups;
    qint64 closedRows = 0;
    qint64 groupRow = 0; // where the last group starts, also in a continuation
    qint64 groupByte = 0;
    qint64 done = 0;     // bytes that belong to units; the rest wait for more input
    qint64 openByte = 0; // start of the last row, still open
    qint64 openChar = 0;
    qint64 openBytes = 0;
    qint64 openChars = 0;
    int openCols = 0;
    // Which bytes the groups were found over: changes whenever rows already closed are dropped,
    // so that what was found by scanning them is not taken for the new ones (PaneRowCache, one
    // for the indexes that replace each other).
    quint64 id = 0;
    // When set, every closed row is recorded here.
    std::vector<Row> *record = nullptr;

    // No rows yet, at the start of a stream. replaced: the id of the index this one replaces, if
    // any; the new one's differs from every id before it.
    static Index atStart(quint64 replaced = 0);
    // No rows yet past start: what came before it is no longer kept, and its rows, bytes and
    // characters still count, so that positions held elsewhere keep their meaning.
    static Index atStart(const Group &start, quint64 replaced);
    // The first groups go with the bytes they hold (the oldest dropped): the index then starts
    // at what was group `count`, or at the open row when that is all.
    void dropFront(size_t count);
    const Group &first() const { return groups.front(); }
    // Closes no rows of its own yet and carries on where this one stands: a step fills it
    // outside the lock, then takeOver() adds what it found.
    Index continuation() const;
    void takeOver(const Index &next);
    void closeRow();
    // Where an ended stream left bytes that became units of their own: decoding starts afresh
    // here, and so do a row and a group, so that a scan of a group never runs across it.
    void breakHere();
    // Drops the rows from row on and opens row again, empty; it starts at byte and character
    // chars (row's start, found by the caller).
    void reopen(qint64 row, qint64 byte, qint64 chars);
    // The groups that start at or after byte, and where this index stands: what an edit before
    // byte may take over again with takeRowsFrom().
    Index rowsFrom(qint64 byte) const;
    // From a row's start on, rows depend only on the bytes that follow. So where this index is at
    // the start of a row that is where kept's group g starts, moved by byteShift (an edit before
    // it added byteShift bytes), the rest of kept's rows are this index's too, moved.
    void takeRowsFrom(const Index &kept, size_t g, qint64 byteShift);

    // Where the index stands now, to go back to it with rollback() as long as nothing but
    // further scanning happened since.
    struct Mark {
        size_t groups;
        qint64 closedRows, groupRow, groupByte, done, openByte, openChar, openBytes, openChars;
        int openCols;
    };
    Mark mark() const;
    void rollback(const Mark &mark);

    qint64 rowCount() const { return closedRows + 1; }
    qint64 charCount() const { return openChar + openChars; }
    // The group that holds row, byte or character position (a binary search).
    size_t groupOfRow(qint64 row) const;
    size_t groupOfByte(qint64 byte) const;
    size_t groupOfChar(qint64 position) const;
    // Where group g ends: the next group's start, or the open row's.
    qint64 groupEndByte(size_t g) const;
    qint64 groupEndRow(size_t g) const;
    qint64 groupEndChars(size_t g) const;
    // Bytes the index itself holds.
    qint64 heldBytes() const;

private:
    void startGroup();
};

} // namespace PaneScanner
