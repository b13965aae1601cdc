#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <vector>

namespace PaneScanner {

// A run of held bytes, in stream order: what the store's bytes hand the scanner and the queries.
struct Span {
    qint64 start;
    const uchar *data;
    qsizetype size;
};

// The run of held bytes (any type with start, data and size) that holds pos.
template <typename S> const S &spanAt(const std::vector<S> &spans, qint64 pos) {
    auto it = std::upper_bound(spans.begin(), spans.end(), pos,
                               [](qint64 p, const S &s) { return p < s.start; });
    return *(it - 1);
}

template <typename S>
void copyFrom(const std::vector<S> &spans, qint64 from, qsizetype size, uchar *to) {
    if (size <= 0)
        return;
    auto it = std::upper_bound(spans.begin(), spans.end(), from,
                               [](qint64 p, const S &s) { return p < s.start; }) -
              1;
    while (size > 0) {
        const qsizetype offset = qsizetype(from - it->start);
        const qsizetype n = std::min<qsizetype>(size, it->size - offset);
        std::memcpy(to, it->data + offset, size_t(n));
        to += n;
        from += n;
        size -= n;
        ++it;
    }
}

} // namespace PaneScanner
