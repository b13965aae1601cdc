#pragma once

#include <QString>

class QWidget;

// Every modal message box of the program goes through this seam, so that tests can record the
// boxes instead of blocking on them.
class MessageBoxes {
public:
    enum class Icon { None, Information };

    virtual ~MessageBoxes() = default;
    // Shows a modal box with an OK button; an empty title shows the application title.
    virtual void show(QWidget *parent, const QString &text, const QString &title, Icon icon) = 0;
};

class QtMessageBoxes final : public MessageBoxes {
public:
    void show(QWidget *parent, const QString &text, const QString &title, Icon icon) override;
};
