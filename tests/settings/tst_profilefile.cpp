/*
 * Checks how single values are found in and written to INI-style bytes, comparing results byte for
 * byte. The helper find reads a value from bytes in memory, and rewritten runs Rewrite from one
 * memory buffer to another; a device that breaks off takes the place of either buffer to show that
 * failures are reported. Most cases are table rows, and the read-back test joins both halves: what
 * Rewrite stores, FindValue must return unchanged.
 */
#include "settings/profilefile.h"

#include <QBuffer>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// A device that fails once `limit` bytes have passed through it.
class FailDevice final : public QIODevice {
public:
    // The limit counts for each direction by itself: for reading it is a position in the contents,
    // for writing the number of bytes collected in `written`.
    FailDevice(QByteArray contents, qint64 limit)
        : m_contents(std::move(contents))
        , m_limit(limit) {}

    // Random access makes pos() follow the reads; on a sequential device it would stay 0, and
    // readData relies on it.
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_contents.size(); }
    QByteArray written;

protected:
    qint64 readData(char *data, qint64 maxSize) override {
        const qint64 at = pos();
        // An error, not an end of file. With a limit of 70,000, a request for 16,384 bytes at
        // 65,000 gets 5,000, and the next one fails. At the end of the contents, short of the
        // limit, the result is 0 instead.
        if (at >= m_limit)
            return -1;
        const qint64 n = std::min({maxSize, m_limit - at, qint64(m_contents.size()) - at});
        memcpy(data, m_contents.constData() + at, size_t(n));
        return n;
    }
    qint64 writeData(const char *data, qint64 maxSize) override {
        // A block that would cross the limit is refused whole: after 90,000 bytes, 16,384 more do
        // not fit into 100,000. Reaching the limit exactly is still allowed.
        if (written.size() + maxSize > m_limit)
            return -1;
        written.append(data, maxSize);
        return maxSize;
    }

private:
    QByteArray m_contents;
    qint64 m_limit;
};

// Gives the whole output, or nothing when Rewrite refuses or fails, so half-written output is
// never compared.
std::optional<QByteArray> rewritten(const QByteArray &input, const QByteArray &section,
                                    const QByteArray &key, const QByteArray &value) {
    QBuffer in;
    in.setData(input);
    QBuffer out;
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return std::nullopt;
    if (!ProfileFile::Rewrite(in, out, section, key, value))
        return std::nullopt;
    return out.data();
}

// Looks in the section "Settings" only. The text "<missing>" keeps an absent key apart from an
// empty value, and `maxBytes` limits the length of the value.
QByteArray find(const QByteArray &contents, const QByteArray &key, qsizetype maxBytes = 749) {
    return ProfileFile::FindValue(contents, "Settings", key, maxBytes).value_or("<missing>");
}

} // namespace

class tst_ProfileFile : public QObject {
    Q_OBJECT

private slots:
    void findValue_data();
    void findValue();
    void longLinesAreReadInPart();
    void characterBoundary_data();
    void characterBoundary();
    void rewrite_data();
    void rewrite();
    void rewriteRefusesNamesItCannotStore_data();
    void rewriteRefusesNamesItCannotStore();
    void rewriteFailsWhenOutputFails();
    void rewriteFailsWhenInputFails();
    void rewrittenValueReadsBack_data();
    void rewrittenValueReadsBack();
    void storedValueIsOneLine_data();
    void storedValueIsOneLine();
};

// The rows fix how lines are read: names match in any case, the first match counts, and a key
// belongs to the nearest section line above it.
void tst_ProfileFile::findValue_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("a key of the section")
        << QByteArray("[Settings]\r\nA=1\r\n") << QByteArray("A") << QByteArray("1");
    QTest::newRow("names in another case") << QByteArray("[sEttINGS]\r\nremoteHOST=h\r\n")
                                           << QByteArray("REMOTEHOST") << QByteArray("h");
    QTest::newRow("the first of repeated keys")
        << QByteArray("[Settings]\r\nA=1\r\na=2\r\n") << QByteArray("a") << QByteArray("1");
    // The first [Settings] lacks the key, so the search has to go on past [Other] to the second
    // one.
    QTest::newRow("a key in a repeated section")
        << QByteArray("[Settings]\nB=1\n[Other]\nA=0\n[Settings]\nA=2\n") << QByteArray("A")
        << QByteArray("2");
    QTest::newRow("a key outside any section is not in it")
        << QByteArray("A=0\n[Settings]\n") << QByteArray("A") << QByteArray("<missing>");
    QTest::newRow("a key of another section is not in it")
        << QByteArray("[Other]\nA=0\n") << QByteArray("A") << QByteArray("<missing>");
    QTest::newRow("an empty value is a value")
        << QByteArray("[Settings]\nA=\n") << QByteArray("A") << QByteArray("");
    QTest::newRow("blanks around names and values are dropped")
        << QByteArray(" \t[ Settings ] \n \tA \t= \t1 2 \t\n") << QByteArray("A")
        << QByteArray("1 2");
    // Blanks outside the quotes go first, then the quotes, and the blanks inside stay. That is how
    // a value with outer blanks survives being stored.
    QTest::newRow("one pair of enclosing quotes is dropped")
        << QByteArray("[Settings]\nA=  \" 1 \"  \n") << QByteArray("A") << QByteArray(" 1 ");
    QTest::newRow("a lone quote stays")
        << QByteArray("[Settings]\nA=\"\n") << QByteArray("A") << QByteArray("\"");
    QTest::newRow("the value runs to the end of the line, = included")
        << QByteArray("[Settings]\nA=b=c;d\n") << QByteArray("A") << QByteArray("b=c;d");
    QTest::newRow("text after the section's ] is ignored")
        << QByteArray("[Settings] ; mine\nA=1\n") << QByteArray("A") << QByteArray("1");
    // The broken line opens no section, so A still belongs to [Other].
    QTest::newRow("a [ without ] is no section")
        << QByteArray("[Other]\n[Settings\nA=1\n") << QByteArray("A") << QByteArray("<missing>");
    QTest::newRow("CR alone ends a line")
        << QByteArray("[Settings]\rA=1\rB=2") << QByteArray("B") << QByteArray("2");
    QTest::newRow("a byte-order mark before the section")
        << QByteArray("\xEF\xBB\xBF[Settings]\r\nA=1\r\n") << QByteArray("A") << QByteArray("1");
    // The mark becomes part of the name, which is then no longer A. The literal is split because
    // the A would otherwise be read as another digit of the hex escape.
    QTest::newRow("a byte-order mark later is text") << QByteArray("[Settings]\r\n\xEF\xBB\xBF"
                                                                   "A=1\r\n")
                                                     << QByteArray("A") << QByteArray("<missing>");
    // The lengths are given because a QByteArray made from a plain literal ends at the first NUL.
    QTest::newRow("NUL bytes are text of the line")
        << QByteArray("[Settings]\nA=x\0y\n", 17) << QByteArray("A") << QByteArray("x\0y", 3);
}

void tst_ProfileFile::findValue() {
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    QCOMPARE(find(contents, key), expected);
}

void tst_ProfileFile::longLinesAreReadInPart() {
    // Longer than three line heads and not a multiple of one, so the line's end does not fall on a
    // boundary between them.
    const qsizetype longer = ProfileFile::LineHeadBytes * 3 + 17;
    const QByteArray garbage(longer, 'g');
    const QByteArray x(longer, 'x');
    // A line longer than what is looked at does not hide the lines after it.
    QCOMPARE(find(garbage + "\n[Settings]\nA=1\n", "A"), QByteArray("1"));
    QCOMPARE(find("[Settings]\nB=" + garbage + "\nA=1\n", "A"), QByteArray("1"));
    // A long value is cut to the limit, not refused.
    QCOMPARE(find("[Settings]\nA=" + x + "\n", "A"), x.left(749));
    // The closing quote lies far beyond the part that is looked at.
    QCOMPARE(find("[Settings]\nA=\"" + x + "\"  \n", "A"), x.left(749));
    // Without a closing quote the opening one is text and counts towards the limit, leaving room
    // for 748 of the x. Telling this from the case above takes a look at the line's real end.
    QCOMPARE(find("[Settings]\nA=\"" + x + "\n", "A"), ('"' + x).left(749));
}

// The result is the longest length within the limit that does not split a UTF-8 character.
void tst_ProfileFile::characterBoundary_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<int>("expected");

    QTest::newRow("shorter than the limit") << QByteArray("abc") << 5 << 3;
    QTest::newRow("a cut between ASCII bytes") << QByteArray("abcdef") << 4 << 4;
    // The character starts at index 3, so a cut at 4 would keep half of it; the cut moves back to
    // 3.
    QTest::newRow("a two-byte character across the cut") << QByteArray("abc\xC3\xA9") << 4 << 3;
    QTest::newRow("a two-byte character before the cut") << QByteArray("ab\xC3\xA9z") << 4 << 4;
    QTest::newRow("a three-byte character cut after its first byte")
        << QByteArray("ab\xE2\x82\xAC") << 3 << 2;
    QTest::newRow("a three-byte character cut after its second byte")
        << QByteArray("ab\xE2\x82\xAC") << 4 << 2;
    // The cut moves back over three bytes, from 4 to 1, so that the lead byte goes too.
    QTest::newRow("a four-byte character cut after its third byte")
        << QByteArray("a\xF0\x9F\x98\x80") << 4 << 1;
    // With no lead byte before them these bytes form no character, so the cut stays where it is
    // and does not slide back to 0.
    QTest::newRow("stray continuation bytes are cut anywhere")
        << QByteArray("\x80\x80\x80\x80\x80\x80") << 3 << 3;
    QTest::newRow("no room at all") << QByteArray("abc") << 0 << 0;
}

void tst_ProfileFile::characterBoundary() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, maxBytes);
    QFETCH(int, expected);
    QCOMPARE(ProfileFile::CharacterBoundary(bytes, maxBytes), qsizetype(expected));
}

// Apart from the line of the key, a rewrite must keep the file as it is, odd bytes and line ends
// included.
void tst_ProfileFile::rewrite_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("an empty file gets the section and the key")
        << QByteArray() << QByteArray("v") << QByteArray("[Settings]\r\nKEY=v\r\n");
    // Only the old value and the blanks after it are replaced. The name's spelling, the blanks
    // around = and the line break stay.
    QTest::newRow("a value is replaced in place, name and blanks kept")
        << QByteArray("; note\r\n[settings]\r\n  Key \t=  old value  \r\nX=1\r\n")
        << QByteArray("new") << QByteArray("; note\r\n[settings]\r\n  Key \t=  new\r\nX=1\r\n");
    QTest::newRow("a new key follows the section's last line, before blank lines")
        << QByteArray("[Settings]\r\nA=1\r\n\r\n[Other]\r\nB=2\r\n") << QByteArray("v")
        << QByteArray("[Settings]\r\nA=1\r\nKEY=v\r\n\r\n[Other]\r\nB=2\r\n");
    // An added line ends in CR LF even where the file uses LF alone.
    QTest::newRow("a new key goes to the first of repeated sections")
        << QByteArray("[Settings]\nA=1\n[Settings]\nB=2\n") << QByteArray("v")
        << QByteArray("[Settings]\nA=1\nKEY=v\r\n[Settings]\nB=2\n");
    // The key is looked for in all sections of the name before a new line is added to the first,
    // or it would be stored twice.
    QTest::newRow("a key in a repeated section is replaced there")
        << QByteArray("[Settings]\nA=1\n[Settings]\nkey=2\n") << QByteArray("v")
        << QByteArray("[Settings]\nA=1\n[Settings]\nkey=v\n");
    QTest::newRow("the first of repeated keys is replaced")
        << QByteArray("[Settings]\nKEY=1\nKEY=2\n") << QByteArray("v")
        << QByteArray("[Settings]\nKEY=v\nKEY=2\n");
    // Without the added break the two lines would run together as "A=1KEY=v".
    QTest::newRow("a last line without a line break gets one before the new key")
        << QByteArray("[Settings]\r\nA=1") << QByteArray("v")
        << QByteArray("[Settings]\r\nA=1\r\nKEY=v\r\n");
    QTest::newRow("a replaced last line keeps having no line break")
        << QByteArray("[Settings]\r\nKEY=1") << QByteArray("v")
        << QByteArray("[Settings]\r\nKEY=v");
    QTest::newRow("a new section follows other content")
        << QByteArray("[Other]\r\nA=1") << QByteArray("v")
        << QByteArray("[Other]\r\nA=1\r\n[Settings]\r\nKEY=v\r\n");
    // The NUL is no blank, so "A=\0" counts as the section's last line and the new key goes after
    // it. The lengths, 18 and 25, differ by the 7 bytes of the new line.
    QTest::newRow("a section line that ends in a NUL byte is not blank")
        << QByteArray("[Settings]\0\r\nA=\0\r\n", 18) << QByteArray("v")
        << QByteArray("[Settings]\0\r\nA=\0\r\nKEY=v\r\n", 25);
    QTest::newRow("a section line alone that ends in a NUL byte")
        << QByteArray("[Settings]\0\r\n", 13) << QByteArray("v")
        << QByteArray("[Settings]\0\r\nKEY=v\r\n", 20);
    QTest::newRow("a byte-order mark stays")
        << QByteArray("\xEF\xBB\xBF[Settings]\r\nKEY=1\r\n") << QByteArray("v")
        << QByteArray("\xEF\xBB\xBF[Settings]\r\nKEY=v\r\n");
    QTest::newRow("a key of another section is not touched")
        << QByteArray("[Other]\r\nKEY=1\r\n") << QByteArray("v")
        << QByteArray("[Other]\r\nKEY=1\r\n[Settings]\r\nKEY=v\r\n");
    // Written whole, this value would add a section and a key of its own to the file.
    QTest::newRow("a line break in the value ends it")
        << QByteArray("[Settings]\r\nKEY=1\r\n") << QByteArray("v\r\n[Other]\r\nX=1")
        << QByteArray("[Settings]\r\nKEY=v\r\n");
    // Reading drops outer blanks, so they need quotes to come back.
    QTest::newRow("a value with outer blanks is quoted")
        << QByteArray() << QByteArray(" v ") << QByteArray("[Settings]\r\nKEY=\" v \"\r\n");
    // "[x\0=" has no ] and opens no section. The input already ends in a line break, so the new
    // section follows directly.
    QTest::newRow("binary garbage and CR-only lines are kept")
        << QByteArray("\x01\xFF\r[x\0=\r\r\n", 10) << QByteArray("v")
        << QByteArray("\x01\xFF\r[x\0=\r\r\n[Settings]\r\nKEY=v\r\n", 29);
}

void tst_ProfileFile::rewrite() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(rewritten(input, "Settings", "KEY", value), std::optional<QByteArray>(expected));
}

// These names would not read back as written: "A=B" would be taken for key A, the blank before "
// A" would be dropped, and "Set]tings" would end at its ].
void tst_ProfileFile::rewriteRefusesNamesItCannotStore_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");

    QTest::newRow("an empty key") << QByteArray("Settings") << QByteArray();
    QTest::newRow("a key with =") << QByteArray("Settings") << QByteArray("A=B");
    QTest::newRow("a key with a line break") << QByteArray("Settings") << QByteArray("A\nB");
    QTest::newRow("a key with outer blanks") << QByteArray("Settings") << QByteArray(" A");
    QTest::newRow("a section with ]") << QByteArray("Set]tings") << QByteArray("A");
    QTest::newRow("an empty section") << QByteArray() << QByteArray("A");
}

void tst_ProfileFile::rewriteRefusesNamesItCannotStore() {
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QCOMPARE(rewritten("[Settings]\r\nA=1\r\n", section, key, "v"), std::nullopt);
}

// The key comes right at the start, so its new line is already out when copying the long comment
// passes the limit. Rewrite must still return false.
void tst_ProfileFile::rewriteFailsWhenOutputFails() {
    const QByteArray input = "[Settings]\r\nA=1\r\n" + QByteArray(200'000, ';') + "\r\n";
    QBuffer in;
    in.setData(input);
    QVERIFY(in.open(QIODevice::ReadOnly));
    FailDevice out(QByteArray(), 100'000);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QVERIFY(!ProfileFile::Rewrite(in, out, "Settings", "A", "2"));
}

void tst_ProfileFile::rewriteFailsWhenInputFails() {
    // The key lies beyond the failure, so the first pass stops there; then it lies before it.
    for (const QByteArray &input : {QByteArray(100'000, ';') + "\n[Settings]\nA=1\n",
                                    "[Settings]\nA=1\n" + QByteArray(100'000, ';')}) {
        // In the first input the key starts at byte 100,012, in the second at byte 11, on either
        // side of the limit. A failed read taken for the end of the file would add a second key in
        // one case and lose the rest of the file in the other.
        FailDevice in(input, 70'000);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QBuffer out;
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(!ProfileFile::Rewrite(in, out, "Settings", "A", "2"));
    }
}

void tst_ProfileFile::rewrittenValueReadsBack_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("value");

    const QList<QPair<const char *, QByteArray>> inputs = {
        {"no file", QByteArray()},
        {"the key stored", "[Settings]\r\nKEY=old\r\n"},
        {"the key quoted with blanks", "[ settings ]\nkey = \" old \" \n"},
        {"the section elsewhere", "[Settings]\nA=1\n[Other]\nKEY=x\n[SETTINGS]\nB=2"},
        {"garbage", QByteArray("\0\r\xFF[=]\n=\n[\n", 11)},
    };
    // Values that plain storing would change: outer blanks and enclosing quotes are dropped on
    // reading, so these need quotes around them.
    const QList<QPair<const char *, QByteArray>> values = {
        {"a plain value", "example.org"}, {"an empty value", ""},
        {"blanks only", "   "},           {"outer blanks", " \tx\t "},
        {"enclosing quotes", "\"x\""},    {"a lone quote", "\""},
        {"quote and blank", " \""},       {"inner quotes", "a\"b\"c"},
        {"= and ; and [", "[a]=;b"},      {"multi-byte text", "h\xC3\xB4te"},
    };
    // Every value meets every starting file: 5 times 10 gives 50 rows.
    for (const auto &input : inputs) {
        for (const auto &value : values)
            QTest::addRow("%s, %s", input.first, value.first) << input.second << value.second;
    }
}

void tst_ProfileFile::rewrittenValueReadsBack() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, value);
    const auto output = rewritten(input, "Settings", "KEY", value);
    QVERIFY(output);
    // Written as KEY and looked up as "key", so this also relies on names matching in any case.
    QCOMPARE(find(*output, "key"), value);
    // Writing it again changes nothing.
    QCOMPARE(rewritten(*output, "Settings", "KEY", value), output);
}

// A stored value ends before the first CR, LF or NUL. Reading takes a NUL as text, but writing
// does not store one.
void tst_ProfileFile::storedValueIsOneLine_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("stored");

    QTest::newRow("CR LF") << QByteArray("host\r\nLISTENPORT=1") << QByteArray("host");
    QTest::newRow("LF") << QByteArray("host\n[Other]") << QByteArray("host");
    QTest::newRow("CR") << QByteArray("host\rX=1") << QByteArray("host");
    QTest::newRow("NUL") << QByteArray("host\0X", 6) << QByteArray("host");
    QTest::newRow("a break first") << QByteArray("\nhost") << QByteArray("");
    // The cut comes first and the quoting after it: "host " is left, and its last blank now needs
    // the quotes.
    QTest::newRow("blanks before the break are quoted")
        << QByteArray("host \nX") << QByteArray("\"host \"");
}

void tst_ProfileFile::storedValueIsOneLine() {
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, stored);
    QCOMPARE(ProfileFile::StoredValue(value), stored);
    const auto output =
        rewritten("[Settings]\r\nA=1\r\nKEY=2\r\nB=3\r\n", "Settings", "KEY", value);
    QVERIFY(output);
    // Section line, A, KEY and B make four lines with one CR and one LF each; a break that slipped
    // in with the value would raise the counts.
    QCOMPARE(output->count('\n'), 4);
    QCOMPARE(output->count('\r'), 4);
    // The line after the replaced one must still be a key of the same section.
    QCOMPARE(find(*output, "B"), QByteArray("3"));
}

QTEST_GUILESS_MAIN(tst_ProfileFile)
#include "tst_profilefile.moc"
