/*
 * Each query locks m_mutex and then works through the Locked helpers, which expect it held. A
 * shown position passes through insideLocked() to reach the index's own count, and an answer comes
 * back through shownLocked(); rows shift likewise by frontRowsLocked() and the first kept group's
 * row. The front has length only while m_bytes.base() is above zero, so dropping bytes can move
 * shown positions, and takeDropped() hands over the amounts to adjust by.
 */
#include "panes/store/panestore.h"

#include <algorithm>

// What the store answers, in the positions of the text shown: the box that tells of bytes no
// longer kept, when some went, and the text kept after it. Inside, positions count from the
// last clear (PaneQueries); the box stands where the first kept group starts.

QString PaneStore::droppedLabel(qint64 bytes) {
    QString digits = QString::number(bytes);
    // Going from the right keeps the remaining insert points valid: 1234567 gets commas at 4, then
    // at 1.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits + QStringLiteral(" earlier bytes not kept");
}

const QString &PaneStore::labelLocked() const {
    // The label is rebuilt only when base() has moved; the returned reference changes with it, so
    // use it under the lock.
    if (m_labelFor != m_bytes.base()) {
        m_labelFor = m_bytes.base();
        m_label = m_labelFor > 0 ? droppedLabel(m_labelFor) : QString();
    }
    return m_label;
}

// The label and the line end after it.
qint64 PaneStore::frontCharsLocked() const {
    return m_bytes.base() > 0 ? labelLocked().size() + 1 : 0;
}

qint64 PaneStore::insideLocked(qint64 position) const {
    const qint64 front = frontCharsLocked();
    return m_ix.first().chars + std::max<qint64>(0, position - front);
}

qint64 PaneStore::shownLocked(qint64 position) const {
    return frontCharsLocked() + std::max<qint64>(0, position - m_ix.first().chars);
}

QString PaneStore::textLocked(qint64 from, qint64 to) const {
    const qint64 front = frontCharsLocked();
    from = std::max<qint64>(0, from);
    if (to <= from)
        return QString();
    QString text;
    if (from < front) {
        text = (labelLocked() + QLatin1Char('\n')).mid(from, std::min(to, front) - from);
        // The rest then starts at the first kept character, so a range across both parts joins
        // without gap or overlap.
        from = front;
    }
    if (to > front)
        text += queriesLocked().text(insideLocked(from), insideLocked(to));
    return text;
}

int PaneStore::columns() const {
    Lock lock(m_mutex);
    return m_columns;
}

qint64 PaneStore::bytesHeld() const {
    Lock lock(m_mutex);
    // size() still counts the dropped bytes.
    return m_bytes.size() - m_bytes.base();
}

qint64 PaneStore::droppedBytes() const {
    Lock lock(m_mutex);
    return m_bytes.base();
}

QString PaneStore::droppedLabel() const {
    Lock lock(m_mutex);
    return labelLocked();
}

qint64 PaneStore::frontChars() const {
    Lock lock(m_mutex);
    return frontCharsLocked();
}

// Removals add up until taken here; a second call returns false but still fills in the current
// front.
bool PaneStore::takeDropped(Dropped &dropped) {
    Lock lock(m_mutex);
    const bool any = m_dropped.removedChars > 0 || m_dropped.removedRows > 0;
    dropped = std::move(m_dropped);
    m_dropped = Dropped();
    dropped.insertedChars = dropped.frontChars = frontCharsLocked();
    dropped.insertedRows = frontRowsLocked();
    // Added to a shown position past the front, origin gives the inside one: 1000 - 29 = 971, and
    // 35 + 971 = 1006.
    dropped.origin = m_ix.first().chars - dropped.frontChars;
    return any;
}

qint64 PaneStore::keptStart() const {
    Lock lock(m_mutex);
    return m_ix.first().chars;
}

QString PaneStore::keptText(qint64 from, qint64 to) const {
    Lock lock(m_mutex);
    // These positions count from the last clear; a range that starts in dropped text yields
    // nothing, not a shortened piece.
    if (from < m_ix.first().chars)
        return QString();
    return queriesLocked().text(from, to);
}

// ---- queries: what is indexed so far ----------------------------------------------------------

qint64 PaneStore::charCount() const {
    Lock lock(m_mutex);
    return shownLocked(m_ix.charCount());
}

qint64 PaneStore::rowCount() const {
    Lock lock(m_mutex);
    return frontRowsLocked() + m_ix.rowCount() - m_ix.first().row;
}

qint64 PaneStore::indexBytes() const {
    Lock lock(m_mutex);
    return m_ix.heldBytes();
}

qint64 PaneStore::rowStart(qint64 row) const {
    Lock lock(m_mutex);
    const qint64 front = frontRowsLocked();
    if (row < front)
        return 0;
    return shownLocked(queriesLocked().rowStart(row - front + m_ix.first().row));
}

qint64 PaneStore::rowOf(qint64 position) const {
    Lock lock(m_mutex);
    if (position < frontCharsLocked())
        return 0;
    return frontRowsLocked() + queriesLocked().rowOf(insideLocked(position)) - m_ix.first().row;
}

// The box is one unit of the row's width, and its line end another.
void PaneStore::rowUnits(qint64 row, std::vector<PaneUnit> &units) const {
    Lock lock(m_mutex);
    const qint64 front = frontRowsLocked();
    if (row >= front) {
        queriesLocked().rowUnits(row - front + m_ix.first().row, units);
        return;
    }
    units.clear();
    if (row < 0)
        return;
    PaneUnit box;
    box.kind = PaneUnit::Dropped;
    // Fits eight bits: even a 19-digit count with 6 commas makes only 48 characters.
    box.chars = quint8(labelLocked().size());
    units.push_back(box);
    PaneUnit end;
    end.kind = PaneUnit::LineEnd;
    end.chars = 1;
    end.value = '\n';
    units.push_back(end);
}

qint64 PaneStore::unitBoundary(qint64 position, bool up) const {
    Lock lock(m_mutex);
    const qint64 front = frontCharsLocked();
    // With a front of 29 the box spans 0 to 28: position 10 goes down to 0 or up to 28, where the
    // line end starts.
    if (position < front - 1)
        return up && position > 0 ? front - 1 : 0;
    if (position < front)
        return front - 1;
    return shownLocked(queriesLocked().unitBoundary(insideLocked(position), up));
}

QString PaneStore::text(qint64 from, qint64 to) const {
    Lock lock(m_mutex);
    return textLocked(from, to);
}

QString PaneStore::text() const {
    Lock lock(m_mutex);
    return textLocked(0, shownLocked(m_ix.charCount()));
}
