/*
 * Turns decoded units back into what a pane shows and finds which placeholder box a text position
 * falls in. Units come from decodeUnit() in the header, which sets kind, value and chars;
 * appendTo() must then write exactly chars code units, or text positions drift from the text.
 * label() falls back on appendTo() for units without a control name. Nothing here keeps state.
 */
#include "panes/rows/panedecoder.h"

namespace {

const char HexDigits[] = "0123456789ABCDEF";

} // namespace

void PaneUnit::appendTo(QString &out) const {
    switch (kind) {
    case Text:
        // Beyond the BMP a character takes a surrogate pair, matching the chars of 2 that
        // decodeUnit() gives it.
        if (value > 0xffff) {
            out.append(QChar::highSurrogate(value));
            out.append(QChar::lowSurrogate(value));
        } else {
            out.append(QChar(char16_t(value)));
        }
        return;
    case LineEnd:
        out.append(QLatin1Char('\n'));
        return;
    case Tab:
        out.append(QLatin1Char('\t'));
        return;
    case Picture:
        out.append(QChar(char16_t(value)));
        return;
    case Hex:
        out.append(QLatin1String("\\x"));
        out.append(QLatin1Char(HexDigits[(value >> 4) & 0xf]));
        out.append(QLatin1Char(HexDigits[value & 0xf]));
        return;
    case CodePoint:
        out.append(QLatin1String("U+"));
        // Starts at the highest digit shown: U+00A0 has 6 chars, so shifts run 12, 8, 4, 0;
        // U+1F600 has 7 and starts at 16.
        for (int shift = 4 * (codePointChars(value) - 3); shift >= 0; shift -= 4)
            out.append(QLatin1Char(HexDigits[(value >> shift) & 0xf]));
        return;
    case Dropped:
        // Its text is the store's (PaneStore::droppedLabel()), which counts past 32 bits.
        return;
    }
}

QString PaneUnit::label() const {
    static const char *const names[] = {
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",  "VT",
        "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
        "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",  "SP",  "DEL"};
    // The bounds match the 34 names: 0x2421 gives index 33, DEL.
    if (kind == Picture && value >= 0x2400 && value <= 0x2421)
        return QString::fromLatin1(names[value - 0x2400]);
    QString out;
    appendTo(out);
    return out;
}

// decodeUnit() asks only from 0x1100 up, so a range added below that would have no effect there.
bool PaneDecoder::isWide(char32_t cp) {
    // East Asian wide and full-width ranges, and the emoji blocks that terminals draw wide.
    return (cp >= 0x1100 && cp <= 0x115f) || (cp >= 0x2e80 && cp <= 0x303e) ||
           (cp >= 0x3041 && cp <= 0x33ff) || (cp >= 0x3400 && cp <= 0x4dbf) ||
           (cp >= 0x4e00 && cp <= 0x9fff) || (cp >= 0xa000 && cp <= 0xa4cf) ||
           (cp >= 0xac00 && cp <= 0xd7a3) || (cp >= 0xf900 && cp <= 0xfaff) ||
           (cp >= 0xfe30 && cp <= 0xfe4f) || (cp >= 0xff00 && cp <= 0xff60) ||
           (cp >= 0xffe0 && cp <= 0xffe6) || (cp >= 0x1f300 && cp <= 0x1f64f) ||
           (cp >= 0x1f900 && cp <= 0x1f9ff) || (cp >= 0x20000 && cp <= 0x3fffd);
}

bool PaneDecoder::placeholderAt(const std::vector<PaneUnit> &units, qint64 start, qint64 position,
                                qint64 &from, qint64 &to) {
    qint64 at = start;
    for (const PaneUnit &u : units) {
        if (position < at + u.chars) {
            // position < at can hold only on the first unit, for a position before start. With
            // start 10, a one-char letter and then a Hex unit, the box is [11, 15): 11 is inside,
            // 15 belongs to what follows.
            if (position < at || !u.isPlaceholder())
                return false;
            from = at;
            to = at + u.chars;
            return true;
        }
        at += u.chars;
    }
    return false;
}
