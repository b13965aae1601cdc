#pragma once

#include <QObject>

class QMenu;

// Items of the menu are chosen with the left button only, as the tray's pop-up menu has them on
// Windows. A release of another button over the menu chooses nothing: the second click of a right
// double-click on the tray icon lands on the menu its first click opened there.
class LeftButtonChoice final : public QObject {
    Q_OBJECT

public:
    explicit LeftButtonChoice(QMenu *menu);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
