#pragma once

#include <QFont>
#include <QRawFont>

#include <memory>

// The font that draws a character the panes' font lacks, chosen from what fontconfig says each
// installed font covers, in the order fontconfig sorts them for the panes' font. Qt's own search
// loads candidate fonts one by one for every new script and checks each for the script; this
// loads only the font that has the character, once.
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

private:
    struct Fonts;
    std::unique_ptr<Fonts> m_fonts;
};
