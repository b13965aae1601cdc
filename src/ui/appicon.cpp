#include "ui/appicon.h"

#include <QSize>
#include <QString>

QIcon AppIcon() {
    // Every drawn size, so each user (title bar, tray, About box, high-DPI screens) gets a
    // picture made for its size instead of a scaled one.
    static constexpr int Sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
    QIcon icon;
    for (const int size : Sizes)
        icon.addFile(QStringLiteral(":/icons/vantorel-%1.png").arg(size), QSize(size, size));
    return icon;
}
