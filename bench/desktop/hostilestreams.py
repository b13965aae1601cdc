#!/usr/bin/python3
"""The crafted streams of the hostile-stream benchmark, written as files into DIR.
   hostilestreams.py DIR [--rows N] [--columns N]
scripts.txt  one letter of each Unicode block that holds letters of a script (226 blocks, 157
             scripts) in N rows (5) of at most N cells (45: the Output pane's screenful), wide
             letters counting two; what does not fit goes past the right edge
             (scripts.info says how many are within the screenful)
blocks.txt   the first assigned character of every 128-code-point block (private use included),
             64 to a row
glyphs.txt   characters that draw without ink in common fonts, and glyphs wider or taller than
             their cell, each between two letters"""
import sys
import unicodedata

# The first letter of each block whose letters belong to a script (Common and Inherited left
# out), from Unicode 14's Blocks.txt and Scripts.txt.
LETTERS = """
41 1B000 18D00 400 109A0 12000 2B820 11AC0 10B60 11103 16A70 10600 30A1 AC00 1EE00 1B170
10840 A984 112B0 10330 10F30 AAE0 1C00 11083 3105 1780 10350 10A60 14400 31A0 16B00 370
10920 8A0 10E80 1D00 10980 11280 AB30 1C5A 3131 3005 250 1B150 31F0 11900 16F00 A6A0 A85
1E7E0 2A700 A722 D04 E81 FB00 16800 800 11C72 2183 2B0 1D80 F00 840 A930 11FB0 1760 FE70
13A0 10530 780 2D30 10500 10F70 980 11580 13000 10300 A90A 11200 C05 11D60 750 2C00 10FB0
11150 500 2C60 11400 FF21 10570 119A0 30000 A500 2071 10800 16AD0 18B0 A4D0 10B00 11AB0
11D00 B83 2126 10C80 118A0 11183 11800 20000 1380 1E100 11A50 2D00 11C00 16A40 C80 E01
1E00 2F800 1E800 10F00 10400 11680 180 1700 AA80 620 10B40 AA00 AA60 10450 2CEB0 1681
1A00 11003 103A0 1E900 10D00 531 10780 D7B0 10000 11EE0 A640 18B00 10A80 A9E0 10B80 F900
10A00 1E2C0 1100 1C80 A800 7CA 17000 2B740 10AC0 11A00 860 5D0 A05 12F90 10480 1B83 2C80
10080 10880 904 11600 16A0 18800 1401 D85 12480 10380 1000 870 A840 1A20 10FE0 1B05 1E290
10C00 10860 B05 A882 108E0 1720 104B0 1F00 1AFF0 11480 AA 2D80 110D0 1C90 16E40 11305
1BC00 AB01 10280 3041 1200 10A0 ABC0 11700 1820 A960 3400 AB70 102A0 A8F2 A000 10900 100
1950 1900 16FE0 1740 1980 1DF00 1B100 1BC0 710 FB50 4E00
"""

BLANK = [0x034F, 0x2800, 0xFFF0, 0xFFF8, 0xFFFC]
WIDE = [0x2A0C, 0x27FF, 0x2031, 0x23B2]


def screenful(chars, rows, columns):
    filled = [[] for _ in range(rows)]
    cells = [0] * rows
    left = []
    for c in chars:
        width = 2 if unicodedata.east_asian_width(c) in "WF" else 1
        row = min(range(rows), key=lambda r: cells[r])
        if cells[row] + width <= columns:
            filled[row].append(c)
            cells[row] += width
        else:
            left.append(c)
    # What does not fit goes into a row above, scrolled out of sight: a row past the right edge
    # would scroll the view sideways. No line end after the last row, which would scroll the
    # first one away.
    return "\n".join("".join(r) for r in [left] + filled if r), len(chars) - len(left)


def rows(chars, per_row):
    return "\n".join("".join(chars[i:i + per_row]) for i in range(0, len(chars), per_row)) + "\n"


def blocks():
    out = []
    for base in range(0, 0x110000, 128):
        for cp in range(base, base + 128):
            if unicodedata.category(chr(cp)) not in ("Cn", "Cs", "Cc", "Cf", "Zl", "Zp"):
                out.append(chr(cp))
                break
    return out


def glyphs():
    # Every character between letters, and a row of letters under the tall one, so that ink that
    # leaves its cell shows over a neighbour.
    line = lambda cps: " ".join(f"a{chr(cp)}b" for cp in cps)
    return "\n".join([line(BLANK), line(WIDE[:3]), line(WIDE[3:]), "abcdefgh"])


def main():
    out = sys.argv[1]
    option = lambda name, default: int(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default
    letters = sorted(chr(int(h, 16)) for h in LETTERS.split())
    text, on_screen = screenful(letters, option("--rows", 5), option("--columns", 45))
    with open(f"{out}/scripts.txt", "w", encoding="utf-8") as f:
        f.write(text)
    with open(f"{out}/scripts.info", "w") as f:
        f.write(f"{on_screen}\n")
    with open(f"{out}/blocks.txt", "w", encoding="utf-8") as f:
        f.write(rows(blocks(), 64))
    with open(f"{out}/glyphs.txt", "w", encoding="utf-8") as f:
        f.write(glyphs())
    print(f"letters={len(letters)} on_screen={on_screen} blocks={len(blocks())}")


main()
