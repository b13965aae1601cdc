/*
 * Measures the advances of the face Qt resolves for a font and, when they differ, tries other
 * families at the same size, the known list before the whole database. Candidates pass the same
 * measurement before one is returned.
 */
#include "panes/glyphs/panefont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QStringList>

#include <cmath>

namespace PaneFont {

bool isFixedPitch(const QFont &font) {
    if (!QFontInfo(font).fixedPitch())
        return false;
    const QFontMetricsF metrics(font);
    const qreal cell = metrics.horizontalAdvance(QLatin1Char('M'));
    // Narrow and wide letters expose a proportional face: an 'i' of 3.3 against an 'M' of 10 fails
    // at once.
    for (char letter : {'i', 'l', 'W', '.', '0', '_', 'm'}) {
        if (std::abs(metrics.horizontalAdvance(QLatin1Char(letter)) - cell) > 0.01)
            return false;
    }
    // Advances that are all zero would agree too, yet give no cell.
    return cell > 0;
}

QFont fixedPitch(const QFont &wanted) {
    if (isFixedPitch(wanted))
        return wanted;
    auto sized = [&wanted](const QString &family) {
        QFont font(family);
        // pixelSize() is -1 for a font sized in points, so the size is copied in the unit it was
        // set in.
        if (wanted.pixelSize() > 0)
            font.setPixelSize(wanted.pixelSize());
        else
            font.setPointSizeF(wanted.pointSizeF());
        font.setStyleHint(QFont::TypeWriter);
        return font;
    };
    // Those of Windows first, then those that Linux systems and Wine commonly have.
    const QStringList known = {
        QStringLiteral("Consolas"),        QStringLiteral("Lucida Console"),
        QStringLiteral("Cascadia Mono"),   QStringLiteral("DejaVu Sans Mono"),
        QStringLiteral("Liberation Mono"), QStringLiteral("Noto Sans Mono"),
        QStringLiteral("Nimbus Mono PS"),  QStringLiteral("Cousine"),
        QStringLiteral("FreeMono"),
    };
    for (const QString &family : known) {
        // Without hasFamily(), a substitute face could pass under a missing family's name.
        if (QFontDatabase::hasFamily(family) && isFixedPitch(sized(family)))
            return sized(family);
    }
    const QStringList families = QFontDatabase::families();
    for (const QString &family : families) {
        // Families with '@' are Windows' variants for vertical text.
        if (family.startsWith(QLatin1Char('@')) || !QFontDatabase::isFixedPitch(family) ||
            !QFontDatabase::isSmoothlyScalable(family))
            continue;
        if (isFixedPitch(sized(family)))
            return sized(family);
    }
    // Callers may thus still get a proportional font.
    return wanted;
}

} // namespace PaneFont
