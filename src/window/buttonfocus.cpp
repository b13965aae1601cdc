#include "window/buttonfocus.h"

#include <QPushButton>

void ButtonFocus::setEnabled(QPushButton *button, QPushButton *other, bool enabled) {
    if (enabled) {
        button->setEnabled(true);
        if (m_waitsFor == button) {
            m_waitsFor = nullptr;
            button->setFocus();
        }
        return;
    }
    if (m_window.focusWidget() == button) {
        if (other->isEnabled()) {
            other->setFocus();
        } else {
            m_waitsFor = other;
            button->clearFocus();
        }
    }
    button->setEnabled(false);
}
