// The relay with its panes against a direct connection and socat: throughput and round trips.

#include "benchpanes.h"

namespace BenchPanes {

// ---- throughput ------------------------------------------------------------------------------

enum class Path { Direct, Vantorel, Socat };

// Seconds for total bytes from a sender to a receiver along the path.
// After a timed run: lets the relay go idle and empties its panes, or waits for socat to end.
void windDown(Path path, Vantorel *app, QProcess &socat) {
    if (app) {
        QElapsedTimer wait;
        wait.start();
        while (!app->idle() && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        app->clearAll();
    }
    if (path == Path::Socat)
        socat.waitForFinished(5000);
}

double transfer(Path path, const QByteArray &data, qint64 total, Vantorel *app) {
    quint16 remotePort = 0;
    const int listener = listenLocal(&remotePort);
    quint16 entry = remotePort;
    QProcess socat;
    if (path == Path::Vantorel) {
        entry = app->start(remotePort);
    } else if (path == Path::Socat) {
        entry = freePort();
        socat.start(QStringLiteral("socat"),
                    {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(entry),
                     QStringLiteral("TCP:127.0.0.1:%1").arg(remotePort)});
        socat.waitForStarted();
    }
    QElapsedTimer timer;
    double elapsed = 0;
    std::thread receiver, sender;
    runWhile([&](std::function<void()> done) {
        receiver = std::thread([&, done] {
            const int fd = acceptOne(listener);
            receiveAll(fd, total);
            elapsed = seconds(timer);
            ::close(fd);
            done();
        });
        sender = std::thread([&] {
            const int fd = connectLocal(entry, path == Path::Socat);
            timer.start();
            sendAll(fd, data, total);
            ::shutdown(fd, SHUT_WR);
            char byte;
            ::recv(fd, &byte, 1, 0); // until the far side closes
            ::close(fd);
        });
    });
    receiver.join();
    sender.join();
    ::close(listener);
    windDown(path, app, socat);
    return elapsed;
}

void throughput() {
    const qint64 total = 1024 * MiB;
    Vantorel app;
    std::printf("Throughput: 1 GiB one way on loopback (median of 3, GB/s)\n");
    for (Kind kind : {Kind::Text, Kind::Binary}) {
        const QByteArray data = pattern(kind);
        std::vector<double> direct, relay, socat;
        for (int run = 0; run < 3; ++run) {
            direct.push_back(double(total) / transfer(Path::Direct, data, total, nullptr) / 1e9);
            relay.push_back(double(total) / transfer(Path::Vantorel, data, total, &app) / 1e9);
            socat.push_back(double(total) / transfer(Path::Socat, data, total, nullptr) / 1e9);
        }
        const double d = median(direct), v = median(relay), s = median(socat);
        std::printf("  %-6s direct %.2f  vantorel with panes %.2f  socat %.2f   "
                    "vantorel/direct %.2f (goal >= 0.5: %s)  vantorel/socat %.2f (goal >= 2: %s)\n",
                    kindName(kind), d, v, s, v / d, verdict(v / d >= 0.5), v / s,
                    verdict(v / s >= 2));
        std::fflush(stdout);
    }
}

// ---- round trips -----------------------------------------------------------------------------

std::vector<double> pingPong(Path path, int count, Vantorel *app) {
    quint16 remotePort = 0;
    const int listener = listenLocal(&remotePort);
    quint16 entry = remotePort;
    QProcess socat;
    if (path == Path::Vantorel) {
        entry = app->start(remotePort);
    } else if (path == Path::Socat) {
        entry = freePort();
        socat.start(QStringLiteral("socat"),
                    {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(entry),
                     QStringLiteral("TCP:127.0.0.1:%1").arg(remotePort)});
        socat.waitForStarted();
    }
    std::vector<double> times;
    times.reserve(size_t(count));
    std::thread echo, client;
    runWhile([&](std::function<void()> done) {
        echo = std::thread([&] {
            const int fd = acceptOne(listener);
            char byte;
            while (::recv(fd, &byte, 1, 0) == 1)
                ::send(fd, &byte, 1, MSG_NOSIGNAL);
            ::close(fd);
        });
        client = std::thread([&, done] {
            const int fd = connectLocal(entry, path == Path::Socat);
            char byte = 'p';
            for (int i = 0; i < count; ++i) {
                QElapsedTimer timer;
                timer.start();
                ::send(fd, &byte, 1, MSG_NOSIGNAL);
                if (::recv(fd, &byte, 1, 0) != 1)
                    break;
                times.push_back(double(timer.nsecsElapsed()) / 1e3);
            }
            ::close(fd);
            done();
        });
    });
    client.join();
    echo.join();
    ::close(listener);
    windDown(path, app, socat);
    return times;
}

void rtt() {
    Vantorel app;
    const int count = 10000;
    const auto direct = pingPong(Path::Direct, count, nullptr);
    const auto relay = pingPong(Path::Vantorel, count, &app);
    const auto socat = pingPong(Path::Socat, count, nullptr);
    std::printf("Round trip: %d one-byte ping-pongs (microseconds)\n", count);
    std::printf("  direct   median %6.1f  p99 %6.1f\n", median(direct), percentile(direct, 0.99));
    std::printf("  vantorel median %6.1f  p99 %6.1f\n", median(relay), percentile(relay, 0.99));
    std::printf("  socat    median %6.1f  p99 %6.1f\n", median(socat), percentile(socat, 0.99));
    std::printf("  vantorel/direct median %.2f (goal <= 3: %s)\n", median(relay) / median(direct),
                verdict(median(relay) / median(direct) <= 3));
}

} // namespace BenchPanes
