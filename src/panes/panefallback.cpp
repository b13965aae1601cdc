#include "panes/panefallback.h"

#include <QFontInfo>
#include <QString>

#include <vector>

#if defined(VANTOREL_FONTCONFIG)
#include <fontconfig/fontconfig.h>

namespace {

bool glyphOf(const QRawFont &font, char32_t cp, quint32 &glyph) {
    if (!font.isValid() || !font.supportsCharacter(uint(cp)))
        return false;
    const QList<quint32> glyphs = font.glyphIndexesForString(QString::fromUcs4(&cp, 1));
    glyph = glyphs.value(0);
    return glyph != 0;
}

} // namespace

struct PaneFallback::Fonts {
    qreal pixelSize = 12;
    QRawFont primary;
    FcFontSet *sorted = nullptr;
    std::vector<QRawFont> loaded; // by place in sorted, loaded when first needed
    std::vector<bool> tried;

    ~Fonts() {
        if (sorted)
            FcFontSetDestroy(sorted);
    }

    const QRawFont &at(int i) {
        if (!tried[size_t(i)]) {
            tried[size_t(i)] = true;
            FcChar8 *family = nullptr;
            FcChar8 *style = nullptr;
            if (FcPatternGetString(sorted->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch) {
                QFont font(QString::fromUtf8(reinterpret_cast<const char *>(family)));
                if (FcPatternGetString(sorted->fonts[i], FC_STYLE, 0, &style) == FcResultMatch)
                    font.setStyleName(QString::fromUtf8(reinterpret_cast<const char *>(style)));
                font.setStyleStrategy(QFont::NoFontMerging);
                font.setPixelSize(std::max(1, qRound(pixelSize)));
                loaded[size_t(i)] = QRawFont::fromFont(font);
                loaded[size_t(i)].setPixelSize(pixelSize);
            }
        }
        return loaded[size_t(i)];
    }
};

PaneFallback::PaneFallback(const QFont &font, qreal pixelSize)
    : m_fonts(std::make_unique<Fonts>()) {
    m_fonts->pixelSize = pixelSize;
    QFont primary = font;
    primary.setStyleStrategy(QFont::NoFontMerging);
    m_fonts->primary = QRawFont::fromFont(primary);
    m_fonts->primary.setPixelSize(pixelSize);

    if (!FcInit())
        return;
    FcPattern *pattern = FcPatternCreate();
    const QByteArray family = QFontInfo(font).family().toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.constData()));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixelSize);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    // Trimmed: a font that covers nothing the fonts before it do not is left out.
    m_fonts->sorted = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (m_fonts->sorted) {
        m_fonts->loaded.resize(size_t(m_fonts->sorted->nfont));
        m_fonts->tried.resize(size_t(m_fonts->sorted->nfont));
    }
}

PaneFallback::~PaneFallback() = default;

bool PaneFallback::available() const {
    return m_fonts->sorted != nullptr;
}

bool PaneFallback::find(char32_t cp, QRawFont &font, quint32 &glyph) {
    if (glyphOf(m_fonts->primary, cp, glyph)) {
        font = m_fonts->primary;
        return true;
    }
    if (!m_fonts->sorted)
        return false;
    for (int i = 0; i < m_fonts->sorted->nfont; ++i) {
        FcCharSet *covers = nullptr;
        if (FcPatternGetCharSet(m_fonts->sorted->fonts[i], FC_CHARSET, 0, &covers) !=
                FcResultMatch ||
            !FcCharSetHasChar(covers, FcChar32(cp)))
            continue;
        if (glyphOf(m_fonts->at(i), cp, glyph)) {
            font = m_fonts->at(i);
            return true;
        }
    }
    return false;
}

#else

struct PaneFallback::Fonts {};

PaneFallback::PaneFallback(const QFont &, qreal)
    : m_fonts(std::make_unique<Fonts>()) {}

PaneFallback::~PaneFallback() = default;

bool PaneFallback::available() const {
    return false;
}

bool PaneFallback::find(char32_t, QRawFont &, quint32 &) {
    return false;
}

#endif
