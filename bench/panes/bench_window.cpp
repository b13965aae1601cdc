// What the window's thread pays: appending to a shown pane, and timer lateness during floods.

#include "benchpanes.h"

namespace BenchPanes {

// ---- append cost -----------------------------------------------------------------------------

void append() {
    const qsizetype chunk = 16 * 1024;
    std::printf("Append cost: 1 MiB in 16 KiB chunks, with the selection rule (ms per MiB, "
                "median of 32)\n");
    for (Kind kind : {Kind::Text, Kind::Binary, Kind::Mixed, Kind::Unicode}) {
        const QByteArray data = pattern(kind);
        std::vector<QByteArray> chunks;
        for (qsizetype at = 0; at < MiB; at += chunk)
            chunks.push_back(data.mid(at, chunk));
        auto timeOneMiB = [&](ShownPane &shown) {
            QElapsedTimer timer;
            timer.start();
            for (const QByteArray &c : chunks)
                shown.pane->appendBytes(c);
            // The indexing is in the figure too.
            shown.pane->waitIndexed();
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            QCoreApplication::processEvents();
            return ms;
        };
        std::vector<double> small, large;
        {
            ShownPane shown;
            for (int rep = 0; rep < 32; ++rep) {
                shown.pane->setText(QString());
                shown.feed(data, MiB, chunk);
                shown.pane->waitIndexed();
                small.push_back(timeOneMiB(shown));
            }
        }
        {
            ShownPane shown;
            shown.feed(data, 256 * MiB, 64 * 1024);
            shown.pane->waitIndexed();
            QCoreApplication::processEvents();
            for (int rep = 0; rep < 32; ++rep)
                large.push_back(timeOneMiB(shown));
        }
        const double a = median(small), b = median(large);
        std::printf("  %-6s holding 1 MiB %.3f   holding 256 MiB %.3f   ratio %.2f (goal <= 1.5: "
                    "%s)\n",
                    kindName(kind), a, b, b / a, verdict(b / a <= 1.5));
        std::fflush(stdout);
    }
}
// ---- responsiveness --------------------------------------------------------------------------

struct Lateness {
    std::vector<double> ms;
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    Lateness() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            const qint64 now = clock.nsecsElapsed();
            ms.push_back(std::max(0.0, double(now - last) / 1e6 - 10));
            last = now;
        });
    }
    void start() {
        ms.clear();
        clock.start();
        last = 0;
        timer.start();
    }
    void report(const char *what) {
        timer.stop();
        const double p99 = percentile(ms, 0.99);
        const double worst = *std::max_element(ms.begin(), ms.end());
        std::printf("  %-44s ticks %5zu  p99 %6.2f ms (goal < 50: %s)  max %6.2f ms (goal < 250: "
                    "%s)\n",
                    what, ms.size(), p99, verdict(p99 < 50), worst, verdict(worst < 250));
        std::fflush(stdout);
    }
};

// Client and remote host both send total bytes (the host only when both is set) and read what
// reaches them.
void stream(Vantorel &app, const QByteArray &up, const QByteArray &down, qint64 total, bool both) {
    quint16 remotePort = 0;
    const int listener = listenLocal(&remotePort);
    const quint16 entry = app.start(remotePort);
    std::vector<std::thread> threads;
    std::atomic<int> open{2};
    runWhile([&](std::function<void()> done) {
        threads.emplace_back([&, done] {
            const int fd = acceptOne(listener);
            std::thread writer;
            if (both)
                writer = std::thread([&] { sendAll(fd, down, total); });
            receiveAll(fd, total);
            if (writer.joinable())
                writer.join();
            ::close(fd);
            if (--open == 0)
                done();
        });
        threads.emplace_back([&, done] {
            const int fd = connectLocal(entry, false);
            std::thread reader;
            if (both)
                reader = std::thread([&] { receiveAll(fd, total); });
            sendAll(fd, up, total);
            if (reader.joinable())
                reader.join();
            ::close(fd);
            if (--open == 0)
                done();
        });
    });
    for (std::thread &t : threads)
        t.join();
    ::close(listener);
    QElapsedTimer wait;
    wait.start();
    while (!app.idle() && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void lateness() {
    Vantorel app;
    Lateness late;
    std::printf("Responsiveness: lateness of a 10 ms timer on the window's thread\n");
    const QByteArray mixed = pattern(Kind::Mixed);
    const QByteArray binary = pattern(Kind::Binary);
    late.start();
    stream(app, mixed, binary, 256 * MiB, true);
    late.report("256 MiB each way, both panes (mixed / binary)");
    app.clearAll();

    const QByteArray line(4 * MiB, 'x');
    late.start();
    stream(app, line, line, 64 * MiB, false);
    late.report("one 64 MiB line without a line break");
    app.pane("txtInData")->waitIndexed();
    std::printf("  (the Input pane holds %lld characters in %lld rows)\n",
                static_cast<long long>(app.pane("txtInData")->textLength()),
                static_cast<long long>(app.pane("txtInData")->rowCount()));
}

// ---- the last bytes --------------------------------------------------------------------------

// How long a lead byte at the end of what came waits before the shown pane takes it in as its
// box, and how long its completion takes to replace it: from the append to the Change that
// brings it.
void tail() {
    ShownPane shown;
    qint64 target = 0;
    bool reached = false;
    QObject::connect(shown.pane, &TrafficPane::Change, shown.pane, [&] {
        if (shown.pane->text(target - 2, target) == QStringLiteral("\U0001F600") ||
            shown.pane->text(target - 4, target) == QStringLiteral("\\xF0"))
            reached = true;
    });
    auto waitFor = [&](const QElapsedTimer &timer) {
        while (!reached && timer.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return reached ? double(timer.nsecsElapsed()) / 1e6 : -1.0;
    };
    std::vector<double> shownMs, replacedMs;
    for (int rep = 0; rep < 20; ++rep) {
        const qint64 start = shown.pane->textLength();
        QElapsedTimer timer;
        target = start + 9;
        reached = false;
        timer.start();
        shown.pane->appendBytes("line\n\xf0");
        shownMs.push_back(waitFor(timer));
        target = start + 7;
        reached = false;
        timer.restart();
        shown.pane->appendBytes("\x9f\x98\x80");
        replacedMs.push_back(waitFor(timer));
    }
    std::printf("The last bytes: a lone lead byte at the end, 20 times (ms; -1: not within 3 s)\n");
    std::printf("  shown as its box  median %6.1f  max %6.1f (goal <= 100: %s)\n", median(shownMs),
                *std::max_element(shownMs.begin(), shownMs.end()),
                verdict(*std::min_element(shownMs.begin(), shownMs.end()) >= 0 &&
                        *std::max_element(shownMs.begin(), shownMs.end()) <= 100));
    std::printf("  replaced by its character  median %6.1f  max %6.1f\n", median(replacedMs),
                *std::max_element(replacedMs.begin(), replacedMs.end()));
}

} // namespace BenchPanes
