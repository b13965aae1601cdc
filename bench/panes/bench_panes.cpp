// Figures for the traffic panes and the relay behind them: throughput, round trips, append cost,
// memory held and the lateness of the window's timers while big streams are shown.
//
//   bench_panes                  every section, each in a process of its own
//   bench_panes SECTION [...]    throughput, rtt, append, ingest, index, memory, lateness
//
// Run it offscreen (QT_QPA_PLATFORM=offscreen). Peers are plain blocking sockets in threads of
// their own, so that only the relay runs on the window's thread.

#include "loglines.h"
#include "panes/panestore.h"
#include "panes/trafficpane.h"
#include "plainsockets.h"
#include "ui/messageboxes.h"
#include "window/form1.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// ---- data -----------------------------------------------------------------------------------

enum class Kind { Text, Binary, Mixed, Unicode, MostlyText };

const char *kindName(Kind kind) {
    switch (kind) {
    case Kind::Text:
        return "text";
    case Kind::Binary:
        return "binary";
    case Kind::Mixed:
        return "mixed";
    case Kind::Unicode:
        return "utf-8";
    case Kind::MostlyText:
        return "mostly text";
    }
    return "?";
}

// Four MiB that are sent over and over: log lines, random bytes, three parts text to one part
// binary, or text in several scripts, where nearly every character takes more than one byte.
QByteArray pattern(Kind kind) {
    QRandomGenerator random(42);
    if (kind == Kind::Unicode) {
        const QByteArray words[] = {
            "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",         // Cyrillic
            "\xce\xba\xcf\x8c\xcf\x83\xce\xbc\xce\xb5",                 // Greek
            "caf\xc3\xa9 na\xc3\xafve",                                 // Latin with accents
            "\xe2\x80\x94 \xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac", // punctuation, euro
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",                     // CJK
            "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4",                     // Hangul
            "\xf0\x9f\x98\x80\xf0\x9f\x91\x8d",                         // emoji
        };
        QByteArray text;
        for (int i = 0; text.size() < 4 * MiB; ++i)
            text += words[random.bounded(7)] + (i % 9 == 8 ? "\n" : " ");
        text.truncate(4 * MiB);
        return text;
    }
    if (kind == Kind::MostlyText)
        return logLines(random, 4 * MiB, true);
    QByteArray text;
    for (int i = 0; text.size() < 4 * MiB; ++i)
        text += "2026-12-22 11:" + QByteArray::number(10 + i % 50) + ":" +
                QByteArray::number(10 + i % 47) + " INFO request " + QByteArray::number(i) +
                " GET /files/report-" + QByteArray::number(random.bounded(100000)) + ".csv 200 " +
                QByteArray::number(random.bounded(1 << 20)) + " bytes\r\n";
    text.truncate(4 * MiB);
    QByteArray binary(4 * MiB, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(binary.data()), binary.size() / 4);
    if (kind == Kind::Text)
        return text;
    if (kind == Kind::Binary)
        return binary;
    QByteArray mixed;
    for (qint64 at = 0; mixed.size() < 4 * MiB; at += 64 * 1024)
        mixed += text.mid(at, 48 * 1024) + binary.mid(at, 16 * 1024);
    return mixed.left(4 * MiB);
}

// ---- plain sockets --------------------------------------------------------------------------

using namespace PlainSockets;

quint16 freePort() {
    quint16 port = 0;
    ::close(listenLocal(&port));
    return port;
}

void sendAll(int fd, const QByteArray &data, qint64 total) {
    const qint64 block = 256 * 1024;
    qint64 sent = 0, at = 0;
    while (sent < total) {
        const qint64 n = std::min({block, total - sent, qint64(data.size()) - at});
        const ssize_t done = ::send(fd, data.constData() + at, size_t(n), MSG_NOSIGNAL);
        if (done <= 0)
            return;
        sent += done;
        at = (at + done) % data.size();
    }
}

double seconds(const QElapsedTimer &timer) {
    return double(timer.nsecsElapsed()) / 1e9;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

const char *verdict(bool met) {
    return met ? "met" : "NOT met";
}

// ---- the program's window -------------------------------------------------------------------

class SilentBoxes final : public MessageBoxes {
public:
    void show(QWidget *, const QString &text, const QString &title, Icon) override {
        std::fprintf(stderr, "message box: %s: %s\n", qPrintable(title), qPrintable(text));
    }
};

class Vantorel {
public:
    Vantorel() {
        Form1Services services;
        services.messages = &m_boxes;
        services.programFolder = m_folder.path();
        m_window = std::make_unique<Form1>(services);
        m_window->show();
    }

    // Starts listening on a free port, relaying to remotePort; returns the local port.
    quint16 start(quint16 remotePort) {
        const quint16 local = freePort();
        field("txtRHost")->setText(QStringLiteral("127.0.0.1"));
        field("txtRPort")->setText(QString::number(remotePort));
        field("txtLPort")->setText(QString::number(local));
        m_window->findChild<QPushButton *>(QStringLiteral("cmdStart"))->click();
        return local;
    }
    void clearAll() { m_window->findChild<QAction *>(QStringLiteral("mnuca"))->trigger(); }
    TrafficPane *pane(const char *name) {
        return m_window->findChild<TrafficPane *>(QString::fromLatin1(name));
    }
    bool idle() const {
        return m_window->findChild<QPushButton *>(QStringLiteral("cmdStart"))->isEnabled();
    }

private:
    QLineEdit *field(const char *name) {
        return m_window->findChild<QLineEdit *>(QString::fromLatin1(name));
    }

    QTemporaryDir m_folder;
    SilentBoxes m_boxes;
    std::unique_ptr<Form1> m_window;
};

// Runs the event loop until work, on threads of its own, has finished.
void runWhile(const std::function<void(std::function<void()> done)> &work) {
    QEventLoop loop;
    std::atomic<bool> finished{false};
    auto done = [&] {
        finished = true;
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    };
    work(done);
    if (!finished)
        loop.exec();
}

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

// ---- append cost -----------------------------------------------------------------------------

// The pane as the window wires it, shown, with the selection rule after every change.
struct ShownPane {
    QWidget window;
    TrafficPane *pane = new TrafficPane(&window);
    ShownPane() {
        pane->setGeometry(8, 16, 345, 97);
        QObject::connect(pane, &TrafficPane::Change, pane, [this] { pane->selectToEnd(); });
        window.resize(377, 140);
        window.show();
    }
    void feed(const QByteArray &data, qint64 total, qsizetype chunk) {
        for (qint64 at = 0; at < total; at += chunk)
            pane->appendBytes(data.mid(qsizetype(at % data.size()), chunk));
    }
};

void append() {
    const qsizetype chunk = 16 * 1024;
    std::printf("Append cost: 1 MiB in 16 KiB chunks, with the selection rule (ms per MiB, "
                "median of 32)\n");
    for (Kind kind : {Kind::Text, Kind::Binary, Kind::Mixed, Kind::Unicode}) {
        const QByteArray data = pattern(kind);
        std::vector<QByteArray> chunks;
        for (qsizetype at = 0; at < MiB; at += chunk)
            chunks.push_back(data.mid(at, chunk));
        auto timeOneMiB = [&](ShownPane &shown) {
            QElapsedTimer timer;
            timer.start();
            for (const QByteArray &c : chunks)
                shown.pane->appendBytes(c);
            // The indexing is in the figure too.
            shown.pane->waitIndexed();
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            QCoreApplication::processEvents();
            return ms;
        };
        std::vector<double> small, large;
        {
            ShownPane shown;
            for (int rep = 0; rep < 32; ++rep) {
                shown.pane->setText(QString());
                shown.feed(data, MiB, chunk);
                shown.pane->waitIndexed();
                small.push_back(timeOneMiB(shown));
            }
        }
        {
            ShownPane shown;
            shown.feed(data, 256 * MiB, 64 * 1024);
            shown.pane->waitIndexed();
            QCoreApplication::processEvents();
            for (int rep = 0; rep < 32; ++rep)
                large.push_back(timeOneMiB(shown));
        }
        const double a = median(small), b = median(large);
        std::printf("  %-6s holding 1 MiB %.3f   holding 256 MiB %.3f   ratio %.2f (goal <= 1.5: "
                    "%s)\n",
                    kindName(kind), a, b, b / a, verdict(b / a <= 1.5));
        std::fflush(stdout);
    }
}

// ---- ingest ----------------------------------------------------------------------------------

// What taking bytes in costs, apart from indexing them: the copy path on the caller's thread,
// and a pipe that the store's own thread reads into its blocks.
void ingest() {
    const qint64 total = 256 * MiB;
    const QByteArray data = pattern(Kind::Binary);
    std::printf("Ingest: 256 MiB of random bytes into a store, without waiting for the index "
                "(median of 5)\n");
    std::vector<double> copyMs, pipeMs;
    for (int run = 0; run < 5; ++run) {
        {
            PaneStore store;
            QElapsedTimer timer;
            timer.start();
            for (qint64 at = 0; at < total; at += 64 * 1024)
                store.append(QByteArrayView(data).sliced(qsizetype(at % data.size()), 64 * 1024));
            copyMs.push_back(double(timer.nsecsElapsed()) / 1e6 / double(total / MiB));
        }
        {
            PaneStore store;
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0)
                return;
            ::fcntl(fds[1], F_SETPIPE_SZ, int(MiB));
            store.attachPipe(fds[0]);
            QElapsedTimer timer;
            timer.start();
            // Written in the relay's way: whole pipefuls, the writer waiting while the pane reads.
            for (qint64 at = 0; at < total;) {
                const qsizetype n = qsizetype(std::min<qint64>(MiB, total - at));
                const ssize_t put = ::write(fds[1], data.constData() + at % data.size(), size_t(n));
                if (put <= 0)
                    break;
                at += put;
            }
            ::close(fds[1]);
            while (store.bytesHeld() < total)
                std::this_thread::yield();
            pipeMs.push_back(double(timer.nsecsElapsed()) / 1e6 / double(total / MiB));
        }
    }
    std::printf("  copy path  %.3f ms per MiB (%.2f GB/s)\n", median(copyMs),
                double(MiB) / median(copyMs) / 1e6);
    std::printf("  pipe path  %.3f ms per MiB (%.2f GB/s), writer to store\n", median(pipeMs),
                double(MiB) / median(pipeMs) / 1e6);
}

// ---- indexing --------------------------------------------------------------------------------

// How fast a store's indexer turns held bytes into rows: 256 MiB appended in 64 KiB chunks.
// "alone": the indexing thread is held while the bytes are appended, then waitIndexed() indexes
// everything on the caller's thread, so the figure is the scan and nothing else. "with appends":
// appended while the indexing thread runs, until waitIndexed() returns.
void index() {
    const qint64 total = 256 * MiB;
    const qsizetype chunk = 64 * 1024;
    std::printf("Indexing: 256 MiB into a store of 80 columns (median of 3, MiB/s)\n");
    for (Kind kind : {Kind::Binary, Kind::Text, Kind::MostlyText, Kind::Unicode}) {
        const QByteArray data = pattern(kind);
        std::vector<double> alone, appending;
        qint64 chars = 0, rows = 0;
        for (int run = 0; run < 3; ++run) {
            {
                PaneStore store;
                store.holdIndexer(true);
                for (qint64 at = 0; at < total; at += chunk)
                    store.append(QByteArrayView(data).sliced(qsizetype(at % data.size()), chunk));
                QElapsedTimer timer;
                timer.start();
                store.waitIndexed();
                alone.push_back(double(total / MiB) / seconds(timer));
                chars = store.charCount();
                rows = store.rowCount();
            }
            {
                PaneStore store;
                QElapsedTimer timer;
                timer.start();
                for (qint64 at = 0; at < total; at += chunk)
                    store.append(QByteArrayView(data).sliced(qsizetype(at % data.size()), chunk));
                store.waitIndexed();
                appending.push_back(double(total / MiB) / seconds(timer));
            }
        }
        std::printf("  %-12s alone %7.0f   with appends %7.0f   (%lld characters, %lld rows)\n",
                    kindName(kind), median(alone), median(appending), static_cast<long long>(chars),
                    static_cast<long long>(rows));
        std::fflush(stdout);
    }
}

// ---- memory ----------------------------------------------------------------------------------

double rssMiB() {
    FILE *file = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (file) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / double(MiB);
}

void memory() {
    const QByteArray data = pattern(Kind::Mixed);
    ShownPane shown;
    QCoreApplication::processEvents();
    const double before = rssMiB();
    const qint64 total = 256 * MiB;
    for (qint64 at = 0; at < total; at += 64 * 1024) {
        shown.pane->appendBytes(data.mid(qsizetype(at % data.size()), 64 * 1024));
        if (at % (8 * MiB) == 0)
            QCoreApplication::processEvents();
    }
    shown.pane->waitIndexed();
    QCoreApplication::processEvents();
    const double after = rssMiB();
    const double perMiB = (after - before) / double(total / MiB);
    std::printf("Memory: 256 MiB of mixed text and binary held in a pane\n");
    std::printf("  RSS before %.1f MiB, after %.1f MiB: %.3f MiB per MiB held (goal <= 1.5: %s)\n",
                before, after, perMiB, verdict(perMiB <= 1.5));
}

// ---- responsiveness --------------------------------------------------------------------------

struct Lateness {
    std::vector<double> ms;
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    Lateness() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            const qint64 now = clock.nsecsElapsed();
            ms.push_back(std::max(0.0, double(now - last) / 1e6 - 10));
            last = now;
        });
    }
    void start() {
        ms.clear();
        clock.start();
        last = 0;
        timer.start();
    }
    void report(const char *what) {
        timer.stop();
        const double p99 = percentile(ms, 0.99);
        const double worst = *std::max_element(ms.begin(), ms.end());
        std::printf("  %-44s ticks %5zu  p99 %6.2f ms (goal < 50: %s)  max %6.2f ms (goal < 250: "
                    "%s)\n",
                    what, ms.size(), p99, verdict(p99 < 50), worst, verdict(worst < 250));
        std::fflush(stdout);
    }
};

// Client and remote host both send total bytes (the host only when both is set) and read what
// reaches them.
void stream(Vantorel &app, const QByteArray &up, const QByteArray &down, qint64 total, bool both) {
    quint16 remotePort = 0;
    const int listener = listenLocal(&remotePort);
    const quint16 entry = app.start(remotePort);
    std::vector<std::thread> threads;
    std::atomic<int> open{2};
    runWhile([&](std::function<void()> done) {
        threads.emplace_back([&, done] {
            const int fd = acceptOne(listener);
            std::thread writer;
            if (both)
                writer = std::thread([&] { sendAll(fd, down, total); });
            receiveAll(fd, total);
            if (writer.joinable())
                writer.join();
            ::close(fd);
            if (--open == 0)
                done();
        });
        threads.emplace_back([&, done] {
            const int fd = connectLocal(entry, false);
            std::thread reader;
            if (both)
                reader = std::thread([&] { receiveAll(fd, total); });
            sendAll(fd, up, total);
            if (reader.joinable())
                reader.join();
            ::close(fd);
            if (--open == 0)
                done();
        });
    });
    for (std::thread &t : threads)
        t.join();
    ::close(listener);
    QElapsedTimer wait;
    wait.start();
    while (!app.idle() && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void lateness() {
    Vantorel app;
    Lateness late;
    std::printf("Responsiveness: lateness of a 10 ms timer on the window's thread\n");
    const QByteArray mixed = pattern(Kind::Mixed);
    const QByteArray binary = pattern(Kind::Binary);
    late.start();
    stream(app, mixed, binary, 256 * MiB, true);
    late.report("256 MiB each way, both panes (mixed / binary)");
    app.clearAll();

    const QByteArray line(4 * MiB, 'x');
    late.start();
    stream(app, line, line, 64 * MiB, false);
    late.report("one 64 MiB line without a line break");
    app.pane("txtInData")->waitIndexed();
    std::printf("  (the Input pane holds %lld characters in %lld rows)\n",
                static_cast<long long>(app.pane("txtInData")->textLength()),
                static_cast<long long>(app.pane("txtInData")->rowCount()));
}

} // namespace

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    const QStringList sections = {QStringLiteral("throughput"), QStringLiteral("rtt"),
                                  QStringLiteral("append"),     QStringLiteral("memory"),
                                  QStringLiteral("lateness"),   QStringLiteral("ingest"),
                                  QStringLiteral("index")};
    QStringList wanted = QCoreApplication::arguments().mid(1);
    if (wanted.isEmpty()) {
        // Every section in a fresh process, so that one's memory does not weigh on the next.
        int failures = 0;
        for (const QString &section : sections) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(), {section});
            child.waitForFinished(-1);
            failures += child.exitCode() != 0;
        }
        return failures;
    }
    for (const QString &section : wanted) {
        if (section == sections[0])
            throughput();
        else if (section == sections[1])
            rtt();
        else if (section == sections[2])
            append();
        else if (section == sections[3])
            memory();
        else if (section == sections[4])
            lateness();
        else if (section == sections[5])
            ingest();
        else if (section == sections[6])
            index();
        else {
            std::fprintf(stderr, "unknown section %s\n", qPrintable(section));
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
