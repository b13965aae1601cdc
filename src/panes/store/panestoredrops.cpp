#include "panes/store/panestore.h"

#include <algorithm>

// The store within its budget: where its blocks come from, and how its oldest bytes go.

namespace {

// Whether the indexer's step under way reads bytes held in block.
bool readsFrom(const std::vector<PaneScanner::Span> &step, const PaneBytes::Block &block) {
    const uchar *data = block.data();
    return std::any_of(step.begin(), step.end(), [data](const PaneScanner::Span &span) {
        return span.data >= data && span.data < data + PaneBytes::BlockBytes;
    });
}

} // namespace

void PaneStore::reportLocked() {
    if (m_budget)
        m_budget->setHeld(this, m_bytes.memoryBytes() + m_ix.heldBytes() +
                                    qint64(m_parked.size()) * PaneBytes::BlockBytes);
}

void PaneStore::parkStepBlocksLocked(std::vector<PaneBytes::Block> &blocks) {
    for (PaneBytes::Block &block : blocks)
        if (readsFrom(m_stepSpans, block))
            m_parked.push_back(std::move(block));
    reportLocked();
}

void PaneStore::releaseParkedLocked() {
    if (m_parked.empty())
        return;
    for (PaneBytes::Block &block : m_parked)
        m_bytes.giveSpare(std::move(block));
    m_parked.clear();
    reportLocked();
}

// A spare block for new bytes: fresh memory while the budget allows (its pages faulted in when
// faultIn), else the oldest block of the pane that holds the most, this one's included. Releases
// the lock meanwhile.
bool PaneStore::provideBlockLocked(Lock &lock, bool faultIn) {
    if (m_bytes.hasSpare())
        return true;
    PaneBytes::Block block;
    lock.unlock();
    if (m_budget)
        block = m_budget->takeBlock(this, faultIn);
    else
        block = PaneBytes::tryAllocate(faultIn);
    lock.lock();
    if (!block) {
        // Neither the system nor the budget gave one: this pane's own oldest bytes go.
        std::vector<PaneBytes::Block> freed;
        if (!dropOldestLocked(lock, freed) || freed.empty())
            return m_bytes.hasSpare();
        block = std::move(freed.front());
    }
    m_bytes.giveSpare(std::move(block));
    reportLocked();
    return true;
}

// The system refused even the little memory the reader needed: as a refused block, the budget
// becomes what is held less room for the rest of the program.
void PaneStore::memoryRefused() {
    if (m_budget)
        m_budget->refused();
}

// Made ahead: fresh memory only. Past the budget the ingest takes the oldest block itself when
// it needs one, so that bytes go only as new ones come.
PaneBytes::Block PaneStore::makeBlock() {
    if (!m_budget)
        return PaneBytes::makeSpare();
    if (!m_budget->grantFresh(this))
        return PaneBytes::Block();
    PaneBytes::Block block = PaneBytes::makeSpare();
    m_budget->finishFresh(this);
    return block;
}

bool PaneStore::aheadLocked() const {
    return !m_budget || m_budget->hasRoom();
}

void PaneStore::gaveBlockLocked() {
    reportLocked();
}

// A block made ahead goes before any byte does.
bool PaneStore::dropOldest(std::vector<PaneBytes::Block> &freed) {
    Lock lock(m_mutex);
    if (m_bytes.hasSpare()) {
        std::vector<PaneBytes::Block> spares = m_bytes.takeSpares();
        freed.push_back(std::move(spares.back()));
        spares.pop_back();
        for (PaneBytes::Block &spare : spares)
            m_bytes.giveSpare(std::move(spare));
        reportLocked();
        return true;
    }
    return dropOldestLocked(lock, freed);
}

void PaneStore::dropSpares() {
    std::vector<PaneBytes::Block> spares;
    Lock lock(m_mutex);
    spares = m_bytes.takeSpares();
    reportLocked();
    lock.unlock();
}

// Never waits for the indexer, whose pace the relay would then keep: a block that holds bytes
// of the step it takes waits for that step's end, and the next block goes in its place.
bool PaneStore::dropOldestLocked(Lock &, std::vector<PaneBytes::Block> &freed) {
    bool dropped = false;
    for (int tries = 0; tries < 3; ++tries) {
        std::vector<PaneBytes::Block> gone;
        if (!dropOnceLocked(gone))
            break;
        dropped = true;
        for (PaneBytes::Block &block : gone) {
            if (readsFrom(m_stepSpans, block))
                m_parked.push_back(std::move(block));
            else
                freed.push_back(std::move(block));
        }
        if (!freed.empty())
            break;
    }
    // An indexer this far behind a flood would take more than about a second after its end to
    // catch up: what it has not read goes too, but for the newest bytes, and the blocks that
    // held them wait in the budget for new bytes.
    std::vector<PaneBytes::Block> behind;
    for (qint64 end = m_bytes.oldestBlockEnd();
         m_budget && end > m_ix.openByte && m_bytes.size() - end > BehindBytes;
         end = m_bytes.oldestBlockEnd()) {
        std::vector<PaneBytes::Block> gone;
        if (!dropOnceLocked(gone))
            break;
        for (PaneBytes::Block &block : gone)
            behind.push_back(std::move(block));
    }
    if (!behind.empty()) {
        std::vector<PaneBytes::Block> unread;
        for (PaneBytes::Block &block : behind) {
            if (readsFrom(m_stepSpans, block))
                m_parked.push_back(std::move(block));
            else
                unread.push_back(std::move(block));
        }
        m_budget->keep(unread);
    }
    reportLocked();
    return dropped;
}

// The oldest block's bytes go, and with them the rest of the group of rows that holds its last
// byte, so that what stays starts a row, a unit and a group. When the indexer has not come so
// far, what it has not read goes unread and the index starts afresh where the kept bytes start.
// The indexer's step under way reads bytes past the index without the lock: those past what
// goes here stay, and a step over what went is dropped.
bool PaneStore::dropOnceLocked(std::vector<PaneBytes::Block> &freed) {
    const qint64 end = m_bytes.oldestBlockEnd();
    if (end < 0)
        return false;
    hideTailLocked(true);
    const Index::Group first = m_ix.first();
    size_t groups = 0;
    Index::Group kept{};
    const bool restart = end > m_ix.openByte;
    if (restart) {
        kept = {m_ix.rowCount(), end, m_ix.charCount()};
    } else {
        const auto found =
            std::lower_bound(m_ix.groups.begin(), m_ix.groups.end(), end,
                             [](const Index::Group &g, qint64 byte) { return g.byte < byte; });
        groups = size_t(found - m_ix.groups.begin());
        kept = found != m_ix.groups.end()
                   ? *found
                   : Index::Group{m_ix.closedRows, m_ix.openByte, m_ix.openChar};
    }

    // What the owner is told: in its positions, everything before the kept text goes.
    const qint64 chars = kept.chars - first.chars;
    const qint64 rows = kept.row - first.row;
    if (m_dropped.removedChars == 0 && m_dropped.removedRows == 0) {
        m_dropped.removedChars = frontCharsLocked() + chars;
        m_dropped.removedRows = frontRowsLocked() + rows;
        m_dropped.removedText = textLocked(0, std::min(m_dropped.removedChars, NotifiedChars));
    } else {
        m_dropped.removedChars += chars;
        m_dropped.removedRows += rows;
    }

    if (restart) {
        m_ix = Index::atStart(kept, m_ix.id);
        m_scanned = kept.byte;
        ++m_restarts;
    } else {
        m_ix.dropFront(groups);
    }
    m_bytes.dropFront(kept.byte, freed);
    const auto breaks = std::lower_bound(m_breaks.begin(), m_breaks.end(), kept.byte);
    const size_t gone = size_t(breaks - m_breaks.begin());
    m_breaks.erase(m_breaks.begin(), breaks);
    m_breaksDone = m_breaksDone > gone ? m_breaksDone - gone : 0;
    while (!m_finishes.empty() && m_finishes.front() < kept.byte)
        m_finishes.pop_front();
    m_rows.clear();
    m_dropToTell = true;
    wakeLocked();
    return true;
}

// The last resort when no block can be had: every byte held goes, and the current block takes
// the new ones.
void PaneStore::recycleLocked(Lock &lock) {
    waitStepLocked(lock);
    hideTailLocked(true);
    const Index::Group first = m_ix.first();
    const Index::Group kept{m_ix.rowCount(), m_bytes.size(), m_ix.charCount()};
    if (m_dropped.removedChars == 0 && m_dropped.removedRows == 0) {
        m_dropped.removedChars = frontCharsLocked() + kept.chars - first.chars;
        m_dropped.removedRows = frontRowsLocked() + kept.row - first.row;
        m_dropped.removedText = textLocked(0, std::min(m_dropped.removedChars, NotifiedChars));
    } else {
        m_dropped.removedChars += kept.chars - first.chars;
        m_dropped.removedRows += kept.row - first.row;
    }
    m_bytes.recycleLast();
    ++m_restarts;
    m_ix = Index::atStart(kept, m_ix.id);
    m_scanned = kept.byte;
    m_breaks.clear();
    m_breaksDone = 0;
    m_finishes.clear();
    m_rows.clear();
    m_dropToTell = true;
    wakeLocked();
    reportLocked();
}
