/*
 * Turns rows, text positions and byte offsets into one another by narrowing in steps: the index
 * gives the group, a scan of that group gives its row starts, and decoding one row gives the unit.
 * Row starts are kept in PaneRowCache, so nearby questions share a scan. The row still open lies
 * outside the groups and is answered from the index's open fields; its number is closedRows.
 */
#include "panes/panequeries.h"

#include <algorithm>

using PaneScanner::Index;

const std::vector<PaneRowCache::Offset> &PaneRowCache::rows(const Index &ix, const PaneBytes &bytes,
                                                            int columns, size_t group) {
    const qint64 end = ix.groupEndByte(group);
    for (const Entry &entry : m_entries)
        if (entry.id == ix.id && entry.group == group && entry.end == end)
            return entry.rows;

    // A group starts a row, holds whole units and ends where a row ends: scanned on its own it
    // gives its rows again, the last one left open when the unit that wrapped it lies beyond. A
    // group of one row (a long one) is known without.
    const Index::Group &start = ix.groups[group];
    m_found.clear();
    if (ix.groupEndRow(group) - start.row == 1) {
        m_found.push_back(
            {quint32(end - start.byte), quint32(ix.groupEndChars(group) - start.chars)});
    } else if (end > start.byte) {
        Index scan;
        scan.done = scan.openByte = scan.groupByte = start.byte;
        scan.record = &m_found;
        PaneScanner::scan(scan, bytes.spans(start.byte, end), columns, end, true);
        if (scan.openBytes > 0)
            scan.closeRow();
    }

    // Entries are replaced in turn, so the returned reference holds these rows only until the
    // sixteenth further miss or clear().
    Entry &entry = m_entries[m_next];
    m_next = (m_next + 1) % Entries;
    entry.id = ix.id;
    entry.group = group;
    entry.end = end;
    entry.rows.clear();
    entry.rows.reserve(m_found.size() + 1);
    // Sums lengths into starts: rows of 10, 7 and 3 bytes give 0, 10, 17 and 20, the last being
    // the group's end.
    Offset at = {0, 0};
    entry.rows.push_back(at);
    for (const Index::Row &row : m_found) {
        at.byte += row.bytes;
        at.chars += row.chars;
        entry.rows.push_back(at);
    }
    Q_ASSERT(qint64(m_found.size()) == ix.groupEndRow(group) - start.row);
    return entry.rows;
}

void PaneRowCache::clear() {
    for (Entry &entry : m_entries)
        entry = Entry();
}

PaneQueries::Place PaneQueries::row(qint64 row) const {
    row = std::clamp<qint64>(row, 0, m_ix.closedRows);
    if (row == m_ix.closedRows)
        return {m_ix.openByte, m_ix.openChar, m_ix.openBytes};
    const size_t g = m_ix.groupOfRow(row);
    const Index::Group &group = m_ix.groups[g];
    const auto &rows = groupRows(g);
    // A list with a single entry means a group without rows.
    if (rows.size() < 2)
        return {group.byte, group.chars, 0};
    // The last entry is an end and not a row, so the index stops one short of it and rows[r + 1]
    // below always exists.
    const size_t r = std::min(size_t(row - group.row), rows.size() - 2);
    return {group.byte + rows[r].byte, group.chars + rows[r].chars,
            qint64(rows[r + 1].byte - rows[r].byte)};
}

qint64 PaneQueries::rowOf(qint64 position) const {
    if (position >= m_ix.openChar)
        return m_ix.closedRows;
    if (position <= 0)
        return 0;
    const size_t g = m_ix.groupOfChar(position);
    const Index::Group &group = m_ix.groups[g];
    const auto &rows = groupRows(g);
    if (rows.size() < 2)
        return group.row;
    const qint64 within = position - group.chars;
    // Finds the first row that starts after the position and steps back one. With starts 0, 10 and
    // 17, position 10 lands on row 1 and 9 on row 0; leaving out the end entry keeps the result
    // within the group.
    auto it = std::upper_bound(rows.begin(), rows.end() - 1, within,
                               [](qint64 c, const PaneRowCache::Offset &o) { return c < o.chars; });
    return group.row + qint64(it - rows.begin()) - 1;
}

qint64 PaneQueries::rowOfByte(qint64 byte) const {
    if (byte >= m_ix.openByte)
        return m_ix.closedRows;
    if (byte <= 0)
        return 0;
    const size_t g = m_ix.groupOfByte(byte);
    const Index::Group &group = m_ix.groups[g];
    const auto &rows = groupRows(g);
    if (rows.size() < 2)
        return group.row;
    const qint64 within = byte - group.byte;
    auto it = std::upper_bound(rows.begin(), rows.end() - 1, within,
                               [](qint64 b, const PaneRowCache::Offset &o) { return b < o.byte; });
    return group.row + qint64(it - rows.begin()) - 1;
}

void PaneQueries::rowUnits(qint64 row, std::vector<PaneUnit> &units) const {
    units.clear();
    // Out of range gives no units here, whereas row() would clamp to an existing row.
    if (row < 0 || row >= m_ix.rowCount())
        return;
    const Place at = this->row(row);
    forEachUnit(at.byte, at.byte + at.bytes, [&units](const PaneUnit &u) {
        units.push_back(u);
        return true;
    });
}

qint64 PaneQueries::unitBoundary(qint64 position, bool up) const {
    position = std::clamp<qint64>(position, 0, m_ix.charCount());
    const Place at = row(rowOf(position));
    qint64 chars = at.chars;
    qint64 result = chars;
    forEachUnit(at.byte, at.byte + at.bytes, [&](const PaneUnit &u) {
        if (position < chars + u.chars) {
            // For a unit of four characters at 10, position 12 becomes 10, or 14 with up; position
            // 10 is a boundary already and stays as it is either way.
            result = (up && position > chars) ? chars + u.chars : chars;
            return false;
        }
        chars += u.chars;
        result = chars;
        return true;
    });
    return result;
}

qint64 PaneQueries::byteOf(qint64 position) const {
    const Place at = row(rowOf(position));
    qint64 chars = at.chars;
    qint64 byte = at.byte;
    // At the start of a row the byte is known without decoding.
    if (chars < position)
        forEachUnit(byte, byte + at.bytes, [&](const PaneUnit &u) {
            chars += u.chars;
            byte += u.bytes;
            return chars < position;
        });
    return byte;
}

QString PaneQueries::text(qint64 from, qint64 to) const {
    from = std::clamp<qint64>(from, 0, m_ix.charCount());
    to = std::clamp<qint64>(to, from, m_ix.charCount());
    QString out;
    if (from == to)
        return out;
    const Place start = row(rowOf(from));
    qint64 chars = start.chars;
    const qint64 skip = from - chars;
    out.reserve(qsizetype(to - chars + 8));
    const auto add = [&](const PaneUnit &u) {
        if (u.kind == PaneUnit::Text && u.value < 0x80)
            out.append(QChar(char16_t(u.value)));
        else
            u.appendTo(out);
        chars += u.chars;
        return chars < to;
    };
    // Group by group, then the open row: none of them shares a unit with the next.
    qint64 byte = start.byte;
    // When add() returns false it ends only the walk within one group, so the loop has to test
    // chars as well.
    for (size_t g = m_ix.groupOfByte(byte); chars < to && g < m_ix.groups.size(); ++g) {
        const qint64 end = m_ix.groupEndByte(g);
        forEachUnit(byte, end, add);
        byte = std::max(byte, end);
    }
    if (chars < to)
        forEachUnit(m_ix.openByte, m_ix.openByte + m_ix.openBytes, add);
    // Units were taken whole from the start of the row, so out may hold too much at both ends. For
    // a row at 100 and a range of 103 to 108, skip is 3: out is cut to 8 characters, then loses
    // its first 3.
    out.truncate(qsizetype(to - from + skip));
    out.remove(0, qsizetype(skip));
    return out;
}
