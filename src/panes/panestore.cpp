#include "panes/panestore.h"

#include "panes/paneink.h"

#include <QVarLengthArray>

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <cstdint>

namespace {

#if defined(Q_OS_LINUX)
constexpr int HelperNice = 10;
#endif

// Appends and rewraps up to this size, when nothing else waits, are indexed at once: cheaper
// than handing them over.
constexpr qint64 InlineBytes = 4 * 1024;
// The indexing thread makes what it found known after this many bytes. An edit waits for at
// most one such step.
constexpr qint64 BatchBytes = 128 * 1024;

} // namespace

PaneStore::PaneStore(int columns)
    : m_columns(std::clamp(columns, PaneUnit::TabColumns, PaneScanner::MaxColumns))
    , m_ix(Index::atStart()) {}

PaneStore::~PaneStore() {
    {
        Lock lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    m_spareWanted.notify_all();
#if defined(Q_OS_LINUX)
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
    if (m_reader.joinable())
        m_reader.join();
    for (const Pipe &pipe : m_pipes)
        ::close(pipe.fd);
    if (m_wake >= 0)
        ::close(m_wake);
#endif
    if (m_thread.joinable())
        m_thread.join();
    for (std::thread &faulter : m_faulters)
        faulter.join();
}

// ---- the indexing thread ---------------------------------------------------------------------

bool PaneStore::idleLocked() const {
    return !m_busy && m_scanned == m_bytes.size() && m_breaksDone == m_breaks.size() &&
           m_finishes.empty();
}

// Whoever waits does what is left itself rather than wait for the thread to wake; only a step
// the thread is already working on is waited for.
void PaneStore::waitIdle(Lock &lock) const {
    while (!idleLocked()) {
        if (m_busy)
            m_idle.wait(lock);
        else
            const_cast<PaneStore *>(this)->indexLocked();
    }
}

// The bytes of a step under way are read outside the lock: they must not change meanwhile.
void PaneStore::waitStep(Lock &lock) const {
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

void PaneStore::publishLocked(Index &local, const Step &step, bool breakAdded) {
    m_ix.takeOver(local);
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
}

void PaneStore::indexLocked() {
    Step step;
    while (planLocked(step)) {
        Index local = m_ix.continuation();
        const std::vector<Span> spans = m_bytes.spans(local.done, step.end);
        const bool breakAdded = PaneScanner::runStep(local, step, spans, m_columns);
        publishLocked(local, step, breakAdded);
    }
}

void PaneStore::wake(Lock &lock) {
    if (!m_thread.joinable())
        m_thread = std::thread([this] { indexer(); });
    m_work.notify_one();
    if (m_bytes.needsSpare(m_faulting)) {
        if (m_faulters.empty())
            addFaulter(lock);
        m_spareWanted.notify_one();
    }
}

void PaneStore::nameThread(const char *name) {
#if defined(Q_OS_LINUX)
    (void)::pthread_setname_np(::pthread_self(), name);
#else
    Q_UNUSED(name)
#endif
}

// Where cores are scarce the scheduler lets the calling thread wait instead of the window's (and
// the display server's): the store's helpers may lag, the window's thread may not.
void PaneStore::runBehindWindow() {
#if defined(Q_OS_LINUX)
    (void)::setpriority(PRIO_PROCESS, 0, HelperNice);
#endif
}

void PaneStore::indexer() {
    nameThread("pane indexer");
    runBehindWindow();
    Lock lock(m_mutex);
    for (;;) {
        Step step;
        while (!m_stop && (m_held || !planLocked(step)))
            m_work.wait(lock);
        if (m_stop)
            return;
        Index local = m_ix.continuation();
        const std::vector<Span> spans = m_bytes.spans(local.done, step.end);
        const int columns = m_columns;
        m_busy = true;
        lock.unlock();
        const bool breakAdded = PaneScanner::runStep(local, step, spans, columns);
        lock.lock();
        m_busy = false;
        publishLocked(local, step, breakAdded);
        m_idle.notify_all();
        lock.unlock();
        {
            const std::lock_guard<std::mutex> calling(m_callbackMutex);
            if (m_indexed)
                m_indexed();
        }
        lock.lock();
    }
}

// Once this returns, the old callback is not running and is never called again.
void PaneStore::setIndexedCallback(std::function<void()> callback) {
    const std::lock_guard<std::mutex> calling(m_callbackMutex);
    m_indexed = std::move(callback);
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
    waitPipesLocked(lock);
    const qint64 before = m_ix.done;
    const size_t finishes = m_finishes.size();
    waitIdle(lock);
    const bool indexed = m_ix.done != before || m_finishes.size() != finishes;
    lock.unlock();
    if (indexed) {
        const std::lock_guard<std::mutex> calling(m_callbackMutex);
        if (m_indexed)
            m_indexed();
    }
}

// ---- appending -------------------------------------------------------------------------------

bool PaneStore::appendLocked(QByteArrayView bytes, Lock &lock) {
    if (bytes.isEmpty())
        return false;
    const bool idle = idleLocked();
    const qint64 before = charCountLocked();
    m_bytes.append(bytes);
    // Characters whose look is not known yet are left to the indexing thread, which may wait.
    if (idle && bytes.size() <= InlineBytes && PaneInk::known(bytes)) {
        indexLocked();
        if (m_bytes.needsSpare(m_faulting))
            wake(lock);
        return charCountLocked() != before;
    }
    wake(lock);
    return false;
}

bool PaneStore::append(QByteArrayView bytes) {
    Lock lock(m_mutex);
    // Bytes the pipe reader has taken but not stored yet came first: at most one read's wait.
    m_pipeRead.wait(lock, [this] { return !m_reading; });
    return appendLocked(bytes, lock);
}

int PaneStore::finish() {
    Lock lock(m_mutex);
    if (!m_pipes.empty()) {
        ++m_pipes.back().finishes;
        return -1;
    }
    const bool idle = idleLocked();
    const qint64 before = charCountLocked();
    m_finishes.push_back(m_bytes.size());
    if (idle) {
        indexLocked();
        return charCountLocked() != before ? 1 : 0;
    }
    wake(lock);
    return -1;
}

int PaneStore::columns() const {
    Lock lock(m_mutex);
    return m_columns;
}

qint64 PaneStore::bytesHeld() const {
    Lock lock(m_mutex);
    return m_bytes.size();
}

// ---- reading ---------------------------------------------------------------------------------

template <typename Fn> void PaneStore::forEachUnit(qint64 from, qint64 to, Fn &&fn) const {
    QVarLengthArray<uchar, 4096> buffer;
    while (from < to) {
        const qsizetype n = qsizetype(qMin<qint64>(to - from, 4096));
        buffer.resize(n);
        m_bytes.copy(from, n, buffer.data());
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

qint64 PaneStore::rowChars(qint64 row) const {
    if (row >= qint64(m_ix.rowLen.size()))
        return m_ix.openChars;
    qint64 chars = 0;
    const qint64 from = m_ix.rowByte(row);
    forEachUnit(from, from + m_ix.rowBytes(row), [&chars](const PaneUnit &u) {
        chars += u.chars;
        return true;
    });
    return chars;
}

qint64 PaneStore::rowStartLocked(qint64 row) const {
    row = std::clamp<qint64>(row, 0, rowCountLocked() - 1);
    if (row == qint64(m_ix.rowLen.size()))
        return m_ix.openChar;
    const size_t g = size_t(row >> Index::GroupShift);
    qint64 chars = m_ix.groups[g].chars;
    for (qint64 r = qint64(g << Index::GroupShift); r < row; ++r)
        chars += rowChars(r);
    return chars;
}

qint64 PaneStore::rowOfLocked(qint64 position) const {
    if (position >= m_ix.openChar)
        return qint64(m_ix.rowLen.size());
    if (position <= 0)
        return 0;
    auto it = std::upper_bound(m_ix.groups.begin(), m_ix.groups.end(), position,
                               [](qint64 pos, const Index::Group &g) { return pos < g.chars; });
    const size_t g = size_t(it - m_ix.groups.begin()) - 1;
    qint64 chars = m_ix.groups[g].chars;
    qint64 row = qint64(g << Index::GroupShift);
    for (;; ++row) {
        const qint64 n = rowChars(row);
        if (position < chars + n || row == qint64(m_ix.rowLen.size()))
            return row;
        chars += n;
    }
}

void PaneStore::rowUnitsLocked(qint64 row, std::vector<PaneUnit> &units) const {
    units.clear();
    if (row < 0 || row >= rowCountLocked())
        return;
    const qint64 from = m_ix.rowByte(row);
    forEachUnit(from, from + m_ix.rowBytes(row), [&units](const PaneUnit &u) {
        units.push_back(u);
        return true;
    });
}

qint64 PaneStore::unitBoundaryLocked(qint64 position, bool up) const {
    position = std::clamp<qint64>(position, 0, charCountLocked());
    const qint64 row = rowOfLocked(position);
    qint64 chars = rowStartLocked(row);
    const qint64 from = m_ix.rowByte(row);
    qint64 result = chars;
    forEachUnit(from, from + m_ix.rowBytes(row), [&](const PaneUnit &u) {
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

QString PaneStore::textLocked(qint64 from, qint64 to) const {
    from = std::clamp<qint64>(from, 0, charCountLocked());
    to = std::clamp<qint64>(to, from, charCountLocked());
    QString out;
    if (from == to)
        return out;
    qint64 row = rowOfLocked(from);
    qint64 chars = rowStartLocked(row);
    const qint64 skip = from - chars;
    out.reserve(qsizetype(to - chars + 8));
    // Row by row: a row never shares a unit with the next.
    for (qint64 byte = m_ix.rowByte(row); chars < to && row < rowCountLocked(); ++row) {
        const qint64 n = m_ix.rowBytes(row);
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

// ---- queries: what is indexed so far ----------------------------------------------------------

qint64 PaneStore::charCount() const {
    Lock lock(m_mutex);
    return charCountLocked();
}

qint64 PaneStore::rowCount() const {
    Lock lock(m_mutex);
    return rowCountLocked();
}

qint64 PaneStore::rowStart(qint64 row) const {
    Lock lock(m_mutex);
    return rowStartLocked(row);
}

qint64 PaneStore::rowOf(qint64 position) const {
    Lock lock(m_mutex);
    return rowOfLocked(position);
}

void PaneStore::rowUnits(qint64 row, std::vector<PaneUnit> &units) const {
    Lock lock(m_mutex);
    rowUnitsLocked(row, units);
}

qint64 PaneStore::unitBoundary(qint64 position, bool up) const {
    Lock lock(m_mutex);
    return unitBoundaryLocked(position, up);
}

QString PaneStore::text(qint64 from, qint64 to) const {
    Lock lock(m_mutex);
    return textLocked(from, to);
}

QString PaneStore::text() const {
    Lock lock(m_mutex);
    return textLocked(0, charCountLocked());
}

// ---- edits: they wait for a step under way, never for the rest
// --------------------------------------------

void PaneStore::truncateAt(qint64 byte) {
    const qint64 row = m_ix.rowOfByte(byte);
    m_ix.reopen(row, rowStartLocked(row));
    m_bytes.truncate(byte);
    m_breaks.erase(std::lower_bound(m_breaks.begin(), m_breaks.end(), byte), m_breaks.end());
    m_breaksDone = m_breaks.size();
    PaneScanner::scan(m_ix, m_bytes.spans(m_ix.done, byte), m_columns, byte, true);
    m_scanned = byte;
    // A CR cut from its follower must not meet an LF that comes next.
    if (byte > 0) {
        uchar last = 0;
        m_bytes.copy(byte - 1, 1, &last);
        if (last == '\r') {
            m_breaks.push_back(byte);
            m_breaksDone = m_breaks.size();
            if (m_ix.openBytes > 0)
                m_ix.closeRow();
        }
    }
}

void PaneStore::reset() {
    m_bytes.clear();
    m_scanned = 0;
    m_breaks.clear();
    m_breaksDone = 0;
    m_finishes.clear();
    m_ix = Index::atStart();
}

// Where the bytes at the end that do not make a unit yet start. Without waiting for the index:
// the last few bytes tell, since a byte that is neither a continuation byte nor LF never belongs
// to a unit that starts before it.
qint64 PaneStore::pendingStartLocked() const {
    if (idleLocked())
        return m_ix.done;
    qint64 boundary = m_breaks.empty() ? 0 : m_breaks.back();
    if (!m_finishes.empty())
        boundary = std::max(boundary, m_finishes.back());
    if (boundary >= m_bytes.size())
        return m_bytes.size();
    const qint64 from = std::max(boundary, m_bytes.size() - 4);
    uchar tail[4];
    const qsizetype n = qsizetype(m_bytes.size() - from);
    m_bytes.copy(from, n, tail);
    for (qsizetype i = n - 1; i >= 0; --i) {
        if ((tail[i] & 0xc0) != 0x80 || from + i == boundary) {
            PaneUnit u;
            return PaneDecoder::decodeUnit(tail + i, n - i, false, u) ? m_bytes.size() : from + i;
        }
    }
    return m_bytes.size();
}

// What is left to index is dropped, not waited for.
void PaneStore::replaceAllLocked(const QString &text, qint64 *end, Lock &lock) {
    waitStep(lock);
    const QByteArray pending = m_bytes.bytes(pendingStartLocked(), m_bytes.size());
    reset();
    if (!text.isEmpty()) {
        m_bytes.append(text.toUtf8());
        m_finishes.push_back(m_bytes.size());
        indexLocked();
    }
    if (end)
        *end = charCountLocked();
    m_bytes.append(pending);
    indexLocked();
}

void PaneStore::clear() {
    Lock lock(m_mutex);
    replaceAllLocked(QString(), nullptr, lock);
}

qint64 PaneStore::replace(qint64 from, qint64 to, const QString &text, qint64 *end) {
    Lock lock(m_mutex);
    if (from <= 0 && to == WholeText) {
        replaceAllLocked(text, end, lock);
        return 0;
    }
    waitStep(lock);
    from = unitBoundaryLocked(std::max<qint64>(0, from), false);
    to = unitBoundaryLocked(qMax(from, to), true);
    auto byteOf = [this](qint64 position) {
        const qint64 row = rowOfLocked(position);
        qint64 chars = rowStartLocked(row);
        qint64 byte = m_ix.rowByte(row);
        if (chars < position)
            forEachUnit(byte, byte + m_ix.rowBytes(row), [&](const PaneUnit &u) {
                chars += u.chars;
                byte += u.bytes;
                return chars < position;
            });
        return byte;
    };
    const qint64 fromByte = byteOf(from);
    const qint64 toByte = byteOf(to);

    // What is not indexed yet keeps following the indexed text, with its ended streams and
    // breaks; its bytes are moved, not copied, and so is the indexed text after the edit.
    const qint64 done = m_ix.done;
    const std::vector<qint64> laterBreaks(m_breaks.begin() + qsizetype(m_breaksDone),
                                          m_breaks.end());
    m_breaks.resize(m_breaksDone);
    const std::vector<qint64> laterFinishes(m_finishes.begin(), m_finishes.end());
    m_finishes.clear();
    const std::vector<Span> later = m_bytes.takeFrom(done);
    const std::vector<Span> rest = m_bytes.takeFrom(toByte);
    truncateAt(fromByte);

    const qint64 start = charCountLocked();
    m_bytes.append(text.toUtf8());
    indexLocked();
    if (end)
        *end = charCountLocked();
    m_bytes.appendSpans(rest);
    indexLocked();
    m_finishes.push_back(m_bytes.size());
    indexLocked();

    const qint64 laterStart = m_bytes.size();
    m_bytes.appendSpans(later);
    for (const qint64 at : laterBreaks)
        m_breaks.push_back(at - done + laterStart);
    for (const qint64 at : laterFinishes)
        m_finishes.push_back(at - done + laterStart);
    if (m_bytes.size() - laterStart <= InlineBytes)
        indexLocked();
    else
        wake(lock);
    return start;
}

void PaneStore::setColumns(int columns) {
    columns = std::clamp(columns, PaneUnit::TabColumns, PaneScanner::MaxColumns);
    Lock lock(m_mutex);
    if (columns == m_columns)
        return;
    // Whatever is indexed is indexed again: only a step under way is waited for.
    while (m_busy)
        m_idle.wait(lock);
    m_columns = columns;
    // Everything held is read again, from the first break on.
    m_ix = Index::atStart();
    m_scanned = 0;
    m_breaksDone = 0;
    if (m_bytes.size() <= InlineBytes)
        indexLocked();
    else
        wake(lock);
}
