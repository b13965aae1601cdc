#pragma once

class QPushButton;
class QWidget;

// Where the focus of a button goes when it is disabled. Qt sends the focus of a control that is
// disabled on to the next one, which past Start and Stop is the Input pane; the focus of a button
// goes to the other button instead, at once when that is enabled, else when it is (Start disables
// itself before it enables Stop).
class ButtonFocus final {
public:
    // The window whose focus is handed on.
    explicit ButtonFocus(QWidget &window)
        : m_window(window) {}

    void setEnabled(QPushButton *button, QPushButton *other, bool enabled);

private:
    QWidget &m_window;
    // The button that takes the focus once it is enabled, from a focused button disabled before.
    QPushButton *m_waitsFor = nullptr;
};
