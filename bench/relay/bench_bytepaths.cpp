// The relay's two byte paths side by side with a direct transfer: 1 GiB one way, and 512 MiB
// each way at once, through a relay whose view only counts what it is given (the relay's own
// cost) and through the main window with both panes (what a user gets). Peers are plain
// blocking sockets in threads of their own, so only the relay runs on the window's thread.
// Medians of three, GB/s; "each way" for the both-ways rows. Below the table: the share of the
// bytes that the kernel path spliced rather than copied (the start of each burst is copied).
//
//   bench_bytepaths [MIB]     run offscreen (QT_QPA_PLATFORM=offscreen)

#include "fakerelayview.h"
#include "plainsockets.h"
#include "relayfixture.h"

#include "relay/bytepaths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;

using namespace PlainSockets;

void sendAll(int fd, qint64 total) {
    std::vector<char> block(256 * 1024);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char(i * 131 + i / 977);
    for (qint64 sent = 0; sent < total;) {
        const ssize_t n =
            ::send(fd, block.data(), size_t(std::min<qint64>(qint64(block.size()), total - sent)),
                   MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

// Seconds until both ends have received what the other sent; `entry` is where the client
// connects (the remote itself when direct). `start` opens the relay to the remote's port.
double transfer(qint64 up, qint64 down, const std::function<quint16(quint16)> &start, bool &whole) {
    quint16 remotePort = 0;
    const int listener = listenLocal(&remotePort);
    const quint16 entry = start(remotePort);
    QEventLoop loop;
    std::atomic<int> left{2};
    std::atomic<qint64> atRemote{0}, atClient{0};
    QElapsedTimer clock;
    auto done = [&] {
        if (--left == 0)
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    };
    clock.start();
    std::thread remote([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::thread writer([&] { sendAll(fd, down); });
        atRemote = receiveAll(fd, up);
        writer.join();
        ::close(fd);
        done();
    });
    std::thread client([&] {
        const int fd = connectLocal(entry);
        std::thread writer([&] { sendAll(fd, up); });
        atClient = receiveAll(fd, down);
        writer.join();
        ::close(fd);
        done();
    });
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    remote.join();
    client.join();
    ::close(listener);
    whole = atRemote == up && atClient == down;
    return seconds;
}

void waitIdle(const std::function<bool()> &idle) {
    QElapsedTimer clock;
    clock.start();
    while (!idle() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

} // namespace

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    const qint64 size = (argc > 1 ? std::atoll(argv[1]) : 1024) * MiB;
    bool allWhole = true;

    struct Way {
        const char *name;
        qint64 up, down;
    };
    const Way ways[] = {{"one way", size, 0}, {"both ways, each way", size / 2, size / 2}};
    std::printf("%-22s | %7s | %-24s | %-24s | %-24s | %-24s\n", "GB/s, median of 3", "direct",
                "relay, kernel path", "relay, copying path", "window, kernel path",
                "window, copying path");
    std::vector<QByteArray> shares;
    for (const Way &way : ways) {
        const qint64 moved = std::max(way.up, way.down);
        std::vector<double> runs[5];
        // Of the kernel-path runs: bytes spliced (each twice: into the pipe and out of it).
        qint64 spliced[2] = {0, 0};
        for (int run = 0; run < 3; ++run) {
            bool whole = true;
            runs[0].push_back(double(moved) /
                              transfer(
                                  way.up, way.down, [](quint16 port) { return port; }, whole) /
                              1e9);
            allWhole &= whole;
            for (int kind = 0; kind < 4; ++kind) {
                const bool kernel = kind % 2 == 0;
                const quint16 localPort = freeLocalPort();
                double seconds = 0;
                if (kind < 2) {
                    RelayCore core;
                    core.bytePaths.paths().setKernelAllowed(kernel);
                    core.view.keepBytes = false;
                    core.view.sumBytes = false;
                    seconds = transfer(
                        way.up, way.down,
                        [&](quint16 port) {
                            core.start(QStringLiteral("127.0.0.1"), port, localPort);
                            return localPort;
                        },
                        whole);
                    waitIdle([&] { return core.view.idle(); });
                    allWhole &= core.view.input.size == way.up && core.view.output.size == way.down;
                    spliced[kind / 2] += core.bytePaths.paths().splicedBytes();
                } else {
                    RelayFixture f;
                    f.bytePaths().setKernelAllowed(kernel);
                    seconds = transfer(
                        way.up, way.down,
                        [&](quint16 port) {
                            f.start(QStringLiteral("127.0.0.1"), QString::number(port),
                                    QString::number(localPort));
                            return localPort;
                        },
                        whole);
                    waitIdle([&] { return f.looksIdle(); });
                    spliced[kind / 2] += f.bytePaths().splicedBytes();
                }
                allWhole &= whole;
                runs[kind + 1].push_back(double(moved) / seconds / 1e9);
            }
        }
        const double direct = median(runs[0]);
        std::printf("%-22s | %7.2f", way.name, direct);
        for (int kind = 1; kind < 5; ++kind)
            std::printf(" | %5.2f (%.2fx direct)%4s", median(runs[kind]),
                        median(runs[kind]) / direct, "");
        std::printf("\n");
        std::fflush(stdout);
        const double total = 2.0 * 3 * double(way.up + way.down);
        char line[200];
        std::snprintf(
            line, sizeof line,
            "%s: spliced %.1f%% of the bytes through the relay, %.1f%% through the window",
            way.name, 100.0 * double(spliced[0]) / total, 100.0 * double(spliced[1]) / total);
        shares.emplace_back(line);
    }
    for (const QByteArray &line : shares)
        std::printf("kernel path, %s\n", line.constData());
    std::printf("%s\n",
                allWhole ? "every transfer arrived whole" : "NOT every transfer arrived whole");
    return allWhole ? 0 : 1;
}
