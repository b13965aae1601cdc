#include "panes/glyphs/panefont.h"
#include "panes/view/trafficpane.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QTest>

#include <cmath>

namespace {

// Judged here from the face drawn: every letter of the panes' rows takes the same advance.
QString proportionalLetters(const QFont &font) {
    const QFontMetricsF metrics(font);
    const qreal cell = metrics.horizontalAdvance(QLatin1Char('M'));
    QString differing;
    for (QChar letter : QStringLiteral("iIlW.:0wm_ -")) {
        if (std::abs(metrics.horizontalAdvance(letter) - cell) > 0.01)
            differing.append(letter);
    }
    return differing;
}

} // namespace

// The panes lay their text out in cells, so they draw in a fixed-pitch face whatever family the
// system names for it and whatever it lacks. On Linux these tests run on a font set without
// Courier New and without fontconfig's rules that map missing families onto others.
class tst_PaneFont : public QObject {
    Q_OBJECT

private slots:
    void thePanesDrawInAFixedPitchFace();
    void aFamilyThatIsMissingOrProportionalGivesWayToAFixedPitchOne_data();
    void aFamilyThatIsMissingOrProportionalGivesWayToAFixedPitchOne();
};

void tst_PaneFont::thePanesDrawInAFixedPitchFace() {
    TrafficPane pane;
    const QFont font = pane.font();
    qInfo("the system's fixed font: %s; the panes draw in %s",
          qPrintable(QFontDatabase::systemFont(QFontDatabase::FixedFont).family()),
          qPrintable(QFontInfo(font).family()));
    QVERIFY2(proportionalLetters(font).isEmpty(),
             qPrintable(QStringLiteral("%1 advances %2 unlike M")
                            .arg(QFontInfo(font).family(), proportionalLetters(font))));
    QVERIFY(QFontInfo(font).fixedPitch());
    QCOMPARE(font.pointSizeF(), 9.0);
}

void tst_PaneFont::aFamilyThatIsMissingOrProportionalGivesWayToAFixedPitchOne_data() {
    QTest::addColumn<QFont>("wanted");
    QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    system.setPointSizeF(9);
    QTest::newRow("the system's fixed font") << system;
    QFont courier(QStringLiteral("Courier New"));
    courier.setPointSizeF(9);
    QTest::newRow("Courier New, where the system may lack it") << courier;
    QFont serif(QStringLiteral("DejaVu Serif"));
    serif.setPointSizeF(11);
    QTest::newRow("a proportional serif family") << serif;
    QFont none(QStringLiteral("No Such Family Anywhere"));
    none.setPixelSize(15);
    QTest::newRow("a family no system has, by its pixel size") << none;
}

void tst_PaneFont::aFamilyThatIsMissingOrProportionalGivesWayToAFixedPitchOne() {
    QFETCH(QFont, wanted);
    const QFont font = PaneFont::fixedPitch(wanted);
    QVERIFY2(proportionalLetters(font).isEmpty(),
             qPrintable(QStringLiteral("%1 advances %2 unlike M")
                            .arg(QFontInfo(font).family(), proportionalLetters(font))));
    if (wanted.pixelSize() > 0)
        QCOMPARE(font.pixelSize(), wanted.pixelSize());
    else
        QCOMPARE(font.pointSizeF(), wanted.pointSizeF());
    // A face that is of fixed pitch is kept.
    QCOMPARE(PaneFont::fixedPitch(font), font);
}

QTEST_MAIN(tst_PaneFont)
#include "tst_panefont.moc"
