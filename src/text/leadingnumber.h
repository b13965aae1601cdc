#pragma once

#include <QLocale>
#include <QStringView>

#include <cmath>

// How the program reads a number out of free text (a port field, the Website command's pause):
// the leading decimal number, after any blanks (spaces and tabs) before it; an optional sign,
// digits with at most one period as the decimal separator, and an optional exponent whose digits
// are there. A text that does not begin with a number reads as 0; one too large for a double reads
// as an infinity of its sign, so that it never passes for a small number.
inline double LeadingNumber(QStringView text) {
    const qsizetype n = text.size();
    const auto isDigit = [&](qsizetype at) {
        return at < n && text.at(at) >= u'0' && text.at(at) <= u'9';
    };
    const auto isSign = [&](qsizetype at) {
        return at < n && (text.at(at) == u'+' || text.at(at) == u'-');
    };
    qsizetype i = 0;
    while (i < n && (text.at(i) == u' ' || text.at(i) == u'\t'))
        ++i;
    const qsizetype start = i;
    if (isSign(i))
        ++i;
    qsizetype digits = 0;
    for (; isDigit(i); ++i)
        ++digits;
    if (i < n && text.at(i) == u'.') {
        for (++i; isDigit(i); ++i)
            ++digits;
    }
    if (digits == 0)
        return 0;
    qsizetype end = i;
    if (i < n && (text.at(i) == u'e' || text.at(i) == u'E')) {
        qsizetype j = isSign(i + 1) ? i + 2 : i + 1;
        if (isDigit(j)) {
            while (isDigit(j))
                ++j;
            end = j;
        }
    }
    bool ok = false;
    const double value = QLocale::c().toDouble(text.sliced(start, end - start), &ok);
    // Not ok with a finite value: the number is too small for a double, and reads as 0.
    return ok || std::isinf(value) ? value : 0;
}
