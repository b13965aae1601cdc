#pragma once

#include <QtGlobal>

class TrafficPane;

// What assistive technology is told of a pane's text and selection as they change: insertions
// once a frame as the text grows, removals and insertions of edits at once, so that positions in
// what it has been told always agree with the pane's.
class PaneAccessibleEvents final {
public:
    explicit PaneAccessibleEvents(TrafficPane &pane)
        : m_pane(pane) {}

    // Tells of the text that became known since it was last told.
    void announceGrowth();
    // Around an edit that replaces from..to: first what goes, then what came (start..end).
    void aboutToReplace(qint64 from, qint64 to);
    void replaced(qint64 start, qint64 end);
    void announceSelection();

    // Assistive technology gets at most this much of a large change with its event; it can
    // always read more through the text interface.
    static constexpr qint64 NotifiedChars = 4096;

private:
    TrafficPane &m_pane;
    qint64 m_announced = 0; // characters assistive technology has been told of
    qint64 m_removed = 0;   // of those, taken by the edit under way
};
