#pragma once

#include <QProxyStyle>

class QLabel;
class QWidget;

// The fixed layouts were drawn for the native controls of their time, whose margins were
// smaller than today's styles give: a button 17 pixels high holds a 16-pixel line of Tahoma, and
// the Windows styles keep four pixels of it on each side for their frame. This is the system's
// own style, except that a button's caption gets the button's height inside its outer frame line
// wherever the style would leave less than one line: the caption is no longer cut at the bottom.
class FittingStyle final : public QProxyStyle {
    Q_OBJECT

public:
    // A style of the application's own kind beneath, made afresh for owner, which keeps it.
    explicit FittingStyle(QObject *owner);

    QRect subElementRect(SubElement element, const QStyleOption *option,
                         const QWidget *widget) const override;
    // The styles lay a button's caption out without asking the proxy for its room.
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;
};

// Gives every button inside window a FittingStyle that window owns. Called once its controls
// exist: they are destroyed before the style.
void useFittingStyle(QWidget *window);

// A label keeps its place and size; where its caption is wider than the room it has (up to a
// control stacked above it on its right), the letters are set closer together, and narrower when
// that is not enough, until it fits with a pixel to spare.
void fitToRoom(QLabel *label);
