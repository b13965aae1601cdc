#include "panes/paneink.h"

#include "panes/panedecoder.h"
#include "panes/panefallback.h"

#include <QCoreApplication>
#include <QGlyphRun>
#include <QHash>
#include <QMetaObject>
#include <QPainter>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#if defined(Q_OS_LINUX)
#include <pthread.h>
#endif

namespace PaneInk {

namespace {

enum Verdict : quint8 { Unknown, Pending, Glyph, Box };

constexpr int PageBits = 8;
constexpr int Pages = 0x110000 >> PageBits;
// Masks are a cell each, a few hundred bytes; random text brings thousands of characters.
constexpr int MostMasks = 8192;
// A glyph's ink may reach this far beyond its cell and still be seen.
constexpr int ReachCells = 4;
// Ink up to this many times its cell's width or height is made smaller to fit; more is boxed.
constexpr qreal MostShrink = 1.6;
// Antialiasing's faintest fringe does not count as ink.
constexpr int InkAlpha = 0x30;

struct Cells {
    QString font; // QFont::toString(): a font is made afresh on the thread that draws
    qreal charWidth = 7;
    int lineHeight = 14;
    int ascent = 11;
    qreal ratio = 1;
    qreal dpi = 96;
    qreal pixelSize = 12;
};

struct Table {
    std::atomic<bool> ready{false};
    std::atomic<std::atomic<quint8> *> pages[Pages] = {};

    std::mutex mutex;
    std::condition_variable work; // characters to draw, or stop
    std::condition_variable done; // verdicts given
    std::deque<char32_t> queue;
    QSet<char32_t> queued;
    QHash<char32_t, QImage> masks;
    bool wanted = false; // the window's thread waits for a mask
    bool stop = false;
    std::thread thread;
    Cells cells;
    Notifier *notifier = nullptr;

    ~Table() {
        for (auto &page : pages)
            delete[] page.load();
    }
};

Table &table() {
    static Table t;
    return t;
}

std::atomic<quint8> &slot(Table &t, char32_t cp) {
    std::atomic<std::atomic<quint8> *> &page = t.pages[cp >> PageBits];
    std::atomic<quint8> *p = page.load(std::memory_order_acquire);
    if (!p) {
        auto *fresh = new std::atomic<quint8>[1 << PageBits]();
        if (page.compare_exchange_strong(p, fresh, std::memory_order_acq_rel))
            p = fresh;
        else
            delete[] fresh;
    }
    return p[cp & ((1 << PageBits) - 1)];
}

// What drawing one character found.
struct Drawn {
    Verdict verdict;
    QImage mask;
};

class Painter final {
public:
    explicit Painter(const Cells &cells)
        : m_cells(cells)
        , m_font(fontOf(cells))
        , m_fallback(m_font, cells.pixelSize) {
        // An unassigned code point: what a character no font has draws as.
        if (!m_fallback.available())
            m_missing = render(0x0378, 1, nullptr, 0);
    }

    Drawn draw(char32_t cp) {
        const int columns = (cp >= 0x1100 && PaneDecoder::isWide(cp)) ? 2 : 1;
        QImage image;
        if (m_fallback.available()) {
            QRawFont font;
            quint32 glyph = 0;
            if (!m_fallback.find(cp, font, glyph))
                return {Box, QImage()};
            image = render(cp, columns, &font, glyph);
        } else {
            image = render(cp, columns, nullptr, 0);
            if (columns == 1 && image == m_missing)
                return {Box, QImage()};
        }
        const QRect cell = cellIn(columns);
        QRect ink;
        for (int y = 0; y < image.height(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(line[x]) >= InkAlpha)
                    ink |= QRect(x, y, 1, 1);
            }
        }
        if (ink.isEmpty())
            return {Box, QImage()};
        if (ink.width() <= cell.width() && ink.height() <= cell.height())
            return {Glyph, moved(image, ink, cell)};
        // A little too big (letters of scripts drawn wider than a fixed cell): made smaller
        // until it fits. Much bigger would be too small to read.
        const qreal scale =
            std::min(qreal(cell.width()) / ink.width(), qreal(cell.height()) / ink.height());
        if (scale < 1 / MostShrink)
            return {Box, QImage()};
        return {Glyph, shrunk(image, ink, cell, scale)};
    }

    // Ink that fits but lies beside its cell (a combining mark reaching back over the character
    // before it) is moved into the cell.
    QImage moved(const QImage &image, const QRect &ink, const QRect &cell) const {
        int dx = 0, dy = 0;
        if (ink.left() < cell.left())
            dx = ink.left() - cell.left();
        else if (ink.right() > cell.right())
            dx = ink.right() - cell.right();
        if (ink.top() < cell.top())
            dy = ink.top() - cell.top();
        else if (ink.bottom() > cell.bottom())
            dy = ink.bottom() - cell.bottom();
        QImage mask = image.copy(cell.translated(dx, dy));
        mask.setDevicePixelRatio(m_cells.ratio);
        return mask;
    }

    QImage shrunk(const QImage &image, const QRect &ink, const QRect &cell, qreal scale) const {
        const QImage small = image.copy(ink).scaled(
            std::max(1, int(ink.width() * scale)), std::max(1, int(ink.height() * scale)),
            Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QImage mask(cell.size(), QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        // Centred across; down, as near where it was as the cell allows.
        const int x = (cell.width() - small.width()) / 2;
        const int y = std::clamp(ink.top() - cell.top(), 0, cell.height() - small.height());
        QPainter painter(&mask);
        painter.drawImage(x, y, small);
        painter.end();
        mask.setDevicePixelRatio(m_cells.ratio);
        return mask;
    }

private:
    int pad() const { return int(std::ceil(ReachCells * m_cells.charWidth)); }
    // The cell(s) in the picture render() makes, in device pixels.
    QRect cellIn(int columns) const {
        const qreal r = m_cells.ratio;
        return QRect(int(std::lround(pad() * r)), int(std::lround(m_cells.lineHeight * r)),
                     int(std::ceil(columns * m_cells.charWidth * r)),
                     int(std::lround(m_cells.lineHeight * r)));
    }

    static QFont fontOf(const Cells &cells) {
        QFont font;
        font.fromString(cells.font);
        return font;
    }

    // Draws cp with the glyph of font that has it, or else as Qt would, finding a fallback font
    // itself.
    QImage render(char32_t cp, int columns, const QRawFont *font, quint32 glyph) const {
        const qreal r = m_cells.ratio;
        const QSize logical(2 * pad() + int(std::ceil(columns * m_cells.charWidth)),
                            3 * m_cells.lineHeight);
        QImage image((QSizeF(logical) * r).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(r);
        const int dpm = int(std::lround(m_cells.dpi / 0.0254));
        image.setDotsPerMeterX(dpm);
        image.setDotsPerMeterY(dpm);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(m_font);
        painter.setPen(Qt::white);
        const QPointF baseline(pad(), m_cells.lineHeight + m_cells.ascent);
        if (font) {
            QGlyphRun run;
            run.setRawFont(*font);
            run.setGlyphIndexes({glyph});
            run.setPositions({QPointF(0, 0)});
            painter.drawGlyphRun(baseline, run);
        } else {
            painter.drawText(baseline, QString::fromUcs4(&cp, 1));
        }
        painter.end();
        image.setDevicePixelRatio(1);
        return image;
    }

    const Cells m_cells;
    const QFont m_font;
    PaneFallback m_fallback;
    QImage m_missing;
};

void run(Table &t) {
#if defined(Q_OS_LINUX)
    pthread_setname_np(pthread_self(), "pane glyphs");
#endif
    std::unique_lock<std::mutex> lock(t.mutex);
    const Cells cells = t.cells;
    lock.unlock();
    Painter painter(cells);
    lock.lock();
    while (true) {
        t.work.wait(lock, [&t] { return t.stop || !t.queue.empty(); });
        if (t.stop)
            return;
        const char32_t cp = t.queue.front();
        t.queue.pop_front();
        lock.unlock();
        Drawn drawn = painter.draw(cp);
        lock.lock();
        t.queued.remove(cp);
        std::atomic<quint8> &verdict = slot(t, cp);
        if (verdict.load(std::memory_order_relaxed) != Glyph &&
            verdict.load(std::memory_order_relaxed) != Box)
            verdict.store(drawn.verdict, std::memory_order_release);
        if (drawn.verdict == Glyph) {
            if (t.masks.size() >= MostMasks)
                t.masks.clear();
            t.masks.insert(cp, drawn.mask);
        }
        t.done.notify_all();
        if (t.wanted && t.queue.empty()) {
            t.wanted = false;
            QMetaObject::invokeMethod(t.notifier, &Notifier::drawn, Qt::QueuedConnection);
        }
    }
}

// Called as the application ends, before the fonts go.
void shutDown() {
    Table &t = table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        t.stop = true;
        t.masks.clear();
    }
    t.work.notify_all();
    t.done.notify_all();
    if (t.thread.joinable())
        t.thread.join();
    delete t.notifier;
    t.notifier = nullptr;
}

void queueLocked(Table &t, char32_t cp) {
    if (t.queued.contains(cp))
        return;
    t.queued.insert(cp);
    t.queue.push_back(cp);
    t.work.notify_one();
}

} // namespace

void configure(const QFont &font, qreal charWidth, int lineHeight, int ascent, qreal ratio,
               qreal dpi) {
    Table &t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.ready.load() || t.stop)
        return;
    const qreal pixelSize = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * dpi / 72;
    t.cells = {font.toString(), charWidth, lineHeight, ascent, ratio, dpi, pixelSize};
    t.notifier = new Notifier;
    t.thread = std::thread([&t] { run(t); });
    qAddPostRoutine(shutDown);
    t.ready.store(true, std::memory_order_release);
}

bool configured() {
    return table().ready.load(std::memory_order_acquire);
}

bool boxes(char32_t cp) {
    Table &t = table();
    if (!t.ready.load(std::memory_order_acquire))
        return false;
    std::atomic<quint8> &verdict = slot(t, cp);
    quint8 v = verdict.load(std::memory_order_acquire);
    if (v == Glyph || v == Box)
        return v == Box;
    // No font has a character that is not assigned yet: it would draw as the same empty box as
    // every other one.
    if (QChar::category(cp) == QChar::Other_NotAssigned) {
        verdict.store(Box, std::memory_order_release);
        return true;
    }
    std::unique_lock<std::mutex> lock(t.mutex);
    if (t.stop)
        return false;
    verdict.store(Pending, std::memory_order_relaxed);
    queueLocked(t, cp);
    t.done.wait(lock, [&] {
        v = verdict.load(std::memory_order_acquire);
        return t.stop || v == Glyph || v == Box;
    });
    return v == Box;
}

QImage glyph(char32_t cp) {
    Table &t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto found = t.masks.constFind(cp);
    if (found != t.masks.constEnd())
        return *found;
    if (!t.stop && t.ready.load()) {
        t.wanted = true;
        queueLocked(t, cp);
    }
    return QImage();
}

Notifier *notifier() {
    return table().notifier;
}

} // namespace PaneInk
