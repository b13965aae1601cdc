#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>

// The selection of a pane: an anchor and a cursor, or a selection from the anchor to the end of
// the text however long it grows (what the window's rule asks after every change of the text).
// A selection to the end is kept as such, so that growth moves no position and costs nothing;
// it becomes a plain one again (fix()) before anything moves its ends.
class PaneSelection final {
public:
    qint64 anchor() const { return m_anchor; }
    qint64 start() const { return m_toEnd ? m_anchor : std::min(m_anchor, m_cursor); }
    qint64 length(qint64 textLength) const {
        return m_toEnd ? textLength - m_anchor : std::abs(m_cursor - m_anchor);
    }
    qint64 cursor(qint64 textLength) const { return m_toEnd ? textLength : m_cursor; }
    bool toEnd() const { return m_toEnd; }

    void fix(qint64 textLength);
    void selectToEnd();
    // Keeps the start, as the selection rule asks; the end stays within the text.
    void setLength(qint64 length, qint64 textLength);
    void set(qint64 anchor, qint64 cursor, qint64 textLength);
    void setAnchor(qint64 anchor) { m_anchor = anchor; }
    void moveCursor(qint64 position, bool keepAnchor, qint64 textLength);
    // The text was replaced or shrank: both ends stay within it.
    void clampTo(qint64 textLength);
    // Text from position on was replaced: no end of the selection stays past it, and a selection
    // that reaches the end still does.
    void pullBackTo(qint64 position) {
        m_anchor = std::min(m_anchor, position);
        m_cursor = std::min(m_cursor, position);
    }
    void reset() { *this = PaneSelection(); }
    // The text's first removed characters were replaced by inserted others (the oldest bytes
    // went): positions after them move, positions in them come to the first that stays.
    static qint64 afterDrop(qint64 position, qint64 removed, qint64 inserted) {
        return position < removed ? inserted : position - removed + inserted;
    }
    void dropFront(qint64 removed, qint64 inserted) {
        m_anchor = afterDrop(m_anchor, removed, inserted);
        m_cursor = afterDrop(m_cursor, removed, inserted);
    }

private:
    qint64 m_anchor = 0;
    qint64 m_cursor = 0;
    bool m_toEnd = false; // the cursor stands at the end of the text, wherever that is now
};
