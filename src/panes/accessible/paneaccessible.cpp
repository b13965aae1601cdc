#include "panes/accessible/paneaccessible.h"

#include "panes/view/trafficpane.h"

#include <QAccessible>

#include <algorithm>
#include <new>

namespace {

constexpr int Window = 8192;

// An answer carries at most this much text. The accessibility bus carries at most 128 MiB in one
// message and drops a program that sends more; long before that, making the answer would hold
// the window.
constexpr qint64 MostAnswerChars = 1 << 20;

// What a box stands for, for clients that read Qt's attributes as they are (and for tests).
QString boxKind(const PaneUnit &u) {
    switch (u.kind) {
    case PaneUnit::Hex:
        return QStringLiteral("byte");
    case PaneUnit::Picture:
        return QStringLiteral("control");
    case PaneUnit::Dropped:
        return QStringLiteral("dropped");
    default:
        return QStringLiteral("codepoint");
    }
}

// The tints the boxes are drawn in: over AT-SPI, Qt passes on only attributes it knows, and a
// background colour is one a screen reader speaks (Orca, on its attributes command).
QString boxBackground(const PaneUnit &u) {
    switch (u.kind) {
    case PaneUnit::Hex:
        return QStringLiteral("rgb(246,216,168)");
    case PaneUnit::Picture:
    case PaneUnit::Dropped:
        return QStringLiteral("rgb(212,223,242)");
    default:
        return QStringLiteral("rgb(207,232,201)");
    }
}

QAccessibleInterface *paneFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("TrafficPane") && object && object->isWidgetType())
        if (auto *pane = qobject_cast<TrafficPane *>(object))
            return new PaneAccessible(pane);
    return nullptr;
}

} // namespace

PaneAccessible::PaneAccessible(TrafficPane *pane)
    : QAccessibleWidget(pane, QAccessible::EditableText) {}

// Qt keeps a factory installed once however often it is installed.
void PaneAccessible::install() {
    QAccessible::installFactory(paneFactory);
}

TrafficPane *PaneAccessible::pane() const {
    return static_cast<TrafficPane *>(widget());
}

QString PaneAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Value)
        return text(0, characterCount());
    return QAccessibleWidget::text(t);
}

qint64 PaneAccessible::position(int offset) const {
    return pane()->accessiblePosition(offset);
}

int PaneAccessible::offset(qint64 position) const {
    return TrafficPane::clampToInt(pane()->accessibleOffset(position));
}

QAccessible::State PaneAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.multiLine = true;
    s.editable = true;
    s.selectableText = true;
    return s;
}

void *PaneAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

void PaneAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const {
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || pane()->selLength() == 0)
        return;
    *startOffset = offset(pane()->selStart());
    *endOffset = offset(pane()->selStart() + pane()->selLength());
}

int PaneAccessible::selectionCount() const {
    return pane()->selLength() > 0 ? 1 : 0;
}

void PaneAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void PaneAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0)
        pane()->setSelection(pane()->cursorPosition(), pane()->cursorPosition());
}

void PaneAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0)
        pane()->setSelection(position(startOffset), position(endOffset));
}

int PaneAccessible::cursorPosition() const {
    return offset(pane()->cursorPosition());
}

void PaneAccessible::setCursorPosition(int position) {
    const qint64 at = this->position(position);
    pane()->setSelection(at, at);
}

// A larger range is answered with its start; so is one the system has no memory for, as much
// of its start as it has room for (nothing at the last).
QString PaneAccessible::text(int startOffset, int endOffset) const {
    const qint64 from = std::max(0, startOffset);
    qint64 to = std::min<qint64>(std::max(startOffset, endOffset), from + MostAnswerChars);
    for (;;) {
        try {
            QString text = pane()->accessibleText(from, to);
            if (to < std::max(startOffset, endOffset) && !text.isEmpty() &&
                text.back().isHighSurrogate())
                text.chop(1);
            return text;
        } catch (const std::bad_alloc &) {
            if (to - from <= 1)
                return QString();
            to = from + (to - from) / 16;
        }
    }
}

namespace {

// Qt's boundary rules (characters, words, sentences, lines) run over a window of the text.
class TextWindow final : public QAccessibleTextInterface {
public:
    explicit TextWindow(const QString &text)
        : m_text(text) {}

    void selection(int, int *startOffset, int *endOffset) const override {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override {
        return m_text.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(m_text.size()); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *startOffset, int *endOffset) const override {
        *startOffset = *endOffset = 0;
        return QString();
    }

private:
    QString m_text;
};

} // namespace

template <typename Query>
QString PaneAccessible::inWindow(int offset, int *startOffset, int *endOffset, Query query) const {
    const qint64 from = std::max<qint64>(0, qint64(offset) - Window);
    const qint64 to = std::min(pane()->accessibleLength(), qint64(offset) + Window);
    try {
        TextWindow window(text(int(from), int(to)));
        int start = 0, end = 0;
        const QString result = query(window, int(offset - from), &start, &end);
        *startOffset = start < 0 ? start : int(start + from);
        *endOffset = end < 0 ? end : int(end + from);
        return result;
    } catch (const std::bad_alloc &) {
        // No memory for the answer: an empty range where asked.
        *startOffset = *endOffset = offset;
        return QString();
    }
}

QString PaneAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int *startOffset, int *endOffset) const {
    return inWindow(offset, startOffset, endOffset,
                    [boundaryType](TextWindow &w, int at, int *s, int *e) {
                        return w.textBeforeOffset(at, boundaryType, s, e);
                    });
}

QString PaneAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int *startOffset, int *endOffset) const {
    return inWindow(offset, startOffset, endOffset,
                    [boundaryType](TextWindow &w, int at, int *s, int *e) {
                        return w.textAfterOffset(at, boundaryType, s, e);
                    });
}

QString PaneAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                     int *startOffset, int *endOffset) const {
    if (boundaryType == QAccessible::NoBoundary) {
        const QString all = text(0, characterCount());
        *startOffset = 0;
        *endOffset = int(all.size());
        return all;
    }
    return inWindow(offset, startOffset, endOffset,
                    [boundaryType](TextWindow &w, int at, int *s, int *e) {
                        return w.textAtOffset(at, boundaryType, s, e);
                    });
}

int PaneAccessible::characterCount() const {
    return TrafficPane::clampToInt(pane()->accessibleLength());
}

// Qt asks for the extents of a range character by character: of a pane of billions of
// characters, those off screen must cost next to nothing.
bool PaneAccessible::onScreen(qint64 position) const {
    const QSize size = pane()->viewport()->size();
    const qint64 key[4] = {pane()->firstVisibleRow(), pane()->textLength(), pane()->rowCount(),
                           qint64(size.width()) << 32 | size.height()};
    if (!std::equal(key, key + 4, m_shownKey)) {
        std::copy(key, key + 4, m_shownKey);
        pane()->shownRange(&m_shownFrom, &m_shownTo);
    }
    return position >= m_shownFrom && position < m_shownTo;
}

QRect PaneAccessible::characterRect(int offset) const {
    if (!onScreen(position(offset)))
        return QRect();
    const QRect rect = pane()->characterRect(position(offset));
    if (rect.isNull())
        return rect;
    return QRect(pane()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int PaneAccessible::offsetAtPoint(const QPoint &point) const {
    const QPoint local = pane()->viewport()->mapFromGlobal(point);
    if (!pane()->viewport()->rect().contains(local))
        return -1;
    return offset(pane()->positionAt(local));
}

void PaneAccessible::scrollToSubstring(int startIndex, int endIndex) {
    pane()->ensureVisible(position(endIndex));
    pane()->ensureVisible(position(startIndex));
}

// A box is a run of its own, marked; the text between boxes has no attributes.
QString PaneAccessible::attributes(int offset, int *startOffset, int *endOffset) const {
    *startOffset = *endOffset = offset;
    if (offset < 0 || offset >= characterCount())
        return QString();
    qint64 start = 0, end = 0;
    PaneUnit unit;
    const bool box = pane()->boxAt(position(offset), &start, &end, &unit);
    *startOffset = this->offset(start);
    *endOffset = this->offset(end);
    if (!box)
        return QString();
    return QStringLiteral("vantorel-box:%1;background-color:%2;%3")
        .arg(boxKind(unit), boxBackground(unit),
             unit.kind == PaneUnit::Hex ? QStringLiteral("invalid:true;") : QString());
}
