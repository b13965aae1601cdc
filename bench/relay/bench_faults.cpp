// Every fault of the fault test, with the program's own 8 s watchdog, as a table: how the relay
// ended, the bytes the far peer had received in order, and whether the process is still alive
// and relaying. Exit in the middle of 256 MiB each way runs in a child process.
//
//   bench_faults [WATCHDOG-MS]     run offscreen (QT_QPA_PLATFORM=offscreen)

#include "faultscenarios.h"
#include "relayfixture.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

// Plays the faults one by one in this process and judges each outcome as a whole, then has a child
// process play the exit, which would otherwise end the table. Each row that misses an expectation
// adds one to a shared failure count, which decides the last line and the exit status. In the end
// state, a relay that is not idle hides its boxes; two boxes a and b on an idle one read as "a,b".
QString endState(const FaultOutcome &out) {
    if (!out.ended || !out.idle)
        return QStringLiteral("NOT idle");
    return out.boxes.isEmpty() ? QStringLiteral("idle, no box")
                               : QStringLiteral("idle, box \"") + out.boxes.join(u',') + u'"';
}

} // namespace

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    // The exit run below starts this same executable; the child has to turn off here, or it would
    // play the whole table itself.
    if (isExitChild())
        return runExitChild();
    const int watchdogMs = argc > 1 ? std::atoi(argv[1]) : 8000;

    std::printf("%-48s | %-28s | %12s | %-8s | %-6s | %-11s | %s\n", "fault", "end state",
                "delivered", "in order", "closed", "alive, next", "time");
    int failures = 0;
    for (const Fault fault : allFaults()) {
        QElapsedTimer clock;
        clock.start();
        // A fresh fixture for each fault keeps the state of one relay out of the next; building it
        // is part of the time shown.
        RelayFixture f;
        const FaultOutcome out = playFault(fault, f, watchdogMs);
        // The boxes are compared as one joined text, so a missing, extra or differently ordered
        // box fails the row. The delivered count is shown but not judged.
        const bool expected = out.failure.isEmpty() && out.ended && out.idle && out.inOrder &&
                              out.peersClosed && out.relaysAgain &&
                              out.boxes.join(u',') == expectedBox(fault);
        failures += !expected;
        // Reaching this line proves the process alive, hence the fixed "yes"; only the second half
        // of that column is measured.
        std::printf("%-48s | %-28s | %12lld | %-8s | %-6s | %-11s | %.1f s%s%s\n",
                    qPrintable(faultName(fault)), qPrintable(endState(out)), out.delivered,
                    out.inOrder ? "yes" : "NO", out.peersClosed ? "yes" : "NO",
                    out.relaysAgain ? "yes, relays" : "yes, NOT", clock.elapsed() / 1000.0,
                    out.failure.isEmpty() ? "" : "  ", qPrintable(out.failure));
        // Into a pipe or file stdout is buffered in blocks; flushing keeps the finished rows if a
        // later fault brings the process down.
        std::fflush(stdout);
    }

    QElapsedTimer clock;
    clock.start();
    const ExitOutcome exit =
        playExit(QCoreApplication::applicationFilePath(), {}, 64 * 1024 * 1024);
    const bool clean = exit.failure.isEmpty() && exit.ended && !exit.crashed && exit.exitCode == 0;
    // A clean exit with bytes out of order still counts as a failure, though its end state reads
    // as exit code 0.
    failures += !(clean && exit.inOrder && exit.peersClosed);
    std::printf(
        "%-48s | %-28s | %12lld | %-8s | %-6s | %-11s | %.1f s%s%s\n",
        "Exit mid-transfer (256 MiB each way)",
        clean ? "window closed, exit code 0"
              : qPrintable(QStringLiteral("exit code %1%2")
                               .arg(exit.exitCode)
                               .arg(exit.crashed ? QStringLiteral(", CRASHED") : QString())),
        exit.up + exit.down, exit.inOrder ? "yes" : "NO", exit.peersClosed ? "yes" : "NO", "ended",
        clock.elapsed() / 1000.0, exit.failure.isEmpty() ? "" : "  ", qPrintable(exit.failure));
    std::printf("%s\n",
                failures == 0
                    ? "every fault survived as expected"
                    : qPrintable(QStringLiteral("%1 faults NOT as expected").arg(failures)));
    return failures == 0 ? 0 : 1;
}
