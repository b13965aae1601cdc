#include "relay/porttext.h"

#include <QTest>

// How a port field's text becomes the port used; how the number is read out of the text is
// LeadingNumber's table.
class tst_PortText : public QObject {
    Q_OBJECT

private slots:
    void roundsToTheWholeNumberUsed_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("whole");

        QTest::newRow("a whole number stays") << "8080" << 8080;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("a fraction below one rounds up to one") << "0.7" << 1;
        QTest::newRow("a point and digits") << ".6" << 1;
        QTest::newRow("one half goes to the even zero") << "0.5" << 0;
        QTest::newRow("one and a half goes to the even two") << "1.5" << 2;
        QTest::newRow("two and a half goes to the even two") << "2.5" << 2;
        QTest::newRow("three and a half goes to the even four") << "3.5" << 4;
        QTest::newRow("minus two and a half goes to the even minus two") << "-2.5" << -2;
        QTest::newRow("a negative number") << "-1" << -1;
        QTest::newRow("above the port range") << "65536" << 65536;
        QTest::newRow("an exponent") << "1e3" << 1000;
        QTest::newRow("text that is no number is port zero") << "abc" << 0;
        QTest::newRow("the largest 32-bit number") << "2147483647" << 2147483647;
    }
    void roundsToTheWholeNumberUsed() {
        QFETCH(QString, text);
        QFETCH(int, whole);
        QCOMPARE(PortText::ToWholeNumber(PortText::ReadNumber(text)), std::optional<qint32>(whole));
    }

    void refusesNumbersBeyondThirtyTwoBits_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("just above the largest") << "2147483648";
        QTest::newRow("far above") << "99999999999999999999";
        QTest::newRow("far below") << "-99999999999";
        QTest::newRow("beyond a double") << QString(400, u'9');
        QTest::newRow("beyond a double, negative") << "-1e400";
    }
    void refusesNumbersBeyondThirtyTwoBits() {
        QFETCH(QString, text);
        QCOMPARE(PortText::ToWholeNumber(PortText::ReadNumber(text)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(tst_PortText)
#include "tst_porttext.moc"
