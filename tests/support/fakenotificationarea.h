#pragma once

#include "window/notificationarea.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

// A notification area that records every request and holds at most one icon per window and id,
// refusing a second add as a desktop does; the icon's actions are played with the three helpers.
class FakeNotificationArea final : public NotificationArea {
public:
    enum class Kind { Add, Delete };
    struct Request {
        Kind kind;
        QPointer<QWidget> window;
        uint id;
        QIcon image;
        QString tip;
        bool accepted;
    };

    bool isAvailable() const override { return available; }

    bool showIcon(QWidget *window, uint id, const QIcon &image, const QString &tip) override {
        const bool accepted = available && !iconShown;
        if (accepted)
            iconShown = true;
        requests.append({Kind::Add, window, id, image, tip, accepted});
        return accepted;
    }

    bool deleteIcon(QWidget *window, uint id) override {
        const bool accepted = iconShown;
        iconShown = false;
        requests.append({Kind::Delete, window, id, QIcon(), QString(), accepted});
        return accepted;
    }

    int count(Kind kind) const {
        int n = 0;
        for (const Request &request : requests)
            n += request.kind == kind ? 1 : 0;
        return n;
    }
    int adds() const { return count(Kind::Add); }
    int deletes() const { return count(Kind::Delete); }

    void doubleClick() { emit leftDoubleClicked(); }
    void rightPress() { emit rightPressed(); }
    void rightRelease() { emit rightReleased(); }

    bool available = true;
    bool iconShown = false;
    QList<Request> requests;
};
