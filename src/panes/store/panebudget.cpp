/*
 * Shares one byte limit among the members that joined, counting what they hold, blocks being made
 * for them and spare blocks kept for reuse. takeBlock() tries a spare, then a fresh block if the
 * limit allows, then a block dropped by the member holding the most. One mutex guards the limit,
 * the spares and the entries, but it is released while a member is called or memory is allocated.
 * An entry's calls count keeps its member from leaving during such a call.
 */
#include "panes/store/panebudget.h"

#include <algorithm>

PaneBudget::PaneBudget(qint64 bytes)
    : m_limit(std::max<qint64>(bytes, 0)) {}

qint64 PaneBudget::limit() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_limit;
}

// Drops nothing by itself: a lower limit refuses fresh blocks at once, while what is held shrinks
// only through trimToLimit() or later drops.
void PaneBudget::setLimit(qint64 bytes) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_limit = std::max<qint64>(bytes, 0);
}

qint64 PaneBudget::heldBytes() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return totalLocked();
}

void PaneBudget::join(Member *member) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back({member});
}

// Once this returns, no call into the member is running or can start, so it may be destroyed.
// Calling it from inside the member's own dropOldest() or dropSpares() would wait forever, since
// that call is still counted.
void PaneBudget::leave(Member *member) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_callsDone.wait(lock, [&] {
        const Entry *entry = entryLocked(member);
        return !entry || entry->calls == 0;
    });
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [member](const Entry &e) { return e.member == member; }),
                    m_entries.end());
}

// The mutex must be held, and the pointer is good only until it is released: joining and leaving
// move entries in the vector.
PaneBudget::Entry *PaneBudget::entryLocked(const Member *member) {
    for (Entry &entry : m_entries)
        if (entry.member == member)
            return &entry;
    return nullptr;
}

// Expects the mutex to be held. Two spares, five blocks held and one in the making count as eight
// blocks.
qint64 PaneBudget::totalLocked() const {
    qint64 total = qint64(m_kept.size()) * PaneBytes::BlockBytes;
    for (const Entry &entry : m_entries)
        total += entry.held + qint64(entry.making) * PaneBytes::BlockBytes;
    return total;
}

void PaneBudget::setHeld(const Member *member, qint64 bytes) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (Entry *entry = entryLocked(member))
        entry->held = bytes;
}

// Checks and reserves under one lock, so two threads cannot both take the last room: at a limit of
// eight blocks with seven held, the first gets it and the second sees eight. Each true needs a
// finishFresh(), also when the allocation fails.
bool PaneBudget::grantFresh(const Member *member) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    Entry *entry = entryLocked(member);
    if (!entry || totalLocked() + PaneBytes::BlockBytes > m_limit)
        return false;
    ++entry->making;
    return true;
}

// Reserves nothing, so the answer may be outdated as soon as it is returned.
bool PaneBudget::hasRoom() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return totalLocked() + PaneBytes::BlockBytes <= m_limit;
}

void PaneBudget::finishFresh(const Member *member) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (Entry *entry = entryLocked(member))
        entry->making = std::max(0, entry->making - 1);
}

// The member holding the most is asked first; one that cannot drop anything, the next.
bool PaneBudget::dropFromLargest(std::vector<PaneBytes::Block> &freed) {
    // Each round either returns or adds a member here, so the loop ends. The pointers are only
    // compared, since a member may have left after its call.
    std::vector<Member *> tried;
    for (;;) {
        Member *member = nullptr;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            Entry *largest = nullptr;
            for (Entry &entry : m_entries)
                if (std::find(tried.begin(), tried.end(), entry.member) == tried.end() &&
                    (!largest || entry.held > largest->held))
                    largest = &entry;
            if (!largest)
                return false;
            member = largest->member;
            // Counted before the mutex is released, so that leave() waits for the call below.
            ++largest->calls;
        }
        // Called without the mutex, so that the member can report its new size through setHeld()
        // without a deadlock.
        const bool dropped = member->dropOldest(freed);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // Looked up again, because entries may have moved during the call.
            if (Entry *entry = entryLocked(member))
                --entry->calls;
        }
        m_callsDone.notify_all();
        if (dropped)
            return true;
        tried.push_back(member);
    }
}

// Spares still count towards the total, so keeping blocks makes no room for fresh ones. Null
// blocks are skipped, and the caller's list ends up empty.
void PaneBudget::keep(std::vector<PaneBytes::Block> &blocks) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (PaneBytes::Block &block : blocks)
        if (block)
            m_kept.push_back(std::move(block));
    blocks.clear();
}

PaneBytes::Block PaneBudget::takeBlock(const Member *member, bool faultIn) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A spare is already in the total, so it needs no check against the limit.
        if (!m_kept.empty()) {
            PaneBytes::Block block = std::move(m_kept.back());
            m_kept.pop_back();
            return block;
        }
    }
    if (grantFresh(member)) {
        PaneBytes::Block block = PaneBytes::tryAllocate(faultIn);
        finishFresh(member);
        if (block)
            return block;
        refused();
    }
    std::vector<PaneBytes::Block> freed;
    // A member may report a drop without handing over a block; the caller then gets a null block,
    // as when nobody can drop anything.
    if (!dropFromLargest(freed) || freed.empty())
        return PaneBytes::Block();
    // The first is enough; any other goes back to the system.
    return std::move(freed.front());
}

// The system refused a block (a limit on the address space): the budget becomes what is held,
// less room for everything else the program still needs to allocate, which dropped blocks give
// back to the system.
void PaneBudget::refused() {
    // Moved out so that the spares no longer count below and are released without the mutex held.
    std::vector<PaneBytes::Block> kept;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        kept = std::move(m_kept);
        m_kept.clear();
        // The new limit never goes below four blocks, however little is held.
        m_limit = std::max<qint64>(4 * PaneBytes::BlockBytes, totalLocked() - RefusedRoom);
    }
    trimToLimit();
}

void PaneBudget::trimToLimit() {
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (totalLocked() <= m_limit)
                return;
        }
        // Declared inside the loop, so each round's blocks are released before the next member is
        // asked.
        std::vector<PaneBytes::Block> freed;
        if (!dropFromLargest(freed))
            return;
    }
}

void PaneBudget::giveBack() {
    std::vector<Member *> members;
    std::vector<PaneBytes::Block> kept;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        kept = std::move(m_kept);
        m_kept.clear();
        for (Entry &entry : m_entries) {
            // All members are marked in the same lock that copies their pointers, so none can
            // leave before its dropSpares() has run.
            ++entry.calls;
            members.push_back(entry.member);
        }
    }
    for (Member *member : members)
        member->dropSpares();
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (Member *member : members)
            if (Entry *entry = entryLocked(member))
                --entry->calls;
    }
    m_callsDone.notify_all();
    qint64 half = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Only a target for this call: m_limit is unchanged, so members may grow back afterwards.
        // The loop also stops above it when nobody can drop more.
        half = m_limit / 2;
    }
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (totalLocked() <= half)
                return;
        }
        std::vector<PaneBytes::Block> freed;
        if (!dropFromLargest(freed))
            return;
    }
}
