#include "panes/glyphs/panefallback.h"
#include "panes/glyphs/paneink.h"
#include "panes/view/trafficpane.h"

#include <QFontDatabase>
#include <QHash>
#include <QImage>
#include <QRawFont>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace {

QByteArray utf8(char32_t cp) {
    return QString::fromUcs4(&cp, 1).toUtf8();
}

QString codePoint(char32_t cp) {
    return QStringLiteral("U+%1").arg(uint(cp), 4, 16, QLatin1Char('0')).toUpper();
}

// A pane that shows one character at the start of each row, and what it draws.
class Rows {
public:
    Rows(const QList<char32_t> &characters, const std::shared_ptr<PaneShared> &shared)
        : m_characters(characters)
        , m_shared(shared)
        , m_pane(nullptr, nullptr, shared) {
        m_pane.resize(400, 40 + int(characters.size()) * 20);
        // No caret: it would count as ink.
        m_pane.setFocusPolicy(Qt::NoFocus);
        m_pane.show();
        if (!QTest::qWaitForWindowExposed(&m_pane))
            qWarning("the pane is never shown");
        QByteArray bytes;
        for (char32_t cp : characters)
            bytes += utf8(cp) + '\n';
        m_pane.appendBytes(bytes);
        m_pane.waitIndexed();
    }

    // The text of row r without its line end.
    QString shown(int r) const {
        const QStringList lines = m_pane.text().split(QLatin1Char('\n'));
        return lines.value(r);
    }
    bool boxed(int r) const { return shown(r) != QString::fromUcs4(&m_characters[r], 1); }

    // Once every glyph shown is drawn, the viewport as it paints.
    QImage paint() {
        for (int r = 0; r < m_characters.size(); ++r) {
            if (!boxed(r) &&
                !QTest::qWaitFor([&] { return !m_shared->ink.glyph(m_characters[r]).isNull(); }))
                qWarning("U+%04X is never drawn", uint(m_characters[r]));
        }
        QImage image(m_pane.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(m_pane.palette().color(QPalette::Base));
        m_pane.viewport()->render(&image);
        return image;
    }

    // The cell(s) row r's character takes, in viewport pixels.
    QRect cell(int r, int columns) const {
        const QFontMetricsF metrics(m_pane.font());
        const qreal width = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('M')));
        const int height = std::max(1, int(std::ceil(metrics.height())));
        const int left = 2;
        return QRect(QPoint(left, 2 + r * height),
                     QPoint(int(std::ceil(left + columns * width)) - 1, 2 + (r + 1) * height - 1));
    }

    TrafficPane &pane() { return m_pane; }

private:
    QList<char32_t> m_characters;
    std::shared_ptr<PaneShared> m_shared;
    TrafficPane m_pane;
};

// Whether any pixel of image in rect differs from background; with outside true, any pixel
// out of rect.
bool painted(const QImage &image, const QRect &rect, QRgb background, bool outside) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (rect.contains(x, y) != outside && image.pixel(x, y) != background)
                return true;
        }
    }
    return false;
}

} // namespace

// What the panes' fonts draw decides which characters show as their code point: the rule is
// checked against the pixels the pane paints.
class tst_PaneInk : public QObject {
    Q_OBJECT

private slots:
    void charactersThatWouldDrawAsNothingOrAsAnyOtherShowTheirCodePoint_data();
    void charactersThatWouldDrawAsNothingOrAsAnyOtherShowTheirCodePoint();
    void everyCharacterShownAsItselfHasInkInsideItsCellOnly();
    void glyphsThatReachBeyondTheirCellAreBoxedOrKeptInside_data();
    void glyphsThatReachBeyondTheirCellAreBoxedOrKeptInside();
    void inkedCharactersAreNotBoxed_data();
    void inkedCharactersAreNotBoxed();
    void theVerdictIsTheSameForShortAndLongAppends();
    void aShortAppendOfCharactersNotJudgedYetIsLeftToTheIndexer();
    void threadsAskingAtOnceAreAllAnsweredTheSame();
    void boxesCanBeFoundByPosition();
    void lettersOfDifferentScriptsNeverShowAsOneShape();

private:
    // The verdicts and masks of every pane here, as the program's panes share theirs.
    const std::shared_ptr<PaneShared> m_shared = std::make_shared<PaneShared>();
};

void tst_PaneInk::charactersThatWouldDrawAsNothingOrAsAnyOtherShowTheirCodePoint_data() {
    QTest::addColumn<uint>("cp");
    QTest::newRow("the blank Braille pattern draws nothing") << 0x2800u;
    QTest::newRow("an unassigned special draws nothing") << 0xfff0u;
    QTest::newRow("another unassigned special draws nothing") << 0xfff8u;
    QTest::newRow("a character no font has would look like every other one") << 0x10fffdu;
}

void tst_PaneInk::charactersThatWouldDrawAsNothingOrAsAnyOtherShowTheirCodePoint() {
    QFETCH(uint, cp);
    Rows rows({char32_t(cp)}, m_shared);
    QCOMPARE(rows.shown(0), codePoint(cp));
    // The box is drawn: ink where the character would be.
    const QImage image = rows.paint();
    const QRgb background = rows.pane().palette().color(QPalette::Base).rgb();
    QVERIFY(painted(image, rows.cell(0, int(codePoint(cp).size())), background, false));
}

// Characters of every script and symbol block: whatever is shown as itself is in a font installed
// and draws ink, all of it inside its cell(s).
void tst_PaneInk::everyCharacterShownAsItselfHasInkInsideItsCellOnly() {
    QList<char32_t> sample;
    for (char32_t cp = 0xa0; cp < 0x30000; cp += 0x80) {
        for (char32_t c = cp; c < cp + 0x80; ++c) {
            const QChar::Category category = QChar::category(c);
            if (category != QChar::Other_NotAssigned && category != QChar::Other_Surrogate &&
                category != QChar::Other_PrivateUse) {
                sample.append(c);
                break;
            }
        }
    }
    // Private use characters that symbol fonts map: one font lookup may find them where the
    // font drawn does not.
    sample << 0xe000 << 0xf020 << 0xf041 << 0xf0b7 << 0xf6d9 << 0xf8e5 << 0xf8e8 << 0xf8ff;
    // What the fonts installed have, asked of each font itself, not of the panes' lookup. That
    // tells where the panes find fallbacks through fontconfig; elsewhere (Windows) the system
    // links fonts to others, which no one font tells.
    PaneFontFiles fontFiles;
    const bool fontsTell = PaneFallback(TrafficPane().font(), 12, fontFiles).available();
    std::vector<QRawFont> fonts;
    for (const QString &family : QFontDatabase::families())
        fonts.push_back(QRawFont::fromFont(QFont(family)));
    const auto someFontHas = [&fonts](char32_t cp) {
        return std::any_of(fonts.begin(), fonts.end(),
                           [cp](const QRawFont &font) { return font.supportsCharacter(cp); });
    };
    int shownAsItself = 0;
    int covered = 0;
    for (qsizetype at = 0; at < sample.size(); at += 40) {
        const QList<char32_t> part = sample.mid(at, 40);
        Rows rows(part, m_shared);
        const QImage image = rows.paint();
        const QRgb background = rows.pane().palette().color(QPalette::Base).rgb();
        for (int r = 0; r < part.size(); ++r) {
            const char32_t cp = part[r];
            const bool inSomeFont = someFontHas(cp);
            covered += inSomeFont;
            if (rows.boxed(r))
                continue;
            ++shownAsItself;
            // A character no font has would draw as the same empty box as every other one.
            if (fontsTell && !inSomeFont)
                QFAIL(qPrintable(QStringLiteral("%1 is in no font, yet shown").arg(codePoint(cp))));
            const int columns = cp >= 0x1100 && PaneDecoder::isWide(cp) ? 2 : 1;
            const QRect cell = rows.cell(r, columns);
            const QRect row(0, cell.top(), image.width(), cell.height());
            const QImage line = image.copy(row);
            const QRect inLine = cell.translated(0, -cell.top());
            if (!painted(line, inLine, background, false))
                QFAIL(qPrintable(QStringLiteral("%1 draws no ink").arg(codePoint(cp))));
            if (painted(line, inLine, background, true))
                QFAIL(qPrintable(QStringLiteral("%1 paints outside its cell").arg(codePoint(cp))));
        }
    }
    // Most of those that some installed font has are shown as themselves; on a desktop with few
    // fonts that is few of them. Where the fonts do not tell, most have a glyph in the fonts of any
    // desktop.
    if (fontsTell)
        QVERIFY2(2 * shownAsItself > covered,
                 qPrintable(QStringLiteral("%1 of %2").arg(shownAsItself).arg(covered)));
    else
        QVERIFY2(shownAsItself > 100, qPrintable(QString::number(shownAsItself)));
}

void tst_PaneInk::glyphsThatReachBeyondTheirCellAreBoxedOrKeptInside_data() {
    QTest::addColumn<uint>("cp");
    // Blank in some fonts, a dashed box with letters in others.
    QTest::newRow("the combining grapheme joiner") << 0x034fu;
    QTest::newRow("the object replacement character") << 0xfffcu;
    QTest::newRow("the quadruple integral is wider than its cell") << 0x2a0cu;
    QTest::newRow("the long squiggle arrow is wider than its cell") << 0x27ffu;
    QTest::newRow("the per-ten-thousand sign is wider than its cell") << 0x2031u;
    QTest::newRow("the summation top reaches into the next row") << 0x23b2u;
    QTest::newRow("a Devanagari letter is wider than a fixed cell") << 0x0915u;
    QTest::newRow("an Arabic ligature is far wider than a cell") << 0xfdfau;
    QTest::newRow("a combining accent reaches back over the character before") << 0x0301u;
    QTest::newRow("a combining mark below reaches down") << 0x0329u;
    QTest::newRow("the integral extension fills the row's height") << 0x23aeu;
    QTest::newRow("a wide arrow") << 0x27f7u;
    QTest::newRow("a tall Tibetan stack") << 0x0fb9u;
}

// Either the character shows as its code point, or its ink (moved, or made smaller) stays inside
// its cell: it covers nothing around it.
void tst_PaneInk::glyphsThatReachBeyondTheirCellAreBoxedOrKeptInside() {
    QFETCH(uint, cp);
    Rows rows({char32_t(cp)}, m_shared);
    const QImage image = rows.paint();
    const QRgb background = rows.pane().palette().color(QPalette::Base).rgb();
    if (rows.boxed(0)) {
        QCOMPARE(rows.shown(0), codePoint(cp));
        return;
    }
    const int columns = cp >= 0x1100 && PaneDecoder::isWide(cp) ? 2 : 1;
    QVERIFY(painted(image, rows.cell(0, columns), background, false));
    QVERIFY(!painted(image, rows.cell(0, columns), background, true));
}

void tst_PaneInk::inkedCharactersAreNotBoxed_data() {
    QTest::addColumn<uint>("cp");
    QTest::addColumn<QFontDatabase::WritingSystem>("system");
    QTest::newRow("a plain letter") << uint('x') << QFontDatabase::Latin;
    QTest::newRow("a letter with an accent") << 0xe9u << QFontDatabase::Latin;
    QTest::newRow("a Cyrillic letter") << 0x436u << QFontDatabase::Cyrillic;
    QTest::newRow("the euro sign") << 0x20acu << QFontDatabase::Latin;
    QTest::newRow("a CJK ideograph") << 0x4e2du << QFontDatabase::SimplifiedChinese;
}

void tst_PaneInk::inkedCharactersAreNotBoxed() {
    QFETCH(uint, cp);
    QFETCH(QFontDatabase::WritingSystem, system);
    if (!QFontDatabase::writingSystems().contains(system))
        QSKIP("no font here has it");
    Rows rows({char32_t(cp)}, m_shared);
    QCOMPARE(rows.shown(0), QString::fromUcs4(reinterpret_cast<const char32_t *>(&cp), 1));
    const QImage image = rows.paint();
    const QRgb background = rows.pane().palette().color(QPalette::Base).rgb();
    const int columns = cp >= 0x1100 && PaneDecoder::isWide(cp) ? 2 : 1;
    QVERIFY(painted(image, rows.cell(0, columns), background, false));
    QVERIFY(!painted(image, rows.cell(0, columns), background, true));
}

// Short appends are indexed by the thread that appends, long ones by the store's own: both read
// the same verdicts, so the text is the same.
void tst_PaneInk::theVerdictIsTheSameForShortAndLongAppends() {
    QByteArray bytes;
    for (char32_t cp = 0x2000; cp < 0x2c00; cp += 3)
        bytes += utf8(cp);
    TrafficPane whole(nullptr, nullptr, m_shared);
    whole.appendBytes(bytes.repeated(8));
    TrafficPane pieces(nullptr, nullptr, m_shared);
    for (int i = 0; i < 8; ++i) {
        for (qsizetype at = 0; at < bytes.size(); at += 300)
            pieces.appendBytes(bytes.mid(at, 300));
    }
    QCOMPARE(pieces.text(), whole.text());
    QCOMPARE(pieces.textLength(), whole.textLength());
}

// The window's thread indexes short appends itself, but never waits for the glyph thread to judge
// a character: such bytes go to the store's own thread.
void tst_PaneInk::aShortAppendOfCharactersNotJudgedYetIsLeftToTheIndexer() {
    TrafficPane pane(nullptr, nullptr, m_shared); // sets the panes' font
    // Ideographs of the third plane: no other test here asks about them.
    const QByteArray bytes = "a" + utf8(0x30001) + utf8(0x30105) + "b";
    PaneStore store(80, nullptr, &m_shared->ink);
    QVERIFY(!store.append(bytes));
    QTRY_VERIFY(store.charCount() > 0);
    store.waitIndexed();
    QVERIFY(m_shared->ink.known(bytes));
    // Now judged, the same characters are indexed at once.
    const qint64 length = store.charCount();
    QVERIFY(store.append(bytes));
    QCOMPARE(store.charCount(), 2 * length);
}

// Several glyph threads judge at once: every thread that asks, in whatever order, gets an answer,
// and the same one. Characters of the second plane, asked about by no other test here, so that
// none is judged yet.
void tst_PaneInk::threadsAskingAtOnceAreAllAnsweredTheSame() {
    TrafficPane pane(nullptr, nullptr, m_shared); // sets the panes' font
    std::vector<char32_t> characters;
    for (char32_t cp = 0x20000; cp < 0x2a6e0; cp += 7)
        characters.push_back(cp);
    constexpr int Askers = 4;
    std::vector<std::vector<bool>> answers(Askers, std::vector<bool>(characters.size()));
    std::vector<std::thread> askers;
    for (int a = 0; a < Askers; ++a) {
        askers.emplace_back([&, a] {
            // Each from another place, some backwards: they meet on characters being judged.
            const size_t n = characters.size();
            for (size_t k = 0; k < n; ++k) {
                const size_t i = (a % 2 ? n - 1 - k : k + size_t(a) * n / Askers) % n;
                answers[size_t(a)][i] = m_shared->ink.boxes(characters[i]);
            }
        });
    }
    for (std::thread &asker : askers)
        asker.join();
    for (int a = 1; a < Askers; ++a)
        QVERIFY(answers[size_t(a)] == answers[0]);
    for (size_t i = 0; i < characters.size(); ++i)
        QCOMPARE(m_shared->ink.boxes(characters[i]), bool(answers[0][i]));
}

// Assistive technology tells boxes from text that came: a row's units say where each box is.
void tst_PaneInk::boxesCanBeFoundByPosition() {
    const QByteArray bytes = "ab" + utf8(0x2800) + "c\xff" + "d";
    TrafficPane pane(nullptr, nullptr, m_shared);
    pane.appendBytes(bytes);
    QCOMPARE(pane.text(), QStringLiteral("abU+2800c\\xFFd"));
    std::vector<PaneUnit> row;
    for (qsizetype i = 0; i < bytes.size();) {
        PaneUnit u;
        QVERIFY(PaneDecoder::decodeUnit(reinterpret_cast<const uchar *>(bytes.constData()) + i,
                                        bytes.size() - i, true, u, &m_shared->ink));
        row.push_back(u);
        i += u.bytes;
    }
    struct Case {
        qint64 position;
        bool inBox;
        qint64 from, to;
    };
    const Case cases[] = {{0, false, 0, 0},  {1, false, 0, 0},  {2, true, 2, 8},
                          {7, true, 2, 8},   {8, false, 0, 0},  {9, true, 9, 13},
                          {12, true, 9, 13}, {13, false, 0, 0}, {14, false, 0, 0}};
    for (const Case &c : cases) {
        qint64 from = -1, to = -1;
        QCOMPARE(PaneDecoder::placeholderAt(row, 0, c.position, from, to), c.inBox);
        if (c.inBox) {
            QCOMPARE(from, c.from);
            QCOMPARE(to, c.to);
        }
    }
    // A row that starts further on counts from its start.
    qint64 from = -1, to = -1;
    QVERIFY(!PaneDecoder::placeholderAt(row, 100, 101, from, to));
    QVERIFY(PaneDecoder::placeholderAt(row, 100, 105, from, to));
    QCOMPARE(from, qint64(102));
    QCOMPARE(to, qint64(108));
}

// One letter of every script: each shows as its code point or as a glyph of its own. A font's
// missing-glyph shape drawn in its place would be the same empty rectangle for script after
// script.
void tst_PaneInk::lettersOfDifferentScriptsNeverShowAsOneShape() {
    QList<char32_t> letters;
    QSet<int> scripts;
    for (char32_t cp = 0xa0; cp < 0x110000; ++cp) {
        const QChar::Script script = QChar::script(cp);
        if (script <= QChar::Script_Common || scripts.contains(script) || !QChar::isLetter(cp))
            continue;
        scripts.insert(script);
        letters.append(cp);
    }
    QHash<QByteArray, QList<char32_t>> byShape;
    int shownAsItself = 0;
    for (qsizetype at = 0; at < letters.size(); at += 40) {
        const QList<char32_t> part = letters.mid(at, 40);
        Rows rows(part, m_shared);
        rows.paint(); // every mask drawn
        for (int r = 0; r < part.size(); ++r) {
            if (rows.boxed(r))
                continue;
            ++shownAsItself;
            const QImage mask = m_shared->ink.glyph(part[r]);
            QVERIFY(!mask.isNull());
            QByteArray shape;
            for (int y = 0; y < mask.height(); ++y)
                shape.append(reinterpret_cast<const char *>(mask.constScanLine(y)), mask.width());
            byShape[shape].append(part[r]);
        }
    }
    qInfo("%d scripts: %d letters shown as themselves, %d as their code point, %d shapes",
          int(letters.size()), shownAsItself, int(letters.size()) - shownAsItself,
          int(byShape.size()));
    for (const QList<char32_t> &same : std::as_const(byShape)) {
        // Two scripts may share a letter's look; three never do.
        if (same.size() < 3)
            continue;
        QStringList names;
        for (char32_t cp : same)
            names.append(codePoint(cp));
        QFAIL(qPrintable(QStringLiteral("one shape for %1").arg(names.join(QLatin1Char(' ')))));
    }
}

QTEST_MAIN(tst_PaneInk)
#include "tst_paneink.moc"
