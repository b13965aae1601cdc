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

class QtNotificationArea;

// What tests do to Qt's notification area that only the desktop does: report an activation of its
// icon, or a button released on it, as Qt hands them on. Whoever makes the area hands one in (its
// constructor); the window's own area gets none. It outlives the area, and acts on it from the
// area's construction to its end.
class QtNotificationAreaSeams final {
public:
    void reportActivation(QSystemTrayIcon::ActivationReason reason);
    void reportRelease(Qt::MouseButton button);

private:
    friend class QtNotificationArea;
    QtNotificationArea *m_area = nullptr;
};

// The notification area of this desktop through QSystemTrayIcon; it holds one icon. Qt reports the
// right press as the Context activation, and not at all a press that follows the last one within
// the double-click time at the same spot: it hands the icon that one as a double-click, which its
// X11 icon ignores for the right button. The release Qt does not report; it is taken from the mouse
// events of the icon's own window, which Qt shows while the icon is.
class QtNotificationArea final : public NotificationArea {
    Q_OBJECT

public:
    explicit QtNotificationArea(QtNotificationAreaSeams *seams = nullptr,
                                QObject *parent = nullptr);

    bool isAvailable() const override;
    bool showIcon(QWidget *window, uint id, const QIcon &image, const QString &tip) override;
    bool deleteIcon(QWidget *window, uint id) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class QtNotificationAreaSeams;
    // Reports Qt's activation of the icon as the action the window answers, if it is one.
    void reportActivation(QSystemTrayIcon::ActivationReason reason);
    // Reports a button released on the icon as the action the window answers, if it is one.
    void reportRelease(Qt::MouseButton button);
    bool isIconWindow(QObject *object) const;

    QSystemTrayIcon *m_icon = nullptr;
    QPointer<QWidget> m_window;
    uint m_id = 0;
};
