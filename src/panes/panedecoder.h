#pragma once

#include <QString>
#include <QtGlobal>

// One piece of what a pane shows: a character, a line end, a tab, or a placeholder that stands
// for bytes that are not printable text. Each byte received belongs to exactly one unit.
struct PaneUnit {
    enum Kind : quint8 {
        Text,      // a decoded character, shown as it is
        LineEnd,   // LF or CR LF, shown as "\n"
        Tab,       // TAB, shown as "\t"
        Picture,   // a control byte, shown as its control picture (U+2400...)
        Hex,       // a byte that does not decode, shown as "\xHH"
        CodePoint, // a decoded character that would be invisible or break lines, shown as "U+XXXX"
    };

    Kind kind = Text;
    quint8 bytes = 0; // bytes of the stream this unit stands for
    quint8 chars = 0; // UTF-16 code units of its shown text
    quint8 wide = 0;  // 1 for characters that take two columns
    char32_t value = 0;

    constexpr bool isPlaceholder() const {
        return kind == Picture || kind == Hex || kind == CodePoint;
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
            return 6;
        }
        return 1;
    }
    void appendTo(QString &out) const;
    // What a placeholder box shows: the control's name (NUL, ESC, DEL...) for a control picture,
    // else its text.
    QString label() const;

    static constexpr int TabColumns = 8;
};

namespace PaneDecoder {

bool isWide(char32_t cp);

// Decodes the unit at the start of p[0..n) (n >= 1) as UTF-8, the system's 8-bit encoding here.
// Returns false when the bytes may still become a longer unit and more input can follow
// (final false): an unfinished multi-byte character, or CR that may be followed by LF.
constexpr bool decodeUnit(const uchar *p, qsizetype n, bool final, PaneUnit &u) {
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
    if (cp < 0xa0 || cp == 0x2028 || cp == 0x2029) {
        u.kind = PaneUnit::CodePoint;
        u.chars = 6;
    } else {
        u.kind = PaneUnit::Text;
        u.chars = cp > 0xffff ? 2 : 1;
        u.wide = (cp >= 0x1100 && isWide(cp)) ? 1 : 0;
    }
    return true;
}

} // namespace PaneDecoder
