#pragma once

#include <QFont>
#include <QRawFont>
#include <QSizeF>

#include <memory>

// The font that draws a character the panes' font lacks, chosen from what fontconfig says each
// installed font covers, in the order fontconfig sorts them for the panes' font. Qt's own search
// loads candidate fonts one by one for every new script and checks each for the script; this
// loads only the font that has the character, once.
//
// Which fonts may have a character is looked up by its 256-character page, so that only the few
// fonts that cover the page are asked. The size of a glyph's ink is read from its outline with
// FreeType straight from the font's file, without making Qt load the font: a flood of random
// bytes brings some hundred thousand characters to judge, most of them never shown.
//
// Used by one thread only (PaneInk's glyph thread), which owns the fonts it loads. Where
// fontconfig is missing (Windows) it finds nothing, and the caller draws with Qt's own search.
class PaneFallback final {
public:
    PaneFallback(const QFont &font, qreal pixelSize);
    ~PaneFallback();
    PaneFallback(const PaneFallback &) = delete;
    PaneFallback &operator=(const PaneFallback &) = delete;

    // Whether find() knows the fonts installed.
    bool available() const;
    // The font and glyph that draw cp; false when no font installed has it.
    bool find(char32_t cp, QRawFont &font, quint32 &glyph);

    // What find() would choose, told without loading it into Qt: no font has cp; the glyph is an
    // outline whose ink is inkSize (device pixels, unhinted; empty when it has no points); or
    // only drawing the glyph that find() gives can tell (the panes' own font, a bitmap glyph).
    enum class Outline { NoFont, Measured, DrawToTell };
    Outline outline(char32_t cp, QSizeF &inkSize);

private:
    struct Fonts;
    std::unique_ptr<Fonts> m_fonts;
};
