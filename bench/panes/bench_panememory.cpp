// What a pane keeps after Clear, over many fills: a pane filled with 8 MiB and cleared, again and
// again, with random bytes (characters from all over Unicode) or with printable text. Prints the
// heap in use (after malloc_trim) every fifth of the cycles: it should end where it began.
//
//   bench_panememory [CYCLES] [random|text]     run offscreen (QT_QPA_PLATFORM=offscreen)

#include "panes/view/trafficpane.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QTest>

#include <malloc.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    const int cycles = std::max(5, argc > 1 ? std::atoi(argv[1]) : 500);
    const bool random = argc <= 2 || std::strcmp(argv[2], "text") != 0;
    TrafficPane pane;
    pane.resize(600, 400);
    pane.show();
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(1);
    std::printf("%d cycles of 8 MiB of %s, each indexed and then cleared\n", cycles,
                random ? "random bytes" : "printable text");
    size_t first = 0;
    for (int cycle = 0; cycle <= cycles; ++cycle) {
        for (int i = 0; i < 128; ++i) {
            if (random)
                generator.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            else
                for (qsizetype k = 0; k < chunk.size(); ++k)
                    chunk[k] = char(k % 79 == 78 ? '\n' : 32 + (k * 7 + i) % 90);
            pane.appendBytes(chunk);
            if (i % 16 == 0)
                QCoreApplication::processEvents();
        }
        pane.waitIndexed();
        QTest::qWait(20);
        pane.setText(QString());
        QTest::qWait(20);
        if (cycle % (cycles / 5) == 0) {
            malloc_trim(0);
            const size_t inUse = mallinfo2().uordblks;
            if (cycle == 0)
                first = inUse;
            std::printf("after cycle %4d: heap in use %7zu KiB (%+lld KiB)\n", cycle, inUse / 1024,
                        (long long)(inUse / 1024) - (long long)(first / 1024));
            std::fflush(stdout);
        }
    }
    return 0;
}
