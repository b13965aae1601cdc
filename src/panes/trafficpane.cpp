#include "panes/trafficpane.h"

#include "panes/paneaccessible.h"
#include "panes/panekeys.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// Assistive technology gets at most this much of a large insertion with its event; it can
// always read more through the text interface.
constexpr qint64 NotifiedChars = 4096;

} // namespace

using PaneKeys::Move;

TrafficPane::TrafficPane(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_store(80) {
    PaneAccessible::install();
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
    setFont(fixed);
    m_frame.setSingleShot(true);
    m_frame.setInterval(FrameMs);
    connect(&m_frame, &QTimer::timeout, this, &TrafficPane::onFrame);
    // Called on the store's indexing thread: only posts, at most one at a time.
    m_store.setIndexedCallback([this] {
        if (!m_indexedPosted.exchange(true))
            QMetaObject::invokeMethod(this, &TrafficPane::onIndexed, Qt::QueuedConnection);
    });
    layoutMetrics();
    if (PaneInk::Notifier *ink = PaneInk::notifier())
        connect(ink, &PaneInk::Notifier::drawn, this, [this] { viewport()->update(); });
}

TrafficPane::~TrafficPane() {
    m_store.setIndexedCallback(nullptr);
}

void TrafficPane::layoutMetrics() {
    m_layout = PaneLayout::forFont(font());
    PaneInk::configure(font(), m_layout.charWidth, m_layout.lineHeight, m_layout.ascent,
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
    m_indexedDue = true;
    scheduleFrame();
}

// More text is known: Change tells the owner, the screen shows it in this frame, and the view
// follows it when the selection reaches the end.
void TrafficPane::takeInIndexed() {
    // Whatever the indexer publishes from here on posts again; this frame reads what came before.
    m_indexedDue = false;
    m_indexedPosted = false;
    if (m_store.charCount() > m_changedAt)
        textChanged(true);
    m_rangeStale = true;
    if (m_toEnd)
        m_follow = true;
}

void TrafficPane::onFrame() {
    if (m_indexedDue) {
        takeInIndexed();
        // This frame does what the growth asked a frame for.
        m_frame.stop();
    }
    if (m_rangeStale)
        updateScrollBar();
    if (m_follow) {
        m_follow = false;
        if (m_toEnd)
            ensureRowVisible(m_store.rowCount() - 1);
        else
            ensureVisible(m_cursor);
    }
    viewport()->update();
    announceIndexed();
    notifySelection();
}

// Tells assistive technology of the text that became known since it was last told, at most
// once a frame: what it is told of it can always read.
void TrafficPane::announceIndexed() {
    const qint64 length = textLength();
    if (length <= m_announced)
        return;
    if (QAccessible::isActive()) {
        const qint64 from = std::max(m_announced, length - NotifiedChars);
        QAccessibleTextInsertEvent event(this, clampToInt(from), m_store.text(from, length));
        QAccessible::updateAccessibility(&event);
    }
    m_announced = length;
}

void TrafficPane::notifySelection() {
    if (!QAccessible::isActive())
        return;
    QAccessibleTextSelectionEvent event(this, clampToInt(selStart()),
                                        clampToInt(selStart() + selLength()));
    event.setCursorPosition(clampToInt(cursorPosition()));
    QAccessible::updateAccessibility(&event);
}

// Replaces text from..to (a Clear, typing; to WholeText for all of it); assistive technology
// hears of it at once, after what it had not been told of yet, so that positions agree.
qint64 TrafficPane::replaceText(qint64 from, qint64 to, const QString &text) {
    announceIndexed();
    const bool told = QAccessible::isActive();
    const qint64 removedTo = std::min(to, m_announced);
    if (told && removedTo > from) {
        QAccessibleTextRemoveEvent event(
            this, clampToInt(from), m_store.text(from, std::min(removedTo, from + NotifiedChars)));
        QAccessible::updateAccessibility(&event);
    }
    qint64 end = from;
    const qint64 start = m_store.replace(from, to, text, &end);
    if (told && end > start) {
        QAccessibleTextInsertEvent event(this, clampToInt(start),
                                         m_store.text(start, std::min(end, start + NotifiedChars)));
        QAccessible::updateAccessibility(&event);
    }
    // What assistive technology now holds: what it had, less the removal, plus the insertion.
    m_announced =
        std::clamp<qint64>(m_announced - std::max<qint64>(0, removedTo - from) + (end - start), 0,
                           m_store.charCount());
    return end;
}

// Every change of the text ends here: the owner hears of it at once, the screen at the next
// frame. Text that only grew keeps every position valid.
void TrafficPane::textChanged(bool grew) {
    const qint64 length = textLength();
    m_changedAt = grew ? std::max(m_changedAt, length) : length;
    if (!grew) {
        fixSelection();
        m_anchor = std::min(m_anchor, length);
        m_cursor = std::min(m_cursor, length);
    }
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
void TrafficPane::setText(const QString &text) {
    m_toEnd = false;
    replaceText(0, PaneStore::WholeText, text);
    m_anchor = m_cursor = 0;
    m_goalColumn = -1;
    textChanged(false);
}

qint64 TrafficPane::textLength() const {
    return m_store.charCount();
}

qint64 TrafficPane::selStart() const {
    return m_toEnd ? m_anchor : std::min(m_anchor, m_cursor);
}

qint64 TrafficPane::selLength() const {
    return m_toEnd ? textLength() - m_anchor : std::abs(m_cursor - m_anchor);
}

qint64 TrafficPane::cursorPosition() const {
    return m_toEnd ? textLength() : m_cursor;
}

void TrafficPane::fixSelection() {
    if (!m_toEnd)
        return;
    m_cursor = textLength();
    m_toEnd = false;
}

void TrafficPane::selectToEnd() {
    if (!m_toEnd)
        m_anchor = std::min(m_anchor, m_cursor);
    m_toEnd = true;
    m_follow = true;
    scheduleFrame();
}

void TrafficPane::setSelLength(qint64 length) {
    fixSelection();
    const qint64 start = selStart();
    m_anchor = start;
    m_cursor = std::clamp<qint64>(start + std::max<qint64>(0, length), start, textLength());
    // Following the cursor waits for the next frame, like the drawing.
    m_follow = true;
    scheduleFrame();
}

void TrafficPane::setSelection(qint64 anchor, qint64 cursor) {
    m_toEnd = false;
    const qint64 length = textLength();
    m_anchor = std::clamp<qint64>(anchor, 0, length);
    m_cursor = std::clamp<qint64>(cursor, 0, length);
    m_goalColumn = -1;
    viewport()->update();
    notifySelection();
}

QString TrafficPane::selectedText() const {
    return m_store.text(selStart(), selStart() + selLength());
}

void TrafficPane::copy() const {
    if (selLength() > 0)
        QGuiApplication::clipboard()->setText(selectedText());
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

void TrafficPane::paintEvent(QPaintEvent *) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));

    // Draws what is indexed so far; during a flood that may be a little behind.
    PaneFrame frame;
    frame.rows = m_store.rowCount();
    frame.first = firstVisibleRow();
    frame.end = std::min(frame.rows, frame.first + visibleRows() + 1);
    frame.cursor = m_toEnd ? m_store.charCount() : m_cursor;
    frame.selFrom = std::min(m_anchor, frame.cursor);
    frame.selTo = std::max(m_anchor, frame.cursor);
    // As text boxes do, the selection shows only while the pane has the focus: it always runs
    // to the end of the text, and would otherwise paint every pane as one block of highlight.
    frame.highlight = hasFocus();
    frame.caret = hasFocus() && frame.selFrom == frame.selTo;
    PanePainter(painter, m_layout, palette(), font(), m_placeholders)
        .paintRows(m_store, frame, m_units);
}

void TrafficPane::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    const bool follow = m_toEnd || m_cursor == textLength();
    layoutMetrics();
    if (m_toEnd)
        m_follow = true; // once the rows are known again
    else if (follow)
        ensureVisible(m_cursor);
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
    emit MouseDown(event->button(), event->modifiers(), event->globalPosition().toPoint());
    if (event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    moveCursor(positionAt(event->position().toPoint()),
               event->modifiers().testFlag(Qt::ShiftModifier));
    m_dragging = true;
}

void TrafficPane::mouseMoveEvent(QMouseEvent *event) {
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    const qint64 position = positionAt(point);
    moveCursor(position, true);
}

void TrafficPane::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}

void TrafficPane::mouseDoubleClickEvent(QMouseEvent *event) {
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
    m_toEnd = false;
    m_cursor = std::clamp<qint64>(position, 0, textLength());
    if (!keepAnchor)
        m_anchor = m_cursor;
    ensureVisible(m_cursor);
    viewport()->update();
    notifySelection();
}

void TrafficPane::replaceSelection(const QString &text) {
    fixSelection();
    const qint64 from = selStart();
    const qint64 to = from + selLength();
    if (from == to && text.isEmpty())
        return;
    const qint64 end = replaceText(from, to, text);
    m_anchor = m_cursor = std::clamp<qint64>(end, 0, textLength());
    m_goalColumn = -1;
    textChanged(false);
    ensureVisible(m_cursor);
}

void TrafficPane::keyPressEvent(QKeyEvent *event) {
    fixSelection();
    const qint64 length = textLength();
    auto step = [this](qint64 position, int direction) {
        if (direction < 0)
            return position > 0 ? m_store.unitBoundary(position - 1, false) : 0;
        return m_store.unitBoundary(position + 1, true);
    };
    auto vertical = [this](qint64 rows) {
        const qint64 row = m_store.rowOf(m_cursor);
        if (m_goalColumn < 0)
            m_goalColumn = columnOf(m_cursor);
        const qint64 goal = m_goalColumn;
        const qint64 target = row + rows;
        qint64 position;
        if (target < 0)
            position = 0;
        else if (target >= m_store.rowCount())
            position = textLength();
        else
            position = positionInRow(target, qreal(goal));
        return position;
    };

    for (const PaneKeys::KeyMove &m : PaneKeys::KeyMoves) {
        const bool select = event->matches(m.select);
        if (!select && !event->matches(m.move))
            continue;
        qint64 position = m_cursor;
        const bool keepsGoal = PaneKeys::keepsColumn(m.kind);
        if (!keepsGoal)
            m_goalColumn = -1;
        switch (m.kind) {
        case Move::NextChar:
            position = (!select && selLength() > 0) ? selStart() + selLength() : step(m_cursor, 1);
            break;
        case Move::PreviousChar:
            position = (!select && selLength() > 0) ? selStart() : step(m_cursor, -1);
            break;
        case Move::NextLine:
            position = vertical(1);
            break;
        case Move::PreviousLine:
            position = vertical(-1);
            break;
        case Move::NextPage:
            position = vertical(visibleRows());
            break;
        case Move::PreviousPage:
            position = vertical(-visibleRows());
            break;
        case Move::StartOfRow:
            position = m_store.rowStart(m_store.rowOf(m_cursor));
            break;
        case Move::EndOfRow:
            position = rowEnd(m_store.rowOf(m_cursor));
            break;
        case Move::StartOfText:
            position = 0;
            break;
        case Move::EndOfText:
            position = length;
            break;
        }
        const qint64 goal = m_goalColumn;
        moveCursor(position, select);
        if (keepsGoal)
            m_goalColumn = goal;
        event->accept();
        return;
    }

    if (event->matches(QKeySequence::SelectAll)) {
        m_anchor = 0;
        moveCursor(length, true);
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        copy();
        replaceSelection(QString());
    } else if (event->matches(QKeySequence::Paste)) {
        const QString pasted = QGuiApplication::clipboard()->text();
        if (!pasted.isEmpty())
            replaceSelection(pasted);
    } else if (event->key() == Qt::Key_Backspace) {
        if (selLength() == 0)
            m_anchor = step(m_cursor, -1);
        replaceSelection(QString());
    } else if (event->matches(QKeySequence::Delete)) {
        if (selLength() == 0)
            m_anchor = step(m_cursor, 1);
        replaceSelection(QString());
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        replaceSelection(QStringLiteral("\n"));
    } else if (!event->text().isEmpty() &&
               std::all_of(event->text().cbegin(), event->text().cend(),
                           [](QChar c) { return c.isPrint() || c.isSurrogate(); }) &&
               !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        replaceSelection(event->text());
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}
