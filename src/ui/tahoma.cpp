#include "ui/tahoma.h"

#include <QFile>
#include <QFontDatabase>

TahomaFonts::TahomaFonts() {
    // On Windows Tahoma is one of the system's own fonts.
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
        return;
#if defined(VANTOREL_TAHOMA_FROM_WINE)
    for (const char *file :
         {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
        const QString path = QString::fromLatin1(file);
        if (QFile::exists(path))
            QFontDatabase::addApplicationFont(path);
    }
#endif
}

QFont TahomaFonts::font(qreal pointSize, bool bold) const {
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}
