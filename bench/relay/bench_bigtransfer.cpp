// 256 MiB of random bytes each way at once through one relay, with both panes showing them:
// checksums at both ends, time and peak memory. The peers run on the window's thread too, so
// the time is what the relay, the panes and the peers together manage.
//
//   bench_bigtransfer [MIB]     run offscreen (QT_QPA_PLATFORM=offscreen)

#include "relayedstream.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdio>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    constexpr qint64 MiB = 1024 * 1024;
    const qint64 size = (argc > 1 ? std::atoll(argv[1]) : 256) * MiB;

    RelayedStream stream;
    if (!stream.open())
        return 1;
    RelayFixture &f = stream.f;
    const qint64 idle = stream.idleKiB;
    auto &client = stream.client;
    QTcpSocket *server = stream.server;
    QueueProbe probe(f.relaySeams());
    PatternReader atRemote(server, 1, MiB);
    PatternReader atClient(client.get(), 2, MiB);
    PatternWriter fromClient(client.get(), size, 1);
    PatternWriter fromRemote(server, size, 2);
    QElapsedTimer clock;
    clock.start();
    fromClient.start();
    fromRemote.start();
    const bool done = waitUntil(
        [&] { return atRemote.received() == size && atClient.received() == size; }, 600000);
    const double seconds = clock.elapsed() / 1000.0;
    const qint64 peak = ProcStats::peakRssKiB();

    std::printf("%lld MiB each way in %.2f s (%.0f MiB/s each way, %.0f MiB/s in all)\n",
                size / MiB, seconds, double(size) / MiB / seconds,
                2 * double(size) / MiB / seconds);
    std::printf("client to remote: sent %s, received %s, %lld bytes, first difference %lld\n",
                fromClient.checksum().constData(), atRemote.checksum().constData(),
                atRemote.received(), atRemote.firstMismatch());
    std::printf("remote to client: sent %s, received %s, %lld bytes, first difference %lld\n",
                fromRemote.checksum().constData(), atClient.checksum().constData(),
                atClient.received(), atClient.firstMismatch());
    std::printf("peak RSS %.1f MiB (idle %.1f MiB; the panes hold %.0f MiB of what passed)\n",
                ProcStats::mib(peak), ProcStats::mib(idle), 2 * double(size) / MiB);
    std::printf("most held by the relay: %.2f MiB in, %.2f MiB out\n",
                double(probe.maxInward()) / MiB, double(probe.maxOutward()) / MiB);
    const bool exact = done && fromClient.checksum() == atRemote.checksum() &&
                       fromRemote.checksum() == atClient.checksum() &&
                       atRemote.firstMismatch() < 0 && atClient.firstMismatch() < 0;
    std::printf("%s\n", exact ? "both sides byte-exact" : "NOT byte-exact");
    return exact ? 0 : 1;
}
