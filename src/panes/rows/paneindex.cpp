/*
 * Moves an index along as rows close: the open row's counters grow outside, closeRow() folds them
 * into the totals, and startGroup() notes a new group whenever the current one is full. A step
 * works on a continuation() and hands its groups back through takeOver(). For an edit, rowsFrom()
 * has to save the later groups before reopen() cuts them off, and takeRowsFrom() attaches them
 * again once the rows line up. The lookups rely on groups being sorted and holding at least one
 * entry.
 */
#include "panes/rows/paneindex.h"

#include <algorithm>

namespace PaneScanner {

Index Index::atStart(quint64 replaced) {
    Index ix;
    // The binary searches step back one from the first later group, so there has to be a group at
    // zero even before any row exists.
    ix.groups.push_back({0, 0, 0});
    ix.id = replaced + 1;
    return ix;
}

Index Index::atStart(const Group &start, quint64 replaced) {
    Index ix;
    ix.groups.push_back(start);
    ix.closedRows = ix.groupRow = start.row;
    ix.groupByte = ix.done = ix.openByte = start.byte;
    ix.openChar = start.chars;
    ix.id = replaced + 1;
    return ix;
}

// Row, byte and character numbers are not rebased: with groups starting at rows 0, 512 and 1024,
// dropping two leaves a first group that still says row 1024. The open row survives even when
// every group goes.
void Index::dropFront(size_t count) {
    if (count >= groups.size()) {
        groups.clear();
        startGroup();
    } else {
        groups.erase(groups.begin(), groups.begin() + qsizetype(count));
    }
    ++id;
}

// groups stays empty and record stays null in the copy. groupRow and groupByte go along so that
// the group begun in this index fills up at the same row as if it had been scanned here.
Index Index::continuation() const {
    Index next;
    next.closedRows = closedRows;
    next.groupRow = groupRow;
    next.groupByte = groupByte;
    next.done = done;
    next.openByte = openByte;
    next.openChar = openChar;
    next.openBytes = openBytes;
    next.openChars = openChars;
    next.openCols = openCols;
    next.id = id;
    return next;
}

namespace {

// Where an index stands past its groups: the same fields in an index, in the next steps found
// beside it and in a mark of it, so that taking over and going back cannot drift apart.
template <typename Position> void takePosition(Index &to, const Position &from) {
    to.closedRows = from.closedRows;
    to.groupRow = from.groupRow;
    to.groupByte = from.groupByte;
    to.done = from.done;
    to.openByte = from.openByte;
    to.openChar = from.openChar;
    to.openBytes = from.openBytes;
    to.openChars = from.openChars;
    to.openCols = from.openCols;
}

} // namespace

// Correct only if this index has not moved since continuation() was taken, because the positions
// are replaced, not added up. id and record stay this index's own.
void Index::takeOver(const Index &next) {
    groups.insert(groups.end(), next.groups.begin(), next.groups.end());
    takePosition(*this, next);
}

void Index::startGroup() {
    groups.push_back({closedRows, openByte, openChar});
    groupRow = closedRows;
    groupByte = openByte;
}

void Index::closeRow() {
    // Has to run before the counters are zeroed below.
    if (record)
        record->push_back({quint32(openBytes), quint32(openChars)});
    openByte += openBytes;
    openChar += openChars;
    openBytes = 0;
    openChars = 0;
    openCols = 0;
    ++closedRows;
    // Rows of 100 bytes end a group after the 41st (4100 bytes), rows of one byte after the 512th.
    if (closedRows - groupRow >= GroupRows || openByte - groupByte >= GroupBytes)
        startGroup();
}

void Index::breakHere() {
    if (openBytes > 0)
        closeRow();
    // If closeRow() has just started a group here, or nothing came since the last one, the starts
    // are equal and a second, empty group is avoided.
    if (groupByte != openByte)
        startGroup();
}

void Index::reopen(qint64 row, qint64 byte, qint64 chars) {
    // The group that holds row stays, even if row is its first. With starts at 0, 512 and 1024,
    // reopening row 700 keeps two groups and sets groupRow to 512. row must not lie before the
    // first group.
    groups.resize(groupOfRow(row) + 1);
    const Group &last = groups.back();
    closedRows = row;
    groupRow = last.row;
    groupByte = last.byte;
    openByte = byte;
    openChar = chars;
    openBytes = openChars = 0;
    openCols = 0;
    // Scanning resumes at the reopened row, so its bytes are decoded again.
    done = byte;
    ++id;
}

Index Index::rowsFrom(qint64 byte) const {
    Index kept = continuation();
    const auto first = std::lower_bound(groups.begin(), groups.end(), byte,
                                        [](const Group &g, qint64 b) { return g.byte < b; });
    kept.groups.assign(first, groups.end());
    return kept;
}

void Index::takeRowsFrom(const Index &kept, size_t g, qint64 byteShift) {
    const Group &meet = kept.groups[g];
    // Taken before closedRows is overwritten. If kept's group began at row 600 and this index has
    // closed 601 rows, every later row moves by 1.
    const qint64 rowShift = closedRows - meet.row;
    const qint64 charShift = openChar - meet.chars;
    // A group that starts here already is kept's group g, moved.
    if (!groups.empty() && groups.back().byte == openByte)
        groups.pop_back();
    for (auto it = kept.groups.begin() + qsizetype(g); it != kept.groups.end(); ++it)
        groups.push_back({it->row + rowShift, it->byte + byteShift, it->chars + charShift});
    closedRows = kept.closedRows + rowShift;
    groupRow = kept.groupRow + rowShift;
    groupByte = kept.groupByte + byteShift;
    done = kept.done + byteShift;
    openByte = kept.openByte + byteShift;
    openChar = kept.openChar + charShift;
    // The open row's counters are relative to its start, so they need no shift.
    openBytes = kept.openBytes;
    openChars = kept.openChars;
    openCols = kept.openCols;
}

Index::Mark Index::mark() const {
    return {groups.size(), closedRows, groupRow,  groupByte, done,
            openByte,      openChar,   openBytes, openChars, openCols};
}

// Scanning only appends groups, so cutting back to the old count restores them. Rows already added
// to record stay there.
void Index::rollback(const Mark &mark) {
    groups.resize(mark.groups);
    takePosition(*this, mark);
}

size_t Index::groupOfRow(qint64 row) const {
    // Finds the first group that starts after row and steps back one: with starts at 0, 512 and
    // 1024, row 512 gives group 1. Rows past the last start give the last group; a row before the
    // first would wrap around.
    auto it = std::upper_bound(groups.begin(), groups.end(), row,
                               [](qint64 r, const Group &g) { return r < g.row; });
    return size_t(it - groups.begin()) - 1;
}

size_t Index::groupOfByte(qint64 byte) const {
    auto it = std::upper_bound(groups.begin(), groups.end(), byte,
                               [](qint64 b, const Group &g) { return b < g.byte; });
    return size_t(it - groups.begin()) - 1;
}

size_t Index::groupOfChar(qint64 position) const {
    auto it = std::upper_bound(groups.begin(), groups.end(), position,
                               [](qint64 c, const Group &g) { return c < g.chars; });
    return size_t(it - groups.begin()) - 1;
}

qint64 Index::groupEndByte(size_t g) const {
    return g + 1 < groups.size() ? groups[g + 1].byte : openByte;
}

qint64 Index::groupEndRow(size_t g) const {
    return g + 1 < groups.size() ? groups[g + 1].row : closedRows;
}

qint64 Index::groupEndChars(size_t g) const {
    return g + 1 < groups.size() ? groups[g + 1].chars : openChar;
}

qint64 Index::heldBytes() const {
    // A deque keeps its elements in nodes of 512 bytes, and a pointer to each.
    constexpr size_t perNode = 512 / sizeof(Group);
    // The extra node stands for the one that is partly filled.
    const size_t nodes = groups.size() / perNode + 1;
    return qint64(nodes * (512 + sizeof(void *)) + sizeof(Index));
}

} // namespace PaneScanner
