#pragma once

#include <QByteArray>
#include <QRandomGenerator>

// Bytes of every kind that matters to the decoder, in a stream long enough that the store hands
// it to its indexing thread.
inline QByteArray mixedBytes(QRandomGenerator &random, qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (char &c : data) {
        const quint32 r = random.bounded(100u);
        c = r < 50   ? char('a' + random.bounded(26u))
            : r < 55 ? '\n'
            : r < 60 ? '\r'
            : r < 75 ? char("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xbf"[random.bounded(10u)])
                     : char(random.bounded(256u));
    }
    return data;
}
