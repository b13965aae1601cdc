#pragma once

#include "panes/glyphs/panefallback.h"

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

// The cells a pane draws characters in, and its font (as QFont::toString(): a font is made
// afresh on the thread that draws).
struct PaneCells {
    QString font;
    qreal charWidth = 7;
    int lineHeight = 14;
    int ascent = 11;
    qreal ratio = 1; // device pixels per pixel
    qreal dpi = 96;
    qreal pixelSize = 12;
};

// How one character draws in its cell(s): whether it shows as its glyph, and the glyph's mask.
// A character shows when a font has it, its glyph draws ink, and the ink fits its cell(s) as it
// is (moved into them where it lies beside them, as combining marks do) or made a little
// smaller. Each is used by one thread only (one of PaneInk's glyph threads), which owns the fonts
// it loads.
class PaneGlyphs final {
public:
    // files: the fonts' files, mapped once for all the glyph threads.
    PaneGlyphs(const PaneCells &cells, PaneFontFiles &files);

    bool shows(char32_t cp);
    // The glyph of a character that shows, as white ink on transparency exactly the size of
    // its cell(s), in device pixels.
    QImage mask(char32_t cp);

    // Ink up to this many times its cell's width or height is made smaller to fit; more would be
    // too small to read, and is boxed.
    static constexpr qreal MostShrink = 1.6;

private:
    // A glyph's opacity (Alpha8), where it lies from the cell's left edge and the top of the row
    // (device pixels), and the part of it that has ink.
    struct Ink {
        QImage alpha;
        QPoint at;
        QRect ink;
    };
    bool inkOf(char32_t cp, int columns, Ink &ink);
    bool drawnInkOf(char32_t cp, int columns, const QRawFont *font, quint32 glyph, Ink &ink);
    QSize cellSize(int columns) const;
    static int columnsOf(char32_t cp);

    const PaneCells m_cells;
    QFont m_font;
    PaneFallback m_fallback;
    QImage m_missing; // without a font to ask: what a character no font has draws as
};
