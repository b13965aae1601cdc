#pragma once

#include "panes/panedecoder.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

// How held bytes become display rows: the index of the rows found so far, and the scan that
// takes it further. Nothing here locks or holds bytes; callers hand in runs of what they hold.
namespace PaneScanner {

// Rows wrap after at most this many columns, which keeps a row's bytes within 16 bits.
constexpr int MaxColumns = 4096;

// A run of held bytes, in stream order.
struct Span {
    qint64 start;
    const uchar *data;
    qsizetype size;
};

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
    // so that what was found by scanning them is not taken for the new ones.
    quint64 id = 0;
    // When set, every closed row is recorded here.
    std::vector<Row> *record = nullptr;

    // No rows yet, at the start of a stream.
    static Index atStart();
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
    // Bytes the index itself holds.
    qint64 heldBytes() const;

private:
    void startGroup();
};

// A piece of indexing work, in stream order.
struct Step {
    enum Kind {
        Scan,   // bytes not yet looked at
        Break,  // a place where an ended stream left bytes that became units of their own
        Finish, // a stream ended here
    } kind;
    qint64 end;
};

// Takes ix on to step.end over spans, which hold the bytes from ix.done on. Returns whether an
// ended stream left bytes that became units of their own (a break).
bool runStep(Index &ix, const Step &step, const std::vector<Span> &spans, int columns);
// Decodes ix.done..end into units and places them in rows; with final false a unit that may
// continue past end is left for later.
void scan(Index &ix, const std::vector<Span> &spans, int columns, qint64 end, bool final);
// The same without the vector instructions that classify sixteen bytes at once, as it runs on
// processors that lack them; for tests.
void scanPortable(Index &ix, const std::vector<Span> &spans, int columns, qint64 end, bool final);
// The same, the plain way: one decoded unit after another. scan() must give exactly its rows;
// tests and the fuzzer hold the two side by side.
void scanUnits(Index &ix, const std::vector<Span> &spans, int columns, qint64 end, bool final);

// The run of held bytes (any type with start, data and size) that holds pos.
template <typename S> const S &spanAt(const std::vector<S> &spans, qint64 pos) {
    auto it = std::upper_bound(spans.begin(), spans.end(), pos,
                               [](qint64 p, const S &s) { return p < s.start; });
    return *(it - 1);
}

template <typename S>
void copyFrom(const std::vector<S> &spans, qint64 from, qsizetype size, uchar *to) {
    if (size <= 0)
        return;
    auto it = std::upper_bound(spans.begin(), spans.end(), from,
                               [](qint64 p, const S &s) { return p < s.start; }) -
              1;
    while (size > 0) {
        const qsizetype offset = qsizetype(from - it->start);
        const qsizetype n = std::min<qsizetype>(size, it->size - offset);
        std::memcpy(to, it->data + offset, size_t(n));
        to += n;
        from += n;
        size -= n;
        ++it;
    }
}

} // namespace PaneScanner
