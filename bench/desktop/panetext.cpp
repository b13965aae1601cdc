// What a real traffic pane shows of a file, for checking `deskpeer expect` against it:
//
//   panetext STREAM TEXTFILE [SEED]
//
// The file goes in in pieces of random sizes (1 byte to 64 KiB), so that characters are cut
// between appends as they are between reads. Prints the pane's count before the end of the
// stream (a last unfinished unit still held back) and after it, in UTF-16 code units, and writes
// the whole text as UTF-8 to TEXTFILE. Run it offscreen (QT_QPA_PLATFORM=offscreen).

#include "panes/view/trafficpane.h"

#include <QApplication>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: panetext STREAM TEXTFILE [SEED]\n");
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "panetext: %s\n", qPrintable(in.errorString()));
        return 1;
    }
    const QByteArray stream = in.readAll();
    QRandomGenerator random(argc > 3 ? quint32(std::strtoul(argv[3], nullptr, 10)) : 1);

    TrafficPane pane;
    for (qsizetype at = 0; at < stream.size();) {
        // Mostly small pieces, now and then a big one.
        const qsizetype most = random.bounded(8) == 0 ? 65536 : 16;
        const qsizetype n = std::min(stream.size() - at, 1 + qsizetype(random.bounded(int(most))));
        pane.appendBytes(QByteArrayView(stream).sliced(at, n));
        at += n;
    }
    pane.waitIndexed();
    const qint64 held = pane.textLength();
    pane.endStream();
    const QString text = pane.text();

    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0 || !out.flush()) {
        std::fprintf(stderr, "panetext: %s\n", qPrintable(out.errorString()));
        return 1;
    }
    std::printf("bytes=%lld chars=%lld chars_held=%lld\n", qlonglong(stream.size()),
                qlonglong(text.size()), qlonglong(held));
    return 0;
}
