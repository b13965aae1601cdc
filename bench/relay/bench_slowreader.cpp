// A client that sends as fast as it can to a remote that reads 1 MiB/s, for 30 s: how much
// memory the relay takes on (its queue stays bounded; the Input pane keeps what passed), and
// whether every byte arrives in order.
//
//   bench_slowreader [SECONDS [BYTES-PER-SECOND]]     run offscreen (QT_QPA_PLATFORM=offscreen)

#include "relayedstream.h"

#include "relay/bytepaths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdio>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const qint64 rate = argc > 2 ? std::atoll(argv[2]) : 1024 * 1024;
    constexpr qint64 MiB = 1024 * 1024;

    RelayedStream stream;
    if (!stream.open())
        return 1;
    RelayFixture &f = stream.f;
    const qint64 idle = stream.idleKiB;
    auto &client = stream.client;
    QTcpSocket *server = stream.server;
    QueueProbe probe(f.relaySeams());
    PatternReader atRemote(server, 1);
    PatternWriter fromClient(client.get(), qint64(1) << 40, 1);
    atRemote.setRate(rate);
    fromClient.start();

    std::printf("remote reads %.2f MiB/s for %d s; idle RSS %.1f MiB\n", double(rate) / MiB,
                seconds, ProcStats::mib(idle));
    QElapsedTimer clock;
    clock.start();
    for (int second = 5; second <= seconds; second += 5) {
        runFor(int(second * 1000 - clock.elapsed()));
        std::printf("%3d s: received %7.1f MiB, client has handed over %7.1f MiB, held by the "
                    "relay now %.1f MiB, RSS %.1f MiB\n",
                    second, double(atRemote.received()) / MiB, double(fromClient.written()) / MiB,
                    double(probe.inward()) / MiB, ProcStats::mib(ProcStats::rssKiB()));
    }
    const qint64 peak = ProcStats::peakRssKiB();

    // The client stops; everything it handed over must reach the remote, in order.
    fromClient.end();
    atRemote.setRate(0);
    const bool whole =
        waitUntil([&] { return atRemote.received() == fromClient.written(); }, 60000);
    std::printf("peak RSS %.1f MiB, %.1f MiB above idle (goal: under 64 MiB)\n",
                ProcStats::mib(peak), ProcStats::mib(peak - idle));
    std::printf("most held by the relay: %.2f MiB (bound %.0f MiB, %s)\n",
                double(probe.maxInward()) / MiB, double(Relay::QueueBoundBytes) / MiB,
                f.bytePaths().kernelAllowed() ? "kernel path" : "copying path");
    std::printf("delivered %lld of %lld bytes, %s\n", atRemote.received(), fromClient.written(),
                !whole                          ? "NOT all"
                : atRemote.firstMismatch() >= 0 ? "NOT in order"
                                                : "every byte in order");
    const bool met = whole && atRemote.firstMismatch() < 0 && peak - idle < 64 * 1024;
    std::printf("goal %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
