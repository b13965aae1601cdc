#include "panes/glyphs/panefallback.h"

bool PaneFallback::glyphIn(const QRawFont &font, char32_t cp, quint32 &glyph) {
    if (!font.isValid())
        return false;
    // Asked once a character for every font that may have it: no string is made.
    QChar units[2];
    const int length = QChar::requiresSurrogates(cp) ? 2 : 1;
    if (length == 2) {
        units[0] = QChar(QChar::highSurrogate(cp));
        units[1] = QChar(QChar::lowSurrogate(cp));
    } else {
        units[0] = QChar(char16_t(cp));
    }
    quint32 glyphs[2] = {0, 0};
    int count = 2;
    if (!font.glyphIndexesForChars(units, length, glyphs, &count) || count < 1)
        return false;
    glyph = glyphs[0];
    return glyph != 0;
}
