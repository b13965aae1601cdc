#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class QIcon;
class QString;
class QWidget;

// The desktop's notification area as the tray icon uses it: an icon shown on behalf of a window
// (named by the window and an identifier), the three mouse actions on it that the window answers,
// and its deletion.
class NotificationArea : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // False where the desktop has no notification area to put an icon in.
    virtual bool isAvailable() const = 0;
    // Shows the icon (window, id) with its image and tip; false when refused, as when that icon is
    // already shown.
    virtual bool showIcon(QWidget *window, uint id, const QIcon &image, const QString &tip) = 0;
    // Deletes the icon (window, id); false when there is no such icon.
    virtual bool deleteIcon(QWidget *window, uint id) = 0;

signals:
    void leftDoubleClicked();
    void rightPressed();
    void rightReleased();
};

// The notification area of this desktop through QSystemTrayIcon; it holds one icon. Qt reports a
// right click once, as the Context activation, which is taken as the press.
class QtNotificationArea final : public NotificationArea {
    Q_OBJECT

public:
    explicit QtNotificationArea(QObject *parent = nullptr);

    bool isAvailable() const override;
    bool showIcon(QWidget *window, uint id, const QIcon &image, const QString &tip) override;
    bool deleteIcon(QWidget *window, uint id) override;

    // Reports Qt's activation of the icon as the action the window answers, if it is one.
    void reportActivation(QSystemTrayIcon::ActivationReason reason);

private:
    QSystemTrayIcon *m_icon = nullptr;
    QPointer<QWidget> m_window;
    uint m_id = 0;
};
