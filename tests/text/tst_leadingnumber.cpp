#include "text/leadingnumber.h"

#include <QTest>

#include <limits>

// One reading for both of its users: the port fields (Start's checks, the ports listened on and
// connected to) and the Website command's pause.
class tst_LeadingNumber : public QObject {
    Q_OBJECT

private slots:
    void readsTheNumberAtTheStart_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("number");

        const double infinity = std::numeric_limits<double>::infinity();

        QTest::newRow("a whole number") << "10" << 10.0;
        QTest::newRow("zero") << "0" << 0.0;
        QTest::newRow("leading zeros") << "0080" << 80.0;
        QTest::newRow("a fraction with a period") << "2.5" << 2.5;
        QTest::newRow("a fraction below one") << "0.7" << 0.7;
        QTest::newRow("a fraction without its integer part") << ".5" << 0.5;
        QTest::newRow("digits and a period without a fraction") << "5." << 5.0;
        QTest::newRow("a second period ends the number") << "1.2.3" << 1.2;
        QTest::newRow("a comma ends the number") << "1,5" << 1.0;
        QTest::newRow("a plus sign") << "+4" << 4.0;
        QTest::newRow("a negative number") << "-1" << -1.0;
        QTest::newRow("a negative fraction") << "-2.5" << -2.5;
        QTest::newRow("a sign before a period and digits") << "+.5" << 0.5;
        QTest::newRow("an exponent") << "1e3" << 1000.0;
        QTest::newRow("an exponent with a capital E and a sign") << "25E-1" << 2.5;
        QTest::newRow("an exponent without digits is left out") << "12e" << 12.0;
        QTest::newRow("an exponent with a sign and no digits is left out") << "12e+" << 12.0;
        QTest::newRow("trailing letters end the number") << "80abc" << 80.0;
        QTest::newRow("a unit after a blank ends the number") << "1.5 seconds" << 1.5;
        QTest::newRow("spaces before the number are skipped") << "  8080" << 8080.0;
        QTest::newRow("a tab before the number is skipped") << "\t7" << 7.0;
        QTest::newRow("blanks after the number end it") << " 3  4" << 3.0;
        QTest::newRow("above the port range is still read") << "65536" << 65536.0;
        QTest::newRow("an empty text is no number") << "" << 0.0;
        QTest::newRow("blanks alone are no number") << "  " << 0.0;
        QTest::newRow("letters are no number") << "abc" << 0.0;
        QTest::newRow("a letter before the digits") << "x5" << 0.0;
        QTest::newRow("a lone period is no number") << "." << 0.0;
        QTest::newRow("a lone sign is no number") << "-" << 0.0;
        QTest::newRow("a sign and a period are no number") << "-." << 0.0;
        QTest::newRow("a blank between the sign and the digits") << "- 5" << 0.0;
        QTest::newRow("two signs") << "+-5" << 0.0;
        QTest::newRow("an exponent alone is no number") << "e5" << 0.0;
        QTest::newRow("a line break is not a blank") << "\n5" << 0.0;
        QTest::newRow("a no-break space is not a blank") << "\u00a05" << 0.0;
        QTest::newRow("full-width digits are not decimal digits") << "\uff15" << 0.0;
        QTest::newRow("Arabic-Indic digits are not decimal digits") << "\u0665" << 0.0;
        QTest::newRow("too large for a double reads as infinity") << "1e400" << infinity;
        QTest::newRow("four hundred nines read as infinity") << QString(400, u'9') << infinity;
        QTest::newRow("too large and negative reads as minus infinity") << "-1e400" << -infinity;
        QTest::newRow("too small for a double reads as zero") << "1e-400" << 0.0;
    }
    void readsTheNumberAtTheStart() {
        QFETCH(QString, text);
        QFETCH(double, number);
        QCOMPARE(LeadingNumber(text), number);
    }
};

QTEST_GUILESS_MAIN(tst_LeadingNumber)
#include "tst_leadingnumber.moc"
