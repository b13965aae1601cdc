#include "aboutfixture.h"
#include "relayfixture.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QTest>

namespace {

// Where the pixels of a and b differ, in logical pixels of the picture.
QRect differing(const QImage &a, const QImage &b) {
    int left = a.width(), right = -1, top = a.height(), bottom = -1;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return QRect();
    const qreal r = a.devicePixelRatio();
    return QRectF(QPointF(left / r, top / r), QPointF((right + 1) / r, (bottom + 1) / r))
        .toAlignedRect();
}

// The ink of text in font, as drawn with nothing in its way (wrapped to width where wrap is set).
QSize inkOf(const QString &text, const QFont &font, int width, bool wrap, qreal ratio) {
    const QSize area(width > 0 ? width : 2000, 400);
    QImage image((QSizeF(area) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QImage blank = image;
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(
        QRect(QPoint(0, 0), area),
        Qt::AlignLeft | Qt::AlignTop | Qt::TextHideMnemonic | (wrap ? Qt::TextWordWrap : 0), text);
    painter.end();
    return differing(image, blank).size();
}

// The window as shown, with control's text in colour: the text is what changes with it.
QImage shot(QWidget *window, QWidget *control, const QColor &colour) {
    QPalette palette = control->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (QPalette::ColorRole role :
             {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            palette.setColor(group, role, colour);
    }
    control->setPalette(palette);
    return window->grab().toImage();
}

// The rectangle a control keeps for its text, as its style lays it out, in its own pixels.
QRect contentOf(QWidget *control, const QString &text) {
    QStyle *style = control->style();
    if (auto *button = qobject_cast<QPushButton *>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        if (button->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        if (button->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        return style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    if (auto *field = qobject_cast<QLineEdit *>(control)) {
        QStyleOptionFrame option;
        option.initFrom(field);
        option.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
        option.state |= QStyle::State_Sunken;
        return style->subElementRect(QStyle::SE_LineEditContents, &option, field)
            .marginsRemoved(field->textMargins());
    }
    if (auto *frame = qobject_cast<QGroupBox *>(control)) {
        QStyleOptionGroupBox option;
        option.initFrom(frame);
        option.text = text;
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.textAlignment = frame->alignment();
        return style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, frame);
    }
    // A label's room ends a pixel before any control stacked above it on its right.
    QRect contents = control->contentsRect();
    if (QWidget *parent = control->parentWidget()) {
        const QObjectList &stack = parent->children();
        for (qsizetype i = stack.indexOf(control) + 1; i < stack.size(); ++i) {
            auto *above = qobject_cast<QWidget *>(stack[i]);
            if (above && above->isVisible() && above->geometry().intersects(control->geometry()) &&
                above->x() > control->x())
                contents.setRight(std::min(contents.right(), above->x() - control->x() - 2));
        }
    }
    return contents;
}

} // namespace

// Every text of the two windows shows whole: drawn as large as the text is, nothing of it cut
// off or covered by another control, and inside the room its control keeps for it.
class tst_TextFit : public QObject {
    Q_OBJECT

private slots:
    void everyTextShowsWholeInsideItsControl_data();
    void everyTextShowsWholeInsideItsControl();
    void everyMenuItemShowsWholeInsideItsItem_data();
    void everyMenuItemShowsWholeInsideItsItem();
};

void tst_TextFit::everyTextShowsWholeInsideItsControl_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text"); // typed into a field; empty: the control's own
    auto row = [](const char *sentence, const char *window, const char *name,
                  const char *text = "") {
        QTest::newRow(sentence) << QString::fromLatin1(window) << QString::fromLatin1(name)
                                << QString::fromLatin1(text);
    };
    row("the Remote Host label ends before its field", "Form1", "Label1");
    row("the Remote Port label ends before its field, not touching it", "Form1", "Label3");
    row("the Local Port label ends before its field", "Form1", "Label7");
    row("the Local label", "Form1", "Label4");
    row("the Remote label", "Form1", "Label5");
    row("the local status", "Form1", "lbllocal");
    row("the remote status", "Form1", "lblremote");
    row("the Options frame's title", "Form1", "frameoptions");
    row("the Input frame's title", "Form1", "framein");
    row("the Output frame's title", "Form1", "frameout");
    row("the Connections frame's title", "Form1", "FrameConnections");
    row("the Start caption is not cut at the bottom", "Form1", "cmdStart");
    row("the Stop caption, disabled, is not cut at the bottom", "Form1", "cmdStop");
    row("a host name with descenders in its field", "Form1", "txtRHost", "gyp.example");
    row("a port in the Remote Port field", "Form1", "txtRPort", "65535");
    row("a port in the Local Port field", "Form1", "txtLPort", "65535");
    row("the About box's title", "frmAbout", "lblTitle");
    row("the About box's version", "frmAbout", "lblVersion");
    row("the About box's description, wrapped", "frmAbout", "lblDescription");
    row("the About box's disclaimer, wrapped", "frmAbout", "lblDisclaimer");
    row("the OK button", "frmAbout", "cmdOK");
    row("the System Info button", "frmAbout", "cmdSysInfo");
}

void tst_TextFit::everyTextShowsWholeInsideItsControl() {
    QFETCH(QString, window);
    QFETCH(QString, name);
    QFETCH(QString, text);
    RelayFixture main;
    AboutFixture about;
    QWidget *shown = &main.window();
    if (window == QLatin1String("frmAbout")) {
        shown = about.box;
        about.box->show();
    }
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    auto *control = shown->findChild<QWidget *>(name);
    QVERIFY(control);

    bool wrap = false;
    if (auto *field = qobject_cast<QLineEdit *>(control)) {
        field->setText(text);
        field->setCursorPosition(0);
        field->deselect();
    } else if (auto *label = qobject_cast<QLabel *>(control)) {
        text = label->text();
        wrap = label->wordWrap();
    } else if (auto *button = qobject_cast<QPushButton *>(control)) {
        text = button->text();
    } else if (auto *frame = qobject_cast<QGroupBox *>(control)) {
        text = frame->title();
    }
    QVERIFY(!text.isEmpty());
    // The controls inside a frame keep their colours: only the frame's title changes.
    for (QWidget *inside : control->findChildren<QWidget *>()) {
        QPalette own = inside->palette();
        for (int group = 0; group < QPalette::NColorGroups; ++group) {
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                const auto g = QPalette::ColorGroup(group);
                const auto r = QPalette::ColorRole(role);
                own.setColor(g, r, own.color(g, r));
            }
        }
        inside->setPalette(own);
    }
    // No caret: it would count as ink.
    shown->setFocus();
    if (QWidget *focus = QApplication::focusWidget())
        focus->clearFocus();

    const QImage black = shot(shown, control, Qt::black);
    const QImage red = shot(shown, control, Qt::red);
    const QRect drawn = differing(black, red);
    QVERIFY2(!drawn.isEmpty(), "no text drawn");

    const QRect content(control->mapTo(shown, contentOf(control, text).topLeft()),
                        contentOf(control, text).size());
    const QSize ink =
        inkOf(text, control->font(), wrap ? content.width() : 0, wrap, black.devicePixelRatio());
    const QString figures = QStringLiteral("text %1x%2, drawn %3x%4 at %5,%6, room %7x%8 at %9,%10")
                                .arg(ink.width())
                                .arg(ink.height())
                                .arg(drawn.width())
                                .arg(drawn.height())
                                .arg(drawn.x())
                                .arg(drawn.y())
                                .arg(content.width())
                                .arg(content.height())
                                .arg(content.x())
                                .arg(content.y());
    // One pixel of antialiasing either way.
    QVERIFY2(drawn.width() >= ink.width() - 1 && drawn.height() >= ink.height() - 1,
             qPrintable(QStringLiteral("cut off or covered: ") + figures));
    QVERIFY2(content.contains(drawn), qPrintable(QStringLiteral("outside its room: ") + figures));
}

void tst_TextFit::everyMenuItemShowsWholeInsideItsItem_data() {
    QTest::addColumn<QString>("menu");
    QTest::newRow("the File menu") << "mnufile";
    QTest::newRow("the Edit menu") << "mnuedit";
    QTest::newRow("the Help menu") << "mnuhelp";
    QTest::newRow("the pane's menu") << "mnutxtbox";
    QTest::newRow("the notification area's menu") << "mnutray";
}

// The menu bar's titles and each menu's items: ink as large as the text, inside its item.
void tst_TextFit::everyMenuItemShowsWholeInsideItsItem() {
    QFETCH(QString, menu);
    RelayFixture main;
    QVERIFY(QTest::qWaitForWindowExposed(&main.window()));
    auto *popup = main.window().findChild<QMenu *>(menu);
    QVERIFY(popup);
    QMenuBar *bar = main.window().menuBar();
    const QList<QAction *> titles = bar->actions();
    if (titles.contains(popup->menuAction())) {
        const QRect item = bar->actionGeometry(popup->menuAction());
        const QImage black = shot(bar, bar, Qt::black);
        const QImage red = shot(bar, bar, Qt::red);
        QImage blackItem = black.copy(QRectF(QRectF(item).topLeft() * black.devicePixelRatio(),
                                             QSizeF(item.size()) * black.devicePixelRatio())
                                          .toAlignedRect());
        blackItem.setDevicePixelRatio(black.devicePixelRatio());
        QImage redItem = red.copy(QRectF(QRectF(item).topLeft() * red.devicePixelRatio(),
                                         QSizeF(item.size()) * red.devicePixelRatio())
                                      .toAlignedRect());
        redItem.setDevicePixelRatio(red.devicePixelRatio());
        const QRect drawn = differing(blackItem, redItem);
        const QSize ink = inkOf(popup->title(), bar->font(), 0, false, black.devicePixelRatio());
        QVERIFY2(drawn.width() >= ink.width() - 1 && drawn.height() >= ink.height() - 1,
                 qPrintable(QStringLiteral("%1 in the menu bar: text %2x%3, drawn %4x%5")
                                .arg(popup->title())
                                .arg(ink.width())
                                .arg(ink.height())
                                .arg(drawn.width())
                                .arg(drawn.height())));
    }
    popup->ensurePolished();
    popup->adjustSize();
    const QImage black = shot(popup, popup, Qt::black);
    const QImage red = shot(popup, popup, Qt::red);
    const qreal ratio = black.devicePixelRatio();
    for (QAction *action : popup->actions()) {
        const QRect item = popup->actionGeometry(action);
        QVERIFY(!item.isEmpty());
        const QRect pixels =
            QRectF(QRectF(item).topLeft() * ratio, QSizeF(item.size()) * ratio).toAlignedRect();
        QImage blackItem = black.copy(pixels);
        QImage redItem = red.copy(pixels);
        blackItem.setDevicePixelRatio(ratio);
        redItem.setDevicePixelRatio(ratio);
        const QRect drawn = differing(blackItem, redItem).translated(item.topLeft());
        const QSize ink = inkOf(action->text(), popup->font(), 0, false, ratio);
        const QString figures = QStringLiteral("%1: text %2x%3, drawn %4x%5, item %6x%7")
                                    .arg(action->text())
                                    .arg(ink.width())
                                    .arg(ink.height())
                                    .arg(drawn.width())
                                    .arg(drawn.height())
                                    .arg(item.width())
                                    .arg(item.height());
        QVERIFY2(drawn.width() >= ink.width() - 1 && drawn.height() >= ink.height() - 1,
                 qPrintable(figures));
        QVERIFY2(item.contains(drawn), qPrintable(figures));
    }
}

QTEST_MAIN(tst_TextFit)
#include "tst_textfit.moc"
