// 1,000 relays, one after the other, in one main window: Start, a client, a short exchange each
// way, Stop. Open descriptors and resident memory after the 10th and the 1,000th show whether
// a relay leaves anything behind.
//
//   bench_cycles [CYCLES]     run offscreen (QT_QPA_PLATFORM=offscreen)

#include "benchsupport.h"
#include "relayfixture.h"
#include "streampeers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdio>

namespace {

// Drives a relay, its client and its remote from one event loop: clicks and writes only set things
// going, and the waits between them let the sockets work. One window, one remote and one local
// port last for the whole run, so whatever a cycle leaves behind adds up until the final count. A
// step that does not come about within 10 s ends the run with status 1.
bool waitFor(const std::function<bool()> &predicate) {
    return waitUntil(predicate, 10000);
}

// Lets deferred deletes and closes run until the descriptor count stops changing.
int settledDescriptors() {
    // No count is -1, so at least one 50 ms round runs; counts of 14, 12, 12 return 12 after two
    // rounds.
    int before = -1;
    int now = ProcStats::openDescriptors();
    while (now != before) {
        runFor(50);
        before = now;
        now = ProcStats::openDescriptors();
    }
    return now;
}

} // namespace

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
    RelayFixture f;
    StreamRemote remote;
    const quint16 localPort = freeLocalPort();
    f.start(QStringLiteral("127.0.0.1"), QString::number(remote.port()),
            QString::number(localPort));
    // The loop only clicks cmdStart, so the host and ports given here must last for every cycle.
    f.button("cmdStop")->click();

    int fdsAt10 = 0;
    qint64 rssAt10 = 0;
    QElapsedTimer clock;
    clock.start();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        f.button("cmdStart")->click();
        auto client = f.connectClient(localPort);
        // The remote counts over the whole run: cycle 3 needs exactly 3 accepted connections, and
        // a surplus one makes this wait run out.
        if (!waitFor([&] {
                return remote.current() && remote.acceptedCount() == cycle &&
                       f.labelText("lblremote").startsWith(QLatin1String("Connected"));
            })) {
            std::fprintf(stderr, "cycle %d: the relay did not connect\n", cycle);
            return 1;
        }
        QPointer<QTcpSocket> server = remote.current();
        client->write("ping\n");
        // TCP may deliver the five bytes in pieces, so wait for all of them before comparing.
        if (!waitFor([&] { return server->bytesAvailable() >= 5; }) ||
            server->readAll() != "ping\n") {
            std::fprintf(stderr, "cycle %d: the client's bytes did not arrive\n", cycle);
            return 1;
        }
        server->write("pong\n");
        if (!waitFor([&] { return client->bytesAvailable() >= 5; }) ||
            client->readAll() != "pong\n") {
            std::fprintf(stderr, "cycle %d: the remote's bytes did not arrive\n", cycle);
            return 1;
        }
        f.button("cmdStop")->click();
        // The QPointer turns null only once the remote's socket object is destroyed, which takes
        // the deferred deletes that the wait runs. The client is still held here, so its closing
        // is not caused by its own destruction.
        if (!waitFor(
                [&] { return client->state() == QAbstractSocket::UnconnectedState && !server; })) {
            std::fprintf(stderr, "cycle %d: Stop did not close both connections\n", cycle);
            return 1;
        }
        client.reset();
        // Ten cycles in, one-time allocations of the first relays no longer count as growth.
        // Settling comes before the memory reading, so that pending deletes are done.
        if (cycle == 10) {
            fdsAt10 = settledDescriptors();
            rssAt10 = ProcStats::rssKiB();
            std::printf("after cycle %5d: %d open descriptors, RSS %.1f MiB\n", cycle, fdsAt10,
                        ProcStats::mib(rssAt10));
        }
    }
    const int fdsAtEnd = settledDescriptors();
    const qint64 rssAtEnd = ProcStats::rssKiB();
    std::printf("after cycle %5d: %d open descriptors, RSS %.1f MiB\n", cycles, fdsAtEnd,
                ProcStats::mib(rssAtEnd));
    std::printf("%d cycles in %.1f s (%.2f ms each); descriptors %+d, RSS %+.2f MiB "
                "(goal: equal, under 5 MiB)\n",
                cycles, clock.elapsed() / 1000.0, double(clock.elapsed()) / cycles,
                fdsAtEnd - fdsAt10, ProcStats::mib(rssAtEnd - rssAt10));
    // Sizes are in KiB: growth of 5119 passes, 5120 does not. Descriptors must match exactly, so
    // even a lower count misses the goal.
    const bool met = fdsAtEnd == fdsAt10 && rssAtEnd - rssAt10 < 5 * 1024;
    std::printf("goal %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
