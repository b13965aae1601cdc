#include "panes/glyphs/panefallback.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <vector>

namespace {

constexpr int PageBits = 8;
constexpr int Pages = 0x110000 >> PageBits;

quint16 u16(const QByteArray &table, qsizetype at) {
    return at + 2 <= table.size() ? qFromBigEndian<quint16>(table.constData() + at) : 0;
}

quint32 u32(const QByteArray &table, qsizetype at) {
    return at + 4 <= table.size() ? qFromBigEndian<quint32>(table.constData() + at) : 0;
}

void markRange(std::vector<bool> &pages, quint32 first, quint32 last) {
    last = std::min<quint32>(last, 0x10ffff);
    for (quint32 page = first >> PageBits; first <= last && page <= (last >> PageBits); ++page)
        pages[page] = true;
}

// The 256-character pages that a font's character map (its "cmap" table) maps anything on: the
// Unicode subtable of the whole repertoire where there is one, else the one of the basic plane,
// else the symbol one. Which characters of a page it has is asked of the font itself.
std::vector<bool> pagesOf(const QByteArray &cmap) {
    std::vector<bool> pages(Pages);
    const quint16 tables = u16(cmap, 2);
    qsizetype best = -1;
    int bestRank = 0;
    for (quint16 i = 0; i < tables; ++i) {
        const qsizetype record = 4 + 8 * qsizetype(i);
        const quint16 platform = u16(cmap, record);
        const quint16 encoding = u16(cmap, record + 2);
        const int rank = (platform == 3 && encoding == 10) || (platform == 0 && encoding >= 4) ? 3
                         : (platform == 3 && encoding == 1) || platform == 0                   ? 2
                         : platform == 3 && encoding == 0                                      ? 1
                                                                                               : 0;
        if (rank > bestRank) {
            bestRank = rank;
            best = u32(cmap, record + 4);
        }
    }
    if (best < 0 || best >= cmap.size())
        return pages;
    switch (u16(cmap, best)) {
    case 4: {
        const int segments = u16(cmap, best + 6) / 2;
        const qsizetype ends = best + 14;
        const qsizetype starts = ends + 2 * segments + 2;
        for (int s = 0; s < segments; ++s) {
            const quint16 first = u16(cmap, starts + 2 * s);
            const quint16 last = u16(cmap, ends + 2 * s);
            if (first != 0xffff)
                markRange(pages, first, last);
        }
        break;
    }
    case 12:
    case 13: {
        const quint32 groups = u32(cmap, best + 12);
        for (quint32 g = 0; g < groups && best + 16 + 12 * qsizetype(g) + 12 <= cmap.size(); ++g)
            markRange(pages, u32(cmap, best + 16 + 12 * g), u32(cmap, best + 20 + 12 * g));
        break;
    }
    case 0:
    case 6:
        // Single-byte and trimmed maps: the basic plane's first pages at most.
        markRange(pages, 0, 0xff);
        break;
    default:
        break;
    }
    return pages;
}

// The families to look in, those of the panes' own kind (fixed pitch) first, then the others as
// the database lists them. Left out: vertical forms (Windows names them with an @), which draw
// every glyph turned, and fonts that are bitmaps only.
QStringList familiesInOrder() {
    QStringList fixed;
    QStringList others;
    const QStringList families = QFontDatabase::families();
    for (const QString &family : families) {
        if (family.startsWith(QLatin1Char('@')) || QFontDatabase::isPrivateFamily(family) ||
            !QFontDatabase::isSmoothlyScalable(family))
            continue;
        (QFontDatabase::isFixedPitch(family) ? fixed : others).append(family);
    }
    return fixed + others;
}

} // namespace

struct PaneFallback::Fonts {
    qreal pixelSize = 12;
    QRawFont primary;
    QStringList families;
    bool indexed = false;
    std::vector<QRawFont> loaded;         // by place in families
    std::vector<std::vector<int>> byPage; // the places of the fonts that map part of a page

    // Every font is loaded once, the first time a character is not in the panes' own font.
    void index() {
        indexed = true;
        families = familiesInOrder();
        loaded.resize(size_t(families.size()));
        byPage.resize(Pages);
        for (int i = 0; i < families.size(); ++i) {
            QFont font(families[i]);
            font.setStyleStrategy(QFont::NoFontMerging);
            font.setPixelSize(std::max(1, qRound(pixelSize)));
            QRawFont raw = QRawFont::fromFont(font);
            if (!raw.isValid())
                continue;
            raw.setPixelSize(pixelSize);
            const std::vector<bool> pages = pagesOf(raw.fontTable("cmap"));
            bool any = false;
            for (int page = 0; page < Pages; ++page) {
                if (pages[size_t(page)]) {
                    byPage[size_t(page)].push_back(i);
                    any = true;
                }
            }
            if (any)
                loaded[size_t(i)] = raw;
        }
    }

    static constexpr int Primary = -1;
    static constexpr int None = -2;

    int choose(char32_t cp, quint32 &glyph) {
        if (PaneFallback::glyphIn(primary, cp, glyph))
            return Primary;
        if (cp >= 0x110000)
            return None;
        if (!indexed)
            index();
        for (int i : byPage[cp >> PageBits]) {
            if (PaneFallback::glyphIn(loaded[size_t(i)], cp, glyph))
                return i;
        }
        return None;
    }
};

// Qt reads the fonts' files itself here.
struct PaneFontFiles::Mapped {};

PaneFontFiles::PaneFontFiles()
    : mapped(std::make_unique<Mapped>()) {}

PaneFontFiles::~PaneFontFiles() = default;

PaneFallback::PaneFallback(const QFont &font, qreal pixelSize, PaneFontFiles &)
    : m_fonts(std::make_unique<Fonts>()) {
    m_fonts->pixelSize = pixelSize;
    QFont primary = font;
    primary.setStyleStrategy(QFont::NoFontMerging);
    m_fonts->primary = QRawFont::fromFont(primary);
    m_fonts->primary.setPixelSize(pixelSize);
}

PaneFallback::~PaneFallback() = default;

bool PaneFallback::available() const {
    return m_fonts->primary.isValid();
}

bool PaneFallback::find(char32_t cp, QRawFont &font, quint32 &glyph) {
    const int place = m_fonts->choose(cp, glyph);
    if (place == Fonts::None)
        return false;
    font = place == Fonts::Primary ? m_fonts->primary : m_fonts->loaded[size_t(place)];
    return true;
}

// Measured through Qt from the font find() gives, where one has cp.
PaneFallback::Outline PaneFallback::outline(char32_t cp, QSizeF &) {
    quint32 glyph = 0;
    return m_fonts->choose(cp, glyph) == Fonts::None ? Outline::NoFont : Outline::DrawToTell;
}

bool PaneFallback::draw(char32_t, QImage &, QPoint &) {
    return false;
}
