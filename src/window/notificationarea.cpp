#include "window/notificationarea.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QRect>
#include <QString>
#include <QWidget>

void QtNotificationAreaSeams::reportActivation(QSystemTrayIcon::ActivationReason reason) {
    m_area->reportActivation(reason);
}

void QtNotificationAreaSeams::reportRelease(Qt::MouseButton button) {
    m_area->reportRelease(button);
}

QtNotificationArea::QtNotificationArea(QtNotificationAreaSeams *seams, QObject *parent)
    : NotificationArea(parent) {
    if (seams)
        seams->m_area = this;
}

bool QtNotificationArea::isAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool QtNotificationArea::showIcon(QWidget *window, uint id, const QIcon &image,
                                  const QString &tip) {
    if (m_icon && m_icon->isVisible())
        return false;
    if (!isAvailable())
        return false;
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(this);
        // Queued: the answer to an action may delete the icon, and on X11 that deletes the widget
        // whose mouse handler is reporting the action.
        connect(
            m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // An action queued before the icon went away is no longer the icon's.
                if (m_icon->isVisible())
                    reportActivation(reason);
            },
            Qt::QueuedConnection);
    }
    m_window = window;
    m_id = id;
    m_icon->setIcon(image);
    m_icon->setToolTip(tip);
    m_icon->show();
    // Only while the icon is shown does every event of the program pass this filter.
    QCoreApplication::instance()->installEventFilter(this);
    return true;
}

bool QtNotificationArea::deleteIcon(QWidget *window, uint id) {
    if (!m_icon || !m_icon->isVisible() || m_window != window || m_id != id)
        return false;
    QCoreApplication::instance()->removeEventFilter(this);
    m_icon->hide();
    return true;
}

bool QtNotificationArea::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonRelease && isIconWindow(watched)) {
        const Qt::MouseButton button = static_cast<QMouseEvent *>(event)->button();
        // Queued, as the activations are.
        QMetaObject::invokeMethod(
            this,
            [this, button] {
                if (m_icon->isVisible())
                    reportRelease(button);
            },
            Qt::QueuedConnection);
    }
    return false;
}

// Qt gives the icon a frameless top-level window of its own, exactly where the icon is.
bool QtNotificationArea::isIconWindow(QObject *object) const {
    const auto *widget = qobject_cast<const QWidget *>(object);
    return widget && widget->isWindow() && m_icon && m_icon->isVisible() &&
           QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()) == m_icon->geometry();
}

void QtNotificationArea::reportActivation(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        emit leftDoubleClicked();
        break;
    case QSystemTrayIcon::Context:
        emit rightPressed();
        break;
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
        break;
    }
}

void QtNotificationArea::reportRelease(Qt::MouseButton button) {
    if (button == Qt::RightButton)
        emit rightReleased();
}
