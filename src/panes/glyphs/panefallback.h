#pragma once

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRawFont>
#include <QSizeF>

#include <memory>

// The font that draws a character the panes' font lacks, chosen from what fontconfig says each
// installed font covers, in the order fontconfig sorts them for the panes' font. Qt's own search
// loads candidate fonts one by one for every new script and checks each for the script; this
// loads only the font that has the character, once.
//
// Which fonts may have a character is looked up by its 256-character page, so that only the few
// fonts that cover the page are asked. A fallback glyph is judged and drawn with FreeType straight
// from the font's file, without Qt loading the font: a flood of random bytes brings some hundred
// thousand characters to judge, from every font installed, most of them never shown.
//
// Where there is no fontconfig (Windows) the fonts are those of the system's font database, in
// the order of the panes' own kind first (fixed pitch), each asked through its own character
// map which pages it covers; their glyphs are judged and drawn through Qt (QRawFont). Either way
// a font's missing-glyph shape (glyph 0) is no glyph: a character no font has is found in none.
//
// Each is used by one thread only (one of PaneInk's glyph threads), which owns the fonts it
// loads; the fonts' files are mapped once (PaneFontFiles) and read by all of them.
class PaneFontFiles;
class PaneFallback final {
public:
    // files: where the fonts' files are mapped, shared with the other glyph threads; it outlives
    // this.
    PaneFallback(const QFont &font, qreal pixelSize, PaneFontFiles &files);
    ~PaneFallback();
    PaneFallback(const PaneFallback &) = delete;
    PaneFallback &operator=(const PaneFallback &) = delete;

    // Whether find() knows the fonts installed.
    bool available() const;
    // The font and glyph that draw cp; false when no font installed has it.
    bool find(char32_t cp, QRawFont &font, quint32 &glyph);

    // How cp's outline is judged without loading its font into Qt: no font has cp; its outline
    // in a font's own file has ink of inkSize (device pixels, unhinted; empty when it has no
    // points), and draw() draws that glyph; or only drawing what find() gives can tell (the
    // panes' own font, a bitmap glyph, a file FreeType cannot open).
    enum class Outline { NoFont, Measured, DrawToTell };
    Outline outline(char32_t cp, QSizeF &inkSize);
    // The glyph outline() measured, drawn: its opacity, and where its top left lies from the pen
    // on the baseline (device pixels). False where outline() does not measure.
    bool draw(char32_t cp, QImage &opacity, QPoint &topLeft);

    // The glyph of cp in font itself, without fallback; false for glyph 0.
    static bool glyphIn(const QRawFont &font, char32_t cp, quint32 &glyph);

private:
    struct Fonts;
    std::unique_ptr<Fonts> m_fonts;
};

// The fonts' files that the fallbacks of one PaneInk read, each mapped once while any of them
// reads it: each thread opens faces of its own on the same bytes, so that the pages of a font are
// held (and counted) once however many threads read it. Where glyphs are drawn through Qt alone
// (no fontconfig) it holds nothing. Any thread asks; its mutex guards only which files are mapped.
class PaneFontFiles final {
public:
    PaneFontFiles();
    ~PaneFontFiles();
    PaneFontFiles(const PaneFontFiles &) = delete;
    PaneFontFiles &operator=(const PaneFontFiles &) = delete;

    struct Mapped;
    const std::unique_ptr<Mapped> mapped;
};
