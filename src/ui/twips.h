#pragma once

#include <QString>
#include <QWidget>

// Window layouts are given in twips; the screen has 15 twips to the pixel.
constexpr int px(int twips) {
    return twips / 15;
}

// Names a control and puts it at a place given in twips, relative to its container.
template <typename Widget>
Widget *place(Widget *widget, const char *name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(px(left), px(top), px(width), px(height));
    return widget;
}
