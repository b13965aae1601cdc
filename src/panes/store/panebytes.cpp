#include "panes/store/panebytes.h"

#include "panes/store/blockmemory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

// Every block is a mapping of its own, given back whole when it goes (see blockmemory.h). A
// system out of memory gives an empty block.
PaneBytes::Block PaneBytes::Block::allocate(bool faultIn) {
    Block block;
    block.m_data = mapBlockMemory(size_t(BlockBytes));
    if (!block.m_data)
        return block;
    block.m_mapped = true;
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
    other.m_data = nullptr;
}

PaneBytes::Block &PaneBytes::Block::operator=(Block &&other) noexcept {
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

bool PaneBytes::needsSpare(size_t making) const {
    if (m_blocks.empty() || m_spares.size() + making >= SparesAhead)
        return false;
    // One ahead once the first block is half full; more once the pane keeps growing.
    if (m_spares.empty() && making == 0)
        return m_blockUsed > BlockBytes / 2 || m_blocks.size() > 1;
    return m_blocks.size() > 1;
}

PaneBytes::Block PaneBytes::makeSpare() {
    return tryAllocate(true);
}

// A limit on the address space or a refused mapping ends in new[], which throws.
PaneBytes::Block PaneBytes::tryAllocate(bool faultIn) {
    try {
        return Block::allocate(faultIn);
    } catch (const std::bad_alloc &) {
        return Block();
    }
}

std::vector<PaneBytes::Block> PaneBytes::takeSpares() {
    std::vector<Block> spares = std::move(m_spares);
    m_spares.clear();
    return spares;
}

namespace {

bool inBlock(const uchar *at, const uchar *block) {
    return at >= block && at < block + PaneBytes::BlockBytes;
}

} // namespace

qint64 PaneBytes::oldestBlockEnd() const {
    if (m_blocks.size() < 2)
        return -1;
    const uchar *oldest = m_blocks.front().data();
    if (m_reserved && inBlock(m_reserved, oldest))
        return -1;
    // After an edit a later run may lie in it too: everything up to that one goes with it.
    qint64 end = m_base;
    for (const PaneScanner::Span &s : m_segments)
        if (inBlock(s.data, oldest))
            end = s.start + s.size;
    return end;
}

void PaneBytes::dropFront(qint64 at, std::vector<Block> &freed) {
    at = std::clamp(at, m_base, m_size);
    auto kept = std::find_if(m_segments.begin(), m_segments.end(),
                             [at](const PaneScanner::Span &s) { return s.start + s.size > at; });
    m_segments.erase(m_segments.begin(), kept);
    if (!m_segments.empty() && m_segments.front().start < at) {
        PaneScanner::Span &first = m_segments.front();
        const qint64 skip = at - first.start;
        first.data += skip;
        first.size -= qsizetype(skip);
        first.start = at;
    }
    m_base = at;
    // The oldest blocks that no run uses any more go; the current one and the one a reservation
    // fills stay.
    size_t gone = 0;
    while (gone + 1 < m_blocks.size()) {
        const uchar *block = m_blocks[gone].data();
        if (m_reserved && inBlock(m_reserved, block))
            break;
        if (std::any_of(m_segments.begin(), m_segments.end(),
                        [block](const PaneScanner::Span &s) { return inBlock(s.data, block); }))
            break;
        ++gone;
    }
    for (size_t i = 0; i < gone; ++i)
        freed.push_back(std::move(m_blocks[i]));
    m_blocks.erase(m_blocks.begin(), m_blocks.begin() + qsizetype(gone));
}

// A spare the vector has no room for goes back to the system.
void PaneBytes::giveSpare(Block block) {
    if (!block || m_spares.size() >= SparesAhead)
        return;
    try {
        m_spares.push_back(std::move(block));
    } catch (const std::bad_alloc &) {
    }
}

// Room for one more block and one more run, had before the bytes are written: a system that
// refuses the vectors' growth (a limit on the address space) leaves the bytes unwritten, and
// everything as it was.
bool PaneBytes::roomForBlockAndRun() {
    try {
        if (m_blocks.size() == m_blocks.capacity())
            m_blocks.reserve(m_blocks.size() + m_blocks.size() / 2 + 4);
        if (m_segments.size() == m_segments.capacity())
            m_segments.reserve(m_segments.size() + m_segments.size() / 2 + 4);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// The owner keeps a spare ready where it minds where memory comes from (a budget); else a
// block is made here, not faulted in ahead: a pane that shows little should cost little.
bool PaneBytes::nextBlock() {
    if (!roomForBlockAndRun())
        return false;
    if (!m_spares.empty()) {
        m_blocks.push_back(std::move(m_spares.back()));
        m_spares.pop_back();
    } else if (Block block = tryAllocate(false)) {
        m_blocks.push_back(std::move(block));
    } else {
        return false;
    }
    m_blockUsed = 0;
    return true;
}

// The only block left is used again from its start: every byte held goes.
void PaneBytes::recycleLast() {
    if (m_blocks.empty() || m_reserved)
        return;
    m_segments.clear();
    m_base = m_size;
    Block last = std::move(m_blocks.back());
    m_blocks.clear();
    m_blocks.push_back(std::move(last));
    m_blockUsed = 0;
}

// Whether a block starts at `at`: most runs continue inside the current block, which is answered
// at once.
bool PaneBytes::startsBlock(const uchar *at) const {
    const uchar *current = m_blocks.empty() ? nullptr : m_blocks.back().data();
    if (current && at > current && at < current + BlockBytes)
        return false;
    return std::any_of(m_blocks.rbegin(), m_blocks.rend(),
                       [at](const Block &block) { return block.data() == at; });
}

// A run never reaches past its block, even where the system placed the next block right after
// it (Windows does): the oldest block's bytes must end where its own runs end, or a drop of it
// takes its neighbours' bytes too.
void PaneBytes::addRun(const uchar *data, qsizetype size) {
    if (!m_segments.empty()) {
        PaneScanner::Span &last = m_segments.back();
        if (last.data + last.size == data && !startsBlock(data)) {
            last.size += size;
            m_size += size;
            return;
        }
    }
    m_segments.push_back({m_size, data, size});
    m_size += size;
}

qsizetype PaneBytes::append(QByteArrayView bytes) {
    const auto *src = reinterpret_cast<const uchar *>(bytes.data());
    qsizetype size = bytes.size();
    while (size > 0) {
        if ((m_blockUsed == BlockBytes && !nextBlock()) || !roomForBlockAndRun())
            break;
        uchar *to = m_blocks.back().data() + m_blockUsed;
        const qsizetype n = std::min(size, BlockBytes - m_blockUsed);
        std::memcpy(to, src, size_t(n));
        addRun(to, n);
        m_blockUsed += n;
        src += n;
        size -= n;
    }
    return bytes.size() - size;
}

PaneBytes::Reservation PaneBytes::reserve() {
    Reservation r;
    if ((m_blockUsed == BlockBytes && !nextBlock()) || !roomForBlockAndRun())
        return r;
    r.data = m_blocks.back().data() + m_blockUsed;
    r.size = BlockBytes - m_blockUsed;
    m_reserved = r.data;
    m_blockUsed = BlockBytes;
    return r;
}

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
    // Bytes that went read as nothing rather than as memory used again.
    if (from < m_base && size > 0) {
        const qsizetype gone = qsizetype(std::min<qint64>(size, m_base - from));
        std::memset(to, 0, size_t(gone));
        to += gone;
        from += gone;
        size -= gone;
    }
    PaneScanner::copyFrom(m_segments, from, size, to);
}

QByteArray PaneBytes::bytes(qint64 from, qint64 to) const {
    QByteArray out(qsizetype(to - from), Qt::Uninitialized);
    copy(from, out.size(), reinterpret_cast<uchar *>(out.data()));
    return out;
}

std::vector<PaneScanner::Span> PaneBytes::spans(qint64 from, qint64 to) const {
    std::vector<PaneScanner::Span> spans;
    from = std::max(from, m_base);
    if (from >= to || m_segments.empty())
        return spans;
    auto it = std::upper_bound(m_segments.begin(), m_segments.end(), from,
                               [](qint64 p, const PaneScanner::Span &s) { return p < s.start; }) -
              1;
    for (; it != m_segments.end() && it->start < to; ++it)
        spans.push_back(*it);
    return spans;
}

void PaneBytes::truncate(qint64 size) {
    while (!m_segments.empty() && m_segments.back().start >= size)
        m_segments.pop_back();
    if (!m_segments.empty()) {
        PaneScanner::Span &last = m_segments.back();
        last.size = qsizetype(std::min<qint64>(last.size, size - last.start));
    }
    m_size = std::clamp(size, m_base, m_size);
}

std::vector<PaneScanner::Span> PaneBytes::takeFrom(qint64 from) {
    std::vector<PaneScanner::Span> taken = spans(from, m_size);
    if (!taken.empty()) {
        const qsizetype skip = qsizetype(from - taken.front().start);
        taken.front().data += skip;
        taken.front().size -= skip;
    }
    truncate(from);
    return taken;
}

void PaneBytes::appendSpans(const std::vector<PaneScanner::Span> &spans) {
    for (const PaneScanner::Span &s : spans)
        if (s.size > 0)
            addRun(s.data, s.size);
}

void PaneBytes::clear() {
    std::vector<Block> gone;
    clearInto(gone);
}

void PaneBytes::clearInto(std::vector<Block> &gone) {
    m_segments.clear();
    m_size = 0;
    m_base = 0;
    // The reader fills the last block meanwhile: it stays, the others go.
    const bool keepLast = m_reserved && !m_blocks.empty();
    for (size_t i = 0; i + (keepLast ? 1 : 0) < m_blocks.size(); ++i)
        gone.push_back(std::move(m_blocks[i]));
    m_blocks.erase(m_blocks.begin(), m_blocks.end() - (keepLast ? 1 : 0));
    if (!keepLast)
        m_blockUsed = BlockBytes;
}
