#include "panes/store/panequeries.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QtAlgorithms>

#include <algorithm>

using PaneScanner::Index;

const std::vector<PaneRowCache::Offset> &PaneRowCache::rows(const Index &ix, const PaneBytes &bytes,
                                                            int columns, size_t group,
                                                            const PaneVerdicts *verdicts) {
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
        PaneScanner::scan(scan, bytes.spans(start.byte, end), columns, end, true, verdicts);
        if (scan.openBytes > 0)
            scan.closeRow();
    }

    Entry &entry = m_entries[m_next];
    m_next = (m_next + 1) % Entries;
    entry.id = ix.id;
    entry.group = group;
    entry.end = end;
    entry.rows.clear();
    entry.rows.reserve(m_found.size() + 1);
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
    row = std::clamp<qint64>(row, m_ix.first().row, m_ix.closedRows);
    if (row == m_ix.closedRows)
        return {m_ix.openByte, m_ix.openChar, m_ix.openBytes};
    const size_t g = m_ix.groupOfRow(row);
    const Index::Group &group = m_ix.groups[g];
    const auto &rows = groupRows(g);
    if (rows.size() < 2)
        return {group.byte, group.chars, 0};
    const size_t r = std::min(size_t(row - group.row), rows.size() - 2);
    return {group.byte + rows[r].byte, group.chars + rows[r].chars,
            qint64(rows[r + 1].byte - rows[r].byte)};
}

qint64 PaneQueries::rowOf(qint64 position) const {
    if (position >= m_ix.openChar)
        return m_ix.closedRows;
    if (position <= m_ix.first().chars)
        return m_ix.first().row;
    const size_t g = m_ix.groupOfChar(position);
    const Index::Group &group = m_ix.groups[g];
    const auto &rows = groupRows(g);
    if (rows.size() < 2)
        return group.row;
    const qint64 within = position - group.chars;
    auto it = std::upper_bound(rows.begin(), rows.end() - 1, within,
                               [](qint64 c, const PaneRowCache::Offset &o) { return c < o.chars; });
    return group.row + qint64(it - rows.begin()) - 1;
}

qint64 PaneQueries::rowOfByte(qint64 byte) const {
    if (byte >= m_ix.openByte)
        return m_ix.closedRows;
    if (byte <= m_ix.first().byte)
        return m_ix.first().row;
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
    if (row < m_ix.first().row || row >= m_ix.rowCount())
        return;
    const Place at = this->row(row);
    forEachUnit(at.byte, at.byte + at.bytes, [&units](const PaneUnit &u) {
        units.push_back(u);
        return true;
    });
}

qint64 PaneQueries::unitBoundary(qint64 position, bool up) const {
    position = std::clamp<qint64>(position, m_ix.first().chars, m_ix.charCount());
    const Place at = row(rowOf(position));
    qint64 chars = at.chars;
    qint64 result = chars;
    forEachUnit(at.byte, at.byte + at.bytes, [&](const PaneUnit &u) {
        if (position < chars + u.chars) {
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
    if (chars < position)
        forEachUnit(byte, byte + at.bytes, [&](const PaneUnit &u) {
            chars += u.chars;
            byte += u.bytes;
            return chars < position;
        });
    return byte;
}

// The text of a range is made straight into a string of its size: runs of bytes that stand for
// themselves are widened in bulk, other units written in place. It must equal the units' own
// appendTo(), one after another (the tests hold the two side by side).
namespace {

constexpr bool standsForItself(uchar b) {
    return (b >= 0x20 && b < 0x7f) || b == '\n' || b == '\t';
}

// Widens the bytes at the start of p[0..n) that stand for themselves into out; returns how many.
// May write garbage into out[result..n), which what follows overwrites.
qsizetype widenPlain(const uchar *p, qsizetype n, char16_t *out) {
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i space = _mm_set1_epi8(0x1f);
    const __m128i del = _mm_set1_epi8(0x7f);
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i tab = _mm_set1_epi8('\t');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // Signed: bytes from 0x80 on are below 0x1f.
        const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, space), _mm_cmplt_epi8(v, del));
        const __m128i plain =
            _mm_or_si128(printable, _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, tab)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 8), _mm_unpackhi_epi8(v, zero));
        const unsigned mask = unsigned(_mm_movemask_epi8(plain));
        if (mask != 0xffff)
            return i + qsizetype(qCountTrailingZeroBits(~mask));
    }
#endif
    for (; i < n && standsForItself(p[i]); ++i)
        out[i] = p[i];
    return i;
}

constexpr char HexDigits[] = "0123456789ABCDEF";

// What PaneUnit::appendTo() appends, at to; returns its length, or -1 for a kind not known here.
int writeUnit(const PaneUnit &u, char16_t *to) {
    switch (u.kind) {
    case PaneUnit::Text:
        if (u.value > 0xffff) {
            to[0] = QChar::highSurrogate(u.value);
            to[1] = QChar::lowSurrogate(u.value);
            return 2;
        }
        to[0] = char16_t(u.value);
        return 1;
    case PaneUnit::LineEnd:
        to[0] = u'\n';
        return 1;
    case PaneUnit::Tab:
        to[0] = u'\t';
        return 1;
    case PaneUnit::Picture:
        to[0] = char16_t(u.value);
        return 1;
    case PaneUnit::Hex:
        to[0] = u'\\';
        to[1] = u'x';
        to[2] = char16_t(HexDigits[(u.value >> 4) & 0xf]);
        to[3] = char16_t(HexDigits[u.value & 0xf]);
        return 4;
    case PaneUnit::CodePoint: {
        const int digits = PaneUnit::codePointChars(u.value) - 2;
        to[0] = u'U';
        to[1] = u'+';
        for (int d = 0; d < digits; ++d)
            to[2 + d] = char16_t(HexDigits[(u.value >> (4 * (digits - 1 - d))) & 0xf]);
        return digits + 2;
    }
    default:
        return -1;
    }
}

} // namespace

// The text from a row's start on, of which the first skip code units are left out and the rest
// kept up to length.
class PaneQueries::TextWriter final {
public:
    TextWriter(qint64 skip, qint64 length)
        : m_out(qsizetype(length + Slack), Qt::Uninitialized)
        , m_data(reinterpret_cast<char16_t *>(m_out.data()))
        , m_at(-skip)
        , m_length(length) {}

    bool full() const { return m_at >= m_length; }
    // Takes the plain bytes at the start of p[0..n); returns how many.
    qsizetype plain(const uchar *p, qsizetype n) {
        if (m_at < 0 || !standsForItself(*p))
            return 0;
        const qsizetype k = widenPlain(p, std::min<qint64>(n, m_length - m_at), m_data + m_at);
        m_at += k;
        return k;
    }
    void unit(const PaneUnit &u) {
        char16_t own[Slack];
        char16_t *to = m_at >= 0 ? m_data + m_at : own;
        int n = writeUnit(u, to);
        if (n < 0) {
            QString text;
            u.appendTo(text);
            n = int(text.size());
            if (m_at + n > m_out.size()) {
                m_out.resize(qsizetype(m_at + n));
                m_data = reinterpret_cast<char16_t *>(m_out.data());
            }
            for (int i = 0; i < n; ++i)
                if (m_at + i >= 0)
                    m_data[m_at + i] = text.at(i).unicode();
        } else if (m_at < 0) {
            for (int i = 0; i < n; ++i)
                if (m_at + i >= 0)
                    m_data[m_at + i] = own[i];
        }
        m_at += n;
    }
    QString take() {
        m_out.truncate(qsizetype(std::clamp<qint64>(m_at, 0, m_length)));
        return std::move(m_out);
    }

private:
    static constexpr int Slack = 8; // the longest unit's text
    QString m_out;
    char16_t *m_data;
    qint64 m_at; // where the next unit's text goes
    const qint64 m_length;
};

// Units of from..to, a range of whole units, as forEachUnit() takes them, until out is full.
void PaneQueries::writeText(qint64 from, qint64 to, TextWriter &out) const {
    uchar buffer[4096];
    while (from < to) {
        const qsizetype n = qsizetype(qMin<qint64>(to - from, qint64(sizeof buffer)));
        m_bytes.copy(from, n, buffer);
        qsizetype i = 0;
        PaneUnit u;
        const qsizetype limit = from + n == to ? n : n - 4;
        while (i < limit) {
            i += out.plain(buffer + i, limit - i);
            if (out.full())
                return;
            if (i >= limit)
                break;
            PaneDecoder::decodeUnit(buffer + i, n - i, true, u, m_verdicts);
            out.unit(u);
            if (out.full())
                return;
            i += u.bytes;
        }
        from += i;
    }
}

QString PaneQueries::text(qint64 from, qint64 to) const {
    from = std::clamp<qint64>(from, m_ix.first().chars, m_ix.charCount());
    to = std::clamp<qint64>(to, from, m_ix.charCount());
    if (from == to)
        return QString();
    const Place start = row(rowOf(from));
    TextWriter out(from - start.chars, to - from);
    // Group by group, then the open row: none of them shares a unit with the next.
    qint64 byte = start.byte;
    for (size_t g = m_ix.groupOfByte(byte); !out.full() && g < m_ix.groups.size(); ++g) {
        const qint64 end = m_ix.groupEndByte(g);
        writeText(byte, end, out);
        byte = std::max(byte, end);
    }
    if (!out.full())
        writeText(m_ix.openByte, m_ix.openByte + m_ix.openBytes, out);
    return out.take();
}
