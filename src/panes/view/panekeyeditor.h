#pragma once

#include "panes/view/panekeys.h"

#include <QString>
#include <QtGlobal>

class PaneSelection;
class PaneStore;
class QKeyEvent;

// What keys act on: a pane's text, selection and rows, which the pane (TrafficPane) gives.
class PaneKeyTarget {
public:
    virtual const PaneStore &store() const = 0;
    virtual PaneSelection &selection() = 0;
    virtual qint64 cursorPosition() const = 0;
    virtual qint64 textLength() const = 0;
    virtual qint64 selStart() const = 0;
    virtual qint64 selLength() const = 0;
    virtual int visibleRows() const = 0;
    virtual qint64 columnOf(qint64 position) const = 0;
    virtual qint64 positionInRow(qint64 row, qreal column) const = 0;
    virtual qint64 rowEnd(qint64 row) const = 0;
    virtual void moveCursor(qint64 position, bool keepAnchor) = 0;
    virtual void copyNow() = 0;
    virtual void cutNow() = 0;
    virtual void pasteClipboard() = 0;
    virtual void replaceSelection(const QString &text) = 0;

protected:
    ~PaneKeyTarget() = default;
};

// What keys do in a pane: move the cursor or extend the selection, select all, copy, cut, paste,
// and edit the text as a text box does.
class PaneKeyEditor final {
public:
    explicit PaneKeyEditor(PaneKeyTarget &pane)
        : m_pane(pane) {}

    // What a key would do now: whether it is one of the pane's, and where it would change the
    // text (-1: nowhere), with what it would put there.
    struct Plan {
        bool ours = false;
        qint64 from = -1;
        QString inserted;
        bool paste = false;
        // Replaces all of the text, what was not indexed yet and what the pipes hold included:
        // it runs as soon as the copier lets it, as waiting for the indexing thread would let
        // bytes that come meanwhile go with it.
        bool whole = false;
    };
    Plan plan(const QKeyEvent *event) const;
    // Returns whether the key was one of the pane's.
    bool keyPress(QKeyEvent *event);
    // Up and down keep aiming at the column they started from until something else moves the
    // cursor.
    void forgetColumn() { m_goalColumn = -1; }

private:
    qint64 step(qint64 position, int direction) const;
    qint64 vertical(qint64 rows);
    qint64 target(PaneKeys::Move kind, bool select);
    bool edit(QKeyEvent *event);
    static bool typed(const QKeyEvent *event);

    PaneKeyTarget &m_pane;
    qint64 m_goalColumn = -1;
};
