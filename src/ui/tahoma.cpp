#include "ui/tahoma.h"

#include <QFile>
#include <QFontDatabase>

namespace {

void ensureTahomaLoaded() {
    static const bool loaded = [] {
        // On Windows Tahoma is one of the system's own fonts.
        if (QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
            return true;
#if defined(VANTOREL_TAHOMA_FROM_WINE)
        for (const char *file :
             {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
            const QString path = QString::fromLatin1(file);
            if (QFile::exists(path))
                QFontDatabase::addApplicationFont(path);
        }
#endif
        return QFontDatabase::hasFamily(QStringLiteral("Tahoma"));
    }();
    Q_UNUSED(loaded);
}

} // namespace

QFont Tahoma(qreal pointSize, bool bold) {
    ensureTahomaLoaded();
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}
