#include "window/notificationarea.h"

#include <QIcon>
#include <QString>
#include <QWidget>

QtNotificationArea::QtNotificationArea(QObject *parent)
    : NotificationArea(parent) {}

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
    return true;
}

bool QtNotificationArea::deleteIcon(QWidget *window, uint id) {
    if (!m_icon || !m_icon->isVisible() || m_window != window || m_id != id)
        return false;
    m_icon->hide();
    return true;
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
