#include "window/leftbuttonchoice.h"

#include <QMenu>
#include <QMouseEvent>

LeftButtonChoice::LeftButtonChoice(QMenu *menu)
    : QObject(menu) {
    menu->installEventFilter(this);
}

bool LeftButtonChoice::eventFilter(QObject *, QEvent *event) {
    return event->type() == QEvent::MouseButtonRelease &&
           static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton;
}
