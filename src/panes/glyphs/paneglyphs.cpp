#include "panes/glyphs/paneglyphs.h"

#include "panes/rows/panedecoder.h"

#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Antialiasing's faintest fringe does not count as ink.
constexpr int InkAlpha = 0x30;
// An outline narrower or lower than this (device pixels) draws nothing to be seen.
constexpr qreal MinInk = 0.25;
// How far beyond its cell a glyph drawn by Qt is looked for, in cells.
constexpr int ReachCells = 4;

QRect inkIn(const QImage &alpha) {
    int left = alpha.width(), right = -1, top = alpha.height(), bottom = -1;
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar *line = alpha.constScanLine(y);
        for (int x = 0; x < alpha.width(); ++x) {
            if (line[x] >= InkAlpha) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// A glyph's opacity as one byte a pixel, or a null image for the kinds that have none of their
// own (a colour glyph's picture).
QImage opacityOf(const QImage &map) {
    switch (map.format()) {
    case QImage::Format_Alpha8:
        return map;
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8: {
        // Each pixel's index or grey is its opacity.
        QImage alpha(map.size(), QImage::Format_Alpha8);
        for (int y = 0; y < map.height(); ++y)
            std::copy_n(map.constScanLine(y), map.width(), alpha.scanLine(y));
        return alpha;
    }
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return map.convertToFormat(QImage::Format_Alpha8);
    default:
        return QImage();
    }
}

} // namespace

PaneGlyphs::PaneGlyphs(const PaneCells &cells, PaneFontFiles &files)
    : m_cells(cells)
    , m_font([&cells] {
        QFont font;
        font.fromString(cells.font);
        return font;
    }())
    , m_fallback(m_font, cells.pixelSize * cells.ratio, files) {
    if (!m_fallback.available()) {
        // An unassigned code point: what a character no font has draws as.
        Ink missing;
        drawnInkOf(0x0378, 1, nullptr, 0, missing);
        m_missing = missing.alpha;
    }
}

int PaneGlyphs::columnsOf(char32_t cp) {
    return cp >= 0x1100 && PaneDecoder::isWide(cp) ? 2 : 1;
}

QSize PaneGlyphs::cellSize(int columns) const {
    return QSize(int(std::ceil(columns * m_cells.charWidth * m_cells.ratio)),
                 int(std::lround(m_cells.lineHeight * m_cells.ratio)));
}

bool PaneGlyphs::inkOf(char32_t cp, int columns, Ink &ink) {
    if (!m_fallback.available()) {
        if (!drawnInkOf(cp, columns, nullptr, 0, ink))
            return false;
        return columns > 1 || ink.alpha != m_missing;
    }
    QPoint topLeft;
    if (m_fallback.draw(cp, ink.alpha, topLeft)) {
        ink.ink = inkIn(ink.alpha);
        ink.at = topLeft + QPoint(0, int(std::lround(m_cells.ascent * m_cells.ratio)));
        return !ink.ink.isEmpty();
    }
    QRawFont font;
    quint32 glyph = 0;
    if (!m_fallback.find(cp, font, glyph))
        return false;
    ink.alpha = opacityOf(font.alphaMapForGlyph(glyph, QRawFont::PixelAntialiasing));
    ink.ink = ink.alpha.isNull() ? QRect() : inkIn(ink.alpha);
    if (ink.ink.isEmpty())
        return drawnInkOf(cp, columns, &font, glyph, ink);
    const QRectF bounds = font.boundingRect(glyph);
    ink.at = QPoint(int(std::floor(bounds.x())),
                    int(std::lround(m_cells.ascent * m_cells.ratio)) + int(std::floor(bounds.y())));
    return true;
}

// Draws the glyph of font that has cp, or else draws cp as Qt would (finding a fallback font
// itself), on a picture that reaches well beyond the cell, and looks at what was drawn.
bool PaneGlyphs::drawnInkOf(char32_t cp, int columns, const QRawFont *font, quint32 glyph,
                            Ink &ink) {
    const qreal r = m_cells.ratio;
    const int pad = int(std::ceil(ReachCells * m_cells.charWidth));
    const QSize logical(2 * pad + int(std::ceil(columns * m_cells.charWidth)),
                        3 * m_cells.lineHeight);
    QImage image((QSizeF(logical) * r).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(r);
    const int dpm = int(std::lround(m_cells.dpi / 0.0254));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    const QPointF baseline(pad, m_cells.lineHeight + m_cells.ascent);
    if (font) {
        QRawFont logicalFont = *font;
        logicalFont.setPixelSize(m_cells.pixelSize);
        QGlyphRun run;
        run.setRawFont(logicalFont);
        run.setGlyphIndexes({glyph});
        run.setPositions({QPointF(0, 0)});
        painter.drawGlyphRun(baseline, run);
    } else {
        painter.setFont(m_font);
        painter.drawText(baseline, QString::fromUcs4(&cp, 1));
    }
    painter.end();
    ink.alpha = image.convertToFormat(QImage::Format_Alpha8);
    ink.alpha.setDevicePixelRatio(1);
    ink.ink = inkIn(ink.alpha);
    ink.at = -QPoint(int(std::lround(pad * r)), int(std::lround(m_cells.lineHeight * r)));
    return !ink.ink.isEmpty();
}

// Outlines tell a glyph's ink without drawing it (and without the drawn glyph staying in the
// font's cache: most characters asked about are never shown); bitmap glyphs have none, and are
// drawn.
bool PaneGlyphs::shows(char32_t cp) {
    const int columns = columnsOf(cp);
    const QSize cell = cellSize(columns);
    QSizeF ink;
    if (m_fallback.available()) {
        const PaneFallback::Outline outline = m_fallback.outline(cp, ink);
        if (outline == PaneFallback::Outline::NoFont)
            return false;
        const bool measured = outline == PaneFallback::Outline::Measured;
        QRawFont font;
        quint32 glyph = 0;
        if (!measured) {
            if (!m_fallback.find(cp, font, glyph))
                return false;
            ink = font.pathForGlyph(glyph).boundingRect().size();
        }
        if (ink.width() < MinInk || ink.height() < MinInk) {
            // Drawn the way it will be drawn if it shows.
            Ink drawn;
            if (measured ? !inkOf(cp, columns, drawn)
                         : !drawnInkOf(cp, columns, &font, glyph, drawn))
                return false;
            ink = drawn.ink.size();
        }
    } else {
        Ink drawn;
        if (!inkOf(cp, columns, drawn))
            return false;
        ink = drawn.ink.size();
    }
    const qreal scale =
        std::min(cell.width() / std::ceil(ink.width()), cell.height() / std::ceil(ink.height()));
    return scale >= 1 / MostShrink;
}

QImage PaneGlyphs::mask(char32_t cp) {
    const int columns = columnsOf(cp);
    Ink ink;
    if (!inkOf(cp, columns, ink))
        return QImage();
    const QSize cell = cellSize(columns);
    QImage part = ink.alpha.copy(ink.ink);
    // Where the ink lies, moved into the cell where it lies beside it (a combining mark reaches
    // back over the character before it).
    QPoint at = ink.at + ink.ink.topLeft();
    if (part.width() > cell.width() || part.height() > cell.height()) {
        const qreal scale =
            std::min(qreal(cell.width()) / part.width(), qreal(cell.height()) / part.height());
        part = part.scaled(std::max(1, int(part.width() * scale)),
                           std::max(1, int(part.height() * scale)), Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
        at.setX((cell.width() - part.width()) / 2);
    }
    at.setX(std::clamp(at.x(), 0, cell.width() - part.width()));
    at.setY(std::clamp(at.y(), 0, cell.height() - part.height()));
    QImage mask(cell, QImage::Format_Alpha8);
    mask.fill(0);
    QPainter painter(&mask);
    painter.drawImage(at, part);
    painter.end();
    mask.setDevicePixelRatio(m_cells.ratio);
    // An image a painter drew on keeps that painter's engine while it lives; the cache holds
    // thousands of masks, so it keeps a copy without one.
    return mask.copy();
}
