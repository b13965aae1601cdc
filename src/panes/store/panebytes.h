#pragma once

#include "panes/rows/panespan.h"

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// The bytes a pane holds, in arrival order, in large blocks of its own. A reader may fill the
// free space at the end of the current block outside the owner's lock (reserve, then commit).
// Not thread-safe otherwise: whoever owns it locks around it.
//
// Positions count every byte since the last clear(): the oldest may have been dropped
// (dropFront()), and the bytes held then start at base(). A block is only ever taken from the
// spares when there are any; without, append() and reserve() make one, and stop where the system
// gives none.
class PaneBytes final {
public:
    PaneBytes() = default;
    PaneBytes(const PaneBytes &) = delete;
    PaneBytes &operator=(const PaneBytes &) = delete;

    qint64 size() const { return m_size; }
    // Bytes before this were dropped.
    qint64 base() const { return m_base; }
    // Appends what fits in the current block and the spares; returns how much.
    qsizetype append(QByteArrayView bytes);
    void copy(qint64 from, qsizetype size, uchar *to) const;
    QByteArray bytes(qint64 from, qint64 to) const;
    // The runs that hold from..to, for the scanner.
    std::vector<PaneScanner::Span> spans(qint64 from, qint64 to) const;
    // Keeps the first size bytes.
    void truncate(qint64 size);
    // Takes the bytes from from on out, as runs of memory that stays until clear(), so that an
    // edit can put them back with appendSpans() without copying them.
    std::vector<PaneScanner::Span> takeFrom(qint64 from);
    void appendSpans(const std::vector<PaneScanner::Span> &spans);
    void clear();

    // Free space at the end of a block, at most one reservation at a time. It survives clear().
    struct Reservation {
        uchar *data = nullptr;
        qsizetype size = 0;
    };
    // Empty when the current block is full and no block can be had, or the system refuses the
    // little memory that keeping track of the bytes takes.
    Reservation reserve();
    // The first got bytes of the reservation now follow what is held.
    void commit(qsizetype got);

    // Whether a block should be made ready for when the current one is full (making: how many
    // are being made now): making it faults its pages in, which is better done on a thread that
    // does not ingest. A pane that keeps growing gets a few ready, so that a burst never waits
    // for fresh pages.
    bool needsSpare(size_t making) const;
    static constexpr size_t SparesAhead = 4;
    // The next reservation would take a block whose pages are not in yet.
    bool wouldFault() const {
        return !m_blocks.empty() && m_blockUsed == BlockBytes && m_spares.empty();
    }
    class Block;
    static Block makeSpare();
    void giveSpare(Block block);
    bool hasSpare() const { return !m_spares.empty(); }
    // Whether the current block is full (the next byte needs another).
    bool blockFull() const { return m_blockUsed == BlockBytes; }
    // Blocks held, spares included, as memory.
    qint64 memoryBytes() const { return qint64(m_blocks.size() + m_spares.size()) * BlockBytes; }
    // A block allocated now, or none if the system refuses (never an exception).
    static Block tryAllocate(bool faultIn);

    // Where the bytes of the oldest block end, so that dropping up to there frees it; -1 when it
    // cannot go (the only block, or the one a reservation fills).
    qint64 oldestBlockEnd() const;
    // Drops the bytes before at (at most size()); the blocks that no longer hold a byte, but for
    // the current one and the one being filled, move to freed.
    void dropFront(qint64 at, std::vector<Block> &freed);
    std::vector<Block> takeSpares();
    // Free room in the current block.
    qsizetype room() const { return BlockBytes - m_blockUsed; }
    size_t spareCount() const { return m_spares.size(); }
    // When nothing else can be had: every byte held goes, and the current block (unless a
    // reservation fills it) takes new bytes from its start.
    void recycleLast();
    // clear(), the blocks that go handed to gone rather than freed.
    void clearInto(std::vector<Block> &gone);

    static constexpr qsizetype BlockBytes = qsizetype(2) << 20;

    class Block final {
    public:
        Block() = default;
        ~Block();
        Block(Block &&other) noexcept;
        Block &operator=(Block &&other) noexcept;
        Block(const Block &) = delete;
        Block &operator=(const Block &) = delete;
        static Block allocate(bool faultIn);
        uchar *data() const { return m_data; }
        explicit operator bool() const { return m_data != nullptr; }

    private:
        void release();
        uchar *m_data = nullptr;
        bool m_mapped = false;
    };

private:
    bool nextBlock();
    void addRun(const uchar *data, qsizetype size);
    bool startsBlock(const uchar *at) const;
    bool roomForBlockAndRun();

    std::vector<PaneScanner::Span> m_segments;
    std::vector<Block> m_blocks;
    std::vector<Block> m_spares;
    qsizetype m_blockUsed = BlockBytes; // bytes used or reserved in m_blocks.back()
    const uchar *m_reserved = nullptr;  // start of the reservation, in m_blocks.back()
    qint64 m_size = 0;
    qint64 m_base = 0;
};
