#pragma once

#include "ui/messageboxes.h"

#include <QList>

// Records the boxes that would have been shown, in order, without blocking.
class RecordingMessageBoxes final : public MessageBoxes {
public:
    struct Box {
        QString text;
        QString title;
        Icon icon;
    };

    void show(QWidget *, const QString &text, const QString &title, Icon icon) override {
        boxes.append({text, title, icon});
    }

    QList<Box> boxes;
};
