#pragma once

#include "panes/rows/panedecoder.h"

#include <QFont>
#include <QHash>
#include <QPalette>
#include <QPixmap>
#include <QtGlobal>

#include <algorithm>
#include <vector>

class PaneInk;
class PaneStore;
class QPainter;

// Where a pane's rows and columns fall in its viewport, for the font it shows.
struct PaneLayout {
    static constexpr int Margin = 2;
    qreal charWidth = 7;
    int lineHeight = 14;
    int ascent = 11;

    static PaneLayout forFont(const QFont &font);
    int columnsIn(int width) const { return int((width - 2 * Margin) / charWidth); }
    int rowsIn(int height) const { return std::max(1, (height - Margin) / lineHeight); }
    qreal x(qreal column) const { return Margin + column * charWidth; }
    // The top of a row, counted from the first row on screen.
    int top(qint64 row) const { return Margin + int(row) * lineHeight; }
};

// What one paint of a pane shows.
struct PaneFrame {
    qint64 first = 0; // rows first..end-1 are on screen
    qint64 end = 0;
    qint64 rows = 0; // rows known
    qint64 selFrom = 0;
    qint64 selTo = 0;
    qint64 cursor = 0;
    bool highlight = false; // the selection is shown
    bool caret = false;
};

// Placeholder boxes drawn once and then copied: each costs a rounded path and a laid-out text,
// far more than copying its picture, and random bytes bring one every few columns.
class PlaceholderCache final {
public:
    // The font, the palette or the screen changed.
    void clear() {
        m_pictures.clear();
        m_glyphs.clear();
    }

private:
    friend class PanePainter;
    static constexpr int MaxPictures = 4096;
    QHash<QString, QPixmap> m_pictures;
    // Glyphs drawn by PaneInk, in the text's colours: code point * 2 + selected.
    QHash<quint32, QImage> m_glyphs;
};

// Draws the rows of a pane that are on screen: text as it came, placeholders (and the box that
// counts bytes no longer kept) as tinted boxes with smaller letters, the selection and the caret.
// Characters beyond ASCII are copied from the masks PaneInk drew, each inside its own cell(s); this
// thread never looks for a fallback font.
class PanePainter final {
public:
    PanePainter(QPainter &painter, const PaneLayout &layout, const QPalette &palette,
                const QFont &font, PlaceholderCache &placeholders, PaneInk &ink);

    // units is room to decode a row into, kept from one paint to the next.
    void paintRows(const PaneStore &store, const PaneFrame &frame, std::vector<PaneUnit> &units);

private:
    void paintPlaceholder(const PaneUnit &u, const QString &label, const QRectF &cell,
                          bool selected);
    void paintGlyph(const PaneUnit &u, const QRectF &cell, bool selected);
    void drawPlaceholder(QPainter &painter, PaneUnit::Kind kind, const QString &label,
                         const QRectF &box, bool selected);

    QPainter &m_painter;
    const PaneLayout &m_layout;
    const QFont m_font;
    QFont m_small;
    const QColor m_text;
    const QColor m_highlightedText;
    const QColor m_highlight;
    PlaceholderCache &m_placeholders;
    PaneInk &m_ink;
};
