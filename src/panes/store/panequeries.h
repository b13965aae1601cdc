#pragma once

#include "panes/rows/panescanner.h"
#include "panes/store/panebytes.h"

#include <QString>

#include <array>
#include <vector>

// The rows of a few groups, found again by scanning their bytes: painting and selection ask for
// rows near each other, so one scan answers many questions. Not thread-safe: whoever guards the
// index guards this too.
class PaneRowCache final {
public:
    // Where each row of a group starts, from the group's start, and one more entry for its end.
    struct Offset {
        quint32 byte;
        quint32 chars;
    };
    const std::vector<Offset> &rows(const PaneScanner::Index &ix, const PaneBytes &bytes,
                                    int columns, size_t group, const PaneVerdicts *verdicts);
    void clear();

private:
    struct Entry {
        quint64 id = 0;
        size_t group = 0;
        qint64 end = -1;
        std::vector<Offset> rows;
    };
    static constexpr size_t Entries = 16;
    std::array<Entry, Entries> m_entries;
    size_t m_next = 0;
    std::vector<PaneScanner::Index::Row> m_found;
};

// What the shown text is, answered from the index and the bytes it was made over: positions of
// rows, characters and bytes, and the text of a range. Locks nothing and starts no thread; the
// store asks it with its lock held. Positions count UTF-16 code units of the text since it was
// last cleared, dropped bytes included: what is held starts at the index's first group.
class PaneQueries final {
public:
    // verdicts: those the index was made with.
    PaneQueries(const PaneScanner::Index &index, const PaneBytes &bytes, int columns,
                PaneRowCache &cache, const PaneVerdicts *verdicts)
        : m_ix(index)
        , m_bytes(bytes)
        , m_columns(columns)
        , m_cache(cache)
        , m_verdicts(verdicts) {}

    struct Place {
        qint64 byte;
        qint64 chars;
        qint64 bytes; // of the row
    };
    // Where row starts, and its bytes; row is clamped to the rows there are.
    Place row(qint64 row) const;
    qint64 rowStart(qint64 row) const { return this->row(row).chars; }
    qint64 rowBytes(qint64 row) const { return this->row(row).bytes; }
    qint64 rowOf(qint64 position) const;
    qint64 rowOfByte(qint64 byte) const;
    void rowUnits(qint64 row, std::vector<PaneUnit> &units) const;
    // The start of the unit that holds position, or the end of it when up is true.
    qint64 unitBoundary(qint64 position, bool up) const;
    // The byte where the unit at position (a unit boundary) starts.
    qint64 byteOf(qint64 position) const;
    QString text(qint64 from, qint64 to) const;

    // Calls fn(unit) for each unit of from..to, a range of whole units, until it returns false.
    template <typename Fn> void forEachUnit(qint64 from, qint64 to, Fn &&fn) const;

private:
    class TextWriter;
    void writeText(qint64 from, qint64 to, TextWriter &out) const;
    const std::vector<PaneRowCache::Offset> &groupRows(size_t group) const {
        return m_cache.rows(m_ix, m_bytes, m_columns, group, m_verdicts);
    }

    const PaneScanner::Index &m_ix;
    const PaneBytes &m_bytes;
    const int m_columns;
    PaneRowCache &m_cache;
    const PaneVerdicts *const m_verdicts;
};

template <typename Fn> void PaneQueries::forEachUnit(qint64 from, qint64 to, Fn &&fn) const {
    uchar buffer[4096];
    while (from < to) {
        const qsizetype n = qsizetype(qMin<qint64>(to - from, qint64(sizeof buffer)));
        m_bytes.copy(from, n, buffer);
        qsizetype i = 0;
        PaneUnit u;
        // Stop short of a unit that may run past the buffer unless the range ends there.
        const qsizetype limit = from + n == to ? n : n - 4;
        while (i < limit) {
            PaneDecoder::decodeUnit(buffer + i, n - i, true, u, m_verdicts);
            if (!fn(u))
                return;
            i += u.bytes;
        }
        from += i;
    }
}
