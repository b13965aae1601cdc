#pragma once

#include <QLabel>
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

// A label as the fixed layouts have them: named, placed in twips, its text from the top left.
inline QLabel *placeLabel(QWidget *parent, const char *name, int left, int top, int width,
                          int height, const QString &caption = QString()) {
    auto *label = place(new QLabel(caption, parent), name, left, top, width, height);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}
