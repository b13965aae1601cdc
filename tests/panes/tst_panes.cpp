/*
 * Drives the window's two traffic panes as a user and a relay would, and checks their text,
 * selection and menus. Some tests append bytes straight to a pane; the relay tests send them
 * between a client and a RemotePeer, where the client's bytes show in txtInData and the peer's in
 * txtOutData. Relay results arrive through the event loop, so they are waited for, while a Clear
 * is checked at once. A test that opens a menu must queue what closes it before the click.
 */
#include "panes/rows/panedecoder.h"
#include "panes/view/trafficpane.h"
#include "relayfixture.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// Looks the pane up by object name. The result is null when no such child exists, and the callers
// use it unchecked, so the names must match the window's.
TrafficPane *pane(Form1 &window, const char *name) {
    return window.findChild<TrafficPane *>(QString::fromLatin1(name));
}

// Characters shown for bytes, counted by the plain rules rather than by the pane's own decoder.
qint64 expectedCharacters(const QByteArray &bytes, const PaneVerdicts &verdicts) {
    qint64 count = 0;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const uchar b = p[i];
        // A CR LF pair shows as one character. A CR without an LF falls through to the single-byte
        // case.
        if (b == '\r' && i + 1 < n && p[i + 1] == '\n') {
            count += 1;
            i += 2;
            continue;
        }
        if (b < 0x80) {
            count += 1;
            i += 1;
            continue;
        }
        // The length is only a guess from the lead byte; bytes that cannot lead are turned down by
        // the range test below. The shift leaves the payload bits: for 0xe2 the mask is 0x0f, and
        // e2 82 ac builds up 0x2, 0x82 and 0x20ac.
        int length = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
        char32_t cp = b & (0x7f >> length);
        // The length test comes before the loop reads any following byte, so a character cut by
        // the end of the data is invalid and nothing past the end is read.
        bool valid = b >= 0xc2 && b <= 0xf4 && i + length <= n;
        for (int k = 1; valid && k < length; ++k) {
            valid = (p[i + k] & 0xc0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        // The least value for each length, indexed by it, rules out overlong forms: e0 80 80
        // decodes to 0, below 0x800. Surrogates and values above 0x10ffff are turned down as well.
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && cp >= least[length] && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff);
        if (!valid) {
            count += 4; // "\xHH"
            // Only the one byte is used up, so the next is judged afresh: e2 82 41 counts 4 + 4 +
            // 1 = 9.
            i += 1;
        } else {
            // Which characters show as "U+XXXX" is the decoder's table, which the pane's own
            // tests hold against Qt's Unicode data, and what the fonts draw.
            const bool codePoint = PaneDecoder::showsAsCodePoint(cp, &verdicts);
            // Counts are in UTF-16 units, as in a QString, so a character above 0xffff takes two.
            count += codePoint ? PaneUnit::codePointChars(cp) : cp > 0xffff ? 2 : 1;
            i += length;
        }
    }
    return count;
}

// Runs what the right-click menu shows: picks "Clear" once the menu is open.
void clearFromTheMenuOnceOpen(bool *opened) {
    // An open menu runs an event loop of its own inside the click, and the timer fires there. The
    // caller's flag must live until then; it stays false if no menu or another one is open.
    QTimer::singleShot(0, [opened] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || menu->objectName() != QLatin1String("mnutxtbox"))
            return;
        *opened = true;
        QAction *clear = menu->findChild<QAction *>(QStringLiteral("mnuclear"));
        // Return triggers the active action, so the choice goes through the menu itself, as a
        // user's would.
        menu->setActiveAction(clear);
        QTest::keyClick(menu, Qt::Key_Return);
    });
}

} // namespace

class tst_Panes : public QObject {
    Q_OBJECT

private slots:
    void selectionRule_data();
    void selectionRule();
    void rightClickClearEmptiesOnlyThatPane_data();
    void rightClickClearEmptiesOnlyThatPane();
    void leftClickOpensNoMenu();
    void clearAllDuringARelay();
    void relayOf16MiB();
};

void tst_Panes::selectionRule_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("expectedStart");
    QTest::addColumn<QString>("expectedText");

    QTest::newRow("an append keeps the start and selects to the end")
        << "append" << qint64(2) << qint64(2) << "hello world";
    QTest::newRow("an append with the start at 0 selects everything")
        << "append" << qint64(0) << qint64(0) << "hello world";
    QTest::newRow("Clear Input leaves nothing selected") << "clear" << qint64(3) << qint64(0) << "";
    // The selection runs from 2 to the end, so "z" replaces "llo" and the start moves behind it,
    // to 3.
    QTest::newRow("typing over the selection selects from after the typed text")
        << "type" << qint64(2) << qint64(3) << "hez";
    QTest::newRow("typing at the start replaces the selected text")
        << "type" << qint64(0) << qint64(1) << "z";
}

void tst_Panes::selectionRule() {
    QFETCH(QString, change);
    QFETCH(qint64, start);
    QFETCH(qint64, expectedStart);
    QFETCH(QString, expectedText);

    RelayFixture fixture;
    TrafficPane *in = pane(fixture.window(), "txtInData");
    in->appendBytes("hello");
    // The first append to a new pane selects all of it.
    QCOMPARE(in->selLength(), in->textLength());
    // The start is set with nothing selected, and the length then asks for the whole text, enough
    // to reach the end from any start.
    in->setSelection(start, start);
    // The rule has run on the first change; a new start is taken as the user left it.
    in->setSelLength(in->textLength());

    if (change == QLatin1String("append")) {
        in->appendBytes(" world");
    } else if (change == QLatin1String("clear")) {
        fixture.window().findChild<QAction *>(QStringLiteral("mnuci"))->trigger();
    } else {
        in->setFocus();
        QTest::keyClick(in, Qt::Key_Z);
    }
    QCOMPARE(in->text(), expectedText);
    QCOMPARE(in->selStart(), expectedStart);
    // Whatever the change, the selection must reach the end of the text.
    QCOMPARE(in->selStart() + in->selLength(), in->textLength());
}

void tst_Panes::rightClickClearEmptiesOnlyThatPane_data() {
    QTest::addColumn<QByteArray>("clicked");
    QTest::addColumn<QByteArray>("other");
    QTest::addColumn<QString>("target");
    QTest::newRow("the Input pane") << QByteArray("txtInData") << QByteArray("txtOutData") << "in";
    QTest::newRow("the Output pane")
        << QByteArray("txtOutData") << QByteArray("txtInData") << "out";
}

void tst_Panes::rightClickClearEmptiesOnlyThatPane() {
    QFETCH(QByteArray, clicked);
    QFETCH(QByteArray, other);
    QFETCH(QString, target);

    RelayFixture fixture;
    // The window has to be on screen before a simulated click can open a menu over it.
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.window()));
    TrafficPane *victim = pane(fixture.window(), clicked.constData());
    TrafficPane *spared = pane(fixture.window(), other.constData());
    victim->appendBytes("to be cleared");
    spared->appendBytes("to be kept");

    bool opened = false;
    // Queued before the click, because the click does not return while the menu is open.
    clearFromTheMenuOnceOpen(&opened);
    QTest::mouseClick(victim->viewport(), Qt::RightButton, {}, QPoint(20, 10));
    // Checked first, so that a menu that never opened is not taken for a Clear that failed.
    QVERIFY(opened);
    QCOMPARE(fixture.window().ClearTarget, target);
    QCOMPARE(victim->text(), QString());
    QCOMPARE(victim->selLength(), 0);
    QCOMPARE(spared->text(), QStringLiteral("to be kept"));
}

void tst_Panes::leftClickOpensNoMenu() {
    RelayFixture fixture;
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.window()));
    TrafficPane *in = pane(fixture.window(), "txtInData");
    TrafficPane *out = pane(fixture.window(), "txtOutData");
    in->appendBytes("input");

    // A right click on Output sets the target; the menu is closed without a choice.
    QTimer::singleShot(0, [] {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    });
    // Leaves "out" as the target. Were a left click on Input to run the menu's code, the target
    // would change to "in" and the last checks would show it.
    QTest::mouseClick(out->viewport(), Qt::RightButton, {}, QPoint(20, 10));
    QCOMPARE(fixture.window().ClearTarget, QStringLiteral("out"));

    // A menu that opens is counted and closed again, so that one run in a loop of its own shows
    // as a failure, not a hang.
    int menus = 0;
    QTimer watcher;
    watcher.setInterval(10);
    connect(&watcher, &QTimer::timeout, &watcher, [&menus] {
        if (QWidget *popup = QApplication::activePopupWidget()) {
            ++menus;
            popup->close();
        }
    });
    watcher.start();
    QTest::mouseClick(in->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseClick(in->viewport(), Qt::MiddleButton, {}, QPoint(20, 10));
    // Whatever the clicks left queued has run once this has.
    bool settled = false;
    // Events posted to one thread at equal priority run in order, so this call comes after what
    // the clicks posted before it.
    QMetaObject::invokeMethod(
        &watcher, [&settled] { settled = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(settled);
    watcher.stop();
    QCOMPARE(menus, 0);
    QVERIFY(!QApplication::activePopupWidget());
    QCOMPARE(fixture.window().ClearTarget, QStringLiteral("out"));
    QCOMPARE(in->text(), QStringLiteral("input"));
}

void tst_Panes::clearAllDuringARelay() {
    RemotePeer peer;
    RelayFixture fixture;
    const quint16 localPort = fixture.startTo(peer);
    auto client = fixture.connectClient(localPort);
    // The client may connect before the relay has reached the peer, and peer.connection() is
    // needed next.
    QTRY_COMPARE(peer.connectionCount(), 1);
    TrafficPane *in = pane(fixture.window(), "txtInData");
    TrafficPane *out = pane(fixture.window(), "txtOutData");

    client->write("first from the client\n");
    peer.connection()->write("first from the host\n");
    QTRY_COMPARE(in->text(), QStringLiteral("first from the client\n"));
    QTRY_COMPARE(out->text(), QStringLiteral("first from the host\n"));

    fixture.window().findChild<QAction *>(QStringLiteral("mnuca"))->trigger();
    QCOMPARE(in->text(), QString());
    QCOMPARE(out->text(), QString());
    QCOMPARE(in->selLength(), 0);
    // Start staying disabled shows that Clear All left the relay running.
    QVERIFY(!fixture.button("cmdStart")->isEnabled());

    client->write("then more");
    peer.connection()->write("and an answer");
    QTRY_COMPARE(in->text(), QStringLiteral("then more"));
    QTRY_COMPARE(out->text(), QStringLiteral("and an answer"));
    // The peer has the bytes from before the Clear as well: only the panes were emptied.
    QTRY_COMPARE(peer.received(), QByteArray("first from the client\nthen more"));
    QByteArray answered;
    // The answer may come in parts, so each try adds what has arrived since. Reading again after a
    // match adds nothing as long as no more was sent.
    QTRY_VERIFY((answered += client->readAll()) == "first from the host\nand an answer");
    QCOMPARE(in->selStart() + in->selLength(), in->textLength());
}

void tst_Panes::relayOf16MiB() {
    RemotePeer peer;
    RelayFixture fixture;
    const quint16 localPort = fixture.startTo(peer);
    auto client = fixture.connectClient(localPort);
    QTRY_COMPARE(peer.connectionCount(), 1);

    const qsizetype size = 16 * 1024 * 1024;
    QRandomGenerator random(16);
    QByteArray up(size, Qt::Uninitialized), down(size, Qt::Uninitialized);
    // fillRange() counts 32-bit words, hence size / 4; the size must stay a multiple of 4 or the
    // last bytes would be left unset.
    random.fillRange(reinterpret_cast<quint32 *>(up.data()), size / 4);
    random.fillRange(reinterpret_cast<quint32 *>(down.data()), size / 4);

    QByteArray atClient;
    connect(client.get(), &QTcpSocket::readyRead, client.get(),
            [&] { atClient += client->readAll(); });
    // Both directions are sent at once, so the relay has to carry 16 MiB each way at the same
    // time.
    client->write(up);
    peer.connection()->write(down);
    QTRY_COMPARE_WITH_TIMEOUT(peer.received().size(), size, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(atClient.size(), size, 60000);
    QVERIFY(peer.received() == up);
    QVERIFY(atClient == down);

    client->disconnectFromHost();
    // The streams must have ended before the counts are compared: expectedCharacters() counts a
    // character cut at the very end as escaped bytes, while an open stream would still wait for
    // its rest.
    QTRY_VERIFY(fixture.looksIdle());
    TrafficPane *in = pane(fixture.window(), "txtInData");
    TrafficPane *out = pane(fixture.window(), "txtOutData");
    // Indexing can lag behind the relay, and textLength() is complete only once it has caught up.
    in->waitIndexed();
    out->waitIndexed();
    QCOMPARE(in->textLength(), expectedCharacters(up, in->verdicts()));
    QCOMPARE(out->textLength(), expectedCharacters(down, out->verdicts()));
    // The window takes in what was indexed at its next frame, and the selection rule with it.
    QTRY_COMPARE(in->selStart() + in->selLength(), in->textLength());
}

// The panes are widgets, so this test needs the full QApplication that QTEST_MAIN makes.
QTEST_MAIN(tst_Panes)
#include "tst_panes.moc"
