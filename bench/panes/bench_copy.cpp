// What a whole-pane Copy costs the window and memory, and what a client that reads the clipboard
// at once costs: how late a 10 ms timer on the window's thread runs from Copy until the client has
// read everything, how long copy() holds the window, and resident memory per MiB held; it fails
// (exit 1) when what the client read is not exactly the pane's text.
//
//   bench_copy random|text [MIB] [XPING|-] [clear]    random: every byte value; text: log lines
//
// Run it on a real X display (a virtual desktop of its own): xclip reads the clipboard. With
// XPING (the desktop's xping probe), the window is also pinged as a window manager does, every
// 50 ms from Copy to the end of the read. With clear, the pane is cleared right after Copy (the
// copy's text is then made before the Clear), and the read comes after that.

#include "benchsupport.h"
#include "loglines.h"
#include "panes/view/trafficpane.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Lateness of a 10 ms timer: how much later than asked each tick came.
class Lateness final {
public:
    Lateness() {
        m_timer.setInterval(10);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            record();
            m_clock.restart();
        });
    }
    void start() {
        m_late.clear();
        m_since.start();
        m_clock.start();
        m_timer.start();
    }
    void stop() {
        m_timer.stop();
        // The tick still to come counts how late it already is.
        record();
    }
    // When the worst tick was due, in seconds from start().
    double worstAt() const { return m_worstAt; }
    double quantile(double q) const {
        if (m_late.empty())
            return 0;
        std::vector<double> sorted = m_late;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
    }
    double worst() const {
        return m_late.empty() ? 0 : *std::max_element(m_late.begin(), m_late.end());
    }

private:
    void record() {
        const double late = std::max(0.0, double(m_clock.nsecsElapsed()) / 1e6 - 10.0);
        if (late > worst())
            m_worstAt = double(m_since.nsecsElapsed()) / 1e9 - late / 1000;
        m_late.push_back(late);
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    QElapsedTimer m_since;
    double m_worstAt = 0;
    std::vector<double> m_late;
};

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QByteArray kind = argc > 1 ? QByteArray(argv[1]) : QByteArray("random");
    const int mibHeld = argc > 2 ? std::max(1, std::atoi(argv[2])) : 256;
    QString xping = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    if (xping == QLatin1String("-"))
        xping.clear();
    const bool clearAfterCopy = argc > 4 && QByteArray(argv[4]) == "clear";
    const qint64 idle = ProcStats::rssKiB();

    TrafficPane pane;
    pane.resize(600, 400);
    pane.show();
    QRandomGenerator random(5);
    const qsizetype chunkBytes = 1 << 20;
    QByteArray chunk(chunkBytes, Qt::Uninitialized);
    for (int i = 0; i < mibHeld; ++i) {
        if (kind == "text") {
            chunk = logLines(random, chunkBytes, true);
        } else {
            random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunkBytes / 4);
        }
        pane.appendBytes(chunk);
        if (i % 16 == 0)
            QCoreApplication::processEvents();
    }
    pane.waitIndexed();
    waitUntil([] { return false; }, 300);
    const qint64 held = ProcStats::rssKiB();
    std::printf("pane: %d MiB of %s, %lld characters; RSS %.0f MiB (%.2f MiB per MiB held, "
                "idle %.0f MiB)\n",
                mibHeld, kind.constData(), static_cast<long long>(pane.textLength()),
                ProcStats::mib(held), ProcStats::mib(held - idle) / mibHeld, ProcStats::mib(idle));

    // What the client must get, before the figures count memory.
    const QByteArray shown =
        QCryptographicHash::hash(pane.text().toUtf8(), QCryptographicHash::Sha256).toHex();
    QProcess pinger;
    if (!xping.isEmpty()) {
        pinger.start(xping,
                     {QString::number(pane.winId()), QStringLiteral("50"), QStringLiteral("3600")});
        pinger.waitForStarted();
    }
    ProcStats::resetPeak();
    Lateness lateness;
    lateness.start();
    QElapsedTimer clock;
    clock.start();
    pane.setSelection(0, pane.textLength());
    pane.copy();
    const double copyMs = double(clock.nsecsElapsed()) / 1e6;
    if (clearAfterCopy) {
        pane.setText(QString());
        std::printf("Clear right after Copy took %.2f s\n", double(clock.nsecsElapsed()) / 1e9);
    }
    std::fflush(stdout);

    // A client that pastes at once, counting what it gets and hashing it (on its standard error).
    QProcess reader;
    reader.start(QStringLiteral("bash"),
                 {QStringLiteral("-c"),
                  QStringLiteral("xclip -o -selection clipboard | tee >(sha256sum >&2) | wc -c; "
                                 "wait")});
    QEventLoop loop;
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    if (reader.state() != QProcess::NotRunning)
        loop.exec();
    const double readMs = double(clock.nsecsElapsed()) / 1e6;
    lateness.stop();
    const qint64 peak = ProcStats::peakRssKiB();
    waitUntil([] { return false; }, 300);
    const qint64 after = ProcStats::rssKiB();
    const QByteArray got = reader.readAllStandardOutput().trimmed();
    if (pinger.state() != QProcess::NotRunning) {
        ::kill(pid_t(pinger.processId()), SIGINT);
        pinger.waitForFinished();
    }

    std::printf("copy() returned after %.1f ms; the client read %s bytes %.2f s after Copy\n",
                copyMs, got.constData(), readMs / 1000);
    std::printf("window timer lateness from Copy to the end of the read: p99 %.1f ms, worst "
                "%.1f ms (due %.2f s after Copy)\n",
                lateness.quantile(0.99), lateness.worst(), lateness.worstAt());
    std::printf("RSS peak %.0f MiB (%.2f MiB per MiB held); with the copy on the clipboard "
                "%.0f MiB (%.2f MiB per MiB held)\n",
                ProcStats::mib(peak), ProcStats::mib(peak - idle) / mibHeld, ProcStats::mib(after),
                ProcStats::mib(after - idle) / mibHeld);
    if (!xping.isEmpty())
        std::printf("window manager pings from Copy to the end of the read: %s\n",
                    pinger.readAllStandardOutput().trimmed().constData());
    const QByteArray read = reader.readAllStandardError().trimmed().left(64);
    std::printf("what the client read %s the pane's text\n",
                read == shown ? "is exactly" : "DIFFERS from");
    return read == shown ? 0 : 1;
}
