// Figures for the row scanner alone, without a store around it: MiB/s over 256 MiB held in
// 2 MiB spans, as a store holds its blocks, for the scan, its portable form and the plain
// unit-by-unit walk.
//
//   bench_scan [MiB]

#include "loglines.h"
#include "panes/rows/panescanner.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Random bytes, log lines, and log lines with some characters of other scripts, colour escapes
// and bytes that do not decode.
QByteArray pattern(int kind) {
    QRandomGenerator random(42);
    QByteArray data;
    if (kind == 0) {
        data.resize(4 * MiB);
        random.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        return data;
    }
    return logLines(random, 4 * MiB, kind == 2);
}

using ScanFn = void (*)(PaneScanner::Index &, const std::vector<PaneScanner::Span> &, int, qint64,
                        bool, const PaneVerdicts *);

// MiB/s for one pass over held, in steps of a store's batch.
double rate(ScanFn fn, const std::vector<PaneScanner::Span> &held, qint64 total) {
    PaneScanner::Index ix = PaneScanner::Index::atStart();
    QElapsedTimer timer;
    timer.start();
    for (qint64 end = 128 * 1024; ix.done < total; end = std::min(total, end + 128 * 1024))
        fn(ix, held, 80, end, end == total, nullptr);
    return double(total) / double(MiB) / (double(timer.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const qint64 total = (args.size() > 1 ? args[1].toLongLong() : 256) * MiB;
    const char *names[] = {"binary", "text", "mostly text"};
    std::printf("Row scanner: %lld MiB at 80 columns in 2 MiB spans (best of 3, MiB/s)\n",
                static_cast<long long>(total / MiB));
    for (int kind = 0; kind < 3; ++kind) {
        const QByteArray data = pattern(kind);
        std::vector<QByteArray> blocks;
        std::vector<PaneScanner::Span> held;
        for (qint64 at = 0; at < total; at += 2 * MiB) {
            blocks.push_back(data.mid(qsizetype(at % data.size()), 2 * MiB));
            blocks.back().detach();
            held.push_back({at, reinterpret_cast<const uchar *>(blocks.back().constData()),
                            blocks.back().size()});
        }
        double fast = 0, portable = 0, plain = 0;
        for (int run = 0; run < 3; ++run) {
            fast = std::max(fast, rate(PaneScanner::scan, held, total));
            portable = std::max(portable, rate(PaneScanner::scanPortable, held, total));
            plain = std::max(plain, rate(PaneScanner::scanUnits, held, total));
        }
        std::printf("  %-12s scan %7.0f   portable %7.0f   unit by unit %7.0f\n", names[kind], fast,
                    portable, plain);
        std::fflush(stdout);
    }
    return 0;
}
