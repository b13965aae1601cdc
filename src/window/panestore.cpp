#include "window/panestore.h"

#include <QVarLengthArray>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstring>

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

constexpr int MaxColumns = 4096; // keeps a row's bytes within 16 bits

// For bytes that always make a unit of their own: its columns (text 1, a control's name 3,
// "\xHH" 4). 0 for the bytes that need decoding: TAB, LF, CR and the lead bytes of multi-byte
// characters.
struct ByteWidths {
    quint8 width[256];
    constexpr ByteWidths()
        : width() {
        for (int b = 0; b < 256; ++b)
            width[b] = (b >= 0x20 && b < 0x7f)    ? 1
                       : b < 0x80                 ? 3
                       : (b >= 0xc2 && b <= 0xf4) ? 0
                                                  : 4;
        width[int('\t')] = width[int('\n')] = width[int('\r')] = 0;
    }
};
constexpr ByteWidths Widths;
constexpr const quint8 *SingleByteWidth = Widths.width;

} // namespace

PaneStore::PaneStore(int columns)
    : m_columns(std::clamp(columns, PaneUnit::TabColumns, MaxColumns)) {
    m_groups.push_back({0, 0});
}

PaneStore::~PaneStore() = default;

// Blocks after the first are mapped with their pages filled in at once: faulting them in one by
// one while the relay writes costs several times as much.
PaneStore::Block::Block(bool first)
    : size(BlockBytes) {
#if defined(Q_OS_LINUX)
    void *mapped = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | (first ? 0 : MAP_POPULATE), -1, 0);
    if (mapped != MAP_FAILED) {
        data = static_cast<uchar *>(mapped);
        return;
    }
#else
    Q_UNUSED(first)
#endif
    data = new uchar[size_t(size)];
    size = -size; // not mapped
}

PaneStore::Block::~Block() {
    if (!data)
        return;
#if defined(Q_OS_LINUX)
    if (size > 0) {
        ::munmap(data, size_t(size));
        return;
    }
#endif
    delete[] data;
}

const uchar *PaneStore::at(qint64 pos) const {
    return m_blocks[size_t(pos >> BlockShift)].data + (pos & (BlockBytes - 1));
}

void PaneStore::copyOut(qint64 from, qsizetype size, uchar *to) const {
    while (size > 0) {
        const qsizetype n = qsizetype(qMin<qint64>(size, BlockBytes - (from & (BlockBytes - 1))));
        std::memcpy(to, at(from), size_t(n));
        to += n;
        from += n;
        size -= n;
    }
}

QByteArray PaneStore::bytes(qint64 from, qint64 to) const {
    QByteArray out(qsizetype(to - from), Qt::Uninitialized);
    copyOut(from, out.size(), reinterpret_cast<uchar *>(out.data()));
    return out;
}

void PaneStore::append(const char *data, qsizetype size) {
    const auto *src = reinterpret_cast<const uchar *>(data);
    while (size > 0) {
        const qint64 offset = m_size & (BlockBytes - 1);
        if (offset == 0 && size_t(m_size >> BlockShift) == m_blocks.size())
            m_blocks.emplace_back(m_blocks.empty());
        const qsizetype n = qsizetype(qMin<qint64>(size, BlockBytes - offset));
        std::memcpy(m_blocks.back().data + offset, src, size_t(n));
        src += n;
        size -= n;
        m_size += n;
    }
    scan(m_size, false);
}

void PaneStore::finish() {
    if (m_done == m_size)
        return;
    scan(m_size, true);
    m_breaks.push_back(m_size);
    if (m_openBytes > 0)
        closeRow();
}

void PaneStore::closeRow() {
    m_rowLen.push_back(quint16(m_openBytes));
    m_openByte += m_openBytes;
    m_openChar += m_openChars;
    m_openBytes = 0;
    m_openChars = 0;
    m_openCols = 0;
    if ((m_rowLen.size() & ((size_t(1) << GroupShift) - 1)) == 0)
        m_groups.push_back({m_openByte, m_openChar});
}

// Decodes m_done..end into units and places them in rows. The common case, printable ASCII, is
// taken eight bytes at a time.
void PaneStore::scan(qint64 end, bool final) {
    const int width = m_columns;
    while (m_done < end) {
        const qint64 pos = m_done;
        const qsizetype inBlock = qsizetype(BlockBytes - (pos & (BlockBytes - 1)));
        const qsizetype n = qsizetype(qMin<qint64>(inBlock, end - pos));
        PaneUnit u;
        if (n < 4 && end - pos > n) {
            // A unit may continue in the next block.
            uchar tmp[4];
            const qsizetype k = qsizetype(qMin<qint64>(4, end - pos));
            copyOut(pos, k, tmp);
            if (!PaneDecoder::decodeUnit(tmp, k, final, u))
                return;
            const int cols = u.columns(m_openCols);
            if (u.kind != PaneUnit::LineEnd && m_openCols + cols > width && m_openCols > 0)
                closeRow();
            m_openCols += u.columns(m_openCols);
            m_openBytes += u.bytes;
            m_openChars += u.chars;
            m_done += u.bytes;
            if (u.kind == PaneUnit::LineEnd)
                closeRow();
            continue;
        }

        const uchar *p = at(pos);
        const bool reachesEnd = pos + n == end;
        qsizetype i = 0;
        qint64 bytes = m_openBytes, chars = m_openChars;
        int cols = m_openCols;
        auto breakRow = [&] {
            m_openBytes = bytes;
            m_openChars = chars;
            closeRow();
            bytes = chars = 0;
            cols = 0;
        };
        int skipProbes = 0;
        while (i < n) {
            if (skipProbes == 0 && n - i >= 16) {
                const int run = leadingPrintable16(p + i);
                // Short runs that end in bytes other than line ends mean binary data: probing
                // there costs more than it saves.
                if (run < 8 && SingleByteWidth[p[i + run]])
                    skipProbes = 32;
                if (run) {
                    if (cols == width)
                        breakRow();
                    const int take = std::min(run, width - cols);
                    i += take;
                    bytes += take;
                    chars += take;
                    cols += take;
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
            const int simple = SingleByteWidth[b] | (int(lone) << 2);
            if (simple) {
                // A unit of one byte.
                if (cols + simple > width)
                    breakRow();
                cols += simple;
                chars += 1 + 3 * (b >> 7); // a character or a picture, else "\xHH"
                ++bytes;
                ++i;
                continue;
            }
            if (!reachesEnd && n - i < 4)
                break;
            if (!PaneDecoder::decodeUnit(p + i, n - i, final, u))
                break;
            int w = u.columns(cols);
            if (u.kind != PaneUnit::LineEnd && cols + w > width && cols > 0) {
                breakRow();
                w = u.columns(0);
            }
            cols += w;
            bytes += u.bytes;
            chars += u.chars;
            i += u.bytes;
            if (u.kind == PaneUnit::LineEnd)
                breakRow();
        }
        m_openBytes = bytes;
        m_openChars = chars;
        m_openCols = cols;
        m_done = pos + i;
        if (i < n && reachesEnd)
            return; // waiting for the rest of a unit
    }
}

template <typename Fn> void PaneStore::forEachUnit(qint64 from, qint64 to, Fn &&fn) const {
    QVarLengthArray<uchar, 4096> buffer;
    while (from < to) {
        const qsizetype n = qsizetype(qMin<qint64>(to - from, 4096));
        buffer.resize(n);
        copyOut(from, n, buffer.data());
        qsizetype i = 0;
        PaneUnit u;
        // Stop short of a unit that may run past the buffer unless the range ends there.
        const qsizetype limit = from + n == to ? n : n - 4;
        while (i < limit) {
            PaneDecoder::decodeUnit(buffer.data() + i, n - i, true, u);
            if (!fn(u))
                return;
            i += u.bytes;
        }
        from += i;
    }
}

qint64 PaneStore::rowByte(qint64 row) const {
    const size_t g = size_t(row >> GroupShift);
    qint64 byte = m_groups[g].byte;
    for (size_t r = g << GroupShift; r < size_t(row); ++r)
        byte += m_rowLen[r];
    return byte;
}

qint64 PaneStore::rowBytes(qint64 row) const {
    return row < qint64(m_rowLen.size()) ? m_rowLen[size_t(row)] : m_openBytes;
}

qint64 PaneStore::rowChars(qint64 row) const {
    if (row >= qint64(m_rowLen.size()))
        return m_openChars;
    qint64 chars = 0;
    const qint64 from = rowByte(row);
    forEachUnit(from, from + rowBytes(row), [&chars](const PaneUnit &u) {
        chars += u.chars;
        return true;
    });
    return chars;
}

qint64 PaneStore::rowStart(qint64 row) const {
    row = std::clamp<qint64>(row, 0, rowCount() - 1);
    if (row == qint64(m_rowLen.size()))
        return m_openChar;
    const size_t g = size_t(row >> GroupShift);
    qint64 chars = m_groups[g].chars;
    for (qint64 r = qint64(g << GroupShift); r < row; ++r)
        chars += rowChars(r);
    return chars;
}

qint64 PaneStore::rowOf(qint64 position) const {
    if (position >= m_openChar)
        return qint64(m_rowLen.size());
    if (position <= 0)
        return 0;
    auto it = std::upper_bound(m_groups.begin(), m_groups.end(), position,
                               [](qint64 pos, const Group &g) { return pos < g.chars; });
    const size_t g = size_t(it - m_groups.begin()) - 1;
    qint64 chars = m_groups[g].chars;
    qint64 row = qint64(g << GroupShift);
    for (;; ++row) {
        const qint64 n = rowChars(row);
        if (position < chars + n || row == qint64(m_rowLen.size()))
            return row;
        chars += n;
    }
}

qint64 PaneStore::rowOfByte(qint64 byte) const {
    if (byte >= m_openByte)
        return qint64(m_rowLen.size());
    auto it = std::upper_bound(m_groups.begin(), m_groups.end(), byte,
                               [](qint64 b, const Group &g) { return b < g.byte; });
    const size_t g = size_t(it - m_groups.begin()) - 1;
    qint64 start = m_groups[g].byte;
    qint64 row = qint64(g << GroupShift);
    while (row < qint64(m_rowLen.size()) && byte >= start + m_rowLen[size_t(row)]) {
        start += m_rowLen[size_t(row)];
        ++row;
    }
    return row;
}

void PaneStore::rowUnits(qint64 row, std::vector<PaneUnit> &units) const {
    units.clear();
    if (row < 0 || row >= rowCount())
        return;
    const qint64 from = rowByte(row);
    forEachUnit(from, from + rowBytes(row), [&units](const PaneUnit &u) {
        units.push_back(u);
        return true;
    });
}

qint64 PaneStore::unitBoundary(qint64 position, bool up) const {
    position = std::clamp<qint64>(position, 0, charCount());
    const qint64 row = rowOf(position);
    qint64 chars = rowStart(row);
    const qint64 from = rowByte(row);
    qint64 result = chars;
    forEachUnit(from, from + rowBytes(row), [&](const PaneUnit &u) {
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

QString PaneStore::text(qint64 from, qint64 to) const {
    from = std::clamp<qint64>(from, 0, charCount());
    to = std::clamp<qint64>(to, from, charCount());
    QString out;
    if (from == to)
        return out;
    qint64 row = rowOf(from);
    qint64 chars = rowStart(row);
    const qint64 skip = from - chars;
    out.reserve(qsizetype(to - chars + 8));
    // Row by row: a row never shares a unit with the next.
    for (qint64 byte = rowByte(row); chars < to && row < rowCount(); ++row) {
        const qint64 n = rowBytes(row);
        forEachUnit(byte, byte + n, [&](const PaneUnit &u) {
            if (u.kind == PaneUnit::Text && u.value < 0x80)
                out.append(QChar(char16_t(u.value)));
            else
                u.appendTo(out);
            chars += u.chars;
            return chars < to;
        });
        byte += n;
    }
    out.truncate(qsizetype(to - from + skip));
    out.remove(0, qsizetype(skip));
    return out;
}

void PaneStore::truncateAt(qint64 byte) {
    const qint64 row = rowOfByte(byte);
    const qint64 start = rowByte(row);
    const qint64 startChar = rowStart(row);
    m_rowLen.resize(size_t(row));
    m_groups.resize(size_t(row >> GroupShift) + 1);
    m_openByte = start;
    m_openChar = startChar;
    m_openBytes = m_openChars = 0;
    m_openCols = 0;
    m_done = start;
    m_size = byte;
    while (m_blocks.size() > size_t((byte + BlockBytes - 1) >> BlockShift))
        m_blocks.pop_back();
    m_breaks.erase(std::lower_bound(m_breaks.begin(), m_breaks.end(), byte), m_breaks.end());
    scan(byte, true);
    // A CR cut from its follower must not meet an LF that comes next.
    if (byte > 0 && *at(byte - 1) == '\r') {
        m_breaks.push_back(byte);
        if (m_openBytes > 0)
            closeRow();
    }
}

void PaneStore::reset() {
    m_blocks.clear();
    m_size = m_done = 0;
    m_breaks.clear();
    m_rowLen.clear();
    m_rowLen.shrink_to_fit();
    m_groups.assign(1, {0, 0});
    m_openByte = m_openChar = m_openBytes = m_openChars = 0;
    m_openCols = 0;
}

void PaneStore::clear() {
    const QByteArray pending = bytes(m_done, m_size);
    reset();
    append(pending);
}

qint64 PaneStore::replace(qint64 from, qint64 to, const QString &text, qint64 *end) {
    if (from <= 0 && to >= charCount()) {
        const QByteArray pending = bytes(m_done, m_size);
        reset();
        append(text.toUtf8());
        finish();
        if (end)
            *end = charCount();
        append(pending);
        return 0;
    }
    from = unitBoundary(from, false);
    to = unitBoundary(qMax(from, to), true);
    auto byteOf = [this](qint64 position) {
        const qint64 row = rowOf(position);
        qint64 chars = rowStart(row);
        qint64 byte = rowByte(row);
        if (chars < position)
            forEachUnit(byte, byte + rowBytes(row), [&](const PaneUnit &u) {
                chars += u.chars;
                byte += u.bytes;
                return chars < position;
            });
        return byte;
    };
    const qint64 fromByte = byteOf(from);
    const qint64 toByte = byteOf(to);
    const QByteArray pending = bytes(m_done, m_size);
    const QByteArray rest = bytes(toByte, m_done);
    truncateAt(fromByte);
    const qint64 start = charCount();
    append(text.toUtf8());
    if (end)
        *end = charCount();
    append(rest);
    finish();
    append(pending);
    return start;
}

void PaneStore::reindex() {
    m_rowLen.clear();
    m_groups.assign(1, {0, 0});
    m_openByte = m_openChar = m_openBytes = m_openChars = 0;
    m_openCols = 0;
    m_done = 0;
    for (const qint64 byte : m_breaks) {
        scan(byte, true);
        if (m_openBytes > 0)
            closeRow();
    }
    scan(m_size, false);
}

void PaneStore::setColumns(int columns) {
    columns = std::clamp(columns, PaneUnit::TabColumns, MaxColumns);
    if (columns == m_columns)
        return;
    m_columns = columns;
    reindex();
}
