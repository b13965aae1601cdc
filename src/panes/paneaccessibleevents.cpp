/*
 * Keeps assistive technology in step with the pane's text by sending Qt accessibility events.
 * m_announced is the length it has been told of: growth moves it forward, and an edit corrects it
 * by what went and what came. An edit must call aboutToReplace() while the old text is still there
 * and replaced() once the new text is in, because m_removed carries the removed length between
 * them.
 */
#include "panes/paneaccessibleevents.h"

#include "panes/trafficpane.h"

#include <QAccessible>

#include <algorithm>

void PaneAccessibleEvents::announceGrowth() {
    const qint64 length = m_pane.textLength();
    if (length <= m_announced)
        return;
    if (QAccessible::isActive()) {
        // With 1000 characters announced and a length of 10000, only 5904..10000 is sent.
        const qint64 from = std::max(m_announced, length - NotifiedChars);
        QAccessibleTextInsertEvent event(&m_pane, TrafficPane::clampToInt(from),
                                         m_pane.text(from, length));
        QAccessible::updateAccessibility(&event);
    }
    // Moves on even when nobody listens, so that a screen reader started later is not sent the
    // backlog as new text.
    m_announced = length;
}

// What was not told yet is told first, so that the removal's position means the same to both.
void PaneAccessibleEvents::aboutToReplace(qint64 from, qint64 to) {
    announceGrowth();
    const qint64 removedTo = std::min(to, m_announced);
    m_removed = std::max<qint64>(0, removedTo - from);
    if (QAccessible::isActive() && m_removed > 0) {
        QAccessibleTextRemoveEvent event(
            &m_pane, TrafficPane::clampToInt(from),
            m_pane.text(from, std::min(removedTo, from + NotifiedChars)));
        QAccessible::updateAccessibility(&event);
    }
}

// With 100 characters announced, replacing 20..50 by 10 new ones leaves 100 - 30 + 10 = 80.
void PaneAccessibleEvents::replaced(qint64 start, qint64 end) {
    if (QAccessible::isActive() && end > start) {
        QAccessibleTextInsertEvent event(&m_pane, TrafficPane::clampToInt(start),
                                         m_pane.text(start, std::min(end, start + NotifiedChars)));
        QAccessible::updateAccessibility(&event);
    }
    // What assistive technology now holds: what it had, less the removal, plus the insertion.
    m_announced =
        std::clamp<qint64>(m_announced - m_removed + (end - start), 0, m_pane.textLength());
    m_removed = 0;
}

void PaneAccessibleEvents::announceSelection() {
    if (!QAccessible::isActive())
        return;
    const qint64 start = m_pane.selStart();
    QAccessibleTextSelectionEvent event(&m_pane, TrafficPane::clampToInt(start),
                                        TrafficPane::clampToInt(start + m_pane.selLength()));
    // Sent separately because the cursor may stand at either end of the selection.
    event.setCursorPosition(TrafficPane::clampToInt(m_pane.cursorPosition()));
    QAccessible::updateAccessibility(&event);
}
