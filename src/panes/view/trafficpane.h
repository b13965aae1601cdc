#pragma once

#include "panes/copy/panecopy.h"
#include "panes/store/panestore.h"
#include "panes/view/paneaccessibleevents.h"
#include "panes/view/panekeyeditor.h"
#include "panes/view/panepainter.h"
#include "panes/view/paneselection.h"
#include "panes/view/paneshared.h"

#include <QAbstractScrollArea>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

class TrafficPane;

// What tests do to a pane that its window never does: hold its store's indexing thread or the
// making of large copies, to see the window while they are behind; narrow the window of text
// assistive technology sees, to show a text past it without holding billions of characters; and
// take the events assistive technology would be told. Whoever makes the pane hands one in
// (TrafficPane's constructor); a pane made without one does none of this. It outlives the pane.
class PaneSeams final {
public:
    void holdIndexing(bool held);
    void holdCopying(bool held);
    void setAccessibleLimit(qint64 chars);
    void setAccessibilitySink(PaneAccessibleEvents::Sink sink);

private:
    friend class TrafficPane;
    TrafficPane *m_pane = nullptr;
};

// A pane that shows one direction of relayed traffic. It holds the bytes as they arrived and
// draws only the rows on screen, so that it keeps up with a relay of any size; bytes that are not
// printable text show as placeholders of their own, drawn apart from real text.
//
// Everything the window's thread asks (drawing, typing, selection, assistive technology) is
// answered from the text indexed so far; the text grows as the store's indexing thread
// publishes. Only text() and waitIndexed() wait for what was appended before them.
//
// What a person does in the pane (keys, the mouse, Copy, Clear) runs in the order it was asked.
// An edit that cannot start at once (a copy of the text it changes is being made, or the store
// judges characters never seen) waits in no loop: it and all that comes after it are held, and
// run as soon as it can start. Meanwhile the window answers as always.
class TrafficPane final : public QAbstractScrollArea,
                          private PaneKeyTarget,
                          private PaneAccessibleText {
    Q_OBJECT

public:
    // budget: what both panes may keep together (none: no bound); past it the oldest bytes go.
    // shared: what the window's panes share (none: the pane makes its own). seams: what a test
    // holds or narrows (none for the window's panes).
    explicit TrafficPane(QWidget *parent = nullptr, std::shared_ptr<PaneBudget> budget = nullptr,
                         std::shared_ptr<PaneShared> shared = nullptr, PaneSeams *seams = nullptr);
    ~TrafficPane() override;

    // Copies bytes at once: the caller may reuse its buffer when this returns.
    void appendBytes(QByteArrayView bytes);
    // Shows what arrives on fd, the read end of a pipe, read on a thread of the pane's own; the
    // pane closes fd at its end.
    void attachPipe(int fd);
    // The stream ended: an unfinished character is shown as the bytes it has. With a pipe
    // attached, once the pipe has ended.
    void endStream();

    // Waits until everything appended so far is indexed: afterwards the queries are exact.
    void waitIndexed() const { m_store.waitIndexed(); }
    // The whole text, once everything appended so far is indexed.
    QString text() const;
    QString text(qint64 from, qint64 to) const override;
    // Clear and the like: after whatever the pane still holds.
    void setText(const QString &text);
    // Whether something asked of the pane waits to run.
    bool holding() const { return !m_held.empty(); }
    // A paste goes in pieces of at most this many bytes, one at each turn of the window's loop.
    static constexpr qsizetype PastePieceBytes = 2 * 1024 * 1024;
    qint64 textLength() const override;
    qint64 selStart() const override;
    qint64 selLength() const override;
    void setSelLength(qint64 length);
    // The selection from its start to the end of the text, however long it grows: what
    // setSelLength(textLength()) does, without counting the text now.
    void selectToEnd();

    // The selection as anchor and cursor, for keyboard, mouse and assistive technology.
    qint64 cursorPosition() const override;
    void setSelection(qint64 anchor, qint64 cursor);
    QString selectedText() const;
    // Puts the selection on the clipboard (after whatever the pane still holds); the text of a
    // large one is made off the window's thread when a client reads it.
    void copy();
    // Where a character is drawn, and which position a point falls on (viewport coordinates).
    QRect characterRect(qint64 position) const;
    qint64 positionAt(const QPoint &point) const;
    void ensureVisible(qint64 position);
    qint64 firstVisibleRow() const;
    // The characters of the rows on screen.
    void shownRange(qint64 *from, qint64 *to) const;
    qint64 rowCount() const { return m_store.rowCount(); }
    int columns() const { return m_store.columns(); }

    // Qt's accessibility interfaces count in int: of a longer text, assistive technology sees
    // its head, the box that tells of earlier bytes not kept (with its line end), and then the
    // last characters, a window that moves on as the text grows. Offsets count in what it sees:
    // the head's from 0, then accessibleStart() on.
    qint64 accessibleHead() const override;
    qint64 accessibleStart() const override;
    qint64 accessibleLength() const override { return std::min(textLength(), m_accessibleLimit); }
    // A position as an offset in what assistive technology sees (one left out: the first after
    // it), and back; and the text of offsets from..to.
    qint64 accessibleOffset(qint64 position) const override;
    qint64 accessiblePosition(qint64 offset) const;
    QString accessibleText(qint64 from, qint64 to) const override;
    static constexpr qint64 AccessibleLimit = std::numeric_limits<int>::max();
    // Which characters this pane (and the others it shares them with) shows as their code point.
    const PaneVerdicts &verdicts() const { return m_shared->ink; }
    // The placeholder box that holds position, as its start and end; false for text.
    bool boxAt(qint64 position, qint64 *start, qint64 *end, PaneUnit *unit) const;

    // A position or a count as Qt's int-based interfaces (scroll bars, accessibility) take it:
    // a text past their range is held whole, but ends there for them.
    static int clampToInt(qint64 value) {
        return int(std::clamp<qint64>(value, 0, std::numeric_limits<int>::max()));
    }

    // Repaints are coalesced to one per this interval.
    static constexpr int FrameMs = 16;

signals:
    void Change();
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint &globalPos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class PaneSeams;

    void inOrder(std::function<PaneKeyEditor::Plan()> plan, std::function<void()> run);
    void runHeld();
    bool readyFor(const PaneKeyEditor::Plan &plan);
    void setTextNow(const QString &text);
    void copyNow() override;
    void cutNow() override;
    bool heldMouse(QMouseEvent *event, void (TrafficPane::*handler)(QMouseEvent *));

    void layoutMetrics();
    int visibleRows() const override;
    void updateScrollBar();
    void scheduleFrame();
    void takeInDropped();
    void takeInIndexed();
    void onFrame();
    void onIndexed();
    qint64 replaceText(qint64 from, qint64 to, const QString &text);
    qint64 replaceTextUtf8(qint64 from, qint64 to, QByteArrayView utf8);
    void takeInReplaced();
    void textChanged(bool grew);
    void replaceSelection(const QString &text) override;
    void replaceSelectionUtf8(QByteArrayView utf8);
    // What a paste has still to put in: the UTF-8 of a pane's copy, or another program's text.
    struct Pasted {
        QByteArray utf8;
        QString text;
        qsizetype at = 0;
        // The next piece, in UTF-8, never splitting a character or a CR LF.
        QByteArray next();
        bool done() const { return at >= (text.isEmpty() ? utf8.size() : text.size()); }
    };
    void paste(const std::shared_ptr<Pasted> &pasted);
    void pasteClipboard() override;
    void moveCursor(qint64 position, bool keepAnchor) override;
    qint64 columnOf(qint64 position) const override;
    qint64 positionInRow(qint64 row, qreal column) const override;
    qint64 rowEnd(qint64 row) const override;
    // PaneKeyTarget
    const PaneStore &store() const override { return m_store; }
    PaneSelection &selection() override { return m_selection; }
    void ensureRowVisible(qint64 row);

    // Before the store, which decodes with its verdicts: it goes after the store.
    const std::shared_ptr<PaneShared> m_shared;
    PaneStoreSeams m_storeSeams; // the store's, reached only through PaneSeams
    PaneStore m_store;
    // How the positions held here map to those that stay meaningful when bytes go (copies).
    PaneStore::Dropped m_positions;
    PaneCopier m_copier{m_store, m_shared->copyTransfers};
    // What was asked after an edit that could not start yet; each plans when its turn comes.
    std::deque<std::pair<std::function<PaneKeyEditor::Plan()>, std::function<void()>>> m_held;
    bool m_runningHeld = false;
    QTimer m_heldRetry; // asks again whether what is held can start
    QTimer m_heldPass;  // runs what is held on the loop's next turn, after a step that yields
    bool m_heldYields = false; // the step that ran lets the loop turn before the next
    PaneSelection m_selection;
    PaneKeyEditor m_keys{*this};
    PaneAccessibleEvents m_accessibleEvents{*this, *this};
    std::atomic<bool> m_indexedPosted{false};
    bool m_indexedDue = false; // onIndexed() ran; the next frame takes it in
    bool m_dragging = false;
    bool m_follow = false;
    bool m_rangeStale = false;
    QTimer m_frame;
    PaneLayout m_layout;
    PlaceholderCache m_placeholders;
    qint64 m_changedAt = 0; // characters when Change was last emitted for growth
    qint64 m_accessibleLimit = AccessibleLimit;
    mutable std::vector<PaneUnit> m_units;
};
