#include "panes/panebytes.h"

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstring>

namespace {

// Chunks of at least this size are held as they came; smaller ones are copied into a block.
constexpr qsizetype KeepBytes = 16 * 1024;

} // namespace

// Blocks after the first are mapped with their pages filled in at once: faulting them in one by
// one while the relay writes costs several times as much.
PaneBytes::Block::Block(bool first)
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

PaneBytes::Block::~Block() {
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

void PaneBytes::append(const char *data, qsizetype size, const QByteArray *whole) {
    if (size <= 0)
        return;
    // A large chunk is held as it came, until the indexing thread has copied it. Keeping the
    // caller's buffer for good would cost more than the copy: it is often a socket's read
    // buffer, much larger than its bytes, and the next read would need fresh memory instead.
    if (whole && size >= KeepBytes && whole->capacity() >= size) {
        Segment segment;
        segment.start = m_size;
        segment.data = reinterpret_cast<const uchar *>(whole->constData());
        segment.size = size;
        segment.kept = *whole;
        segment.borrowed = true;
        m_borrowed.push_back(m_segments.size());
        m_segments.push_back(std::move(segment));
        m_size += size;
        return;
    }
    const auto *src = reinterpret_cast<const uchar *>(data);
    while (size > 0) {
        if (m_blocks.empty() || m_blockUsed == BlockBytes) {
            m_blocks.emplace_back(m_blocks.empty());
            m_blockUsed = 0;
        }
        uchar *to = m_blocks.back().data + m_blockUsed;
        const qsizetype n = qsizetype(qMin<qint64>(size, BlockBytes - m_blockUsed));
        std::memcpy(to, src, size_t(n));
        Segment *last = m_segments.empty() ? nullptr : &m_segments.back();
        if (last && last->kept.isNull() && last->data + last->size == to) {
            last->size += n;
        } else {
            Segment segment;
            segment.start = m_size;
            segment.data = to;
            segment.size = n;
            m_segments.push_back(std::move(segment));
        }
        m_blockUsed += n;
        src += n;
        size -= n;
        m_size += n;
    }
}

void PaneBytes::copy(qint64 from, qsizetype size, uchar *to) const {
    PaneScanner::copyFrom(m_segments, from, size, to);
}

QByteArray PaneBytes::bytes(qint64 from, qint64 to) const {
    QByteArray out(qsizetype(to - from), Qt::Uninitialized);
    copy(from, out.size(), reinterpret_cast<uchar *>(out.data()));
    return out;
}

std::vector<PaneScanner::Span> PaneBytes::spans(qint64 from, qint64 to) const {
    std::vector<PaneScanner::Span> spans;
    if (from >= to || m_segments.empty())
        return spans;
    auto it = std::upper_bound(m_segments.begin(), m_segments.end(), from,
                               [](qint64 p, const Segment &s) { return p < s.start; }) -
              1;
    for (; it != m_segments.end() && it->start < to; ++it)
        spans.push_back({it->start, it->data, it->size});
    return spans;
}

void PaneBytes::truncate(qint64 size) {
    while (!m_segments.empty() && m_segments.back().start >= size)
        m_segments.pop_back();
    if (!m_segments.empty()) {
        Segment &last = m_segments.back();
        last.size = qsizetype(std::min<qint64>(last.size, size - last.start));
    }
    ++m_epoch;
    m_borrowed.erase(std::remove_if(m_borrowed.begin(), m_borrowed.end(),
                                    [this](size_t i) { return i >= m_segments.size(); }),
                     m_borrowed.end());
    m_size = size;
}

void PaneBytes::clear() {
    ++m_epoch;
    m_segments.clear();
    m_borrowed.clear();
    m_blocks.clear();
    m_blockUsed = 0;
    m_size = 0;
}

bool PaneBytes::takeLoan(Loan &loan) {
    loan.segment = m_borrowed.front();
    m_borrowed.pop_front();
    const Segment &segment = m_segments[loan.segment];
    if (!segment.borrowed)
        return false;
    loan.source = segment.kept;
    loan.size = segment.size;
    loan.epoch = m_epoch;
    return true;
}

void PaneBytes::repay(const Loan &loan, QByteArray copy) {
    if (loan.epoch != m_epoch)
        return;
    Segment &now = m_segments[loan.segment];
    now.kept = std::move(copy);
    now.data = reinterpret_cast<const uchar *>(now.kept.constData());
    now.borrowed = false;
}
