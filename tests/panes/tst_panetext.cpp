#include "panes/view/trafficpane.h"

#include <QRandomGenerator>
#include <QTest>

// What a pane's text reads for the bytes that came, decoded as they arrive.
class tst_PaneText : public QObject {
    Q_OBJECT

private slots:
    void decoding_data();
    void decoding();
    void chunkingNeverChangesTheText();
};

void tst_PaneText::decoding_data() {
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<QString>("expected");

    auto row = [](const char *name, QByteArrayList chunks, bool ended, const QString &expected) {
        QTest::newRow(name) << chunks << ended << expected;
    };
    row("plain text shows as it is", {"Hello, world"}, false, QStringLiteral("Hello, world"));
    row("LF ends a line", {"one\ntwo"}, false, QStringLiteral("one\ntwo"));
    row("CR LF ends a line as one line end", {"one\r\ntwo"}, false, QStringLiteral("one\ntwo"));
    row("CR LF split across chunks is still one line end", {"one\r", "\ntwo"}, false,
        QStringLiteral("one\ntwo"));
    row("a lone CR shows its control picture", {"a\rb"}, false, QStringLiteral("a\u240Db"));
    row("a CR waits to see whether LF follows", {"a\r"}, false, QStringLiteral("a"));
    row("a CR at the end of a relay shows its picture", {"a\r"}, true, QStringLiteral("a\u240D"));
    row("TAB is a tab", {"a\tb"}, false, QStringLiteral("a\tb"));
    row("NUL shows its control picture", {QByteArray("a\0b", 3)}, false,
        QStringLiteral("a\u2400b"));
    row("ESC shows its control picture", {"\x1b[0m"}, false, QStringLiteral("\u241B[0m"));
    row("DEL shows its control picture", {"\x7f"}, false, QStringLiteral("\u2421"));
    row("0xFF shows as its hex form", {"a\xff"}, false, QStringLiteral("a\\xFF"));
    row("a stray continuation byte shows as its hex form", {"\x80"}, false,
        QStringLiteral("\\x80"));
    row("an overlong form shows each byte", {"\xc0\xaf"}, false, QStringLiteral("\\xC0\\xAF"));
    row("an encoded surrogate shows each byte", {"\xed\xa0\x80"}, false,
        QStringLiteral("\\xED\\xA0\\x80"));
    row("a code point beyond U+10FFFF shows each byte", {"\xf4\x90\x80\x80"}, false,
        QStringLiteral("\\xF4\\x90\\x80\\x80"));
    row("a C1 control shows its code point", {"\xc2\x85"}, false, QStringLiteral("U+0085"));
    row("a line separator shows its code point", {"\xe2\x80\xa8"}, false, QStringLiteral("U+2028"));
    // Characters that would show as nothing, as a blank or turn the text around it: each shows
    // its code point, so that no two different streams look alike.
    row("a right-to-left override shows its code point",
        {"a\xe2\x80\xae"
         "b"},
        false, QStringLiteral("aU+202Eb"));
    row("a right-to-left isolate shows its code point", {"\xe2\x81\xa7"}, false,
        QStringLiteral("U+2067"));
    row("the Arabic letter mark shows its code point", {"\xd8\x9c"}, false,
        QStringLiteral("U+061C"));
    row("a zero-width space shows its code point",
        {"a\xe2\x80\x8b"
         "b"},
        false, QStringLiteral("aU+200Bb"));
    row("a zero-width joiner shows its code point", {"\xe2\x80\x8d"}, false,
        QStringLiteral("U+200D"));
    row("a word joiner shows its code point", {"\xe2\x81\xa0"}, false, QStringLiteral("U+2060"));
    row("a byte-order mark shows its code point",
        {"\xef\xbb\xbf"
         "GET"},
        false, QStringLiteral("U+FEFFGET"));
    row("a soft hyphen shows its code point", {"\xc2\xad"}, false, QStringLiteral("U+00AD"));
    row("a tag character shows its code point", {"\xf3\xa0\x81\x81"}, false,
        QStringLiteral("U+E0041"));
    row("a variation selector shows its code point", {"\xef\xb8\x8f"}, false,
        QStringLiteral("U+FE0F"));
    row("a variation selector of the supplement shows its code point", {"\xf3\xa0\x84\x80"}, false,
        QStringLiteral("U+E0100"));
    row("a non-character shows its code point", {"\xef\xb7\x90"}, false, QStringLiteral("U+FDD0"));
    row("the non-character at the end of the plane shows its code point", {"\xef\xbf\xbe"}, false,
        QStringLiteral("U+FFFE"));
    row("the last non-character shows all six digits", {"\xf4\x8f\xbf\xbf"}, false,
        QStringLiteral("U+10FFFF"));
    row("a no-break space shows its code point",
        {"a\xc2\xa0"
         "b"},
        false, QStringLiteral("aU+00A0b"));
    row("an em space shows its code point", {"\xe2\x80\x83"}, false, QStringLiteral("U+2003"));
    row("a narrow no-break space shows its code point", {"\xe2\x80\xaf"}, false,
        QStringLiteral("U+202F"));
    row("the ideographic space shows its code point", {"\xe3\x80\x80"}, false,
        QStringLiteral("U+3000"));
    row("the Ogham space mark shows its code point", {"\xe1\x9a\x80"}, false,
        QStringLiteral("U+1680"));
    row("the Hangul filler, a blank letter, shows its code point", {"\xe3\x85\xa4"}, false,
        QStringLiteral("U+3164"));
    row("a combining accent stays on its letter", {"e\xcc\x81"}, false, QStringLiteral("e\u0301"));
    row("punctuation beside the hidden characters stays as it is",
        {"\xe2\x80\x94\xe2\x80\x9c\xe2\x82\xac\xe2\x80\xa6"}, false,
        QStringLiteral("\u2014\u201c\u20ac\u2026"));
    row("a hidden character split across chunks shows once",
        {"a\xe2\x80", "\xae"
                      "b"},
        false, QStringLiteral("aU+202Eb"));
    row("a truncated sequence before text shows its bytes", {"\xe2\x82", "A"}, false,
        QStringLiteral("\\xE2\\x82A"));
    row("a truncated sequence waits while the relay runs", {"x\xe2\x82"}, false,
        QStringLiteral("x"));
    row("a truncated sequence at the end of a relay shows its bytes", {"x\xe2\x82"}, true,
        QStringLiteral("x\\xE2\\x82"));
    row("the next relay's bytes do not complete a finished one", {"\xe2\x82"}, true,
        QStringLiteral("\\xE2\\x82"));

    const struct {
        const char *name;
        QByteArray bytes;
        QString text;
    } characters[] = {
        {"e acute", QByteArray("\xc3\xa9"), QStringLiteral("\u00e9")},
        {"euro sign", QByteArray("\xe2\x82\xac"), QStringLiteral("\u20ac")},
        {"grinning face", QByteArray("\xf0\x9f\x98\x80"), QStringLiteral("\U0001F600")},
    };
    for (const auto &c : characters) {
        for (int cut = 1; cut < c.bytes.size(); ++cut) {
            const QByteArray name = QByteArray(c.name) + " split after byte " +
                                    QByteArray::number(cut) + " shows whole";
            QTest::newRow(name.constData())
                << QByteArrayList{"<" + c.bytes.left(cut), c.bytes.mid(cut) + ">"} << false
                << QStringLiteral("<") + c.text + QStringLiteral(">");
        }
        QByteArrayList single;
        for (char b : c.bytes)
            single.append(QByteArray(1, b));
        QTest::newRow((QByteArray(c.name) + " one byte per chunk shows whole").constData())
            << single << false << c.text;
    }
}

void tst_PaneText::decoding() {
    QFETCH(QByteArrayList, chunks);
    QFETCH(bool, ended);
    QFETCH(QString, expected);

    TrafficPane pane;
    for (const QByteArray &chunk : chunks)
        pane.appendBytes(chunk);
    if (ended)
        pane.endStream();
    QCOMPARE(pane.text(), expected);
    QCOMPARE(pane.textLength(), expected.size());

    if (ended) {
        // What follows a relay's end is decoded afresh.
        pane.appendBytes("\xac");
        QCOMPARE(pane.text(), expected + QStringLiteral("\\xAC"));
    }
}

void tst_PaneText::chunkingNeverChangesTheText() {
    QRandomGenerator random(4);
    QByteArray data(256 * 1024, Qt::Uninitialized);
    for (char &c : data) {
        // Mostly text with line ends, some multi-byte characters and binary.
        const quint32 r = random.bounded(100u);
        c = r < 70   ? char('a' + random.bounded(26u))
            : r < 75 ? '\n'
            : r < 78 ? '\r'
            : r < 85 ? char("\xc3\xa9\xe2\x82\xac\xf0\x9f"[random.bounded(7u)])
                     : char(random.bounded(256u));
    }
    TrafficPane whole;
    whole.appendBytes(data);
    whole.endStream();

    TrafficPane pieces;
    for (qsizetype at = 0; at < data.size();) {
        const qsizetype n = qsizetype(random.bounded(1u, 3000u));
        pieces.appendBytes(data.mid(at, n));
        at += n;
    }
    pieces.endStream();
    whole.waitIndexed();
    pieces.waitIndexed();
    QCOMPARE(pieces.textLength(), whole.textLength());
    QCOMPARE(pieces.text(), whole.text());
    QCOMPARE(whole.text().size(), whole.textLength());
}

QTEST_MAIN(tst_PaneText)
#include "tst_panetext.moc"
