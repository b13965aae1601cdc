#include "panes/glyphs/paneink.h"

#include "panes/glyphs/paneglyphs.h"
#include "panes/rows/panedecoder.h"
#include "panes/store/panethreads.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace {

enum Verdict : quint8 { Unknown, Pending, Glyph, Box };

constexpr int PageBits = 8;
constexpr int Pages = 0x110000 >> PageBits;
// Masks are a cell each, about a hundred bytes; random bytes bring thousands of characters.
constexpr int MostMasks = 8192;

// A character to look at: its verdict, and its mask too when mask is set.
struct Job {
    char32_t cp;
    bool mask;
};

} // namespace

struct PaneInkTable {
    explicit PaneInkTable(PaneInk &ink)
        : owner(ink) {}

    PaneInk &owner;
    std::atomic<bool> ready{false};
    std::atomic<std::atomic<quint8> *> pages[Pages] = {};

    std::mutex mutex;
    std::condition_variable work; // jobs, or stop
    std::condition_variable done; // verdicts given
    // What a thread waits for comes first; the other characters of the pages asked about
    // follow, since text of one script brings more of the same.
    std::deque<Job> urgent;
    std::deque<Job> later;
    QSet<char32_t> maskQueued;
    QHash<char32_t, QImage> masks;
    bool maskWanted = false; // the window's thread painted a character without its mask
    bool stop = false;
    // QThreads, not bare threads: Qt then drops a thread's font engines on that thread as it
    // ends, while the fonts are still there, rather than later from a thread of its own.
    std::vector<std::unique_ptr<QThread>> threads;
    PaneCells cells;
    // The fonts' files, mapped once for all the threads.
    PaneFontFiles files;

    ~PaneInkTable() {
        for (auto &page : pages)
            delete[] page.load();
    }
};

namespace {

using Table = PaneInkTable;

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

bool decided(quint8 v) {
    return v == Glyph || v == Box;
}

// The characters of cp's page that the decoder may ask about, queued behind what waits.
void queuePageLocked(Table &t, char32_t cp) {
    const char32_t first = cp & ~char32_t((1 << PageBits) - 1);
    for (char32_t c = std::max<char32_t>(first, 0xa0); c < first + (1 << PageBits); ++c) {
        if (c == cp || PaneDecoder::isHidden(c) || QChar::category(c) == QChar::Other_NotAssigned)
            continue;
        std::atomic<quint8> &v = slot(t, c);
        if (v.load(std::memory_order_relaxed) == Unknown) {
            v.store(Pending, std::memory_order_relaxed);
            t.later.push_back({c, false});
        }
    }
}

// Each judges characters with fonts of its own. A flood of random bytes brings a hundred thousand
// characters never seen before at once, and the panes wait for their verdicts.
int glyphThreads() {
#if defined(VANTOREL_FONTS_READ_PER_THREAD)
    return std::clamp(QThread::idealThreadCount() / 2, 1, 4);
#else
    // Elsewhere each thread would load every font the system has through the system's own font
    // engine, not read apart by each thread as FreeType's are here: one, as it is tested there.
    return 1;
#endif
}

void run(Table &t) {
    // Behind the window's thread, as the panes' other helpers are.
    PaneThreads::name("pane glyphs");
    PaneThreads::runBehindWindow();
    std::unique_lock<std::mutex> lock(t.mutex);
    const PaneCells cells = t.cells;
    lock.unlock();
    PaneGlyphs glyphs(cells, t.files);
    lock.lock();
    while (true) {
        t.work.wait(lock, [&t] { return t.stop || !t.urgent.empty() || !t.later.empty(); });
        if (t.stop)
            return;
        std::deque<Job> &from = t.urgent.empty() ? t.later : t.urgent;
        const Job job = from.front();
        from.pop_front();
        std::atomic<quint8> &verdict = slot(t, job.cp);
        quint8 v = verdict.load(std::memory_order_relaxed);
        const bool needMask = job.mask && !t.masks.contains(job.cp);
        if (decided(v) && !needMask)
            continue;
        lock.unlock();
        if (!decided(v))
            v = glyphs.shows(job.cp) ? Glyph : Box;
        QImage mask;
        if (needMask && v == Glyph)
            mask = glyphs.mask(job.cp);
        lock.lock();
        if (!decided(verdict.load(std::memory_order_relaxed))) {
            verdict.store(v, std::memory_order_release);
            t.done.notify_all();
        }
        if (!mask.isNull()) {
            if (t.masks.size() >= MostMasks)
                t.masks.clear();
            t.masks.insert(job.cp, mask);
        }
        t.maskQueued.remove(job.cp);
        if (t.maskWanted && t.maskQueued.isEmpty()) {
            t.maskWanted = false;
            QMetaObject::invokeMethod(&t.owner, &PaneInk::drawn, Qt::QueuedConnection);
        }
    }
}

} // namespace

PaneInk::PaneInk()
    : m_table(std::make_unique<PaneInkTable>(*this)) {}

// Before the fonts go: the threads drop their font engines as they end.
PaneInk::~PaneInk() {
    Table &t = *m_table;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        t.stop = true;
        t.masks.clear();
    }
    t.work.notify_all();
    t.done.notify_all();
    for (auto &thread : t.threads)
        thread->wait();
    t.threads.clear();
}

void PaneInk::configure(const QFont &font, qreal charWidth, int lineHeight, int ascent, qreal ratio,
                        qreal dpi) {
    Table &t = *m_table;
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.ready.load() || t.stop)
        return;
    const qreal pixelSize = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * dpi / 72;
    t.cells = {font.toString(), charWidth, lineHeight, ascent, ratio, dpi, pixelSize};
    for (int i = 0; i < glyphThreads(); ++i) {
        t.threads.emplace_back(QThread::create([&t] { run(t); }));
        t.threads.back()->start();
    }
    t.ready.store(true, std::memory_order_release);
}

bool PaneInk::configured() const {
    return m_table->ready.load(std::memory_order_acquire);
}

bool PaneInk::boxes(char32_t cp) const {
    Table &t = *m_table;
    if (!t.ready.load(std::memory_order_acquire))
        return false;
    std::atomic<quint8> &verdict = slot(t, cp);
    quint8 v = verdict.load(std::memory_order_acquire);
    if (decided(v))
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
    if (!decided(verdict.load(std::memory_order_relaxed))) {
        if (verdict.load(std::memory_order_relaxed) == Unknown)
            queuePageLocked(t, cp);
        verdict.store(Pending, std::memory_order_relaxed);
        // With its mask: a character asked about is about to be shown.
        t.urgent.push_front({cp, true});
        t.work.notify_one();
    }
    t.done.wait(lock, [&] {
        v = verdict.load(std::memory_order_acquire);
        return t.stop || decided(v);
    });
    return v == Box;
}

bool PaneInk::known(QByteArrayView bytes) const {
    Table &t = *m_table;
    if (!t.ready.load(std::memory_order_acquire))
        return true;
    std::vector<char32_t> unknown;
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const uchar b = p[i];
        // Continuation bytes that follow a lead byte.
        const int more = b >= 0xf5 ? 0 : b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc2 ? 1 : 0;
        if (more == 0 || i + more >= n)
            continue;
        char32_t cp = b & (0x3f >> more);
        bool whole = true;
        for (int k = 1; k <= more && whole; ++k) {
            whole = (p[i + k] & 0xc0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        // Forms the decoder does not take as characters are never asked about.
        if (!whole || cp < 0xa0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) ||
            cp < (more == 2   ? 0x800u
                  : more == 3 ? 0x10000u
                              : 0u) ||
            PaneDecoder::isHidden(cp) || QChar::category(cp) == QChar::Other_NotAssigned)
            continue;
        if (!decided(slot(t, cp).load(std::memory_order_acquire)))
            unknown.push_back(cp);
        i += more;
    }
    if (unknown.empty())
        return true;
    std::lock_guard<std::mutex> lock(t.mutex);
    for (char32_t cp : unknown) {
        std::atomic<quint8> &verdict = slot(t, cp);
        if (verdict.load(std::memory_order_relaxed) == Unknown) {
            queuePageLocked(t, cp);
            verdict.store(Pending, std::memory_order_relaxed);
            t.urgent.push_back({cp, true});
        }
    }
    t.work.notify_one();
    return false;
}

QImage PaneInk::glyph(char32_t cp) {
    Table &t = *m_table;
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto found = t.masks.constFind(cp);
    if (found != t.masks.constEnd())
        return *found;
    if (!t.stop && t.ready.load() && !t.maskQueued.contains(cp)) {
        t.maskWanted = true;
        t.maskQueued.insert(cp);
        t.urgent.push_back({cp, true});
        t.work.notify_one();
    }
    return QImage();
}
