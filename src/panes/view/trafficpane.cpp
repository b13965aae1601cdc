#include "panes/view/trafficpane.h"

#include "panes/glyphs/panefont.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#if defined(VANTOREL_MALLOC_TRIM)
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <new>

void PaneSeams::holdIndexing(bool held) {
    m_pane->m_storeSeams.holdIndexer(held);
}

void PaneSeams::holdCopying(bool held) {
    m_pane->m_copier.holdCopying(held);
}

void PaneSeams::setAccessibleLimit(qint64 chars) {
    m_pane->m_accessibleLimit = std::clamp<qint64>(chars, 1, TrafficPane::AccessibleLimit);
}

void PaneSeams::setAccessibilitySink(PaneAccessibleEvents::Sink sink) {
    m_pane->m_accessibleEvents.setSink(std::move(sink));
}

TrafficPane::TrafficPane(QWidget *parent, std::shared_ptr<PaneBudget> budget,
                         std::shared_ptr<PaneShared> shared, PaneSeams *seams)
    : QAbstractScrollArea(parent)
    , m_shared(shared ? std::move(shared) : std::make_shared<PaneShared>())
    , m_store(80, std::move(budget), &m_shared->ink, &m_storeSeams) {
    if (seams)
        seams->m_pane = this;
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so the width that rows wrap to never depends on the amount of text.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setBackgroundRole(QPalette::Base);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_KeyCompression);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(9);
    setFont(PaneFont::fixedPitch(fixed));
    m_frame.setSingleShot(true);
    m_frame.setInterval(FrameMs);
    connect(&m_frame, &QTimer::timeout, this, &TrafficPane::onFrame);
    m_heldRetry.setInterval(FrameMs);
    connect(&m_heldRetry, &QTimer::timeout, this, &TrafficPane::runHeld);
    m_heldPass.setSingleShot(true);
    m_heldPass.setInterval(0);
    connect(&m_heldPass, &QTimer::timeout, this, &TrafficPane::runHeld);
    m_copier.setMadeCallback([this] { runHeld(); });
    // Called on the store's indexing thread: only posts, at most one at a time.
    // A post the system has no memory for is tried again after the next step.
    m_store.setIndexedCallback([this] {
        if (m_indexedPosted.exchange(true))
            return;
        try {
            QMetaObject::invokeMethod(this, &TrafficPane::onIndexed, Qt::QueuedConnection);
        } catch (const std::bad_alloc &) {
            m_indexedPosted = false;
        }
    });
    layoutMetrics();
    connect(&m_shared->ink, &PaneInk::drawn, this, [this] { viewport()->update(); });
}

TrafficPane::~TrafficPane() {
    m_store.setIndexedCallback(nullptr);
}

void TrafficPane::layoutMetrics() {
    m_layout = PaneLayout::forFont(font());
    m_shared->ink.configure(font(), m_layout.charWidth, m_layout.lineHeight, m_layout.ascent,
                            devicePixelRatioF(), logicalDpiY());
    m_store.setColumns(m_layout.columnsIn(viewport()->width()));
    m_rangeStale = true;
    updateScrollBar();
}

int TrafficPane::visibleRows() const {
    return m_layout.rowsIn(viewport()->height());
}

qint64 TrafficPane::firstVisibleRow() const {
    return verticalScrollBar()->value();
}

void TrafficPane::shownRange(qint64 *from, qint64 *to) const {
    const qint64 end = firstVisibleRow() + visibleRows() + 1;
    *from = m_store.rowStart(firstVisibleRow());
    *to = end < m_store.rowCount() ? m_store.rowStart(end) : textLength();
}

void TrafficPane::updateScrollBar() {
    m_rangeStale = false;
    const int rows = visibleRows();
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(rows);
    bar->setSingleStep(1);
    bar->setRange(0, clampToInt(m_store.rowCount() - rows));
}

void TrafficPane::scheduleFrame() {
    if (!m_frame.isActive())
        m_frame.start();
}

// The indexer published more: it is taken in at the next frame. Until then the indexer posts
// nothing more, so that a fast indexer wakes the window's thread about once a frame, not once a
// step.
void TrafficPane::onIndexed() {
    if (holding())
        runHeld();
    m_indexedDue = true;
    scheduleFrame();
}

// More text is known: Change tells the owner, the screen shows it in this frame, and the view
// follows it when the selection reaches the end.
void TrafficPane::takeInIndexed() {
    // Whatever the indexer publishes from here on posts again; this frame reads what came before.
    m_indexedDue = false;
    m_indexedPosted = false;
    takeInDropped();
    takeInReplaced();
    if (m_store.charCount() > m_changedAt)
        textChanged(true);
    m_rangeStale = true;
    if (m_selection.toEnd())
        m_follow = true;
}

void TrafficPane::onFrame() {
    takeInDropped();
    if (m_indexedDue) {
        takeInIndexed();
        // This frame does what the growth asked a frame for.
        m_frame.stop();
    }
    if (m_rangeStale)
        updateScrollBar();
    if (m_follow) {
        m_follow = false;
        if (m_selection.toEnd())
            ensureRowVisible(m_store.rowCount() - 1);
        else
            ensureVisible(cursorPosition());
    }
    viewport()->update();
    m_accessibleEvents.announceGrowth();
    m_accessibleEvents.announceSelection();
}

// The oldest bytes went (the budget): the text's start was replaced by the box that counts them,
// and every position held here moves with it; one in what went comes to the first kept.
void TrafficPane::takeInDropped() {
    PaneStore::Dropped dropped;
    const bool any = m_store.takeDropped(dropped);
    m_positions.origin = dropped.origin;
    m_positions.frontChars = dropped.frontChars;
    if (!any)
        return;
    const qint64 top = firstVisibleRow();
    m_selection.dropFront(dropped.removedChars, dropped.insertedChars);
    m_changedAt =
        PaneSelection::afterDrop(m_changedAt, dropped.removedChars, dropped.insertedChars);
    m_accessibleEvents.frontDropped(dropped.removedChars, dropped.removedText,
                                    dropped.insertedChars);
    m_keys.forgetColumn();
    updateScrollBar();
    verticalScrollBar()->setValue(
        clampToInt(PaneSelection::afterDrop(top, dropped.removedRows, dropped.insertedRows)));
    m_rangeStale = true;
    scheduleFrame();
    emit Change();
}

// The bytes at the end, shown as they stood, made a character with what followed: the boxes go,
// and what stands from there on is new text.
void TrafficPane::takeInReplaced() {
    PaneStore::Replaced replaced;
    if (!m_store.takeReplaced(replaced))
        return;
    m_accessibleEvents.tailReplaced(replaced.from, replaced.removed);
    m_changedAt = std::min(m_changedAt, replaced.from);
    m_selection.pullBackTo(replaced.from);
}

// Replaces text from..to (a Clear, typing; to WholeText for all of it); assistive technology
// hears of it at once.
qint64 TrafficPane::replaceText(qint64 from, qint64 to, const QString &text) {
    takeInDropped();
    m_accessibleEvents.aboutToReplace(from, to);
    qint64 end = from;
    const qint64 start = m_store.replace(from, to, text, &end);
    m_accessibleEvents.replaced(start, end);
    return end;
}

qint64 TrafficPane::replaceTextUtf8(qint64 from, qint64 to, QByteArrayView utf8) {
    takeInDropped();
    m_accessibleEvents.aboutToReplace(from, to);
    qint64 end = from;
    const qint64 start = m_store.replaceUtf8(from, to, utf8, &end);
    m_accessibleEvents.replaced(start, end);
    return end;
}

// Every change of the text ends here: the owner hears of it at once, the screen at the next
// frame. Text that only grew keeps every position valid.
void TrafficPane::textChanged(bool grew) {
    takeInReplaced();
    const qint64 length = textLength();
    m_changedAt = grew ? std::max(m_changedAt, length) : length;
    if (!grew)
        m_selection.clampTo(length);
    m_rangeStale = true;
    scheduleFrame();
    emit Change();
}

// One copy into the store; bytes it leaves to its indexing thread are told of by onIndexed().
void TrafficPane::appendBytes(QByteArrayView bytes) {
    if (m_store.append(bytes))
        textChanged(true);
}

void TrafficPane::attachPipe(int fd) {
    m_store.attachPipe(fd);
}

void TrafficPane::endStream() {
    if (m_store.finish() > 0)
        textChanged(true);
}

QString TrafficPane::text() const {
    m_store.waitIndexed();
    return m_store.text();
}

QString TrafficPane::text(qint64 from, qint64 to) const {
    return m_store.text(from, to);
}

// Replaces everything, what was not indexed yet included.
// A Clear also lets go of the boxes and glyphs drawn for the text that went (random bytes bring
// thousands of distinct ones), and the heap gives what that freed back to the system.
void TrafficPane::setTextNow(const QString &text) {
    m_selection.reset();
    replaceText(0, PaneStore::WholeText, text);
    m_keys.forgetColumn();
    textChanged(false);
    if (text.isEmpty()) {
        m_placeholders.clear();
#if defined(VANTOREL_MALLOC_TRIM)
        ::malloc_trim(0);
#endif
    }
}

qint64 TrafficPane::textLength() const {
    return m_store.charCount();
}

// The box stays in reach only while the window leaves room beside it.
qint64 TrafficPane::accessibleHead() const {
    const qint64 front = m_store.frontChars();
    return front < m_accessibleLimit ? front : 0;
}

qint64 TrafficPane::accessibleStart() const {
    const qint64 head = accessibleHead();
    return std::max(head, textLength() - (m_accessibleLimit - head));
}

qint64 TrafficPane::accessibleOffset(qint64 position) const {
    const qint64 head = accessibleHead();
    if (position < head)
        return std::max<qint64>(0, position);
    return head + std::clamp<qint64>(position - accessibleStart(), 0, accessibleLength() - head);
}

qint64 TrafficPane::accessiblePosition(qint64 offset) const {
    const qint64 head = accessibleHead();
    offset = std::max<qint64>(0, offset);
    return offset < head ? offset : accessibleStart() + offset - head;
}

QString TrafficPane::accessibleText(qint64 from, qint64 to) const {
    const qint64 head = accessibleHead();
    from = std::max<qint64>(0, from);
    if (to <= from)
        return QString();
    QString text;
    if (from < head) {
        text = this->text(from, std::min(to, head));
        from = head;
    }
    if (to > from) {
        const qint64 start = accessibleStart() - head;
        text += this->text(start + from, start + to);
    }
    return text;
}

qint64 TrafficPane::selStart() const {
    return m_selection.start();
}

qint64 TrafficPane::selLength() const {
    return m_selection.length(textLength());
}

qint64 TrafficPane::cursorPosition() const {
    return m_selection.cursor(textLength());
}

void TrafficPane::selectToEnd() {
    m_selection.selectToEnd();
    m_follow = true;
    scheduleFrame();
}

void TrafficPane::setSelLength(qint64 length) {
    m_selection.setLength(length, textLength());
    // Following the cursor waits for the next frame, like the drawing.
    m_follow = true;
    scheduleFrame();
}

void TrafficPane::setSelection(qint64 anchor, qint64 cursor) {
    m_selection.set(anchor, cursor, textLength());
    m_keys.forgetColumn();
    viewport()->update();
    m_accessibleEvents.announceSelection();
}

QString TrafficPane::selectedText() const {
    return m_store.text(selStart(), selStart() + selLength());
}

void TrafficPane::ensureVisible(qint64 position) {
    ensureRowVisible(m_store.rowOf(position));
}

void TrafficPane::ensureRowVisible(qint64 row) {
    if (m_rangeStale)
        updateScrollBar();
    const qint64 top = firstVisibleRow();
    const int rows = visibleRows();
    if (row < top)
        verticalScrollBar()->setValue(clampToInt(row));
    else if (row >= top + rows)
        verticalScrollBar()->setValue(clampToInt(row - rows + 1));
}

void TrafficPane::scrollContentsBy(int, int) {
    viewport()->update();
}

void TrafficPane::paintEvent(QPaintEvent *) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));

    // Draws what is indexed so far; during a flood that may be a little behind.
    PaneFrame frame;
    frame.rows = m_store.rowCount();
    frame.first = firstVisibleRow();
    frame.end = std::min(frame.rows, frame.first + visibleRows() + 1);
    frame.cursor = m_selection.cursor(m_store.charCount());
    frame.selFrom = std::min(m_selection.anchor(), frame.cursor);
    frame.selTo = std::max(m_selection.anchor(), frame.cursor);
    // As text boxes do, the selection shows only while the pane has the focus: it always runs
    // to the end of the text, and would otherwise paint every pane as one block of highlight.
    frame.highlight = hasFocus();
    frame.caret = hasFocus() && frame.selFrom == frame.selTo;
    PanePainter(painter, m_layout, palette(), font(), m_placeholders, m_shared->ink)
        .paintRows(m_store, frame, m_units);
}

void TrafficPane::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    const bool follow = m_selection.toEnd() || cursorPosition() == textLength();
    layoutMetrics();
    if (m_selection.toEnd())
        m_follow = true; // once the rows are known again
    else if (follow)
        ensureVisible(cursorPosition());
}

void TrafficPane::changeEvent(QEvent *event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_placeholders.clear();
        layoutMetrics();
        viewport()->update();
    } else if (event->type() == QEvent::PaletteChange) {
        m_placeholders.clear();
    }
}

void TrafficPane::mousePressEvent(QMouseEvent *event) {
    if (heldMouse(event, &TrafficPane::mousePressEvent))
        return;
    emit MouseDown(event->button(), event->modifiers(), event->globalPosition().toPoint());
    if (event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    moveCursor(positionAt(event->position().toPoint()),
               event->modifiers().testFlag(Qt::ShiftModifier));
    m_dragging = true;
}

void TrafficPane::mouseMoveEvent(QMouseEvent *event) {
    if (heldMouse(event, &TrafficPane::mouseMoveEvent))
        return;
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    const qint64 position = positionAt(point);
    moveCursor(position, true);
}

void TrafficPane::mouseReleaseEvent(QMouseEvent *event) {
    if (heldMouse(event, &TrafficPane::mouseReleaseEvent))
        return;
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}

void TrafficPane::mouseDoubleClickEvent(QMouseEvent *event) {
    if (heldMouse(event, &TrafficPane::mouseDoubleClickEvent))
        return;
    mousePressEvent(event);
}

void TrafficPane::contextMenuEvent(QContextMenuEvent *event) {
    // The window shows its own menu on the right button's MouseDown.
    event->accept();
}

void TrafficPane::focusInEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TrafficPane::focusOutEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TrafficPane::moveCursor(qint64 position, bool keepAnchor) {
    m_selection.moveCursor(position, keepAnchor, textLength());
    ensureVisible(cursorPosition());
    viewport()->update();
    m_accessibleEvents.announceSelection();
}

void TrafficPane::replaceSelection(const QString &text) {
    replaceSelectionUtf8(text.toUtf8());
}

void TrafficPane::replaceSelectionUtf8(QByteArrayView utf8) {
    m_selection.fix(textLength());
    const qint64 from = selStart();
    const qint64 to = from + selLength();
    if (from == to && utf8.isEmpty())
        return;
    const qint64 end = replaceTextUtf8(from, to, utf8);
    const qint64 at = std::clamp<qint64>(end, 0, textLength());
    m_selection.set(at, at, textLength());
    m_keys.forgetColumn();
    textChanged(false);
    ensureVisible(at);
}
