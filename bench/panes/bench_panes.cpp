// Figures for the traffic panes and the relay behind them: throughput, round trips, append cost,
// memory held, query speed and the lateness of the window's timers while big streams are shown.
//
//   bench_panes                  every section, each in a process of its own
//   bench_panes SECTION [...]    throughput, rtt, append, ingest, index, memory, queries, edits,
//                                lateness, tail
//   bench_panes memory-KIND      the memory of one kind: newlines, text, binary, mixed, utf-8
//
// Run it offscreen (QT_QPA_PLATFORM=offscreen). Peers are plain blocking sockets in threads of
// their own, so that only the relay runs on the window's thread.

#include "benchpanes.h"

#include <QApplication>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

using namespace BenchPanes;

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    using Section = void (*)();
    const std::vector<std::pair<QString, Section>> sections = {
        {QStringLiteral("throughput"), throughput}, {QStringLiteral("rtt"), rtt},
        {QStringLiteral("append"), append},         {QStringLiteral("memory"), memory},
        {QStringLiteral("lateness"), lateness},     {QStringLiteral("ingest"), ingest},
        {QStringLiteral("index"), index},           {QStringLiteral("queries"), queries},
        {QStringLiteral("edits"), edits},           {QStringLiteral("tail"), tail},
        {QStringLiteral("budget"), budget},
    };
    QStringList wanted = QCoreApplication::arguments().mid(1);
    if (wanted.isEmpty()) {
        // Every section in a fresh process, so that one's memory does not weigh on the next.
        int failures = 0;
        for (const auto &section : sections) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(), {section.first});
            child.waitForFinished(-1);
            failures += child.exitCode() != 0;
        }
        return failures;
    }
    for (const QString &name : wanted) {
        auto found = std::find_if(sections.begin(), sections.end(),
                                  [&name](const auto &section) { return section.first == name; });
        if (found != sections.end()) {
            found->second();
        } else if (name.startsWith(QStringLiteral("memory-"))) {
            const QString kind = name.mid(7);
            for (Kind k : {Kind::Newlines, Kind::Text, Kind::Binary, Kind::Mixed, Kind::Unicode})
                if (kind == QLatin1String(kindName(k)))
                    memoryOf(k);
        } else {
            std::fprintf(stderr, "unknown section %s\n", qPrintable(name));
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
