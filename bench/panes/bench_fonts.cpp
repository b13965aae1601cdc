// How late the window's thread gets while a pane shows characters of scripts never drawn before
// in this process, each of which needs a fallback font found:
//
//   bench_fonts scripts    one letter of every script, a screenful in one write
//   bench_fonts blocks     one letter of every 128-code-point block in one write, then the same
//                          again every 100 ms for 10 s
//   bench_fonts STREAM --bytes   writes the stream's bytes (once) to standard output, for peers
//                                that send it through the program itself (fonts_desktop.sh)
//   bench_fonts verdicts         how long a pane takes to index 256 MiB of random bytes the first
//                                time in a process, when every character they bring is judged
//                                (a font found, its ink measured), and again once all are known
//   bench_fonts boxed            writes the ranges of code points that show as "U+XXXX" because
//                                of what this machine's fonts draw ("FIRST LAST" in hex, one a
//                                line), for checkers that count what a pane shows (deskpeer)
//
// The pane is a window of its own, fed through a pipe as the relay feeds it. A 10 ms timer on
// the window's thread measures lateness; the window is named "bench_fonts" so that xping can
// ping it too. Run it on the display that is measured.

#include "panes/store/panestore.h"
#include "panes/view/trafficpane.h"
#include "ui/tahoma.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

QByteArray utf8(char32_t cp) {
    return QString::fromUcs4(&cp, 1).toUtf8();
}

QByteArray scriptLetters() {
    std::map<int, char32_t> first;
    for (char32_t cp = 0xa0; cp < 0x40000; ++cp) {
        if (!QChar::isLetter(cp))
            continue;
        const int script = QChar::script(cp);
        if (script > QChar::Script_Latin)
            first.emplace(script, cp);
    }
    QByteArray out;
    int n = 0;
    for (const auto &letter : first) {
        out += utf8(letter.second);
        if (++n % 40 == 0)
            out += '\n';
    }
    return out;
}

QByteArray blockLetters() {
    QByteArray out;
    int n = 0;
    for (char32_t block = 0x80; block < 0x110000; block += 0x80) {
        for (char32_t cp = block; cp < block + 0x80; ++cp) {
            const QChar::Category category = QChar::category(cp);
            if (category != QChar::Other_NotAssigned && category != QChar::Other_Surrogate &&
                category != QChar::Other_Control) {
                out += utf8(cp);
                if (++n % 64 == 0)
                    out += '\n';
                break;
            }
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    const QByteArray stream = argc > 1 ? QByteArray(argv[1]) : QByteArray("scripts");
    const QByteArray bytes = stream == "blocks" ? blockLetters() : scriptLetters();
    const int repeats = stream == "blocks" ? 100 : 1;
    if (argc > 2 && QByteArray(argv[2]) == "--bytes") {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    if (stream == "boxed") {
        // The fonts the program adds before its panes are made are among those that draw.
        const TahomaFonts tahoma;
        TrafficPane pane; // sets the panes' font
        char32_t first = 0;
        bool in = false;
        for (char32_t cp = 0xa0; cp <= 0x110000; ++cp) {
            const bool boxed = cp < 0x110000 && !(cp >= 0xd800 && cp <= 0xdfff) &&
                               !PaneDecoder::isHidden(cp) &&
                               PaneDecoder::showsAsCodePoint(cp, &pane.verdicts());
            if (boxed && !in)
                first = cp;
            else if (!boxed && in)
                std::printf("%X %X\n", uint(first), uint(cp - 1));
            in = boxed;
        }
        return 0;
    }

    if (stream == "verdicts") {
        TrafficPane pane; // sets the panes' font
        std::printf("bench_fonts verdicts: 256 MiB of random bytes appended to a store in 1 MiB "
                    "pieces, until its indexing thread has indexed them all\n");
        quint64 state = 0x9e3779b97f4a7c15ull;
        QByteArray random(256 * 1024 * 1024, Qt::Uninitialized);
        for (int pass = 1; pass <= 2; ++pass) {
            for (qsizetype i = 0; i < random.size(); i += 8) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                std::memcpy(random.data() + i, &state, 8);
            }
            PaneStore store;
            QElapsedTimer timer;
            timer.start();
            for (qsizetype at = 0; at < random.size(); at += 1024 * 1024)
                store.append(QByteArrayView(random).sliced(at, 1024 * 1024));
            // Done when the count stands still for a while; the wait that follows would index
            // on this thread, and must find nothing left.
            qint64 count = -1;
            qint64 changedAt = 0;
            while (count <= 0 || timer.nsecsElapsed() - changedAt < 1000 * 1000 * 1000) {
                const qint64 now = store.charCount();
                if (now != count) {
                    count = now;
                    changedAt = timer.nsecsElapsed();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            store.waitIndexed();
            std::printf("  %s: %.0f ms%s\n",
                        pass == 1 ? "first, characters judged as they come"
                                  : "again, other bytes, all known",
                        double(changedAt) / 1e6,
                        store.charCount() == count ? "" : " (not all indexed: ignore)");
        }
        // What the glyph threads keep: fonts' files mapped (shared with the system's cache) and
        // memory of their own.
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("RssAnon") || line.startsWith("RssFile"))
                    std::printf("  %s\n", line.simplified().constData());
            }
        }
        return 0;
    }

    TrafficPane pane;
    pane.setWindowTitle(QStringLiteral("bench_fonts"));
    pane.resize(700, 420);
    pane.show();

    int fds[2];
    if (::pipe(fds) != 0)
        return 2;
    std::vector<double> late;
    QElapsedTimer clock;
    QTimer tick;
    tick.setInterval(10);
    qint64 last = 0;
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.nsecsElapsed();
        late.push_back(std::max(0.0, double(now - last) / 1e6 - 10));
        last = now;
    });
    // When the text last grew: everything sent is shown by then.
    qint64 shownAt = 0;
    QObject::connect(&pane, &TrafficPane::Change, &app, [&] { shownAt = clock.nsecsElapsed(); });
    std::thread writer;
    // Starts once the window is up, so that its first frames are not counted.
    QTimer::singleShot(500, &app, [&] {
        pane.attachPipe(fds[0]);
        clock.start();
        tick.start();
        writer = std::thread([&] {
            for (int i = 0; i < repeats; ++i) {
                for (qsizetype at = 0; at < bytes.size();) {
                    const ssize_t n =
                        ::write(fds[1], bytes.constData() + at, size_t(bytes.size() - at));
                    if (n <= 0)
                        return;
                    at += n;
                }
                if (repeats > 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        QTimer::singleShot(repeats > 1 ? 11000 : 3000, &app, &QApplication::quit);
    });
    app.exec();
    writer.join();
    ::close(fds[1]);
    std::vector<double> sorted = late;
    std::sort(sorted.begin(), sorted.end());
    std::printf("bench_fonts %s: %lld bytes x %d; timer lateness over %zu ticks: p99 %.1f ms, "
                "worst %.1f ms; text last grew at %.0f ms; first ticks:",
                stream.constData(), qint64(bytes.size()), repeats, late.size(),
                sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100],
                sorted.empty() ? 0 : sorted.back(), double(shownAt) / 1e6);
    for (size_t i = 0; i < std::min<size_t>(late.size(), 8); ++i)
        std::printf(" %.0f", late[i]);
    std::printf("\n");
    return 0;
}
