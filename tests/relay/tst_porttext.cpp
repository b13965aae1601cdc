#include "relay/porttext.h"

#include <QTest>

class tst_PortText : public QObject {
    Q_OBJECT

private slots:
    void readsTheLeadingNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("number");
        QTest::addColumn<int>("whole");

        QTest::newRow("zero") << "0" << 0.0 << 0;
        QTest::newRow("a fraction below one rounds up to one") << "0.7" << 0.7 << 1;
        QTest::newRow("two and a half goes to the even two") << "2.5" << 2.5 << 2;
        QTest::newRow("three and a half goes to the even four") << "3.5" << 3.5 << 4;
        QTest::newRow("trailing letters are ignored") << "80abc" << 80.0 << 80;
        QTest::newRow("empty text reads as zero") << "" << 0.0 << 0;
        QTest::newRow("letters read as zero") << "abc" << 0.0 << 0;
        QTest::newRow("a negative number") << "-1" << -1.0 << -1;
        QTest::newRow("above the port range") << "65536" << 65536.0 << 65536;
        QTest::newRow("leading blanks are skipped") << "  8080" << 8080.0 << 8080;
        QTest::newRow("leading zeros") << "0080" << 80.0 << 80;
        QTest::newRow("a lone point is no number") << "." << 0.0 << 0;
        QTest::newRow("a point and digits") << ".6" << 0.6 << 1;
        QTest::newRow("an exponent") << "1e3" << 1000.0 << 1000;
        QTest::newRow("an unfinished exponent is left out") << "12e" << 12.0 << 12;
    }
    void readsTheLeadingNumber() {
        QFETCH(QString, text);
        QFETCH(double, number);
        QFETCH(int, whole);
        QCOMPARE(PortText::ReadNumber(text), number);
        QCOMPARE(PortText::ToWholeNumber(PortText::ReadNumber(text)), std::optional<qint32>(whole));
    }

    void refusesNumbersBeyondThirtyTwoBits_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("just above the largest") << "2147483648";
        QTest::newRow("far above") << "99999999999999999999";
        QTest::newRow("far below") << "-99999999999";
        QTest::newRow("beyond a double") << QString(400, u'9');
    }
    void refusesNumbersBeyondThirtyTwoBits() {
        QFETCH(QString, text);
        QCOMPARE(PortText::ToWholeNumber(PortText::ReadNumber(text)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(tst_PortText)
#include "tst_porttext.moc"
