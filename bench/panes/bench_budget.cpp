// The store within a budget: a flood many times the budget, through the pipe path and the copy
// path, with the oldest blocks going and used again.

#include "benchpanes.h"

#include "panes/store/panebudget.h"

namespace BenchPanes {

namespace {

struct Flood {
    double msPerMiB = 0;
    double caughtUpMs = 0; // from the writer's end to everything kept indexed
    qint64 mostHeld = 0;   // the budget's account, sampled
    qint64 dropped = 0;
    double rssMiB = 0;
};

// The clock covers feeding the store: the pipe path ends once each byte is held or dropped, the
// copy path when the last append returns. Indexing still left over is timed apart, after the
// restart.
Flood floodThrough(bool pipe, Kind kind, qint64 total, qint64 budgetBytes) {
    const QByteArray data = pattern(kind);
    auto budget = std::make_shared<PaneBudget>(budgetBytes);
    PaneStore store(80, budget);
    Flood out;
    std::atomic<bool> done{false};
    // Only this thread writes mostHeld, and it is read after the join. Sampling every 5 ms can
    // miss a shorter peak.
    std::thread sampler([&] {
        while (!done) {
            out.mostHeld = std::max(out.mostHeld, budget->heldBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    QElapsedTimer timer;
    timer.start();
    if (pipe) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return out;
        ::fcntl(fds[1], F_SETPIPE_SZ, int(MiB));
        store.attachPipe(fds[0]);
        for (qint64 at = 0; at < total;) {
            const qsizetype n = qsizetype(std::min<qint64>(MiB, total - at));
            // The remainder stays below the pattern's size less 1 MiB, so a full 1 MiB read from
            // there cannot run past its end. The pattern must be longer than 1 MiB.
            const qsizetype from = qsizetype(at % (data.size() - MiB));
            const ssize_t put = ::write(fds[1], data.constData() + from, size_t(n));
            if (put <= 0)
                break;
            // A write may take fewer bytes than asked, so the position moves by what went in.
            at += put;
        }
        ::close(fds[1]);
        // Bytes can still sit in the pipe after the last write, so the time runs on until the
        // store accounts for them.
        while (store.droppedBytes() + store.bytesHeld() < total)
            std::this_thread::yield();
    } else {
        for (qint64 at = 0; at < total; at += 64 * 1024)
            store.append(
                QByteArrayView(data).sliced(qsizetype(at % (data.size() - MiB)), 64 * 1024));
    }
    out.msPerMiB = double(timer.nsecsElapsed()) / 1e6 / double(total / MiB);
    timer.restart();
    store.waitIndexed();
    out.caughtUpMs = double(timer.nsecsElapsed()) / 1e6;
    // Must come before the join, or the sampler would never leave its loop.
    done = true;
    sampler.join();
    out.dropped = store.droppedBytes();
    // Read while the store is still alive, so its blocks count.
    out.rssMiB = rssMiB();
    return out;
}

} // namespace

void budget() {
    const qint64 total = 4096 * MiB;
    std::printf("Budget: 4 GiB into a store with a budget of 256 MiB or 1 GiB (median of 3)\n");
    for (const qint64 limit : {256 * MiB, 1024 * MiB}) {
        for (bool pipe : {true, false}) {
            for (Kind kind : {Kind::Binary, Kind::Text}) {
                // The larger budget runs through the pipe only.
                if (limit > 256 * MiB && !pipe)
                    continue;
                std::vector<double> ms, caught;
                // Held, dropped and RSS come from the third run; only the times are medians.
                Flood last;
                for (int run = 0; run < 3; ++run) {
                    last = floodThrough(pipe, kind, total, limit);
                    ms.push_back(last.msPerMiB);
                    caught.push_back(last.caughtUpMs);
                }
                // Bytes per ms over 1e6 is GB/s: 0.5 ms per MiB gives 1048576 / 0.5 / 1e6, about
                // 2.10.
                std::printf(
                    "  %4lld MiB, %s %-7s %.3f ms per MiB (%.2f GB/s), caught up %.0f ms "
                    "after the end, held at most %lld MiB, %lld MiB dropped, RSS %.0f MiB\n",
                    static_cast<long long>(limit / MiB), pipe ? "pipe path" : "copy path",
                    kindName(kind), median(ms), double(MiB) / median(ms) / 1e6, median(caught),
                    static_cast<long long>(last.mostHeld / MiB),
                    static_cast<long long>(last.dropped / MiB), last.rssMiB);
            }
        }
    }
}

} // namespace BenchPanes
