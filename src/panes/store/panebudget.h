#pragma once

#include "panes/store/panebytes.h"

#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <vector>

// The memory both panes may keep together: their blocks (held, spare and being made) and the
// index beside them. Past it, a block for new bytes is the oldest block of the pane that holds
// the most, dropped and used again, so that a long flood needs no fresh memory.
//
// Threads: any store thread asks for blocks (takeBlock) and reports what it holds (setHeld);
// the owner's thread gives memory back (giveBack). m_mutex guards everything here and is the
// last lock taken: a store may hold its own mutex while it calls setHeld() or grantFresh(), but
// takeBlock() and giveBack() are called with no store's mutex held, since they call into the
// stores (Member) with m_mutex released. A member's calls under way are counted, and leave()
// waits for them, so that a store that goes is never called.
class PaneBudget final {
public:
    explicit PaneBudget(qint64 bytes);
    PaneBudget(const PaneBudget &) = delete;
    PaneBudget &operator=(const PaneBudget &) = delete;

    qint64 limit() const;
    void setLimit(qint64 bytes);
    qint64 heldBytes() const;

    // What a store does for the budget; called with none of its locks held.
    class Member {
    public:
        // Hands a block made ahead, or else drops the oldest bytes in whole blocks and hands the
        // blocks that held them, to freed; false if nothing can go (one block held, or the one
        // being filled).
        virtual bool dropOldest(std::vector<PaneBytes::Block> &freed) = 0;
        // Lets go of the blocks made ahead.
        virtual void dropSpares() = 0;

    protected:
        ~Member() = default;
    };
    void join(Member *member);
    void leave(Member *member);
    void setHeld(const Member *member, qint64 bytes);

    // Whether member may take one block of fresh memory now; if so it is counted as being made
    // until finishFresh().
    bool grantFresh(const Member *member);
    // Whether one more block of fresh memory fits.
    bool hasRoom() const;
    void finishFresh(const Member *member);
    // A block for new bytes: fresh memory while the budget allows it, else one that the member
    // holding the most let go of. Null when neither can be had. A block the system refuses
    // lowers the budget to what is held, less RefusedRoom.
    PaneBytes::Block takeBlock(const Member *member, bool faultIn);

    // Blocks a member let go of beyond what it needed: kept for the next block asked for, so
    // that new bytes need no fresh memory.
    void keep(std::vector<PaneBytes::Block> &blocks);

    // The system runs short: spare blocks go, and the oldest bytes until the panes hold at most
    // half the budget.
    void giveBack();

    // The system refused memory (a block, or the little a store's thread needed): the budget
    // becomes what is held, less RefusedRoom, and the oldest bytes go down to it. Called with
    // no store's mutex held.
    void refused();

private:
    struct Entry {
        Member *member;
        qint64 held = 0;
        int making = 0;
        int calls = 0; // calls into member under way, without m_mutex
    };
    Entry *entryLocked(const Member *member);
    qint64 totalLocked() const;
    bool dropFromLargest(std::vector<PaneBytes::Block> &freed);
    // Drops the oldest blocks (given back to the system) until at most the limit is held.
    void trimToLimit();
    // What a refused block leaves to the rest of the program: room for the system's allocator
    // to map a new arena (64 MiB, aligned to its size).
    static constexpr qint64 RefusedRoom = qint64(160) << 20;

    mutable std::mutex m_mutex;
    std::condition_variable m_callsDone;
    std::vector<Entry> m_entries;
    std::vector<PaneBytes::Block> m_kept;
    qint64 m_limit;
};
