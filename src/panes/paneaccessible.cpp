/*
 * Presents a TrafficPane to assistive technology as an editable multi-line text. install()
 * registers the factory through which Qt gets a PaneAccessible for a pane. Queries go to the pane,
 * which holds the text, the cursor and the one selection; nothing is cached here. Word, line and
 * sentence queries pass through inWindow(), which runs Qt's own rules on a copy of the text around
 * the offset. The pane counts in qint64 and the interface in int, so positions handed out are
 * clamped.
 */
#include "panes/paneaccessible.h"

#include "panes/trafficpane.h"

#include <QAccessible>

#include <algorithm>

namespace {

// Characters taken on either side of an offset. It bounds the cost of a boundary query however
// long the pane's text grows.
constexpr int Window = 8192;

// Returning null for anything else lets Qt go on to its other factories.
QAccessibleInterface *paneFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("TrafficPane") && object && object->isWidgetType())
        if (auto *pane = qobject_cast<TrafficPane *>(object))
            return new PaneAccessible(pane);
    return nullptr;
}

} // namespace

PaneAccessible::PaneAccessible(TrafficPane *pane)
    : QAccessibleWidget(pane, QAccessible::EditableText) {}

void PaneAccessible::install() {
    // The static initialiser runs once, so repeated calls to install() register the factory a
    // single time.
    static const bool installed = [] {
        QAccessible::installFactory(paneFactory);
        return true;
    }();
    Q_UNUSED(installed)
}

TrafficPane *PaneAccessible::pane() const {
    return static_cast<TrafficPane *>(widget());
}

QString PaneAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Value)
        return pane()->text(0, pane()->textLength());
    return QAccessibleWidget::text(t);
}

QAccessible::State PaneAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.multiLine = true;
    s.editable = true;
    s.selectableText = true;
    return s;
}

// Qt finds the text interface only through this cast. The static_cast must come before the
// conversion to void *, because it adjusts the pointer to the right base.
void *PaneAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

// Index 0 is the only selection there can be; any other index, or an empty selection, yields 0..0.
void PaneAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const {
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || pane()->selLength() == 0)
        return;
    *startOffset = TrafficPane::clampToInt(pane()->selStart());
    *endOffset = TrafficPane::clampToInt(pane()->selStart() + pane()->selLength());
}

int PaneAccessible::selectionCount() const {
    return pane()->selLength() > 0 ? 1 : 0;
}

// The pane has one selection, so adding one replaces what was selected.
void PaneAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

// Collapses the selection onto the cursor, which therefore stays where it is.
void PaneAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0)
        pane()->setSelection(pane()->cursorPosition(), pane()->cursorPosition());
}

void PaneAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0)
        pane()->setSelection(startOffset, endOffset);
}

int PaneAccessible::cursorPosition() const {
    return TrafficPane::clampToInt(pane()->cursorPosition());
}

void PaneAccessible::setCursorPosition(int position) {
    pane()->setSelection(position, position);
}

QString PaneAccessible::text(int startOffset, int endOffset) const {
    return pane()->text(startOffset, endOffset);
}

namespace {

// Qt's boundary rules (characters, words, sentences, lines) run over a window of the text.
class TextWindow final : public QAccessibleTextInterface {
public:
    // Qt's default boundary functions need only text() and characterCount(), which answer from the
    // copied window. The other overrides exist because the interface is abstract, and give neutral
    // answers.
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

// Runs query on the text around offset and shifts its results back to pane positions. For offset
// 100000 in a longer text the window is 91808..108192 and the query sees offset 8192; a start of
// 8190 comes back as 99998. Near the beginning, offset 100 gives a window from 0, so nothing
// shifts. Negative results mean that nothing was found and are passed on unshifted. A line that
// reaches beyond the window is cut at its edge.
template <typename Query>
QString PaneAccessible::inWindow(int offset, int *startOffset, int *endOffset, Query query) const {
    const qint64 from = std::max<qint64>(0, qint64(offset) - Window);
    const qint64 to = std::min(pane()->textLength(), qint64(offset) + Window);
    TextWindow window(pane()->text(from, to));
    int start = 0, end = 0;
    const QString result = query(window, int(offset - from), &start, &end);
    *startOffset = start < 0 ? start : int(start + from);
    *endOffset = end < 0 ? end : int(end + from);
    return result;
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
    // Without a boundary the answer is the whole text, which a window could not give.
    if (boundaryType == QAccessible::NoBoundary) {
        *startOffset = 0;
        *endOffset = characterCount();
        return text(0, characterCount());
    }
    return inWindow(offset, startOffset, endOffset,
                    [boundaryType](TextWindow &w, int at, int *s, int *e) {
                        return w.textAtOffset(at, boundaryType, s, e);
                    });
}

int PaneAccessible::characterCount() const {
    return TrafficPane::clampToInt(pane()->textLength());
}

QRect PaneAccessible::characterRect(int offset) const {
    const QRect rect = pane()->characterRect(offset);
    // A null rectangle is returned as it is, since mapping would give it a screen position that
    // means nothing.
    if (rect.isNull())
        return rect;
    return QRect(pane()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

// Takes screen coordinates, as characterRect() returns them. A point outside the viewport is on no
// character, so it gives -1 without asking the pane.
int PaneAccessible::offsetAtPoint(const QPoint &point) const {
    const QPoint local = pane()->viewport()->mapFromGlobal(point);
    if (!pane()->viewport()->rect().contains(local))
        return -1;
    return TrafficPane::clampToInt(pane()->positionAt(local));
}

void PaneAccessible::scrollToSubstring(int startIndex, int endIndex) {
    // The start is brought into view last, so it wins when the range is too large to show whole.
    pane()->ensureVisible(endIndex);
    pane()->ensureVisible(startIndex);
}

// The empty range at offset says that no run of attributes is known there.
QString PaneAccessible::attributes(int offset, int *startOffset, int *endOffset) const {
    *startOffset = *endOffset = offset;
    return QString();
}
