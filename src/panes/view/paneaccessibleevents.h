#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

class QAccessibleEvent;
class QObject;

// What the events tell of: a pane's text and selection, and what assistive technology sees of it
// (the head, then the window from TrafficPane::accessibleStart() on), which the pane gives.
class PaneAccessibleText {
public:
    virtual QString text(qint64 from, qint64 to) const = 0;
    virtual qint64 textLength() const = 0;
    virtual qint64 cursorPosition() const = 0;
    virtual qint64 selStart() const = 0;
    virtual qint64 selLength() const = 0;
    virtual qint64 accessibleHead() const = 0;
    virtual qint64 accessibleStart() const = 0;
    virtual qint64 accessibleLength() const = 0;
    virtual QString accessibleText(qint64 from, qint64 to) const = 0;
    virtual qint64 accessibleOffset(qint64 position) const = 0;

protected:
    ~PaneAccessibleText() = default;
};

// What assistive technology is told of a pane's text and selection as they change: insertions
// once a frame as the text grows, removals and insertions of edits at once, so that positions in
// what it has been told always agree with the pane's. Past the size of what it sees, growth also
// removes from the front of the text after the head (TrafficPane::accessibleStart()); the box
// at the head stays.
class PaneAccessibleEvents final {
public:
    // object: the pane's widget, which the events name; pane: its text.
    PaneAccessibleEvents(QObject &object, const PaneAccessibleText &pane)
        : m_object(object)
        , m_pane(pane) {}

    // Tells of the text that became known since it was last told.
    void announceGrowth();
    // Around an edit that replaces from..to: first what goes, then what came (start..end).
    void aboutToReplace(qint64 from, qint64 to);
    void replaced(qint64 start, qint64 end);
    void announceSelection();
    // The boxes at the end from position from on, told of as removed, became part of a character
    // that came later; the text from there is told of again as it grows.
    void tailReplaced(qint64 from, const QString &removed);
    // The text's first removed characters (removedText their start) went with the oldest bytes,
    // and inserted characters (the box that counts them) stand there now.
    void frontDropped(qint64 removed, const QString &removedText, qint64 inserted);
    // Where the events go instead of Qt's accessibility layer, which passes them on only while
    // assistive technology listens: what a test hands in through the pane's seams (PaneSeams).
    using Sink = std::function<void(QAccessibleEvent *)>;
    void setSink(Sink sink) { m_sink = std::move(sink); }

    // Assistive technology gets at most this much of a large change with its event; it can
    // always read more through the text interface.
    static constexpr qint64 NotifiedChars = 4096;

private:
    bool listening() const;
    void send(QAccessibleEvent &&event) const;
    int offset(qint64 position) const;
    void moveStart(qint64 start);

    QObject &m_object;
    const PaneAccessibleText &m_pane;
    qint64 m_head = 0;      // what it has been told of the text's start, the box
    qint64 m_start = 0;     // where what it has been told of after the head starts
    qint64 m_announced = 0; // and where it ends
    qint64 m_removed = 0;   // of those, taken by the edit under way
    QString m_before;       // the start of what it was told, before an edit past the window
    Sink m_sink;
};
