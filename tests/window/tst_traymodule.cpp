#include "fakenotificationarea.h"

#include "window/traymodule.h"

#include <QTest>
#include <QWidget>

using Kind = FakeNotificationArea::Kind;

namespace {

// Passes the length explicitly so that the NUL and everything after it stay in the string. A
// conversion that stops at the NUL would hide the padding the tests compare.
QString field(const TrayModule::TipField &tip) {
    return QString(tip.data(), TrayModule::TipLength);
}

} // namespace

class tst_TrayModule : public QObject {
    Q_OBJECT

private slots:
    void init() { icon = {}; }

    // The record is declared without braces, so the zeros have to come from its own initialisers.
    // An untouched tip is 64 NULs, unlike the tip of an empty caption, which is one NUL and 63
    // spaces.
    void recordStartsZeroFilled() {
        const TrayModule::NotifyIconData zero;
        QVERIFY(!zero.hWnd);
        QCOMPARE(zero.uID, 0u);
        QCOMPARE(zero.uFlags, 0u);
        QCOMPARE(zero.uCallbackMessage, 0u);
        QVERIFY(zero.hIcon.isNull());
        QCOMPARE(field(zero.szTip), QString(TrayModule::TipLength, QChar(QChar::Null)));
    }

    void tipFieldHoldsCaptionNulAndSpaces_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shown");

        const QString pair = QStringLiteral("\U0001F5A7"); // two UTF-16 units
        QTest::newRow("the window's caption is followed by one NUL and spaces")
            << QStringLiteral("Vantorel") << QStringLiteral("Vantorel");
        QTest::newRow("an empty caption leaves one NUL and 63 spaces") << QString() << QString();
        QTest::newRow("a caption of 62 characters leaves one space after its NUL")
            << QString(62, QLatin1Char('x')) << QString(62, QLatin1Char('x'));
        QTest::newRow("a caption of 63 characters ends the field with its NUL")
            << QString(63, QLatin1Char('x')) << QString(63, QLatin1Char('x'));
        QTest::newRow("a caption of 64 characters is cut to 63 before the NUL")
            << QString(64, QLatin1Char('y')) << QString(63, QLatin1Char('y'));
        QTest::newRow("a caption of 200 characters is cut to 63 before the NUL")
            << QString(200, QLatin1Char('z')) << QString(63, QLatin1Char('z'));
        // 62 letters and the pair make 64 units. Cutting at 63 would keep half of the pair, so the
        // text ends at 62, the NUL sits at index 62 and one space follows.
        QTest::newRow("a character whose pair the cut would split is dropped whole")
            << QString(62, QLatin1Char('a')) + pair << QString(62, QLatin1Char('a'));
        // 61 letters and the pair make exactly 63 units, so nothing is cut and the NUL takes the
        // last index, 63.
        QTest::newRow("a pair that fits before the NUL stays")
            << QString(61, QLatin1Char('a')) + pair << QString(61, QLatin1Char('a')) + pair;
    }

    void tipFieldHoldsCaptionNulAndSpaces() {
        QFETCH(QString, caption);
        QFETCH(QString, shown);
        QWidget window;
        window.setWindowTitle(caption);
        FakeNotificationArea area;

        TrayModule::AddTrayIcon(icon, window, area);

        const QString tip = field(icon.TrayIconData.szTip);
        QCOMPARE(tip.size(), TrayModule::TipLength);
        QCOMPARE(tip.left(shown.size()), shown);
        QCOMPARE(tip.at(shown.size()), QChar(QChar::Null));
        QCOMPARE(tip.mid(shown.size() + 1),
                 QString(TrayModule::TipLength - shown.size() - 1, QLatin1Char(' ')));
        QCOMPARE(TrayModule::ShownTip(icon.TrayIconData.szTip), shown);
        QCOMPARE(area.requests.value(0).tip, shown);
    }

    // FixedTip only pads or cuts to 64 and adds no NUL of its own. The limit of 63 plus a NUL seen
    // in the caption rows therefore belongs to AddTrayIcon.
    void fixedTipPadsAndCuts() {
        QCOMPARE(field(TrayModule::FixedTip(QStringLiteral("ab"))),
                 QStringLiteral("ab") + QString(62, QLatin1Char(' ')));
        QCOMPARE(field(TrayModule::FixedTip(QString(70, QLatin1Char('q')))),
                 QString(64, QLatin1Char('q')));
        // A field without a NUL shows all of it.
        QCOMPARE(TrayModule::ShownTip(TrayModule::FixedTip(QString(70, QLatin1Char('q')))),
                 QString(64, QLatin1Char('q')));
    }

    void addSetsEveryFieldThenTheFlag() {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Vantorel"));
        QPixmap picture(32, 32);
        picture.fill(Qt::darkCyan);
        window.setWindowIcon(QIcon(picture));
        FakeNotificationArea area;

        TrayModule::AddTrayIcon(icon, window, area);

        const TrayModule::NotifyIconData &data = icon.TrayIconData;
        QCOMPARE(data.hWnd.data(), &window);
        QCOMPARE(data.uID, 1u);
        QCOMPARE(data.uFlags, 7u);
        QCOMPARE(data.uCallbackMessage, 0x200u);
        QCOMPARE(data.hIcon.cacheKey(), window.windowIcon().cacheKey());
        QCOMPARE(TrayModule::ShownTip(data.szTip), QStringLiteral("Vantorel"));
        QVERIFY(icon.TrayIconShown);

        QCOMPARE(area.requests.size(), 1);
        const FakeNotificationArea::Request &add = area.requests.first();
        QCOMPARE(add.kind, Kind::Add);
        QCOMPARE(add.window.data(), &window);
        QCOMPARE(add.id, 1u);
        QCOMPARE(add.image.cacheKey(), window.windowIcon().cacheKey());
        QCOMPARE(add.tip, QStringLiteral("Vantorel"));
    }

    void removeSetsEveryFieldThenClearsTheFlag() {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Vantorel"));
        FakeNotificationArea area;
        TrayModule::AddTrayIcon(icon, window, area);

        TrayModule::RemoveTrayIcon(icon, window, area);

        const TrayModule::NotifyIconData &data = icon.TrayIconData;
        QCOMPARE(data.hWnd.data(), &window);
        QCOMPARE(data.uID, 1u);
        QCOMPARE(data.uFlags, 7u);
        QCOMPARE(data.uCallbackMessage, 1u);
        QCOMPARE(data.hIcon.cacheKey(), window.windowIcon().cacheKey());
        QCOMPARE(field(data.szTip), QChar(QChar::Null) + QString(63, QLatin1Char(' ')));
        QVERIFY(!icon.TrayIconShown);

        QCOMPARE(area.requests.size(), 2);
        const FakeNotificationArea::Request &removal = area.requests.last();
        QCOMPARE(removal.kind, Kind::Delete);
        QCOMPARE(removal.window.data(), &window);
        QCOMPARE(removal.id, 1u);
        QVERIFY(removal.accepted);
        QVERIFY(!area.iconShown);
    }

    void refusedRequestsStillSetTheFlag() {
        QWidget window;
        FakeNotificationArea area;
        area.available = false;

        TrayModule::AddTrayIcon(icon, window, area);
        QVERIFY(!area.requests.last().accepted);
        QVERIFY(icon.TrayIconShown);

        TrayModule::RemoveTrayIcon(icon, window, area);
        TrayModule::RemoveTrayIcon(icon, window, area);
        QVERIFY(!area.requests.last().accepted);
        QVERIFY(!icon.TrayIconShown);
    }

private:
    TrayModule::TrayIcon icon; // what the requests are handed, fresh for each test
};

QTEST_MAIN(tst_TrayModule)
#include "tst_traymodule.moc"
