/*
 * Turns key events into cursor moves and edits on a PaneKeyTarget. plan() looks at a key without
 * changing anything, so the pane can tell whether an edit may start; keyPress() then carries the
 * key out. It tries the table of moves first, with target() finding the new position, and hands
 * other keys to edit(). plan() and edit() test the keys in the same order, and a change to one
 * needs the same change in the other, or the pane prepares for a different edit than the one that
 * runs.
 */
#include "panes/view/panekeyeditor.h"

#include "panes/store/panestore.h"
#include "panes/view/paneselection.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

#include <algorithm>

using PaneKeys::Move;

// A placeholder is one step, however many characters it shows.
qint64 PaneKeyEditor::step(qint64 position, int direction) const {
    const PaneStore &store = m_pane.store();
    if (direction < 0)
        return position > 0 ? store.unitBoundary(position - 1, false) : 0;
    // One past the position lies in the next unit, and true rounds up to that unit's end. With a
    // placeholder at 10..14, stepping on from 10 asks about 11 and gets 14; stepping back from 14
    // asks about 13 and gets 10.
    return store.unitBoundary(position + 1, true);
}

qint64 PaneKeyEditor::vertical(qint64 rows) {
    const PaneStore &store = m_pane.store();
    const qint64 cursor = m_pane.cursorPosition();
    // Taken on the first of a series of vertical moves, so that passing through a short row does
    // not lose the column.
    if (m_goalColumn < 0)
        m_goalColumn = m_pane.columnOf(cursor);
    const qint64 row = store.rowOf(cursor) + rows;
    // A move past either end goes to that end of the text: a page of 20 rows up from row 5 gives
    // -15, so position 0.
    if (row < 0)
        return 0;
    if (row >= store.rowCount())
        return m_pane.textLength();
    return m_pane.positionInRow(row, qreal(m_goalColumn));
}

qint64 PaneKeyEditor::target(Move kind, bool select) {
    const PaneStore &store = m_pane.store();
    const qint64 cursor = m_pane.cursorPosition();
    // Without select, left and right first collapse a selection to its edge: with 5..9 selected
    // they give 5 and 9. The other moves start from the cursor.
    const bool selected = !select && m_pane.selLength() > 0;
    switch (kind) {
    case Move::NextChar:
        return selected ? m_pane.selStart() + m_pane.selLength() : step(cursor, 1);
    case Move::PreviousChar:
        return selected ? m_pane.selStart() : step(cursor, -1);
    case Move::NextLine:
        return vertical(1);
    case Move::PreviousLine:
        return vertical(-1);
    case Move::NextPage:
        return vertical(m_pane.visibleRows());
    case Move::PreviousPage:
        return vertical(-m_pane.visibleRows());
    case Move::StartOfRow:
        return store.rowStart(store.rowOf(cursor));
    case Move::EndOfRow:
        return m_pane.rowEnd(store.rowOf(cursor));
    case Move::StartOfText:
        return 0;
    case Move::EndOfText:
        return m_pane.textLength();
    }
    return cursor;
}

bool PaneKeyEditor::typed(const QKeyEvent *event) {
    // A character beyond 16 bits comes as two surrogates, which isPrint() refuses one by one, so
    // they are let in by name. Empty text is refused first, as all_of() is true of nothing.
    return !event->text().isEmpty() &&
           std::all_of(event->text().cbegin(), event->text().cend(),
                       [](QChar c) { return c.isPrint() || c.isSurrogate(); }) &&
           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

PaneKeyEditor::Plan PaneKeyEditor::plan(const QKeyEvent *event) const {
    Plan plan;
    plan.ours = true;
    for (const PaneKeys::KeyMove &m : PaneKeys::KeyMoves)
        if (event->matches(m.select) || event->matches(m.move))
            return plan;
    // These leave from at -1, as the moves above do, so they wait for no edit to become possible.
    if (event->matches(QKeySequence::SelectAll) || event->matches(QKeySequence::Copy))
        return plan;
    const qint64 cursor = m_pane.cursorPosition();
    const bool selected = m_pane.selLength() > 0;
    const qint64 start = m_pane.selStart();
    if (event->matches(QKeySequence::Cut)) {
        plan.from = start;
    } else if (event->matches(QKeySequence::Paste)) {
        plan.from = start;
        plan.paste = true;
    } else if (event->key() == Qt::Key_Backspace) {
        // The edit starts where the unit before the cursor does, not at the cursor, as that is the
        // first text to go.
        plan.from = selected ? start : step(cursor, -1);
    } else if (event->matches(QKeySequence::Delete)) {
        plan.from = selected ? start : cursor;
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        plan.from = start;
        plan.inserted = QStringLiteral("\n");
    } else if (typed(event)) {
        plan.from = start;
        plan.inserted = event->text();
    } else {
        plan.ours = false;
    }
    // An edit takes whole units: one that starts inside a placeholder takes all of it.
    if (plan.from >= 0)
        plan.from = m_pane.store().unitBoundary(plan.from, false);
    return plan;
}

bool PaneKeyEditor::keyPress(QKeyEvent *event) {
    m_pane.selection().fix(m_pane.textLength());
    for (const PaneKeys::KeyMove &m : PaneKeys::KeyMoves) {
        const bool select = event->matches(m.select);
        if (!select && !event->matches(m.move))
            continue;
        const bool keepsGoal = PaneKeys::keepsColumn(m.kind);
        if (!keepsGoal)
            m_goalColumn = -1;
        const qint64 position = target(m.kind, select);
        // Read after target(), where vertical() may just have set it, and put back after
        // moveCursor(), so that forgetting the column there does not end the series.
        const qint64 goal = m_goalColumn;
        m_pane.moveCursor(position, select);
        if (keepsGoal)
            m_goalColumn = goal;
        return true;
    }
    return edit(event);
}

bool PaneKeyEditor::edit(QKeyEvent *event) {
    PaneSelection &selection = m_pane.selection();
    const qint64 cursor = m_pane.cursorPosition();
    if (event->matches(QKeySequence::SelectAll)) {
        selection.setAnchor(0);
        m_pane.moveCursor(m_pane.textLength(), true);
    } else if (event->matches(QKeySequence::Copy)) {
        m_pane.copyNow();
    } else if (event->matches(QKeySequence::Cut)) {
        // On return the text is unchanged: the deletion is queued as the next held step, behind
        // the copy.
        m_pane.cutNow();
    } else if (event->matches(QKeySequence::Paste)) {
        m_pane.pasteClipboard();
    } else if (event->key() == Qt::Key_Backspace) {
        // With nothing selected, the unit before the cursor becomes the selection and goes the
        // same way as one made by hand. At position 0 step() gives 0, so the selection stays
        // empty.
        if (m_pane.selLength() == 0)
            selection.setAnchor(step(cursor, -1));
        m_pane.replaceSelection(QString());
    } else if (event->matches(QKeySequence::Delete)) {
        if (m_pane.selLength() == 0)
            selection.setAnchor(step(cursor, 1));
        m_pane.replaceSelection(QString());
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_pane.replaceSelection(QStringLiteral("\n"));
    } else if (typed(event)) {
        m_pane.replaceSelection(event->text());
    } else {
        return false;
    }
    return true;
}
