/*
 * Stores a pane's bytes in memory blocks of one size and describes them by m_segments, an ordered
 * list of runs with a logical start, a pointer and a length. append() copies bytes in, while
 * reserve() and commit() let the caller write straight into a block; both ways end in addRun().
 * Cutting and re-adding text edits only the segments, and the bytes stay in their blocks until
 * clear(). A m_blockUsed equal to BlockBytes means that the next write must first take another
 * block.
 */
#include "panes/panebytes.h"

#include "panes/blockmemory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Every block is a mapping of its own, given back whole when it goes (see blockmemory.h). A
// system out of memory gives an empty block.
PaneBytes::Block PaneBytes::Block::allocate(bool faultIn) {
    Block block;
    block.m_data = mapBlockMemory(size_t(BlockBytes));
    if (!block.m_data)
        return block;
    block.m_mapped = true;
    // Writing one byte in every 4096 makes the system supply the pages now rather than during a
    // later append. volatile keeps the compiler from dropping the writes.
    if (faultIn) {
        volatile uchar *touch = block.m_data;
        for (qsizetype at = 0; at < BlockBytes; at += 4096)
            touch[at] = 0;
    }
    return block;
}

PaneBytes::Block::~Block() {
    release();
}

PaneBytes::Block::Block(Block &&other) noexcept
    : m_data(other.m_data)
    , m_mapped(other.m_mapped) {
    // Without this both objects would unmap the same block.
    other.m_data = nullptr;
}

PaneBytes::Block &PaneBytes::Block::operator=(Block &&other) noexcept {
    // On self-assignment release() would unmap the block about to be kept.
    if (this != &other) {
        release();
        m_data = other.m_data;
        m_mapped = other.m_mapped;
        other.m_data = nullptr;
    }
    return *this;
}

void PaneBytes::Block::release() {
    if (!m_data)
        return;
    unmapBlockMemory(m_data, size_t(BlockBytes));
    m_data = nullptr;
    m_mapped = false;
}

// making counts spares under way but not yet given, so that no more than SparesAhead are asked for
// in total.
bool PaneBytes::needsSpare(size_t making) const {
    if (m_blocks.empty() || m_spares.size() + making >= SparesAhead)
        return false;
    // One ahead once the first block is half full; more once the pane keeps growing.
    if (m_spares.empty() && making == 0)
        return m_blockUsed > BlockBytes / 2 || m_blocks.size() > 1;
    return m_blocks.size() > 1;
}

PaneBytes::Block PaneBytes::makeSpare() {
    return Block::allocate(true);
}

// A block beyond SparesAhead is not kept; it is unmapped when the parameter goes out of scope.
void PaneBytes::giveSpare(Block block) {
    if (m_spares.size() < SparesAhead)
        m_spares.push_back(std::move(block));
}

// The first block is not faulted in ahead: a pane that shows little should cost little.
void PaneBytes::nextBlock() {
    if (!m_spares.empty()) {
        m_blocks.push_back(std::move(m_spares.back()));
        m_spares.pop_back();
    } else {
        m_blocks.push_back(Block::allocate(false));
    }
    m_blockUsed = 0;
}

void PaneBytes::addRun(const uchar *data, qsizetype size) {
    if (!m_segments.empty()) {
        PaneScanner::Span &last = m_segments.back();
        // Bytes that directly follow the last run in memory extend it: 10 bytes and then 5 in the
        // same block make one segment of 15. After a truncation the addresses no longer meet, so a
        // new segment starts.
        if (last.data + last.size == data) {
            last.size += size;
            m_size += size;
            return;
        }
    }
    m_segments.push_back({m_size, data, size});
    m_size += size;
}

void PaneBytes::append(QByteArrayView bytes) {
    const auto *src = reinterpret_cast<const uchar *>(bytes.data());
    qsizetype size = bytes.size();
    while (size > 0) {
        if (m_blockUsed == BlockBytes)
            nextBlock();
        uchar *to = m_blocks.back().data() + m_blockUsed;
        // With 100 bytes free and 250 to store, this pass takes 100 and the next puts 150 into a
        // new block.
        const qsizetype n = std::min(size, BlockBytes - m_blockUsed);
        std::memcpy(to, src, size_t(n));
        addRun(to, n);
        m_blockUsed += n;
        src += n;
        size -= n;
    }
}

PaneBytes::Reservation PaneBytes::reserve() {
    if (m_blockUsed == BlockBytes)
        nextBlock();
    Reservation r;
    r.data = m_blocks.back().data() + m_blockUsed;
    r.size = BlockBytes - m_blockUsed;
    m_reserved = r.data;
    // Marks the block as full, so that an append() before the commit goes to another block and not
    // into the reserved space.
    m_blockUsed = BlockBytes;
    return r;
}

// Makes the first got bytes of the reservation part of the text. They join at the end as it is
// now, after anything appended in between. Without an open reservation it does nothing.
void PaneBytes::commit(qsizetype got) {
    const uchar *start = m_reserved;
    m_reserved = nullptr;
    if (!start)
        return;
    const uchar *blockStart = m_blocks.back().data();
    // Nobody took space after the reservation: what was not filled stays free.
    if (m_blockUsed == BlockBytes && start >= blockStart && start < blockStart + BlockBytes)
        m_blockUsed = qsizetype(start - blockStart) + got;
    if (got > 0)
        addRun(start, got);
}

void PaneBytes::copy(qint64 from, qsizetype size, uchar *to) const {
    PaneScanner::copyFrom(m_segments, from, size, to);
}

QByteArray PaneBytes::bytes(qint64 from, qint64 to) const {
    QByteArray out(qsizetype(to - from), Qt::Uninitialized);
    copy(from, out.size(), reinterpret_cast<uchar *>(out.data()));
    return out;
}

// Returns whole segments, so the first may begin before from and the last may end after to. With
// segments starting at 0, 100 and 250, a from of 120 finds 250 as the first later start and steps
// back to 100.
std::vector<PaneScanner::Span> PaneBytes::spans(qint64 from, qint64 to) const {
    std::vector<PaneScanner::Span> spans;
    if (from >= to || m_segments.empty())
        return spans;
    auto it = std::upper_bound(m_segments.begin(), m_segments.end(), from,
                               [](qint64 p, const PaneScanner::Span &s) { return p < s.start; }) -
              1;
    for (; it != m_segments.end() && it->start < to; ++it)
        spans.push_back(*it);
    return spans;
}

// Only the segments shrink; the space in the blocks is not reused, so spans taken earlier keep
// their bytes.
void PaneBytes::truncate(qint64 size) {
    while (!m_segments.empty() && m_segments.back().start >= size)
        m_segments.pop_back();
    if (!m_segments.empty()) {
        PaneScanner::Span &last = m_segments.back();
        last.size = qsizetype(std::min<qint64>(last.size, size - last.start));
    }
    m_size = std::min(m_size, size);
}

std::vector<PaneScanner::Span> PaneBytes::takeFrom(qint64 from) {
    // The spans must be copied before truncate() drops them. For a from of 120 in a segment
    // starting at 100, the first 20 bytes are skipped and stay with the pane.
    std::vector<PaneScanner::Span> taken = spans(from, m_size);
    if (!taken.empty()) {
        const qsizetype skip = qsizetype(from - taken.front().start);
        taken.front().data += skip;
        taken.front().size -= skip;
    }
    truncate(from);
    return taken;
}

// Copies no bytes: the spans must point into memory that outlives their use here. addRun() gives
// them new logical starts.
void PaneBytes::appendSpans(const std::vector<PaneScanner::Span> &spans) {
    for (const PaneScanner::Span &s : spans)
        if (s.size > 0)
            addRun(s.data, s.size);
}

void PaneBytes::clear() {
    m_segments.clear();
    m_size = 0;
    if (m_reserved && !m_blocks.empty()) {
        // The reader fills the last block meanwhile: it stays, the others go.
        Block kept = std::move(m_blocks.back());
        m_blocks.clear();
        m_blocks.push_back(std::move(kept));
        return;
    }
    m_blocks.clear();
    // With no blocks left, the full mark makes the next append() or reserve() take one first.
    m_blockUsed = BlockBytes;
}
