#pragma once

#include "panes/rows/paneverdicts.h"

#include <QString>
#include <QtGlobal>

#include <vector>

// One piece of what a pane shows: a character, a line end, a tab, or a placeholder that stands
// for bytes that are not printable text. Each byte received belongs to exactly one unit.
struct PaneUnit {
    enum Kind : quint8 {
        Text,      // a decoded character, shown as it is
        LineEnd,   // LF or CR LF, shown as "\n"
        Tab,       // TAB, shown as "\t"
        Picture,   // a control byte, shown as its control picture (U+2400...)
        Hex,       // a byte that does not decode, shown as "\xHH"
        CodePoint, // a decoded character that could pass for other text, break lines, or that
                   // the fonts draw as nothing, as anything else or too big for its cell;
                   // shown as "U+XXXX" (up to six digits)
        Dropped,   // not traffic: the note at the start of a pane that says how many earlier
                   // bytes are no longer kept; stands for no byte, its text is the store's
    };

    Kind kind = Text;
    quint8 bytes = 0; // bytes of the stream this unit stands for
    quint8 chars = 0; // UTF-16 code units of its shown text
    quint8 wide = 0;  // 1 for characters that take two columns
    char32_t value = 0;

    constexpr bool isPlaceholder() const {
        return kind == Picture || kind == Hex || kind == CodePoint || kind == Dropped;
    }
    // Columns taken when the unit starts at the given column.
    constexpr int columns(int column) const {
        switch (kind) {
        case Text:
            return 1 + wide;
        case LineEnd:
            return 0;
        case Tab:
            return TabColumns - column % TabColumns;
        case Picture:
            return 3; // drawn as the control's name, which a picture glyph is too small to show
        case Hex:
            return 4;
        case CodePoint:
            return codePointChars(value);
        case Dropped:
            return chars;
        }
        return 1;
    }
    // "U+" and at least four hex digits.
    static constexpr int codePointChars(char32_t value) {
        return value > 0xfffff ? 8 : value > 0xffff ? 7 : 6;
    }
    void appendTo(QString &out) const;
    // What a placeholder box shows: the control's name (NUL, ESC, DEL...) for a control picture,
    // else its text.
    QString label() const;

    static constexpr int TabColumns = 8;
};

namespace PaneDecoder {

bool isWide(char32_t cp);

// The characters of the Basic Multilingual Plane that isHidden() names, as ranges.
constexpr char32_t HiddenInBmp[][2] = {
    {0x00a0, 0x00a0}, // no-break space
    {0x00ad, 0x00ad}, // soft hyphen
    {0x034f, 0x034f}, // combining grapheme joiner
    {0x0600, 0x0605}, // Arabic number signs
    {0x061c, 0x061c}, // Arabic letter mark
    {0x06dd, 0x06dd}, // Arabic end of ayah
    {0x070f, 0x070f}, // Syriac abbreviation mark
    {0x0890, 0x0891}, // Arabic pound and piastre marks above
    {0x08e2, 0x08e2}, // Arabic disputed end of ayah
    {0x115f, 0x1160}, // Hangul fillers
    {0x1680, 0x1680}, // Ogham space mark
    {0x17b4, 0x17b5}, // Khmer inherent vowels
    {0x180b, 0x180f}, // Mongolian variation selectors and vowel separator
    {0x2000, 0x200f}, // spaces of set widths, zero-width characters, direction marks
    {0x2028, 0x202f}, // line and paragraph separators, direction embeddings and overrides,
                      // narrow no-break space
    {0x205f, 0x206f}, // medium mathematical space, word joiner, invisible operators,
                      // direction isolates, deprecated format characters
    {0x3000, 0x3000}, // ideographic space
    {0x3164, 0x3164}, // Hangul filler
    {0xfdd0, 0xfdef}, // non-characters
    {0xfe00, 0xfe0f}, // variation selectors
    {0xfeff, 0xfeff}, // byte-order mark, zero-width no-break space
    {0xffa0, 0xffa0}, // half-width Hangul filler
    {0xfff0, 0xfff8}, // kept for more format characters
    {0xfff9, 0xfffb}, // interlinear annotation controls
    {0xfffc, 0xfffc}, // object replacement: stands for something that is not there
    {0xfffe, 0xffff}, // non-characters
};

// For each 256-character page of the BMP, 0 when no character of it is hidden, else 1 + the
// index of the page's bitmap.
struct HiddenTable {
    static constexpr int Pages = 15;
    quint8 page[256];
    quint64 bits[Pages][4];
    constexpr HiddenTable()
        : page()
        , bits() {
        int used = 0;
        for (const auto &range : HiddenInBmp) {
            for (char32_t cp = range[0]; cp <= range[1]; ++cp) {
                quint8 &slot = page[cp >> 8];
                if (slot == 0)
                    slot = quint8(++used);
                bits[slot - 1][(cp >> 6) & 3] |= quint64(1) << (cp & 63);
            }
        }
    }
};
inline constexpr HiddenTable Hidden;

// Characters that draw as a blank, as nothing or as something else's look, or change the
// direction of the text around them, so that they could make a pane show other text than what
// came: every format character (Unicode category Cf: direction controls, zero-width characters,
// the byte-order mark, the soft hyphen, tags), the other default-ignorable characters (the
// combining grapheme joiner, the Khmer inherent vowels), the object replacement character, the
// variation selectors, the non-characters, the
// spaces other than U+0020 (Zs), the line and paragraph separators, the Hangul fillers (blank
// letters), and the rest of plane 14, kept for more of the same. Combining marks are not among
// them: they show in a cell of their own. From cp >= 0xa0.
constexpr bool isHidden(char32_t cp) {
    if (cp <= 0xffff) {
        // Most letters, CJK and Hangul syllables among them, lie between the two stretches.
        if (cp > 0x3164 && cp < 0xfdd0)
            return false;
        const int slot = Hidden.page[cp >> 8];
        return slot && ((Hidden.bits[slot - 1][(cp >> 6) & 3] >> (cp & 63)) & 1);
    }
    if ((cp & 0xfffe) == 0xfffe) // the non-characters at the end of every plane
        return true;
    if (cp >= 0xe0000)
        return cp <= 0xe0fff; // tags and variation selectors
    if (cp > 0x1d17a)         // emoji
        return false;
    return cp == 0x110bd || cp == 0x110cd ||   // Kaithi number signs
           (cp >= 0x13430 && cp <= 0x1343f) || // Egyptian hieroglyph format controls
           (cp >= 0x1bca0 && cp <= 0x1bca3) || // shorthand format controls
           (cp >= 0x1d173 && cp <= 0x1d17a);   // musical symbol beams and phrases
}

// Whether a decoded character shows as its code point: by the rules above, or because of what the
// panes' fonts would draw for it (verdicts; none: the rules above only). Every decoding thread
// handed the same verdicts gets the same answer.
inline bool showsAsCodePoint(char32_t cp, const PaneVerdicts *verdicts) {
    return cp < 0xa0 || isHidden(cp) || (verdicts && verdicts->boxes(cp));
}

// Where a text position falls on a placeholder box: the units of a row whose text starts at
// position start, and a position in it. Returns whether position lies inside a box, and then
// the box's text range [from, to).
bool placeholderAt(const std::vector<PaneUnit> &units, qint64 start, qint64 position, qint64 &from,
                   qint64 &to);

// Decodes the unit at the start of p[0..n) (n >= 1) as UTF-8, the system's 8-bit encoding here.
// Returns false when the bytes may still become a longer unit and more input can follow
// (final false): an unfinished multi-byte character, or CR that may be followed by LF. verdicts:
// what the fonts show as code points (see showsAsCodePoint()).
constexpr bool decodeUnit(const uchar *p, qsizetype n, bool final, PaneUnit &u,
                          const PaneVerdicts *verdicts) {
    const uchar b = p[0];
    u.wide = 0;
    if (b < 0x80) {
        u.bytes = 1;
        u.chars = 1;
        u.value = b;
        if (b >= 0x20 && b != 0x7f) {
            u.kind = PaneUnit::Text;
        } else if (b == '\n') {
            u.kind = PaneUnit::LineEnd;
        } else if (b == '\t') {
            u.kind = PaneUnit::Tab;
        } else if (b == '\r') {
            if (n < 2 && !final)
                return false;
            if (n >= 2 && p[1] == '\n') {
                u.kind = PaneUnit::LineEnd;
                u.bytes = 2;
            } else {
                u.kind = PaneUnit::Picture;
                u.value = 0x2400 + b;
            }
        } else {
            u.kind = PaneUnit::Picture;
            u.value = b == 0x7f ? 0x2421 : 0x2400 + b;
        }
        return true;
    }

    int need = 0;
    char32_t cp = 0;
    uchar lo = 0x80, hi = 0xbf; // the allowed range of the second byte
    if (b >= 0xc2 && b <= 0xdf) {
        need = 1;
        cp = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
        need = 2;
        cp = b & 0x0f;
        if (b == 0xe0)
            lo = 0xa0;
        else if (b == 0xed)
            hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xf0)
            lo = 0x90;
        else if (b == 0xf4)
            hi = 0x8f;
    }
    bool valid = need > 0;
    int i = 1;
    for (; valid && i <= need; ++i) {
        if (i >= n) {
            if (!final)
                return false;
            valid = false;
            break;
        }
        const uchar c = p[i];
        if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xbf))
            valid = false;
        else
            cp = (cp << 6) | (c & 0x3f);
    }
    if (!valid) {
        u.kind = PaneUnit::Hex;
        u.bytes = 1;
        u.chars = 4;
        u.value = b;
        return true;
    }
    u.bytes = quint8(need + 1);
    u.value = cp;
    if (showsAsCodePoint(cp, verdicts)) {
        u.kind = PaneUnit::CodePoint;
        u.chars = quint8(PaneUnit::codePointChars(cp));
    } else {
        u.kind = PaneUnit::Text;
        u.chars = cp > 0xffff ? 2 : 1;
        u.wide = (cp >= 0x1100 && isWide(cp)) ? 1 : 0;
    }
    return true;
}

} // namespace PaneDecoder
