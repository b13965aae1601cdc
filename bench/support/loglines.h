#pragma once

#include <QByteArray>
#include <QRandomGenerator>

// Log lines of bytes bytes, the same for the same generator state; with extras, some lines carry
// a word in another script, a colour escape or a byte that does not decode (a stray continuation,
// a cut-off character, 0xFF).
inline QByteArray logLines(QRandomGenerator &random, qsizetype bytes, bool extras) {
    const QByteArray others[] = {
        "caf\xc3\xa9",
        "\xe2\x80\x94",
        "\xd0\x9f\xd1\x80\xd0\xb8",
        "\xe6\x97\xa5",
        "\x1b[31mERROR\x1b[0m",
        "\xf0\x9f\x98\x80",
        "\x80",
        "\xe2\x82",
        "\xff",
    };
    QByteArray text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += "2026-12-22 11:" + QByteArray::number(10 + i % 50) + " INFO request " +
                QByteArray::number(i) + " GET /files/report-" +
                QByteArray::number(random.bounded(100000)) + ".csv ";
        if (extras && random.bounded(3) == 0)
            text += others[random.bounded(9)] + " ";
        text += QByteArray::number(random.bounded(1 << 20)) + " bytes\r\n";
    }
    text.truncate(bytes);
    return text;
}
