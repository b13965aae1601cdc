// How long the window's thread spends drawing a pane that shows a stream, frame by frame, from
// the first frame of a fresh process. Characters beyond ASCII are copied from masks that the
// glyph thread draws, so no frame looks for a fallback font (bench_fonts measures scripts never
// drawn before); a frame may copy hundreds of masks.
//
//   bench_paint random|text|FILE [FRAMES]    FILE: its bytes, 64 KiB a frame
//
// Run it on the display that is measured (offscreen uses the same font configuration).

#include "loglines.h"
#include "panes/view/trafficpane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QByteArray source = argc > 1 ? QByteArray(argv[1]) : QByteArray("random");
    const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    QFile file;
    if (source != "random" && source != "text") {
        file.setFileName(QString::fromLocal8Bit(source));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "bench_paint: cannot read %s\n", source.constData());
            return 2;
        }
    }
    TrafficPane pane;
    pane.resize(350, 100);
    pane.show();
    QImage target(pane.size(), QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(7);
    // Between two frames of a flood the pane's end moves by far more than a screenful.
    const qsizetype perFrame = 64 * 1024;
    std::vector<double> ms;
    for (int f = 0; f < frames; ++f) {
        QByteArray chunk;
        if (file.isOpen()) {
            chunk = file.read(perFrame);
        } else if (source == "text") {
            chunk = logLines(random, perFrame, true);
        } else {
            chunk.resize(perFrame);
            random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), perFrame / 4);
        }
        pane.appendBytes(chunk);
        pane.waitIndexed();
        pane.ensureVisible(pane.textLength());
        QElapsedTimer clock;
        clock.start();
        pane.render(&target);
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("bench_paint %s: first frames (ms):", source.constData());
    for (size_t i = 0; i < std::min<size_t>(ms.size(), 10); ++i)
        std::printf(" %.1f", ms[i]);
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("; median %.2f, worst %.1f over %zu frames\n", sorted[sorted.size() / 2],
                sorted.back(), sorted.size());
    return 0;
}
