#include "ui/fittingstyle.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

FittingStyle::FittingStyle(QObject *owner)
    : QProxyStyle(QApplication::style()->name()) {
    setParent(owner);
}

QRect FittingStyle::subElementRect(SubElement element, const QStyleOption *option,
                                   const QWidget *widget) const {
    QRect contents = QProxyStyle::subElementRect(element, option, widget);
    // A line and a pixel either side: scaled by 1.25 or 1.5, the ink rounds past the line.
    const int line = option->fontMetrics.height() + 2;
    if (element != SE_PushButtonContents || contents.height() >= line)
        return contents;
    const QRect inside = option->rect.adjusted(1, 1, -1, -1);
    const int height = std::min(line, inside.height());
    contents.setTop(inside.top() + (inside.height() - height) / 2);
    contents.setHeight(height);
    return contents;
}

void FittingStyle::drawControl(ControlElement element, const QStyleOption *option,
                               QPainter *painter, const QWidget *widget) const {
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
    if (element != CE_PushButton || !button) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const QRect room = subElementRect(SE_PushButtonContents, option, widget);
    if (room == QProxyStyle::subElementRect(SE_PushButtonContents, option, widget)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // As the common style draws a button, with the caption in its room.
    drawControl(CE_PushButtonBevel, button, painter, widget);
    QStyleOptionButton caption = *button;
    caption.rect = room;
    drawControl(CE_PushButtonLabel, &caption, painter, widget);
    if (button->state & State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(*button);
        focus.rect = subElementRect(SE_PushButtonFocusRect, button, widget);
        drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
}

void useFittingStyle(QWidget *window) {
    auto *style = new FittingStyle(window);
    for (QPushButton *button : window->findChildren<QPushButton *>())
        button->setStyle(style);
}

void fitToRoom(QLabel *label) {
    const QString text = label->text();
    if (text.size() < 2)
        return;
    QWidget *parent = label->parentWidget();
    const QRect own = label->geometry();
    int room = label->contentsRect().width();
    if (parent) {
        const QObjectList &stack = parent->children();
        const qsizetype at = stack.indexOf(label);
        for (qsizetype i = at + 1; i < stack.size(); ++i) {
            auto *above = qobject_cast<QWidget *>(stack[i]);
            if (above && !above->isHidden() && above->geometry().intersects(own) &&
                above->x() > own.x())
                room = std::min(room, above->x() - own.x() - 1 - label->contentsMargins().left());
        }
    }
    // The ink, which may reach past the advance of the last letter, and a pixel before the
    // control above.
    auto needed = [&text](const QFont &font) {
        const QFontMetricsF metrics(font);
        return std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).right()) + 1;
    };
    QFont font = label->font();
    const qreal excess = needed(font) - room;
    if (excess <= 0)
        return;
    // Down to a tenth of a pixel, at most one pixel a letter.
    const qreal spacing = std::max<qreal>(-1, -std::ceil(10 * excess / (text.size() - 1)) / 10);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    for (int stretch = 100; stretch > 80 && needed(font) > room; stretch -= 2)
        font.setStretch(stretch - 2);
    label->setFont(font);
}
