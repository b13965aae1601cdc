/*
 * Paints a range of a pane's rows on a fixed grid of columns. paintRows() takes each row's units
 * from the store, gathers neighbouring ASCII characters into one drawText() call, and passes
 * placeholders to paintPlaceholder() and, when the ink is configured, other characters to
 * paintGlyph(). Those two keep finished pictures in the PlaceholderCache given to the constructor,
 * so a repeated box or character is drawn once and then copied. Columns say where a unit goes,
 * while character positions are what the selection and the cursor are compared with; the two
 * advance separately, as a unit's width need not equal its character count.
 */
#include "panes/view/panepainter.h"

#include "panes/glyphs/paneink.h"
#include "panes/store/panestore.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

QColor placeholderFill(PaneUnit::Kind kind) {
    switch (kind) {
    case PaneUnit::Hex:
        return QColor(0xf6, 0xd8, 0xa8);
    case PaneUnit::CodePoint:
        return QColor(0xcf, 0xe8, 0xc9);
    default:
        return QColor(0xd4, 0xdf, 0xf2);
    }
}

// The mask's ink in one colour, written pixel by pixel: a picture a QPainter drew keeps that
// painter's engine (kilobytes) for as long as it lives, and the pane keeps thousands.
QImage tintedMask(const QImage &mask, const QColor &colour) {
    // The loop below reads one byte of coverage a pixel, so other formats are converted first.
    const QImage alpha =
        mask.format() == QImage::Format_Alpha8 ? mask : mask.convertToFormat(QImage::Format_Alpha8);
    QImage tinted(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    const QRgb rgb = colour.rgba();
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar *from = alpha.constScanLine(y);
        auto *to = reinterpret_cast<QRgb *>(tinted.scanLine(y));
        // The mask scales the colour's alpha: coverage 128 under an opaque colour gives 255 * 128
        // / 255 = 128. The format holds premultiplied pixels, so the colour parts are scaled to
        // match.
        for (int x = 0; x < alpha.width(); ++x)
            to[x] = qPremultiply(
                qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), qAlpha(rgb) * from[x] / 255));
    }
    // A new image has ratio 1; without this a mask made for ratio 2 would be drawn at twice its
    // size.
    tinted.setDevicePixelRatio(mask.devicePixelRatio());
    return tinted;
}

} // namespace

PaneLayout PaneLayout::forFont(const QFont &font) {
    const QFontMetricsF metrics(font);
    PaneLayout layout;
    layout.charWidth = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('M')));
    // Rounded up, so that rows start on whole pixels and do not overlap: a height of 14.2 gives
    // 15.
    layout.lineHeight = std::max(1, int(std::ceil(metrics.height())));
    layout.ascent = int(std::ceil(metrics.ascent()));
    return layout;
}

PanePainter::PanePainter(QPainter &painter, const PaneLayout &layout, const QPalette &palette,
                         const QFont &font, PlaceholderCache &placeholders, PaneInk &ink)
    : m_painter(painter)
    , m_layout(layout)
    , m_font(font)
    , m_small(font)
    , m_text(palette.color(QPalette::Text))
    , m_highlightedText(palette.color(QPalette::HighlightedText))
    , m_highlight(palette.color(QPalette::Highlight))
    , m_placeholders(placeholders)
    , m_ink(ink) {
    m_small.setPointSizeF(font.pointSizeF() * 0.85);
    m_painter.setFont(m_font);
}

void PanePainter::paintRows(const PaneStore &store, const PaneFrame &frame,
                            std::vector<PaneUnit> &units) {
    const qreal charWidth = m_layout.charWidth;
    const int lineHeight = m_layout.lineHeight;
    // Looked up once, then advanced by each unit's chars. The units of a row must therefore add up
    // to its full length, or the selection and caret drift on the rows below.
    qint64 chars = store.rowStart(frame.first);
    QString run;
    for (qint64 row = frame.first; row < frame.end; ++row) {
        store.rowUnits(row, units);
        const int top = m_layout.top(row - frame.first);
        const int baseline = top + m_layout.ascent;
        int column = 0;
        int runColumn = 0;
        bool runSelected = false;
        // Draws the gathered run with the column and selection state it began with, so it has to
        // be called before either is set for a new run.
        auto flush = [&] {
            if (run.isEmpty())
                return;
            m_painter.setPen(runSelected ? m_highlightedText : m_text);
            m_painter.drawText(QPointF(m_layout.x(runColumn), baseline), run);
            run.clear();
        };
        for (const PaneUnit &u : units) {
            const int width = u.columns(column);
            // Half-open ranges that overlap: with 5..8 selected, a unit at 3..6 is highlighted
            // whole, as 3 < 8 and 6 > 5, while one starting at 8 is not.
            const bool selected =
                frame.highlight && chars < frame.selTo && chars + u.chars > frame.selFrom;
            // A line end shows as half a column when selected, though the column still advances by
            // its full width.
            const QRectF cell(m_layout.x(column), top,
                              (u.kind == PaneUnit::LineEnd ? 0.5 : width) * charWidth, lineHeight);
            if (frame.caret && chars == frame.cursor)
                m_painter.fillRect(QRectF(cell.left(), top, 1, lineHeight), m_text);
            if (selected)
                m_painter.fillRect(cell, m_highlight);
            if (u.kind == PaneUnit::Text && u.value < 0x80) {
                // A run has one pen colour, so it ends where the selection starts or stops.
                if (!run.isEmpty() && runSelected != selected)
                    flush();
                if (run.isEmpty()) {
                    runColumn = column;
                    runSelected = selected;
                }
                run.append(QChar(char16_t(u.value)));
            } else {
                // The run must be drawn before this unit, as the next ASCII character starts a new
                // run at its own column.
                flush();
                if (u.kind == PaneUnit::Text) {
                    if (m_ink.configured()) {
                        paintGlyph(u, cell, selected);
                    } else {
                        QString glyph;
                        u.appendTo(glyph);
                        m_painter.setPen(selected ? m_highlightedText : m_text);
                        m_painter.drawText(QPointF(cell.left(), baseline), glyph);
                    }
                } else if (u.kind == PaneUnit::Dropped) {
                    paintPlaceholder(u, store.droppedLabel(), cell, selected);
                } else if (u.isPlaceholder()) {
                    paintPlaceholder(u, u.label(), cell, selected);
                }
            }
            column += width;
            chars += u.chars;
        }
        flush();
        // The end of an earlier row is also the start of the next one, where the check in the loop
        // paints the caret. The last row has no next one, so its end is handled here.
        if (frame.caret && chars == frame.cursor && row == frame.rows - 1)
            m_painter.fillRect(QRectF(m_layout.x(column), top, 1, lineHeight), m_text);
    }
}

void PanePainter::paintPlaceholder(const PaneUnit &u, const QString &label, const QRectF &cell,
                                   bool selected) {
    const qreal ratio = m_painter.device()->devicePixelRatioF();
    QString key = label;
    // Kind, selection and width all change the picture, so they join the label in the key; two
    // kinds with the same label would otherwise share one colour.
    key += QChar(char16_t(u'a' + u.kind));
    key += selected ? u'*' : u'-';
    key += QString::number(cell.width());
    auto &pictures = m_placeholders.m_pictures;
    auto found = pictures.constFind(key);
    if (found == pictures.constEnd()) {
        // A full cache is emptied whole, which bounds it without tracking use; what is still in
        // view is drawn again as it is met.
        if (pictures.size() >= PlaceholderCache::MaxPictures)
            pictures.clear();
        // Sized in device pixels: a cell of 16 by 15 at ratio 2 needs 32 by 30.
        QPixmap picture((cell.size() * ratio).toSize());
        picture.setDevicePixelRatio(ratio);
        // A new pixmap's contents are undefined, and the highlight has to show through around the
        // box and its rounded corners.
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        drawPlaceholder(painter, u.kind, label, QRectF(QPointF(0, 0), cell.size()), selected);
        painter.end();
        // Its pixels alone: the picture painted on keeps the painter's engine.
        found = pictures.insert(key, picture.copy());
    }
    m_painter.drawPixmap(cell.topLeft(), *found);
}

void PanePainter::paintGlyph(const PaneUnit &u, const QRectF &cell, bool selected) {
    auto &glyphs = m_placeholders.m_glyphs;
    // The lowest bit holds the selection, so both colours of a character have their own entry:
    // 0xE9 is 233 and gives 466 or 467.
    const quint32 key = quint32(u.value) * 2 + (selected ? 1 : 0);
    auto found = glyphs.constFind(key);
    if (found == glyphs.constEnd()) {
        const QImage mask = m_ink.glyph(u.value);
        if (mask.isNull()) {
            // Being drawn on the glyph thread: a faint block holds its place until the next frame.
            QColor frame = selected ? m_highlightedText : m_text;
            frame.setAlpha(80);
            m_painter.fillRect(
                QRectF(cell.left() + 1, cell.top() + 2, cell.width() - 2, cell.height() - 4),
                frame);
            // Nothing is cached for the block, so the next paint asks the ink again.
            return;
        }
        if (glyphs.size() >= PlaceholderCache::MaxPictures)
            glyphs.clear();
        found = glyphs.insert(key, tintedMask(mask, selected ? m_highlightedText : m_text));
    }
    m_painter.drawImage(QPointF(cell.left(), cell.top()), *found);
}

// A tinted box with smaller letters: never mistaken for text that arrived.
void PanePainter::drawPlaceholder(QPainter &painter, PaneUnit::Kind kind, const QString &label,
                                  const QRectF &cell, bool selected) {
    // The half pixel at either side leaves a gap of one pixel between neighbouring boxes.
    const QRectF box = cell.adjusted(0.5, 1.5, -0.5, -1);
    QPainterPath path;
    path.addRoundedRect(box, 2, 2);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, selected ? placeholderFill(kind).darker(160) : placeholderFill(kind));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(m_small);
    painter.setPen(selected ? m_highlightedText : QColor(0x60, 0x3a, 0x00));
    painter.drawText(box, Qt::AlignCenter, label);
}
