// The panes' decoder and store on any bytes, cut into chunks anywhere. An input is
// "cuts columns chunk-sizes... stream": the first byte says how many chunk sizes follow, the
// second the width rows wrap at.

#include "fuzzcheck.h"
#include "panes/store/panestore.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

bool sameUnit(const PaneUnit &a, const PaneUnit &b) {
    return a.kind == b.kind && a.bytes == b.bytes && a.chars == b.chars && a.wide == b.wide &&
           a.value == b.value;
}

// Rows, their starts and their units are the same, and every byte held is in exactly one unit.
void checkSame(const PaneStore &a, const PaneStore &b) {
    a.waitIndexed();
    b.waitIndexed();
    FUZZ_CHECK(a.bytesHeld() == b.bytesHeld());
    FUZZ_CHECK(a.charCount() == b.charCount());
    FUZZ_CHECK(a.rowCount() == b.rowCount());
    std::vector<PaneUnit> unitsA;
    std::vector<PaneUnit> unitsB;
    qint64 bytes = 0;
    qint64 chars = 0;
    // rowStart decodes up to a group of rows itself: a few rows, spread out, are looked up.
    const qint64 step = std::max<qint64>(1, a.rowCount() / 16);
    for (qint64 row = 0; row < a.rowCount(); ++row) {
        if (row % step == 0 || row == a.rowCount() - 1) {
            FUZZ_CHECK(a.rowStart(row) == chars);
            FUZZ_CHECK(b.rowStart(row) == chars);
        }
        a.rowUnits(row, unitsA);
        b.rowUnits(row, unitsB);
        FUZZ_CHECK(unitsA.size() == unitsB.size());
        for (size_t i = 0; i < unitsA.size(); ++i) {
            FUZZ_CHECK(sameUnit(unitsA[i], unitsB[i]));
            FUZZ_CHECK(unitsA[i].bytes >= 1);
            bytes += unitsA[i].bytes;
            chars += unitsA[i].chars;
        }
    }
    FUZZ_CHECK(bytes == a.bytesHeld());
    FUZZ_CHECK(chars == a.charCount());
    const QString text = a.text();
    FUZZ_CHECK(text.size() == a.charCount());
    FUZZ_CHECK(text == b.text());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 64 * 1024)
        return 0;
    const size_t cuts = std::min<size_t>(data[0] % 32, size - 2);
    const int columns = 1 + data[1] % 120;
    const uint8_t *sizes = data + 2;
    const auto *stream = reinterpret_cast<const char *>(data + 2 + cuts);
    const qsizetype length = qsizetype(size - 2 - cuts);

    PaneStore whole(columns);
    whole.append(QByteArrayView(stream, length));
    whole.finish();

    // The same bytes in chunks of the given sizes, over and over (0: an empty append).
    PaneStore pieces(columns);
    qsizetype at = 0;
    for (size_t i = 0; at < length; ++i) {
        const qsizetype chunk =
            cuts == 0 ? length : std::min<qsizetype>(sizes[i % cuts], length - at);
        pieces.append(QByteArrayView(stream + at, chunk));
        at += chunk;
        if (cuts > 0 && i > size_t(length) + cuts)
            break; // only empty chunks are left
    }
    if (at < length)
        pieces.append(QByteArrayView(stream + at, length - at));
    pieces.finish();
    checkSame(whole, pieces);

    // Cut at any unit boundary, the two parts of the text make the whole.
    const QString text = whole.text();
    for (size_t i = 0; i < std::min<size_t>(cuts, 4); ++i) {
        const qint64 cut = whole.unitBoundary(qint64(sizes[i]) * text.size() / 256, false);
        FUZZ_CHECK(cut >= 0 && cut <= text.size());
        FUZZ_CHECK(whole.text(0, cut) + whole.text(cut, text.size()) == text);
    }

    // Rewrapping what is held gives the rows a store of that width makes from the start.
    const int other = 1 + (columns * 7 + 3) % 120;
    PaneStore narrow(other);
    narrow.append(QByteArrayView(stream, length));
    narrow.finish();
    whole.setColumns(other);
    checkSame(whole, narrow);

    // Two streams one after the other show as the first, ended, and then the second.
    const qsizetype half = length / 2;
    PaneStore first(columns);
    first.append(QByteArrayView(stream, half));
    first.finish();
    PaneStore second(columns);
    second.append(QByteArrayView(stream + half, length - half));
    second.finish();
    PaneStore both(columns);
    both.append(QByteArrayView(stream, half));
    both.finish();
    both.append(QByteArrayView(stream + half, length - half));
    both.finish();
    first.waitIndexed();
    second.waitIndexed();
    both.waitIndexed();
    FUZZ_CHECK(both.text() == first.text() + second.text());
    FUZZ_CHECK(both.bytesHeld() == length);
    return 0;
}
