#pragma once

#include <QAccessibleWidget>

class TrafficPane;

// What assistive technology reads from a traffic pane: the same as from a standard multi-line
// text box, its name, text, character count, selection and caret; and which runs of the text are
// placeholder boxes rather than text that came. Of a text longer than Qt's int offsets reach,
// it sees the box that tells of earlier bytes not kept (when some went) and then the last
// characters; an answer holds at most a mebibyte of text.
class PaneAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PaneAccessible(TrafficPane *pane);

    // Makes Qt use this interface for every TrafficPane; once per process is enough.
    static void install();

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int *startOffset, int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int *startOffset, int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    TrafficPane *pane() const;
    // Offsets count from the start of what assistive technology sees of the text.
    qint64 position(int offset) const;
    int offset(qint64 position) const;
    bool onScreen(qint64 position) const;
    // Runs a boundary query on the text around offset rather than on all of it, which may be
    // very large.
    template <typename Query>
    QString inWindow(int offset, int *startOffset, int *endOffset, Query query) const;

    // What is on screen, for as long as the view and the text stay as they were.
    mutable qint64 m_shownKey[4] = {-1, -1, -1, -1};
    mutable qint64 m_shownFrom = 0;
    mutable qint64 m_shownTo = 0;
};
