#include "panes/panescanner.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace PaneScanner {

namespace {

// How many of the 16 bytes at p, from the first, are printable ASCII (0x20..0x7e).
inline int leadingPrintable16(const uchar *p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // Signed compares: bytes from 0x80 up are negative and fail the first test.
    const __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1f)),
                                     _mm_cmplt_epi8(v, _mm_set1_epi8(0x7f)));
    const unsigned other = ~unsigned(_mm_movemask_epi8(ok)) & 0xffffu;
    return other ? __builtin_ctz(other) : 16;
#else
    int n = 0;
    while (n < 16 && p[n] >= 0x20 && p[n] < 0x7f)
        ++n;
    return n;
#endif
}

// How a byte shows as a unit of one byte, by the decoder's own rules. fixed: its columns where it
// always makes a unit of its own, 0 for the bytes that need decoding (TAB, LF, CR and the lead
// bytes of multi-byte characters); columns and chars: how it shows where it stands alone.
struct SingleByte {
    quint8 fixed;
    quint8 columns;
    quint8 chars;
};
struct SingleByteTable {
    SingleByte of[256];
    constexpr SingleByteTable()
        : of() {
        for (int b = 0; b < 256; ++b) {
            const uchar byte = uchar(b);
            PaneUnit u;
            const bool whole = PaneDecoder::decodeUnit(&byte, 1, false, u) &&
                               u.kind != PaneUnit::Tab && u.kind != PaneUnit::LineEnd;
            PaneDecoder::decodeUnit(&byte, 1, true, u);
            of[b] = {quint8(whole ? u.columns(0) : 0), quint8(u.columns(0)), u.chars};
        }
    }
};
constexpr SingleByteTable SingleBytes;

// The row being filled while a run of bytes is scanned, kept out of the index until the run ends.
// Its steps are forced inline: otherwise its fields live in memory, and scanning random bytes
// takes half as long again.
struct OpenRow {
    Index &ix;
    const int width;
    qint64 bytes;
    qint64 chars;
    int cols;

    OpenRow(Index &index, int columns)
        : ix(index)
        , width(columns)
        , bytes(index.openBytes)
        , chars(index.openChars)
        , cols(index.openCols) {}
    void leave() {
        ix.openBytes = bytes;
        ix.openChars = chars;
        ix.openCols = cols;
    }
    Q_ALWAYS_INLINE void close() {
        ix.openBytes = bytes;
        ix.openChars = chars;
        ix.closeRow();
        bytes = chars = 0;
        cols = 0;
    }
    // Decodes the unit at p and places it: a row too full for it wraps first, a line end closes
    // it. Returns the bytes taken, 0 when the unit may still grow.
    Q_ALWAYS_INLINE int take(const uchar *p, qsizetype n, bool final) {
        PaneUnit u;
        if (!PaneDecoder::decodeUnit(p, n, final, u))
            return 0;
        int w = u.columns(cols);
        if (u.kind != PaneUnit::LineEnd && cols + w > width && cols > 0) {
            close();
            w = u.columns(0);
        }
        cols += w;
        bytes += u.bytes;
        chars += u.chars;
        if (u.kind == PaneUnit::LineEnd)
            close();
        return u.bytes;
    }
};

} // namespace

Index Index::atStart() {
    Index ix;
    ix.groups.push_back({0, 0});
    return ix;
}

Index Index::continuation() const {
    Index next;
    next.rowBase = rowBase + rowLen.size();
    next.done = done;
    next.openByte = openByte;
    next.openChar = openChar;
    next.openBytes = openBytes;
    next.openChars = openChars;
    next.openCols = openCols;
    return next;
}

void Index::takeOver(const Index &next) {
    rowLen.insert(rowLen.end(), next.rowLen.begin(), next.rowLen.end());
    groups.insert(groups.end(), next.groups.begin(), next.groups.end());
    done = next.done;
    openByte = next.openByte;
    openChar = next.openChar;
    openBytes = next.openBytes;
    openChars = next.openChars;
    openCols = next.openCols;
}

void Index::closeRow() {
    rowLen.push_back(quint16(openBytes));
    openByte += openBytes;
    openChar += openChars;
    openBytes = 0;
    openChars = 0;
    openCols = 0;
    if (((rowBase + rowLen.size()) & ((size_t(1) << GroupShift) - 1)) == 0)
        groups.push_back({openByte, openChar});
}

void Index::reopen(qint64 row, qint64 chars) {
    const qint64 start = rowByte(row);
    rowLen.resize(size_t(row));
    groups.resize(size_t(row >> GroupShift) + 1);
    openByte = start;
    openChar = chars;
    openBytes = openChars = 0;
    openCols = 0;
    done = start;
}

qint64 Index::rowByte(qint64 row) const {
    const size_t g = size_t(row >> GroupShift);
    qint64 byte = groups[g].byte;
    for (size_t r = g << GroupShift; r < size_t(row); ++r)
        byte += rowLen[r];
    return byte;
}

qint64 Index::rowBytes(qint64 row) const {
    return row < qint64(rowLen.size()) ? rowLen[size_t(row)] : openBytes;
}

qint64 Index::rowOfByte(qint64 byte) const {
    if (byte >= openByte)
        return qint64(rowLen.size());
    auto it = std::upper_bound(groups.begin(), groups.end(), byte,
                               [](qint64 b, const Group &g) { return b < g.byte; });
    const size_t g = size_t(it - groups.begin()) - 1;
    qint64 start = groups[g].byte;
    qint64 row = qint64(g << GroupShift);
    while (row < qint64(rowLen.size()) && byte >= start + rowLen[size_t(row)]) {
        start += rowLen[size_t(row)];
        ++row;
    }
    return row;
}

bool runStep(Index &ix, const Step &step, const std::vector<Span> &spans, int columns) {
    switch (step.kind) {
    case Step::Scan:
        scan(ix, spans, columns, step.end, false);
        return false;
    case Step::Break:
        scan(ix, spans, columns, step.end, true);
        if (ix.openBytes > 0)
            ix.closeRow();
        return false;
    case Step::Finish:
        scan(ix, spans, columns, step.end, false);
        if (ix.done == step.end)
            return false;
        scan(ix, spans, columns, step.end, true);
        if (ix.openBytes > 0)
            ix.closeRow();
        return true;
    }
    return false;
}

// The common case, printable ASCII, is taken sixteen bytes at a time.
void scan(Index &ix, const std::vector<Span> &spans, int columns, qint64 end, bool final) {
    while (ix.done < end) {
        const qint64 pos = ix.done;
        const Span &span = spanAt(spans, pos);
        const qsizetype inSpan = qsizetype(span.start + span.size - pos);
        const qsizetype n = qsizetype(qMin<qint64>(inSpan, end - pos));
        if (n < 4 && end - pos > n) {
            // A unit may continue in the next span.
            uchar tmp[4];
            const qsizetype k = qsizetype(qMin<qint64>(4, end - pos));
            copyFrom(spans, pos, k, tmp);
            OpenRow row(ix, columns);
            const int used = row.take(tmp, k, final);
            if (!used)
                return;
            row.leave();
            ix.done += used;
            continue;
        }

        const uchar *p = span.data + (pos - span.start);
        const bool reachesEnd = pos + n == end;
        qsizetype i = 0;
        OpenRow row(ix, columns);
        int skipProbes = 0;
        while (i < n) {
            if (skipProbes == 0 && n - i >= 16) {
                const int run = leadingPrintable16(p + i);
                // Short runs that end in bytes other than line ends mean binary data: probing
                // there costs more than it saves.
                if (run < 8 && SingleBytes.of[p[i + run]].fixed)
                    skipProbes = 32;
                if (run) {
                    if (row.cols == columns)
                        row.close();
                    const int take = std::min(run, columns - row.cols);
                    i += take;
                    row.bytes += take;
                    row.chars += take;
                    row.cols += take;
                    continue;
                }
            } else if (skipProbes) {
                --skipProbes;
            }
            const uchar b = p[i];
            // A lead byte that the next byte cannot continue shows alone as "\xHH", the common
            // case in binary data; worked out without a branch.
            const bool hasNext = i + 1 < n;
            const bool lone = (b - 0xc2u <= 0xf4u - 0xc2u) & hasNext &
                              ((p[i + qsizetype(hasNext)] & 0xc0) != 0x80);
            const SingleByte &one = SingleBytes.of[b];
            const int simple = one.fixed | (one.columns & -int(lone));
            if (simple) {
                // A unit of one byte.
                if (row.cols + simple > columns)
                    row.close();
                row.cols += simple;
                row.chars += one.chars;
                ++row.bytes;
                ++i;
                continue;
            }
            if (!reachesEnd && n - i < 4)
                break;
            const int used = row.take(p + i, n - i, final);
            if (!used)
                break;
            i += used;
        }
        row.leave();
        ix.done = pos + i;
        if (i < n && reachesEnd)
            return; // waiting for the rest of a unit
    }
}

void scanUnits(Index &ix, const std::vector<Span> &spans, int columns, qint64 end, bool final) {
    std::vector<uchar> bytes(size_t(end - ix.done));
    copyFrom(spans, ix.done, qsizetype(bytes.size()), bytes.data());
    const qsizetype n = qsizetype(bytes.size());
    qsizetype i = 0;
    PaneUnit u;
    while (i < n && PaneDecoder::decodeUnit(bytes.data() + i, n - i, final, u)) {
        int w = u.columns(ix.openCols);
        if (u.kind != PaneUnit::LineEnd && ix.openCols + w > columns && ix.openCols > 0) {
            ix.closeRow();
            w = u.columns(0);
        }
        ix.openCols += w;
        ix.openBytes += u.bytes;
        ix.openChars += u.chars;
        if (u.kind == PaneUnit::LineEnd)
            ix.closeRow();
        i += u.bytes;
    }
    ix.done += i;
}

} // namespace PaneScanner
