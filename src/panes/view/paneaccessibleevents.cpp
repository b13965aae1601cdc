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

// What assistive technology was told is the head (the box at the text's start), then the
// text from m_start on.
int PaneAccessibleEvents::offset(qint64 position) const {
    return countForQt(m_head + position - m_start);
}

// The told text after the head starts at start from now on: what the window moved on by leaves
// it, or what it moved back by comes into it.
void PaneAccessibleEvents::moveStart(qint64 start) {
    if (start > m_start) {
        const qint64 left = std::min(start, m_announced) - m_start;
        if (listening() && left > 0)
            send(QAccessibleTextRemoveEvent(
                &m_object, offset(m_start),
                m_pane.text(m_start, m_start + std::min(left, NotifiedChars))));
        m_announced = std::max(m_announced, start);
    } else if (start < m_start && listening()) {
        send(QAccessibleTextInsertEvent(
            &m_object, offset(m_start),
            m_pane.text(start, std::min(m_start, start + NotifiedChars))));
    }
    m_start = start;
}

// Past the window's size, what the window moved on by leaves the front of the text after the
// head.
void PaneAccessibleEvents::announceGrowth() {
    const qint64 length = m_pane.textLength();
    if (length <= m_announced)
        return;
    moveStart(m_pane.accessibleStart());
    if (listening()) {
        const qint64 from = std::max({m_announced, length - NotifiedChars, m_start});
        send(QAccessibleTextInsertEvent(&m_object, offset(from), m_pane.text(from, length)));
    }
    m_announced = length;
}

// What was not told yet is told first, so that the removal's position means the same to both.
void PaneAccessibleEvents::aboutToReplace(qint64 from, qint64 to) {
    announceGrowth();
    const qint64 removedTo = std::min(to, m_announced);
    m_removed = std::max<qint64>(0, removedTo - from);
    if (!listening())
        return;
    if (m_start > m_head) {
        // A window that may move with the edit is told of as a whole, in replaced().
        m_before =
            m_pane.accessibleText(0, std::min(m_head + m_announced - m_start, NotifiedChars));
        return;
    }
    if (m_removed > 0)
        send(QAccessibleTextRemoveEvent(
            &m_object, offset(from), m_pane.text(from, std::min(removedTo, from + NotifiedChars))));
}

void PaneAccessibleEvents::replaced(qint64 start, qint64 end) {
    const qint64 length = m_pane.textLength();
    const qint64 head = m_pane.accessibleHead();
    const qint64 windowStart = m_pane.accessibleStart();
    if (m_start > m_head || windowStart > head) {
        if (listening()) {
            if (!m_before.isEmpty())
                send(QAccessibleTextRemoveEvent(&m_object, 0, m_before));
            send(QAccessibleTextInsertEvent(
                &m_object, 0,
                m_pane.accessibleText(0, std::min(m_pane.accessibleLength(), NotifiedChars))));
        }
        m_before.clear();
        m_head = head;
        m_start = windowStart;
        m_announced = length;
        m_removed = 0;
        return;
    }
    if (listening() && end > start)
        send(QAccessibleTextInsertEvent(&m_object, offset(start),
                                        m_pane.text(start, std::min(end, start + NotifiedChars))));
    // What assistive technology now holds: what it had, less the removal, plus the insertion;
    // all of it from the text's start.
    m_announced = std::clamp<qint64>(m_announced - m_removed + (end - start), 0, length);
    m_removed = 0;
    m_head = head;
    m_start = windowStart;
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

// Assistive technology hears a removal at 0 of what it was told of what went (the old box and
// the text after it, as far as the drop reached), then of the new box there; the window then
// moves on to where it now starts.
void PaneAccessibleEvents::frontDropped(qint64 removed, const QString &removedText,
                                        qint64 inserted) {
    const qint64 toldHead = std::min(m_head, removed);
    const qint64 toldAfter = std::max<qint64>(0, std::min(m_announced, removed) - m_start);
    if (listening() && toldHead + toldAfter > 0) {
        QString text = removedText.left(qsizetype(toldHead));
        if (m_start < removedText.size())
            text += removedText.mid(qsizetype(m_start), qsizetype(toldAfter));
        send(QAccessibleTextRemoveEvent(&m_object, 0, text.left(qsizetype(NotifiedChars))));
    }
    // What stays of what was told after the head, in the positions after the drop.
    const bool kept = m_announced > removed;
    m_start = std::max(m_start, removed) - removed + inserted;
    m_announced = kept ? m_announced - removed + inserted : m_start;
    m_head = m_pane.accessibleHead();
    if (listening() && m_head > 0)
        send(QAccessibleTextInsertEvent(&m_object, 0, m_pane.text(0, m_head)));
    moveStart(m_pane.accessibleStart());
    m_announced = std::max(m_start, m_announced);
}

void PaneAccessibleEvents::announceSelection() {
    if (!listening())
        return;
    const qint64 start = m_pane.selStart();
    auto at = [this](qint64 position) {
        return countForQt(m_pane.accessibleOffset(position));
    };
    QAccessibleTextSelectionEvent event(&m_object, at(start), at(start + m_pane.selLength()));
    event.setCursorPosition(at(m_pane.cursorPosition()));
    send(std::move(event));
}
