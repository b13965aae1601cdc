#include "deskpeer.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// What a pane shows of a byte stream (`expect`).
// The same units the panes use: printable text as it is, LF and CR LF as a line end, TAB as
// itself, other control bytes as their control picture, bytes that do not decode as UTF-8 as
// "\xHH", decoded C1 controls and the characters that could pass for other text (format
// characters, variation selectors, non-characters, spaces other than U+0020, Hangul fillers,
// plane 14) as "U+XXXX", with five or six digits above U+FFFF. Counts are in UTF-16 code units,
// as the accessibility interface counts characters. The pane's decoder is the reference: the
// table and the rules below are its own, written out again in C.

// The hidden characters of the Basic Multilingual Plane, in order.
static const uint32_t HiddenInBmp[][2] = {
    {0x00a0, 0x00a0}, {0x00ad, 0x00ad}, {0x0600, 0x0605}, {0x061c, 0x061c}, {0x06dd, 0x06dd},
    {0x070f, 0x070f}, {0x0890, 0x0891}, {0x08e2, 0x08e2}, {0x115f, 0x1160}, {0x1680, 0x1680},
    {0x180b, 0x180f}, {0x2000, 0x200f}, {0x2028, 0x202f}, {0x205f, 0x206f}, {0x3000, 0x3000},
    {0x3164, 0x3164}, {0xfdd0, 0xfdef}, {0xfe00, 0xfe0f}, {0xfeff, 0xfeff}, {0xffa0, 0xffa0},
    {0xfff9, 0xfffb}, {0xfffe, 0xffff},
};

static uint64_t g_hiddenBmp[0x10000 / 64];

static void init_hidden(void) {
    for (size_t r = 0; r < sizeof HiddenInBmp / sizeof HiddenInBmp[0]; ++r)
        for (uint32_t cp = HiddenInBmp[r][0]; cp <= HiddenInBmp[r][1]; ++cp)
            g_hiddenBmp[cp >> 6] |= (uint64_t)1 << (cp & 63);
}

// From cp >= 0xa0.
static int is_hidden(uint32_t cp) {
    if (cp <= 0xffff)
        return (int)((g_hiddenBmp[cp >> 6] >> (cp & 63)) & 1);
    if ((cp & 0xfffe) == 0xfffe)
        return 1;
    if (cp >= 0xe0000)
        return cp <= 0xe0fff;
    return cp == 0x110bd || cp == 0x110cd || (cp >= 0x13430 && cp <= 0x1343f) ||
           (cp >= 0x1bca0 && cp <= 0x1bca3) || (cp >= 0x1d173 && cp <= 0x1d17a);
}

typedef struct {
    FILE *text;
    char tail[65536];
    size_t tailLen;
    long long chars, points;
} Shown;

static void put(Shown *s, const char *p, size_t n, int units) {
    s->chars += units;
    s->points += units == 2 ? 1 : units;
    if (s->text)
        fwrite(p, 1, n, s->text);
    if (s->tailLen + n > sizeof s->tail) {
        memmove(s->tail, s->tail + s->tailLen - TailKept, TailKept);
        s->tailLen = TailKept;
    }
    memcpy(s->tail + s->tailLen, p, n);
    s->tailLen += n;
}

static void put_cp(Shown *s, uint32_t cp) {
    char u[4];
    size_t n;
    if (cp < 0x80) {
        u[0] = (char)cp;
        n = 1;
    } else if (cp < 0x800) {
        u[0] = (char)(0xc0 | cp >> 6);
        u[1] = (char)(0x80 | (cp & 0x3f));
        n = 2;
    } else if (cp < 0x10000) {
        u[0] = (char)(0xe0 | cp >> 12);
        u[1] = (char)(0x80 | ((cp >> 6) & 0x3f));
        u[2] = (char)(0x80 | (cp & 0x3f));
        n = 3;
    } else {
        u[0] = (char)(0xf0 | cp >> 18);
        u[1] = (char)(0x80 | ((cp >> 12) & 0x3f));
        u[2] = (char)(0x80 | ((cp >> 6) & 0x3f));
        u[3] = (char)(0x80 | (cp & 0x3f));
        n = 4;
    }
    put(s, u, n, cp > 0xffff ? 2 : 1);
}

// Shows the unit at p[0..n); returns its length in bytes, or 0 when it may still grow (only
// when !final).
static size_t show_unit(Shown *s, const unsigned char *p, size_t n, int final) {
    static const char Hex[] = "0123456789ABCDEF";
    unsigned b = p[0];
    if (b < 0x80) {
        if (b >= 0x20 && b != 0x7f) {
            put(s, (const char *)p, 1, 1);
        } else if (b == '\n' || b == '\t') {
            put(s, (const char *)p, 1, 1);
        } else if (b == '\r') {
            if (n < 2 && !final)
                return 0;
            if (n >= 2 && p[1] == '\n') {
                put(s, "\n", 1, 1);
                return 2;
            }
            put_cp(s, 0x2400 + b);
        } else {
            put_cp(s, b == 0x7f ? 0x2421 : 0x2400 + b);
        }
        return 1;
    }
    int need = 0;
    uint32_t cp = 0;
    unsigned lo = 0x80, hi = 0xbf;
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
    int valid = need > 0;
    for (int i = 1; valid && i <= need; ++i) {
        if ((size_t)i >= n) {
            if (!final)
                return 0;
            valid = 0;
            break;
        }
        unsigned c = p[i];
        if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xbf))
            valid = 0;
        else
            cp = (cp << 6) | (c & 0x3f);
    }
    if (!valid) {
        char h[4] = {'\\', 'x', Hex[b >> 4], Hex[b & 0xf]};
        put(s, h, 4, 4);
        return 1;
    }
    if (cp < 0xa0 || is_hidden(cp)) {
        // "U+" and at least four digits.
        const int digits = cp > 0xfffff ? 6 : cp > 0xffff ? 5 : 4;
        char h[8] = {'U', '+'};
        for (int d = 0; d < digits; ++d)
            h[2 + d] = Hex[(cp >> (4 * (digits - 1 - d))) & 0xf];
        put(s, h, (size_t)digits + 2, digits + 2);
    } else {
        put_cp(s, cp);
    }
    return (size_t)need + 1;
}

int expect(const char *path, long long bytes, const char *prefix, const char *suffix,
           const char *tailPath, const char *textPath) {
    long long size;
    const unsigned char *stream = map_stream(path, &size);
    if (bytes > size)
        die("%s holds only %lld bytes", path, size);
    size_t np = strlen(prefix), ns = strlen(suffix), total = np + (size_t)bytes + ns;
    unsigned char *all = malloc(total + 1);
    memcpy(all, prefix, np);
    memcpy(all + np, stream, (size_t)bytes);
    memcpy(all + np + bytes, suffix, ns);
    init_hidden();
    Shown s = {0};
    if (textPath && !(s.text = fopen(textPath, "wb")))
        return perror(textPath), 1;
    long long pending = -1; // characters shown while a unfinished last unit is still held back
    for (size_t i = 0; i < total;) {
        size_t used = show_unit(&s, all + i, total - i, 0);
        if (!used) {
            pending = s.chars;
            used = show_unit(&s, all + i, total - i, 1);
        }
        i += used;
    }
    if (s.text)
        fclose(s.text);
    FILE *t = fopen(tailPath, "wb");
    const size_t keep = s.tailLen < TailKept ? s.tailLen : TailKept;
    if (!t || fwrite(s.tail + s.tailLen - keep, 1, keep, t) != keep || fclose(t))
        return perror(tailPath), 1;
    printf("bytes=%zu chars=%lld chars_held=%lld points=%lld\n", total, s.chars,
           pending < 0 ? s.chars : pending, s.points);
    free(all);
    return 0;
}
