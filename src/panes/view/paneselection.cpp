/*
 * Keeps both ends of the selection within the text length the caller passes; while m_toEnd is set,
 * m_cursor is stale until fix() or a new position overwrites it.
 */
#include "panes/view/paneselection.h"

void PaneSelection::fix(qint64 textLength) {
    if (!m_toEnd)
        return;
    m_cursor = textLength;
    m_toEnd = false;
}

void PaneSelection::selectToEnd() {
    // A stale cursor must not pull the anchor back on a repeated call.
    if (!m_toEnd)
        m_anchor = std::min(m_anchor, m_cursor);
    m_toEnd = true;
}

void PaneSelection::setLength(qint64 length, qint64 textLength) {
    fix(textLength);
    const qint64 from = start();
    m_anchor = from;
    // Anchor 8, cursor 3, length 10 and textLength 12 give 3 to 12; clamp needs from <=
    // textLength.
    m_cursor = std::clamp<qint64>(from + std::max<qint64>(0, length), from, textLength);
}

void PaneSelection::set(qint64 anchor, qint64 cursor, qint64 textLength) {
    m_toEnd = false;
    m_anchor = std::clamp<qint64>(anchor, 0, textLength);
    m_cursor = std::clamp<qint64>(cursor, 0, textLength);
}

void PaneSelection::moveCursor(qint64 position, bool keepAnchor, qint64 textLength) {
    m_toEnd = false;
    m_cursor = std::clamp<qint64>(position, 0, textLength);
    if (!keepAnchor)
        m_anchor = m_cursor;
}

void PaneSelection::clampTo(qint64 textLength) {
    fix(textLength);
    m_anchor = std::min(m_anchor, textLength);
    m_cursor = std::min(m_cursor, textLength);
}
