#pragma once

// What the benchmarks share: what the kernel says about this process (open descriptors, resident
// memory), and a wait that serves events the moment they come.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace ProcStats {

inline int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                   .size());
}

// A field of /proc/self/status in KiB (VmRSS: now, VmHWM: the peak).
inline qint64 statusKiB(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
inline qint64 rssKiB() {
    return statusKiB("VmRSS");
}
inline qint64 peakRssKiB() {
    return statusKiB("VmHWM");
}

// Starts the peak afresh from the present resident size.
inline void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

inline double mib(qint64 kib) {
    return double(kib) / 1024.0;
}

} // namespace ProcStats

// Runs the event loop until the predicate holds or the time is up. Unlike QTest::qWaitFor it does
// not sleep between rounds, so peers and relay are served as fast as events arrive.
inline bool waitUntil(const std::function<bool()> &predicate, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // Wakes the wait now and then, so that a predicate that no event changes is seen too.
    QTimer wake;
    wake.start(20);
    while (!predicate()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

inline void runFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    waitUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}
