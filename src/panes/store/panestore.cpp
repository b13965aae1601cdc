#include "panes/store/panestore.h"

#include "panes/store/panethreads.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

void PaneStoreSeams::holdIndexer(bool held) {
    m_store->holdIndexer(held);
}

void PaneStoreSeams::holdReader(bool held) {
    m_store->holdReader(held);
}

void PaneStoreSeams::showTailNow() {
    m_store->showTailNow();
}

PaneStore::PaneStore(int columns, std::shared_ptr<PaneBudget> budget, const PaneVerdicts *verdicts,
                     PaneStoreSeams *seams)
    : m_verdicts(verdicts)
    , m_columns(std::clamp(columns, PaneUnit::TabColumns, PaneScanner::MaxColumns))
    , m_ix(Index::atStart())
    , m_budget(std::move(budget))
    , m_faulters(m_mutex, m_bytes, *this)
    , m_reader(m_mutex, *this, &m_readerSeams) {
    if (m_budget)
        m_budget->join(this);
    if (seams)
        seams->m_store = this;
}

// Once it has left the budget, no other store's thread calls in.
PaneStore::~PaneStore() {
    if (m_budget)
        m_budget->leave(this);
    m_reader.stop();
    {
        Lock lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    if (m_indexer.joinable())
        m_indexer.join();
    m_faulters.stop();
}

// ---- the indexing thread ---------------------------------------------------------------------

bool PaneStore::idleLocked() const {
    return !m_busy && m_scanned == m_bytes.size() && m_breaksDone == m_breaks.size() &&
           m_finishes.empty();
}

// Whoever waits does what is left itself rather than wait for the thread to wake; only a step
// the thread is already working on is waited for.
void PaneStore::waitIdleLocked(Lock &lock) const {
    while (!idleLocked()) {
        if (m_busy)
            m_idle.wait(lock);
        else
            const_cast<PaneStore *>(this)->indexLocked();
    }
}

// The bytes of a step under way are read outside the lock: they must not change meanwhile.
void PaneStore::waitStepLocked(Lock &lock) const {
    while (m_busy)
        m_idle.wait(lock);
}

// The next piece of work, in stream order: breaks to pass again after a rewrap, then ended
// streams, then bytes not yet looked at.
bool PaneStore::planLocked(Step &step) const {
    Step::Kind kind;
    qint64 target;
    if (m_breaksDone < m_breaks.size()) {
        kind = Step::Break;
        target = m_breaks[m_breaksDone];
    } else if (!m_finishes.empty()) {
        kind = Step::Finish;
        target = m_finishes.front();
    } else if (m_scanned < m_bytes.size()) {
        kind = Step::Scan;
        target = m_bytes.size();
    } else {
        return false;
    }
    if (target - m_ix.done > BatchBytes)
        step = {Step::Scan, m_ix.done + BatchBytes};
    else
        step = {kind, target};
    return true;
}

// Publishes all of the step or, when the system refuses the memory for it, nothing (false): the
// step is taken again.
bool PaneStore::publishLocked(Index &local, const Step &step, bool breakAdded) {
    try {
        if (step.kind == Step::Finish && breakAdded)
            m_breaks.reserve(m_breaks.size() + 1);
        m_ix.takeOver(local);
    } catch (const std::bad_alloc &) {
        return false;
    }
    reportLocked();
    m_scanned = step.end;
    if (step.kind == Step::Break) {
        ++m_breaksDone;
    } else if (step.kind == Step::Finish) {
        m_finishes.pop_front();
        if (breakAdded) {
            m_breaks.push_back(step.end);
            ++m_breaksDone;
        }
    }
    return true;
}

// What the system refuses memory for here is left to the indexing thread.
void PaneStore::indexLocked() {
    if (!indexUpToLocked(std::numeric_limits<qint64>::max()) && m_indexer.joinable())
        m_work.notify_one();
}

bool PaneStore::indexUpToLocked(qint64 end) {
    Step step;
    while (planLocked(step)) {
        if (step.end > end) {
            if (m_scanned >= end)
                return true;
            step = {Step::Scan, end};
        }
        try {
            Index local = m_ix.continuation();
            const std::vector<Span> spans = m_bytes.spans(local.done, step.end);
            const bool breakAdded = PaneScanner::runStep(local, step, spans, m_columns, m_verdicts);
            if (!publishLocked(local, step, breakAdded))
                return false;
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    return true;
}

// The indexer is told of work, or of a tail that waits for its time to show.
void PaneStore::wakeLocked() {
    if (!m_indexer.joinable()) {
        try {
            m_indexer = std::thread([this] { indexer(); });
        } catch (const std::exception &) {
            // No room for the thread (a limit on the address space): the caller indexes.
            indexLocked();
        }
    }
    m_work.notify_one();
    m_faulters.wantLocked();
}

// Returns with a step to take (true), or with the tail shown (false), or on m_stop.
bool PaneStore::waitForWorkLocked(Lock &lock, Step &step) {
    while (!m_stop) {
        if (m_dropToTell) {
            m_dropToTell = false;
            return false;
        }
        if (!m_held && !m_editWaits && planLocked(step))
            return true;
        if (m_held || m_editWaits || !tailWaitingLocked()) {
            m_work.wait(lock);
            continue;
        }
        // Bytes that come meanwhile do not wake the wait (one wake-up per byte would cost more
        // than the bytes); at its end the tail waits afresh if any came.
        const qint64 size = m_bytes.size();
        m_tailTiming = true;
        const auto waited = m_work.wait_for(lock, std::chrono::milliseconds(TailDelayMs));
        m_tailTiming = false;
        if (waited == std::cv_status::timeout && !m_stop && !m_held && m_bytes.size() == size &&
            tailWaitingLocked() && showTailLocked())
            return false;
    }
    return false;
}

void PaneStore::indexer() {
    PaneThreads::name("pane indexer");
    PaneThreads::runBehindWindow();
    Lock lock(m_mutex);
    for (;;) {
        Step step;
        const bool scan = waitForWorkLocked(lock, step);
        if (m_stop)
            return;
        if (scan) {
            const int columns = m_columns;
            const quint64 restarts = m_restarts;
            bool breakAdded = false;
            bool scanned = false;
            Index local;
            std::vector<Span> spans;
            try {
                local = m_ix.continuation();
                spans = m_bytes.spans(local.done, step.end);
                m_stepSpans = spans;
                scanned = true;
            } catch (const std::bad_alloc &) {
                m_stepSpans.clear();
            }
            if (scanned) {
                m_busy = true;
                lock.unlock();
                try {
                    breakAdded = PaneScanner::runStep(local, step, spans, columns, m_verdicts);
                } catch (const std::bad_alloc &) {
                    scanned = false;
                }
                lock.lock();
                m_busy = false;
                m_stepSpans.clear();
            }
            // Bytes it read went meanwhile, unread, and the index started afresh after them.
            if (restarts == m_restarts && scanned)
                scanned = publishLocked(local, step, breakAdded);
            if (!scanned) {
                // The system gave no memory for the index: as if the budget were reached.
                bool dropped = false;
                try {
                    std::vector<PaneBytes::Block> freed;
                    dropped = dropOldestLocked(lock, freed);
                } catch (const std::bad_alloc &) {
                }
                if (!dropped)
                    m_work.wait_for(lock, std::chrono::milliseconds(100));
            }
            releaseParkedLocked();
            m_idle.notify_all();
        }
        lock.unlock();
        {
            const std::lock_guard<std::mutex> calling(m_callbackMutex);
            try {
                if (m_indexed)
                    m_indexed();
            } catch (const std::bad_alloc &) {
                // The owner is told again after the next step.
            }
        }
        lock.lock();
    }
}

// Once this returns, the old callback is not running and is never called again.
void PaneStore::setIndexedCallback(std::function<void()> callback) {
    const std::lock_guard<std::mutex> calling(m_callbackMutex);
    m_indexed = std::move(callback);
}

void PaneStore::holdReader(bool held) {
    m_readerSeams.hold(held);
}

void PaneStore::holdIndexer(bool held) {
    Lock lock(m_mutex);
    m_held = held;
    if (!held)
        m_work.notify_all();
}

// What the wait indexed itself was handed to the indexing thread: the owner hears of it as if
// that thread had got there.
void PaneStore::waitIndexed() const {
    Lock lock(m_mutex);
    const_cast<PanePipeReader &>(m_reader).drainLocked(lock);
    const qint64 before = m_ix.done;
    const size_t finishes = m_finishes.size();
    waitIdleLocked(lock);
    const bool indexed = m_ix.done != before || m_finishes.size() != finishes;
    lock.unlock();
    if (indexed) {
        const std::lock_guard<std::mutex> calling(m_callbackMutex);
        if (m_indexed)
            m_indexed();
    }
}

// ---- the tail --------------------------------------------------------------------------------

bool PaneStore::tailWaitingLocked() const {
    return !m_tailShown && idleLocked() && m_ix.done < m_bytes.size();
}

// The tail's bytes are scanned as if the stream ended there, without ending it: no break, and
// the row stays open for what follows.
bool PaneStore::showTailLocked() {
    m_tailMark = m_ix.mark();
    const qint64 from = m_ix.charCount();
    PaneScanner::scan(m_ix, m_bytes.spans(m_ix.done, m_bytes.size()), m_columns, m_bytes.size(),
                      true, m_verdicts);
    m_tailShown = true;
    m_tailText = queriesLocked().text(from, m_ix.charCount());
    return m_ix.charCount() != from;
}

void PaneStore::hideTailLocked(bool replaced) {
    if (!m_tailShown)
        return;
    m_ix.rollback(m_tailMark);
    m_tailShown = false;
    if (replaced && m_replaced.from < 0) {
        m_replaced.from = m_ix.charCount();
        m_replaced.removed = m_tailText;
    }
}

void PaneStore::keepTailLocked() {
    if (!m_tailShown)
        return;
    hideTailLocked(false);
    m_finishes.push_back(m_bytes.size());
    indexLocked();
}

void PaneStore::showTailNow() {
    Lock lock(m_mutex);
    waitIdleLocked(lock);
    if (tailWaitingLocked())
        showTailLocked();
}

bool PaneStore::takeReplaced(Replaced &replaced) {
    Lock lock(m_mutex);
    if (m_replaced.from < 0)
        return false;
    replaced = std::move(m_replaced);
    replaced.from = shownLocked(replaced.from);
    m_replaced = Replaced();
    return true;
}

// ---- appending -------------------------------------------------------------------------------

bool PaneStore::appendLocked(QByteArrayView bytes, Lock &lock) {
    if (bytes.isEmpty())
        return false;
    // Blocks for what does not fit are had first (which may release the lock), so that the
    // copy below takes no fresh memory past the budget.
    for (qsizetype need = bytes.size() - m_bytes.room(); need > 0 && m_budget;
         need -= PaneBytes::BlockBytes) {
        if (m_bytes.spareCount() * size_t(PaneBytes::BlockBytes) >= size_t(need) ||
            !provideBlockLocked(lock, false))
            break;
    }
    hideTailLocked(true);
    const bool idle = idleLocked();
    const qint64 before = m_ix.charCount();
    m_bytes.append(bytes);
    // Characters whose look is not known yet are left to the indexing thread, which may wait.
    if (idle && bytes.size() <= InlineBytes && (!m_verdicts || m_verdicts->known(bytes))) {
        indexLocked();
        if (m_bytes.needsSpare(m_faulters.makingLocked()) || (tailWaitingLocked() && !m_tailTiming))
            wakeLocked();
        return m_ix.charCount() != before;
    }
    wakeLocked();
    return false;
}

bool PaneStore::append(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return false;
    Lock lock(m_mutex);
    m_reader.drainLocked(lock);
    return appendLocked(bytes, lock);
}

void PaneStore::attachPipe(int fd) {
    m_reader.attach(fd);
}

int PaneStore::finish() {
    Lock lock(m_mutex);
    if (m_reader.finishAtEndLocked())
        return -1;
    if (m_tailShown) {
        keepTailLocked();
        return 0;
    }
    const bool idle = idleLocked();
    const qint64 before = m_ix.charCount();
    m_finishes.push_back(m_bytes.size());
    if (idle) {
        indexLocked();
        return m_ix.charCount() != before ? 1 : 0;
    }
    wakeLocked();
    return -1;
}

PaneBytes::Reservation PaneStore::reserveLocked(Lock &lock) {
    // With no block ready, one is had here (fresh pages cleared, or a dropped block used again),
    // not inside the read: the pipe stays locked while the system copies, and the relay's tee()
    // would wait. The faulters are behind: one more joins them.
    while (m_bytes.blockFull() && !m_bytes.hasSpare()) {
        m_faulters.addLocked();
        if (provideBlockLocked(lock, true))
            continue;
        // Nothing to be had at all: the bytes held go rather than the ones coming.
        recycleLocked(lock);
        break;
    }
    PaneBytes::Reservation space = m_bytes.reserve();
    reportLocked();
    return space;
}

void PaneStore::committedLocked(qsizetype got, Lock &) {
    if (got > 0)
        hideTailLocked(true);
    m_bytes.commit(got);
    if (got > 0)
        wakeLocked();
}

void PaneStore::pipeEndedLocked(int finishes, Lock &) {
    if (finishes <= 0)
        return;
    keepTailLocked();
    for (int i = 0; i < finishes; ++i)
        m_finishes.push_back(m_bytes.size());
    wakeLocked();
}
