/*
 * Picks the font and glyph to draw a character with, and measures that glyph's ink. With
 * VANTOREL_FONTCONFIG, the constructor sorts the fonts once and indexes them by character page.
 * After that, find() and outline() both go through choose(), so they agree on the font and glyph.
 * Fonts, and the faces used for measuring, are opened on first need and kept until destruction,
 * all without locking. In the other build nothing is found or measured.
 */
#include "panes/panefallback.h"

#include <QFontInfo>
#include <QString>

#include <vector>

#if defined(VANTOREL_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>

namespace {

// Succeeds only with a nonzero glyph, since index 0 is a font's missing-character glyph. On
// failure glyph may have been overwritten with 0.
bool glyphOf(const QRawFont &font, char32_t cp, quint32 &glyph) {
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
    // Goes in as the room in glyphs and comes back as the number written; a surrogate pair needs
    // two units but gives one glyph.
    int count = 2;
    if (!font.glyphIndexesForChars(units, length, glyphs, &count) || count < 1)
        return false;
    glyph = glyphs[0];
    return glyph != 0;
}

constexpr int PageBits = 8;
constexpr int Pages = 0x110000 >> PageBits;

} // namespace

// The vectors kept by place in sorted are sized once and never grow afterwards, so references into
// them stay valid.
struct PaneFallback::Fonts {
    qreal pixelSize = 12;
    QRawFont primary;
    FcFontSet *sorted = nullptr;
    // Borrowed from the patterns in sorted, so valid only until that set is destroyed; null for a
    // font without a character set.
    std::vector<FcCharSet *> covers;      // by place in sorted
    std::vector<std::vector<int>> byPage; // the places of the fonts that cover part of a page
    std::vector<QRawFont> loaded;         // by place in sorted, loaded when first needed
    // Tells a font that failed to load from one not asked for yet, so a failure is not repeated.
    std::vector<bool> tried;
    FT_Library freetype = nullptr;
    std::vector<FT_Face> faces; // by place in sorted, opened when first needed
    std::vector<bool> opened;

    ~Fonts() {
        // Faces go before the library, because FT_Done_FreeType frees any face still open and
        // closing one after it would touch freed memory.
        for (FT_Face face : faces) {
            if (face)
                FT_Done_Face(face);
        }
        if (freetype)
            FT_Done_FreeType(freetype);
        if (sorted)
            FcFontSetDestroy(sorted);
    }

    void indexPages() {
        covers.assign(size_t(sorted->nfont), nullptr);
        byPage.resize(Pages);
        for (int i = 0; i < sorted->nfont; ++i) {
            FcCharSet *set = nullptr;
            if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &set) != FcResultMatch)
                continue;
            covers[size_t(i)] = set;
            FcChar32 map[FC_CHARSET_MAP_SIZE];
            FcChar32 next = 0;
            // base is the first character of a 256-character page. Fonts are visited by rising
            // place, so each page's list keeps the sorted order that choose() relies on.
            for (FcChar32 base = FcCharSetFirstPage(set, map, &next); base != FC_CHARSET_DONE;
                 base = FcCharSetNextPage(set, map, &next)) {
                if ((base >> PageBits) < Pages)
                    byPage[base >> PageBits].push_back(i);
            }
        }
    }

    // Negative, so neither can be mistaken for a place in sorted.
    static constexpr int Primary = -1;
    static constexpr int None = -2;

    // The font that draws cp, as Qt loads it: the panes' own font, or the first in sorted order
    // that says it has cp and does.
    int choose(char32_t cp, quint32 &glyph) {
        if (glyphOf(primary, cp, glyph))
            return Primary;
        // The upper bound keeps the page index inside byPage.
        if (!sorted || cp >= 0x110000)
            return None;
        // U+0416, for example, is looked up in page 4 (0x0416 >> 8).
        for (int i : byPage[cp >> PageBits]) {
            // The character set is asked first, so at() loads only fonts that claim cp; one that
            // turns out to have no glyph for it is passed over.
            if (FcCharSetHasChar(covers[size_t(i)], FcChar32(cp)) && glyphOf(at(i), cp, glyph))
                return i;
        }
        return None;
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
                // Keeps Qt from merging in other families, so the glyph index belongs to this very
                // font.
                font.setStyleStrategy(QFont::NoFontMerging);
                // QFont takes whole pixels, at least 1; the exact size is set on the raw font
                // afterwards. For 12.5, the font is made at 13 and then set to 12.5.
                font.setPixelSize(std::max(1, qRound(pixelSize)));
                loaded[size_t(i)] = QRawFont::fromFont(font);
                loaded[size_t(i)].setPixelSize(pixelSize);
            }
        }
        return loaded[size_t(i)];
    }

    FT_Face faceAt(int i) {
        if (!opened[size_t(i)]) {
            // Set before trying, so a file that cannot be opened stays a null face and is not
            // tried again.
            opened[size_t(i)] = true;
            FcChar8 *file = nullptr;
            int index = 0;
            if ((freetype || FT_Init_FreeType(&freetype) == 0) &&
                FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) == FcResultMatch) {
                (void)FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index);
                FT_Face face = nullptr;
                if (FT_New_Face(freetype, reinterpret_cast<const char *>(file), index, &face) == 0)
                    faces[size_t(i)] = face;
            }
        }
        return faces[size_t(i)];
    }
};

PaneFallback::PaneFallback(const QFont &font, qreal pixelSize)
    : m_fonts(std::make_unique<Fonts>()) {
    m_fonts->pixelSize = pixelSize;
    QFont primary = font;
    primary.setStyleStrategy(QFont::NoFontMerging);
    m_fonts->primary = QRawFont::fromFont(primary);
    m_fonts->primary.setPixelSize(pixelSize);

    // sorted stays null here, so available() is false, though find() still answers from the
    // primary font.
    if (!FcInit())
        return;
    FcPattern *pattern = FcPatternCreate();
    const QByteArray family = QFontInfo(font).family().toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.constData()));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixelSize);
    // Both substitutions must come before FcFontSort, which expects a completed pattern.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    // Trimmed: a font that covers nothing the fonts before it do not is left out.
    m_fonts->sorted = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (m_fonts->sorted) {
        const size_t n = size_t(m_fonts->sorted->nfont);
        m_fonts->loaded.resize(n);
        m_fonts->tried.resize(n);
        m_fonts->faces.resize(n);
        m_fonts->opened.resize(n);
        m_fonts->indexPages();
    }
}

// Defined where Fonts is complete, as unique_ptr needs in order to delete it.
PaneFallback::~PaneFallback() = default;

bool PaneFallback::available() const {
    return m_fonts->sorted != nullptr;
}

bool PaneFallback::find(char32_t cp, QRawFont &font, quint32 &glyph) {
    const int place = m_fonts->choose(cp, glyph);
    if (place == Fonts::None)
        return false;
    // choose() has already loaded this font, so at() only returns it.
    font = place == Fonts::Primary ? m_fonts->primary : m_fonts->at(place);
    return true;
}

PaneFallback::Outline PaneFallback::outline(char32_t cp, QSizeF &inkSize) {
    quint32 glyph = 0;
    const int place = m_fonts->choose(cp, glyph);
    if (place == Fonts::None)
        return Outline::NoFont;
    if (place == Fonts::Primary)
        return Outline::DrawToTell;
    // Measured only where FreeType reads the very glyph that Qt draws from this font: the mask
    // drawn later must be of the glyph judged now.
    FT_Face face = m_fonts->faceAt(place);
    // The units_per_EM test also guards the division below.
    if (!face || FT_Get_Char_Index(face, FT_ULong(cp)) != glyph || face->units_per_EM == 0)
        return Outline::DrawToTell;
    const FT_Int32 flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
    if (FT_Load_Glyph(face, glyph, flags) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return Outline::DrawToTell;
    FT_BBox box{};
    // A glyph without points, such as a space, leaves the box zero and so gives an empty size. The
    // control box includes curve control points, so it may be larger than the ink but not smaller.
    if (face->glyph->outline.n_points > 0)
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
    // Unscaled outlines are in font units: at 12 pixels and 2048 units per em, 1024 units become 6
    // pixels.
    const qreal scale = m_fonts->pixelSize / face->units_per_EM;
    inkSize = QSizeF(qreal(box.xMax - box.xMin) * scale, qreal(box.yMax - box.yMin) * scale);
    return Outline::Measured;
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

PaneFallback::Outline PaneFallback::outline(char32_t, QSizeF &) {
    // Not NoFont, which would claim that no font has the character; inkSize is left untouched.
    return Outline::DrawToTell;
}

#endif
