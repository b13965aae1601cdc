// Where the pane's positions are: in its rows, in the rows' columns and on the screen.
#include "panes/view/trafficpane.h"

#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cmath>

// A box stands alone; text runs to the boxes around it, within its row.
bool TrafficPane::boxAt(qint64 position, qint64 *start, qint64 *end, PaneUnit *unit) const {
    const qint64 row = m_store.rowOf(position);
    qint64 chars = m_store.rowStart(row);
    m_store.rowUnits(row, m_units);
    *start = chars;
    for (const PaneUnit &u : m_units) {
        const qint64 next = chars + u.chars;
        if (u.isPlaceholder()) {
            if (position >= chars && position < next) {
                *start = chars;
                *end = next;
                *unit = u;
                return true;
            }
            if (next <= position)
                *start = next;
            else
                break;
        }
        chars = next;
    }
    *end = std::max(chars, *start);
    return false;
}

qint64 TrafficPane::rowEnd(qint64 row) const {
    m_store.rowUnits(row, m_units);
    qint64 end = m_store.rowStart(row);
    for (const PaneUnit &u : m_units)
        if (u.kind != PaneUnit::LineEnd)
            end += u.chars;
    return end;
}

qint64 TrafficPane::columnOf(qint64 position) const {
    const qint64 row = m_store.rowOf(position);
    qint64 chars = m_store.rowStart(row);
    m_store.rowUnits(row, m_units);
    int column = 0;
    for (const PaneUnit &u : m_units) {
        if (chars >= position)
            break;
        column += u.columns(column);
        chars += u.chars;
    }
    return column;
}

qint64 TrafficPane::positionInRow(qint64 row, qreal column) const {
    row = std::clamp<qint64>(row, 0, m_store.rowCount() - 1);
    qint64 chars = m_store.rowStart(row);
    m_store.rowUnits(row, m_units);
    int at = 0;
    for (const PaneUnit &u : m_units) {
        const int width = u.columns(at);
        if (u.kind == PaneUnit::LineEnd || column < at + width / 2.0)
            return chars;
        at += width;
        chars += u.chars;
    }
    // Past the end of a row that wraps: stay on this row, before its last unit.
    if (row + 1 < m_store.rowCount() && !m_units.empty())
        return chars - m_units.back().chars;
    return chars;
}

qint64 TrafficPane::positionAt(const QPoint &point) const {
    const int margin = PaneLayout::Margin;
    const qint64 row = firstVisibleRow() + std::max(0, point.y() - margin) / m_layout.lineHeight;
    return positionInRow(row, std::max<qreal>(0, point.x() - margin) / m_layout.charWidth);
}

QRect TrafficPane::characterRect(qint64 position) const {
    if (position < 0 || position >= textLength())
        return QRect();
    const qint64 row = m_store.rowOf(position);
    const qint64 column = columnOf(position);
    int width = 1;
    qint64 chars = m_store.rowStart(row);
    int at = 0;
    for (const PaneUnit &u : m_units) {
        if (chars + u.chars > position) {
            width = std::max(1, u.columns(at));
            break;
        }
        at += u.columns(at);
        chars += u.chars;
    }
    return QRect(int(m_layout.x(qreal(column))), m_layout.top(row - firstVisibleRow()),
                 int(std::ceil(width * m_layout.charWidth)), m_layout.lineHeight);
}
