#include "panes/view/paneaccessibleevents.h"

#include <QAccessible>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Qt's accessibility events count in int: a position past that range ends there for them.
int countForQt(qint64 value) {
    return int(std::clamp<qint64>(value, 0, std::numeric_limits<int>::max()));
}

} // namespace

bool PaneAccessibleEvents::listening() const {
    return m_sink || QAccessible::isActive();
}

void PaneAccessibleEvents::send(QAccessibleEvent &&event) const {
    if (m_sink)
        m_sink(&event);
    else
        QAccessible::updateAccessibility(&event);
}

int PaneAccessibleEvents::offset(qint64 position) const {
    return countForQt(position - m_start);
}

// Past the window's size, what the window moved on by leaves its front.
void PaneAccessibleEvents::announceGrowth() {
    const qint64 length = m_pane.textLength();
    if (length <= m_announced)
        return;
    const qint64 start = m_pane.accessibleStart();
    if (listening()) {
        const qint64 left = std::min(start, m_announced) - m_start;
        if (left > 0)
            send(QAccessibleTextRemoveEvent(
                &m_object, 0, m_pane.text(m_start, m_start + std::min(left, NotifiedChars))));
        const qint64 from = std::max({m_announced, length - NotifiedChars, start});
        m_start = start;
        send(QAccessibleTextInsertEvent(&m_object, offset(from), m_pane.text(from, length)));
    }
    m_start = start;
    m_announced = length;
}

// What was not told yet is told first, so that the removal's position means the same to both.
void PaneAccessibleEvents::aboutToReplace(qint64 from, qint64 to) {
    announceGrowth();
    const qint64 removedTo = std::min(to, m_announced);
    m_removed = std::max<qint64>(0, removedTo - from);
    if (!listening())
        return;
    if (m_start > 0) {
        // A window that may move with the edit is told of as a whole, in replaced().
        m_before = m_pane.text(m_start, std::min(m_announced, m_start + NotifiedChars));
        return;
    }
    if (m_removed > 0)
        send(QAccessibleTextRemoveEvent(
            &m_object, offset(from), m_pane.text(from, std::min(removedTo, from + NotifiedChars))));
}

void PaneAccessibleEvents::replaced(qint64 start, qint64 end) {
    const qint64 length = m_pane.textLength();
    const qint64 windowStart = m_pane.accessibleStart();
    if (m_start > 0 || windowStart > 0) {
        if (listening()) {
            if (!m_before.isEmpty())
                send(QAccessibleTextRemoveEvent(&m_object, 0, m_before));
            send(QAccessibleTextInsertEvent(
                &m_object, 0,
                m_pane.text(windowStart, std::min(length, windowStart + NotifiedChars))));
        }
        m_before.clear();
        m_start = windowStart;
        m_announced = length;
        m_removed = 0;
        return;
    }
    if (listening() && end > start)
        send(QAccessibleTextInsertEvent(&m_object, offset(start),
                                        m_pane.text(start, std::min(end, start + NotifiedChars))));
    // What assistive technology now holds: what it had, less the removal, plus the insertion.
    m_announced = std::clamp<qint64>(m_announced - m_removed + (end - start), 0, length);
    m_removed = 0;
}

void PaneAccessibleEvents::tailReplaced(qint64 from, const QString &removed) {
    const qint64 at = std::max(from, m_start);
    if (m_announced <= at) {
        m_announced = std::min(m_announced, from);
        return;
    }
    if (listening()) {
        const qint64 told = std::min<qint64>(m_announced - at, NotifiedChars);
        send(QAccessibleTextRemoveEvent(&m_object, offset(at),
                                        removed.mid(qsizetype(at - from), qsizetype(told))));
    }
    m_announced = at;
}

// Assistive technology hears a removal at the start of what it was told, then of the box
// where its window now reaches it.
void PaneAccessibleEvents::frontDropped(qint64 removed, const QString &removedText,
                                        qint64 inserted) {
    const qint64 told = std::min(m_announced, removed) - m_start;
    if (listening() && told > 0)
        send(QAccessibleTextRemoveEvent(
            &m_object, 0,
            removedText.mid(qsizetype(std::min<qint64>(m_start, removedText.size())),
                            qsizetype(std::min(told, NotifiedChars)))));
    const qint64 start = m_pane.accessibleStart();
    const bool kept = m_announced > removed;
    qint64 announced = kept ? m_announced - removed + inserted : start;
    if (start < inserted) {
        if (listening())
            send(QAccessibleTextInsertEvent(&m_object, 0, m_pane.text(start, inserted)));
        announced = kept ? announced : inserted;
    }
    m_start = start;
    m_announced = std::max(start, announced);
}

void PaneAccessibleEvents::announceSelection() {
    if (!listening())
        return;
    const qint64 start = m_pane.selStart();
    auto at = [this](qint64 position) {
        return countForQt(
            std::clamp<qint64>(position - m_pane.accessibleStart(), 0, m_pane.accessibleLength()));
    };
    QAccessibleTextSelectionEvent event(&m_object, at(start), at(start + m_pane.selLength()));
    event.setCursorPosition(at(m_pane.cursorPosition()));
    send(std::move(event));
}
