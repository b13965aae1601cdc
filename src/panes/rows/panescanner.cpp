#include "panes/rows/panescanner.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace PaneScanner {

namespace {

// How a byte shows as a unit of one byte, by the decoder's own rules. fixed: its columns where it
// always makes a unit of its own, 0 for the bytes that need decoding (TAB, LF, CR and the lead
// bytes of multi-byte characters); columns and chars: how it shows where it stands alone.
struct SingleByte {
    quint8 fixed;
    quint8 columns;
    quint8 chars;
};
struct SingleByteTable {
    SingleByte of[256];
    constexpr SingleByteTable()
        : of() {
        for (int b = 0; b < 256; ++b) {
            const uchar byte = uchar(b);
            PaneUnit u;
            const bool whole = PaneDecoder::decodeUnit(&byte, 1, false, u, nullptr) &&
                               u.kind != PaneUnit::Tab && u.kind != PaneUnit::LineEnd;
            PaneDecoder::decodeUnit(&byte, 1, true, u, nullptr);
            of[b] = {quint8(whole ? u.columns(0) : 0), quint8(u.columns(0)), u.chars};
        }
    }
};
constexpr SingleByteTable SingleBytes;

// The row being filled while a run of bytes is scanned, kept out of the index until the run ends.
// Its steps are forced inline: otherwise its fields live in memory, and scanning random bytes
// takes half as long again.
struct OpenRow {
    Index &ix;
    const int width;
    const PaneVerdicts *const verdicts;
    qint64 bytes;
    qint64 chars;
    int cols;

    OpenRow(Index &index, int columns, const PaneVerdicts *judged)
        : ix(index)
        , width(columns)
        , verdicts(judged)
        , bytes(index.openBytes)
        , chars(index.openChars)
        , cols(index.openCols) {}
    void leave() {
        ix.openBytes = bytes;
        ix.openChars = chars;
        ix.openCols = cols;
    }
    Q_ALWAYS_INLINE void close() {
        ix.openBytes = bytes;
        ix.openChars = chars;
        ix.closeRow();
        bytes = chars = 0;
        cols = 0;
    }
    // Decodes the unit at p and places it: a row too full for it wraps first, a line end closes
    // it. Returns the bytes taken, 0 when the unit may still grow.
    Q_ALWAYS_INLINE int take(const uchar *p, qsizetype n, bool final) {
        PaneUnit u;
        if (!PaneDecoder::decodeUnit(p, n, final, u, verdicts))
            return 0;
        int w = u.columns(cols);
        if (u.kind != PaneUnit::LineEnd && cols + w > width && cols > 0) {
            close();
            w = u.columns(0);
        }
        cols += w;
        bytes += u.bytes;
        chars += u.chars;
        if (u.kind == PaneUnit::LineEnd)
            close();
        return u.bytes;
    }
};

// A run of one-byte units is at most this long; the byte after it must be readable too.
constexpr int RunBytes = 16;

// Takes from the most bytes at p (p[most] readable) the one-byte units up to the first byte that
// needs decoding or does not fit in room columns; cols and chars grow by theirs. Returns the
// bytes taken; full says a unit did not fit.
Q_ALWAYS_INLINE int takeRunPlain(const uchar *p, int most, int room, int &cols, qint64 &chars,
                                 bool &full) {
    int taken = 0;
    int used = 0;
    qint64 shown = 0;
    full = false;
    for (; taken < most; ++taken) {
        const uchar b = p[taken];
        // A lead byte that the next byte cannot continue shows alone as "\xHH".
        const bool lone = (b - 0xc2u <= 0xf4u - 0xc2u) & ((p[taken + 1] & 0xc0) != 0x80);
        const SingleByte &one = SingleBytes.of[b];
        const int w = one.fixed | (one.columns & -int(lone));
        if (!w)
            break;
        if (used + w > room) {
            full = true;
            break;
        }
        used += w;
        shown += one.chars;
    }
    cols += used;
    chars += shown;
    return taken;
}

#if defined(__SSE2__)
constexpr bool HaveVector = true;

alignas(16) constexpr uchar FirstBytes[2 * RunBytes] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

inline int sumBytes(__m128i v) {
    const __m128i sums = _mm_sad_epu8(v, _mm_setzero_si128());
    return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
}

// takeRunPlain() on sixteen bytes at once. One-byte units are printable ASCII (one column, one
// character), control pictures (three columns, one character) and "\xHH" (four of each).
Q_ALWAYS_INLINE int takeRunVector(const uchar *p, int room, int &cols, qint64 &chars, bool &full) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
    // Signed compares: bytes from 0x80 up are negative.
    const __m128i high = _mm_cmplt_epi8(v, _mm_setzero_si128());
    const __m128i control =
        _mm_or_si128(_mm_andnot_si128(high, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)));
    const __m128i lead = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(char(0xc1))),
                                       _mm_cmplt_epi8(v, _mm_set1_epi8(char(0xf5))));
    const __m128i continued = _mm_cmplt_epi8(next, _mm_set1_epi8(char(0xc0)));
    const __m128i decode =
        _mm_or_si128(_mm_and_si128(lead, continued),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    const unsigned stops = unsigned(_mm_movemask_epi8(decode));
    if ((stops | unsigned(_mm_movemask_epi8(_mm_or_si128(high, control)))) == 0 &&
        room >= RunBytes) {
        // Printable ASCII only: the common case in text.
        cols += RunBytes;
        chars += RunBytes;
        full = false;
        return RunBytes;
    }
    const __m128i three = _mm_set1_epi8(3);
    const __m128i width =
        _mm_andnot_si128(decode, _mm_add_epi8(_mm_set1_epi8(1),
                                              _mm_or_si128(_mm_and_si128(control, _mm_set1_epi8(2)),
                                                           _mm_and_si128(high, three))));
    const __m128i shown = _mm_add_epi8(_mm_set1_epi8(1), _mm_and_si128(high, three));
    // The columns up to and with each byte; from 64 up no run can fill the room.
    __m128i upTo = _mm_add_epi8(width, _mm_slli_si128(width, 1));
    upTo = _mm_add_epi8(upTo, _mm_slli_si128(upTo, 2));
    upTo = _mm_add_epi8(upTo, _mm_slli_si128(upTo, 4));
    upTo = _mm_add_epi8(upTo, _mm_slli_si128(upTo, 8));
    const unsigned over =
        unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(upTo, _mm_set1_epi8(char(std::min(room, 64))))));
    const int taken = __builtin_ctz(stops | over | (1u << RunBytes));
    const __m128i mask =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(FirstBytes + RunBytes - taken));
    cols += sumBytes(_mm_and_si128(width, mask));
    chars += sumBytes(_mm_and_si128(shown, mask));
    full = (over >> taken) & 1;
    return taken;
}
#else
constexpr bool HaveVector = false;

// Never called: the portable run is taken instead.
inline int takeRunVector(const uchar *, int, int &, qint64 &, bool &) {
    return 0;
}
#endif

} // namespace

bool runStep(Index &ix, const Step &step, const std::vector<Span> &spans, int columns,
             const PaneVerdicts *verdicts) {
    switch (step.kind) {
    case Step::Scan:
        scan(ix, spans, columns, step.end, false, verdicts);
        return false;
    case Step::Break:
        scan(ix, spans, columns, step.end, true, verdicts);
        ix.breakHere();
        return false;
    case Step::Finish:
        scan(ix, spans, columns, step.end, false, verdicts);
        if (ix.done == step.end)
            return false;
        scan(ix, spans, columns, step.end, true, verdicts);
        ix.breakHere();
        return true;
    }
    return false;
}

namespace {

// Most bytes, in text and in binary alike, make a unit of one byte whose width does not depend on
// where it stands; runs of them are placed without decoding, and only the rest (TAB, line ends and
// lead bytes that a continuation byte follows) go through the decoder.
template <bool Vector>
void scanWith(Index &ix, const std::vector<Span> &spans, int columns, qint64 end, bool final,
              const PaneVerdicts *verdicts) {
    while (ix.done < end) {
        const qint64 pos = ix.done;
        const Span &span = spanAt(spans, pos);
        const qsizetype inSpan = qsizetype(span.start + span.size - pos);
        const qsizetype n = qsizetype(qMin<qint64>(inSpan, end - pos));
        if (n < 4 && end - pos > n) {
            // A unit may continue in the next span.
            uchar tmp[4];
            const qsizetype k = qsizetype(qMin<qint64>(4, end - pos));
            copyFrom(spans, pos, k, tmp);
            OpenRow row(ix, columns, verdicts);
            const int used = row.take(tmp, k, final);
            if (!used)
                return;
            row.leave();
            ix.done += used;
            continue;
        }

        const uchar *p = span.data + (pos - span.start);
        const bool reachesEnd = pos + n == end;
        qsizetype i = 0;
        OpenRow row(ix, columns, verdicts);
        while (i < n) {
            // A run needs the byte after its last to tell a lone lead byte from a character.
            const int most = int(std::min<qsizetype>(n - i - 1, RunBytes));
            bool full;
            const int run =
                Vector && most == RunBytes
                    ? takeRunVector(p + i, columns - row.cols, row.cols, row.chars, full)
                    : takeRunPlain(p + i, most, columns - row.cols, row.cols, row.chars, full);
            i += run;
            row.bytes += run;
            if (run == RunBytes)
                continue;
            if (full && row.cols > 0) {
                row.close();
                continue;
            }
            const uchar b = p[i];
            if (b - 0xc2u <= 0xdfu - 0xc2u && n - i >= 2 && (p[i + 1] & 0xc0) == 0x80) {
                // A character of two bytes, the most common one in binary data: below U+1100,
                // never wide, and shown as its code point when hidden.
                const char32_t cp = char32_t((b & 0x1f) << 6 | (p[i + 1] & 0x3f));
                const int w =
                    PaneDecoder::showsAsCodePoint(cp, verdicts) ? PaneUnit::codePointChars(cp) : 1;
                if (row.cols + w > columns && row.cols > 0)
                    row.close();
                row.cols += w;
                row.chars += w;
                row.bytes += 2;
                i += 2;
                continue;
            }
            if (!reachesEnd && n - i < 4)
                break;
            const int used = row.take(p + i, n - i, final);
            if (!used)
                break;
            i += used;
        }
        row.leave();
        ix.done = pos + i;
        if (i < n && reachesEnd)
            return; // waiting for the rest of a unit
    }
}

} // namespace

void scan(Index &ix, const std::vector<Span> &spans, int columns, qint64 end, bool final,
          const PaneVerdicts *verdicts) {
    scanWith<HaveVector>(ix, spans, columns, end, final, verdicts);
}

void scanPortable(Index &ix, const std::vector<Span> &spans, int columns, qint64 end, bool final,
                  const PaneVerdicts *verdicts) {
    scanWith<false>(ix, spans, columns, end, final, verdicts);
}

void scanUnits(Index &ix, const std::vector<Span> &spans, int columns, qint64 end, bool final,
               const PaneVerdicts *verdicts) {
    std::vector<uchar> bytes(size_t(end - ix.done));
    copyFrom(spans, ix.done, qsizetype(bytes.size()), bytes.data());
    const qsizetype n = qsizetype(bytes.size());
    qsizetype i = 0;
    PaneUnit u;
    while (i < n && PaneDecoder::decodeUnit(bytes.data() + i, n - i, final, u, verdicts)) {
        int w = u.columns(ix.openCols);
        if (u.kind != PaneUnit::LineEnd && ix.openCols + w > columns && ix.openCols > 0) {
            ix.closeRow();
            w = u.columns(0);
        }
        ix.openCols += w;
        ix.openBytes += u.bytes;
        ix.openChars += u.chars;
        if (u.kind == PaneUnit::LineEnd)
            ix.closeRow();
        i += u.bytes;
    }
    ix.done += i;
}

} // namespace PaneScanner
