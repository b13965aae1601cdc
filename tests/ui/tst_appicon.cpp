#include "ui/appicon.h"

#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QTest>

class tst_AppIcon : public QObject {
    Q_OBJECT

private slots:
    void holdsEveryDrawnSize_data();
    void holdsEveryDrawnSize();
    void windowSizeIsASixteenColourPicture();
    void pictureIsNotEmpty();
    void smallestSizeIsDrawnNotScaled();
};

void tst_AppIcon::holdsEveryDrawnSize_data() {
    QTest::addColumn<int>("size");
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%d px", size) << size;
}

void tst_AppIcon::holdsEveryDrawnSize() {
    QFETCH(int, size);
    const QIcon icon = AppIcon();
    QVERIFY(!icon.isNull());
    QVERIFY2(icon.availableSizes().contains(QSize(size, size)), "no picture drawn for this size");
    // The resource itself is that size, so nothing is scaled on the way to the screen.
    const QImage image(QStringLiteral(":/icons/vantorel-%1.png").arg(size));
    QCOMPARE(image.size(), QSize(size, size));
    QCOMPARE(icon.pixmap(QSize(size, size), 1.0).size(), QSize(size, size));
}

void tst_AppIcon::windowSizeIsASixteenColourPicture() {
    const QImage image(QStringLiteral(":/icons/vantorel-32.png"));
    QVERIFY(!image.isNull());
    QCOMPARE(image.format(), QImage::Format_Indexed8);
    QVERIFY2(image.colorCount() <= 16, qPrintable(QString::number(image.colorCount())));
    QSet<QRgb> used;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            used.insert(image.pixel(x, y));
    QVERIFY(used.size() <= 16);
    QVERIFY2(used.size() >= 4, "the picture has lost its colours");
}

void tst_AppIcon::pictureIsNotEmpty() {
    // Part of the picture is see-through around the computers, the rest opaque.
    const QImage image =
        AppIcon().pixmap(QSize(48, 48), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    int clear = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            opaque += alpha == 255;
            clear += alpha == 0;
        }
    QVERIFY(opaque > image.width() * image.height() / 4);
    QVERIFY(clear > image.width() * image.height() / 4);
}

void tst_AppIcon::smallestSizeIsDrawnNotScaled() {
    // The 16 px picture is drawn pixel for pixel: no half-transparent edge pixels.
    const QImage image =
        QImage(QStringLiteral(":/icons/vantorel-16.png")).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            QVERIFY2(alpha == 0 || alpha == 255,
                     qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
        }
}

QTEST_MAIN(tst_AppIcon)
#include "tst_appicon.moc"
