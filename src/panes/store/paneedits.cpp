#include "panes/store/panestore.h"

#include <algorithm>

// Edits of a store: Clear, typing, rewrapping. Typing and rewrapping wait for a step under way, a
// Clear not even for that; none waits for the rest of the indexing.

// From the start of the row the last byte kept is in, so that a row that wrapped at byte stays
// open as it would had the bytes ended there. A stream that ended at byte still ends there.
void PaneStore::truncateAtLocked(qint64 byte) {
    PaneQueries queries = queriesLocked();
    const qint64 row = queries.rowOfByte(std::max(m_bytes.base(), byte - 1));
    const PaneQueries::Place start = queries.row(row);
    m_ix.reopen(row, start.byte, start.chars);
    m_bytes.truncate(byte);
    const auto cut = std::lower_bound(m_breaks.begin(), m_breaks.end(), byte);
    bool breakHere = cut != m_breaks.end() && *cut == byte;
    m_breaks.erase(cut, m_breaks.end());
    PaneScanner::scan(m_ix, m_bytes.spans(m_ix.done, byte), m_columns, byte, true, m_verdicts);
    m_scanned = byte;
    // A CR cut from its follower must not meet an LF that comes next.
    if (byte > m_bytes.base()) {
        uchar last = 0;
        m_bytes.copy(byte - 1, 1, &last);
        breakHere = breakHere || last == '\r';
    }
    if (breakHere) {
        m_breaks.push_back(byte);
        m_ix.breakHere();
    }
    m_breaksDone = m_breaks.size();
}

// The bytes after an edit are indexed only until their rows meet those found before it, at the
// start of one of its groups; from there on they are the rows found before, moved. They meet at
// the latest at the first group past the edited line's end (a long line may move every row of
// it). The breaks of the bytes moved are pending, so that they are passed again on the way.
void PaneStore::rejoinLocked(const Index &before, qint64 restStart, qint64 byteShift) {
    qint64 nextTry = restStart;
    for (size_t g = 0; g < before.groups.size(); ++g) {
        const qint64 at = before.groups[g].byte + byteShift;
        if (at < nextTry || at < m_ix.done)
            continue;
        if (!indexUpToLocked(at))
            return;
        if (m_ix.done == at && m_ix.openByte == at && m_ix.openBytes == 0) {
            m_ix.takeRowsFrom(before, g, byteShift);
            m_scanned = m_ix.done;
            m_breaksDone = m_breaks.size();
            return;
        }
        // Past a long line, look less and less often: a line that never meets then costs no
        // more steps than indexing it at once.
        nextTry = at + std::max<qint64>(0, (at - restStart - BatchBytes) / 2);
    }
}

// The indexer's step under way is not waited for (over characters never seen it may take a
// fraction of a second): what it makes is dropped at its end, and the blocks it reads wait for
// that end, as for a drop.
void PaneStore::resetLocked() {
    std::vector<PaneBytes::Block> gone;
    m_bytes.clearInto(gone);
    if (m_busy) {
        ++m_restarts;
        parkStepBlocksLocked(gone);
    }
    m_scanned = 0;
    m_breaks.clear();
    m_breaksDone = 0;
    m_finishes.clear();
    m_ix = Index::atStart(m_ix.id);
    m_tailShown = false;
    m_replaced = Replaced();
}

// Where the bytes at the end that do not make a unit yet start. Without waiting for the index:
// the last few bytes tell, since a byte that is neither a continuation byte nor LF never belongs
// to a unit that starts before it.
qint64 PaneStore::pendingStartLocked() const {
    if (idleLocked())
        return m_ix.done;
    qint64 boundary = std::max(m_bytes.base(), m_breaks.empty() ? 0 : m_breaks.back());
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
            return PaneDecoder::decodeUnit(tail + i, n - i, false, u, m_verdicts) ? m_bytes.size()
                                                                                  : from + i;
        }
    }
    return m_bytes.size();
}

// What is left to index is dropped, not waited for, and so is what the pipes hold: all of it came
// before. A tail shown was text like the rest and goes with it; one not shown yet stays, to
// become a character with what follows.
void PaneStore::replaceAllLocked(const QString &text, qint64 *end, Lock &lock) {
    m_reader.drainLocked(lock);
    const bool tailShown = m_tailShown;
    hideTailLocked(false);
    const QByteArray pending =
        tailShown ? QByteArray() : m_bytes.bytes(pendingStartLocked(), m_bytes.size());
    resetLocked();
    if (!text.isEmpty()) {
        m_bytes.append(text.toUtf8());
        m_finishes.push_back(m_bytes.size());
        indexLocked();
    }
    if (end)
        *end = m_ix.charCount();
    m_bytes.append(pending);
    indexLocked();
    if (tailWaitingLocked())
        wakeLocked();
}

void PaneStore::clear() {
    Lock lock(m_mutex);
    replaceAllLocked(QString(), nullptr, lock);
}

qint64 PaneStore::replace(qint64 from, qint64 to, const QString &text, qint64 *end) {
    if (from <= 0 && to == WholeText) {
        Lock lock(m_mutex);
        replaceAllLocked(text, end, lock);
        return 0;
    }
    return replaceUtf8(from, to, text.toUtf8(), end);
}

qint64 PaneStore::replaceUtf8(qint64 from, qint64 to, QByteArrayView utf8, qint64 *end) {
    Lock lock(m_mutex);
    waitStepLocked(lock);
    // The tail shown is text like the rest: typing after it ends the stream there.
    keepTailLocked();
    // Positions inside count from the last clear, the box of bytes no longer kept left out.
    from = insideLocked(from);
    to = to == WholeText ? to : insideLocked(to);
    PaneQueries queries = queriesLocked();
    from = queries.unitBoundary(std::max<qint64>(0, from), false);
    to = queries.unitBoundary(qMax(from, to), true);
    const qint64 fromByte = queries.byteOf(from);
    const qint64 toByte = queries.byteOf(to);

    // What is not indexed yet keeps following the indexed text, with its ended streams and
    // breaks; its bytes are moved, not copied, and so is the indexed text after the edit.
    const qint64 done = m_ix.done;
    const std::vector<qint64> laterBreaks(m_breaks.begin() + qsizetype(m_breaksDone),
                                          m_breaks.end());
    m_breaks.resize(m_breaksDone);
    const std::vector<qint64> laterFinishes(m_finishes.begin(), m_finishes.end());
    m_finishes.clear();
    const std::vector<qint64> restBreaks(std::lower_bound(m_breaks.begin(), m_breaks.end(), toByte),
                                         m_breaks.end());
    const Index before = m_ix.rowsFrom(toByte);
    const std::vector<Span> later = m_bytes.takeFrom(done);
    const std::vector<Span> rest = m_bytes.takeFrom(toByte);
    truncateAtLocked(fromByte);

    const qint64 start = m_ix.charCount();
    m_bytes.append(utf8);
    indexLocked();
    if (end)
        *end = shownLocked(m_ix.charCount());
    const qint64 restStart = m_bytes.size();
    m_bytes.appendSpans(rest);
    for (const qint64 at : restBreaks)
        m_breaks.push_back(at - toByte + restStart);
    rejoinLocked(before, restStart, restStart - toByte);
    m_finishes.push_back(m_bytes.size());
    indexLocked();

    const qint64 laterStart = m_bytes.size();
    m_bytes.appendSpans(later);
    for (const qint64 at : laterBreaks)
        m_breaks.push_back(at - done + laterStart);
    for (const qint64 at : laterFinishes)
        m_finishes.push_back(at - done + laterStart);
    // Characters never judged yet are left to the indexing thread, which may wait for them.
    if (m_bytes.size() - laterStart <= InlineBytes &&
        (!m_verdicts || m_verdicts->known(m_bytes.bytes(laterStart, m_bytes.size()))))
        indexLocked();
    if (!idleLocked() || tailWaitingLocked())
        wakeLocked();
    return shownLocked(start);
}

bool PaneStore::readyToEdit() {
    const Lock lock(m_mutex);
    // Until the edit is done, the indexing thread starts no step it would have to wait for.
    m_editWaits = true;
    return !m_busy;
}

void PaneStore::editDone() {
    const Lock lock(m_mutex);
    if (!m_editWaits)
        return;
    m_editWaits = false;
    m_work.notify_one();
}

void PaneStore::setColumns(int columns) {
    columns = std::clamp(columns, PaneUnit::TabColumns, PaneScanner::MaxColumns);
    Lock lock(m_mutex);
    if (columns == m_columns)
        return;
    // Whatever is indexed is indexed again: only a step under way is waited for.
    waitStepLocked(lock);
    m_tailShown = false;
    m_columns = columns;
    // Everything held is read again, from the first break on.
    m_ix = Index::atStart(m_ix.first(), m_ix.id);
    m_scanned = m_bytes.base();
    m_breaksDone = 0;
    if (m_bytes.size() <= InlineBytes)
        indexLocked();
    if (!idleLocked() || tailWaitingLocked())
        wakeLocked();
}
