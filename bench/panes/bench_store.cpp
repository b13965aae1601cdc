// The store alone: taking bytes in, indexing them, the memory they hold and how fast it answers.

#include "benchpanes.h"

namespace BenchPanes {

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

    // Bytes given directly while a full display pipe waits for a reader that stands still: the
    // caller reads the pipe itself first.
    std::vector<double> behindMs;
    int piped = 0;
    for (int run = 0; run < 5; ++run) {
        PaneStoreSeams seams;
        PaneStore store(80, nullptr, nullptr, &seams);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        ::fcntl(fds[1], F_SETPIPE_SZ, int(MiB));
        seams.holdReader(true);
        store.attachPipe(fds[0]);
        piped = 0;
        for (ssize_t put = 1; put > 0; piped += int(std::max<ssize_t>(put, 0)))
            put = ::write(fds[1], data.constData() + piped, size_t(64 * 1024));
        ::close(fds[1]);
        QElapsedTimer timer;
        timer.start();
        store.append(QByteArrayView(data).first(4096));
        behindMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        seams.holdReader(false);
    }
    std::printf("  a 4 KiB append behind a full pipe (%d KiB) that the reader has not read: "
                "%.2f ms on the caller's thread\n",
                piped / 1024, median(behindMs));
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
                PaneStoreSeams seams;
                PaneStore store(80, nullptr, nullptr, &seams);
                seams.holdIndexer(true);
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

constexpr Kind MemoryKinds[] = {Kind::Newlines, Kind::Text, Kind::Binary, Kind::Mixed};

// Each kind in a process of its own, so that what one freed does not hide what the next costs.
void memory() {
    std::printf("Memory: 256 MiB held in a shown pane, RSS growth per MiB held (goal <= 1.5)\n");
    std::fflush(stdout);
    for (Kind kind : MemoryKinds) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("memory-") + QString::fromLatin1(kindName(kind))});
        child.waitForFinished(-1);
    }
}

void memoryOf(Kind kind) {
    const QByteArray data = pattern(kind);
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
    std::printf("  %-9s RSS before %6.1f MiB, after %7.1f MiB: %.3f MiB per MiB held (%s)\n",
                kindName(kind), before, after, perMiB, verdict(perMiB <= 1.5));
}

// ---- queries ---------------------------------------------------------------------------------

namespace {

// total bytes of data, over and over, appended in pieces of 64 KiB as a relay appends them.
void fillIndexed(PaneStore &store, const QByteArray &data, qint64 total) {
    for (qint64 at = 0; at < total; at += 64 * 1024)
        store.append(QByteArrayView(data).sliced(qsizetype(at % data.size()), 64 * 1024));
    store.waitIndexed();
}

// Milliseconds each of 9 edits holds the caller, median and worst; the store is indexed again
// between them, as a person's keys come apart.
std::pair<double, double> editTimes(PaneStore &store, const std::function<void(int)> &edit) {
    std::vector<double> runs;
    for (int run = 0; run < 9; ++run) {
        QElapsedTimer timer;
        timer.start();
        edit(run);
        runs.push_back(double(timer.nsecsElapsed()) / 1e6);
        store.waitIndexed();
    }
    return {median(runs), *std::max_element(runs.begin(), runs.end())};
}

} // namespace

// What painting, selection and assistive technology ask of a store that holds 256 MiB: a row's
// start and units anywhere, the row of a position, a screenful of rows, and text of a range.
void queries() {
    std::printf("Queries: a store of 80 columns holding 256 MiB (microseconds per call, median of "
                "5 runs of 2000 calls at random places)\n");
    for (Kind kind : {Kind::Newlines, Kind::Text, Kind::Binary, Kind::Mixed, Kind::Unicode}) {
        PaneStore store;
        fillIndexed(store, pattern(kind), 256 * MiB);
        const qint64 rows = store.rowCount();
        const qint64 chars = store.charCount();
        QRandomGenerator random(9);
        std::vector<PaneUnit> units;
        qint64 sink = 0;
        auto time = [&](const std::function<void()> &call) {
            std::vector<double> runs;
            for (int run = 0; run < 5; ++run) {
                QElapsedTimer timer;
                timer.start();
                for (int i = 0; i < 2000; ++i)
                    call();
                runs.push_back(double(timer.nsecsElapsed()) / 1e3 / 2000);
            }
            return median(runs);
        };
        const double rowStart = time([&] {
            const qint64 row = qint64(random.bounded(quint64(rows)));
            sink += store.rowStart(row);
            store.rowUnits(row, units);
            sink += qint64(units.size());
        });
        const double rowOf =
            time([&] { sink += store.rowOf(qint64(random.bounded(quint64(chars)))); });
        const double screen = time([&] {
            const qint64 top = qint64(random.bounded(quint64(std::max<qint64>(1, rows - 50))));
            for (qint64 row = top; row < top + 50; ++row) {
                sink += store.rowStart(row);
                store.rowUnits(row, units);
            }
        });
        const double text = time([&] {
            const qint64 from = qint64(random.bounded(quint64(chars)));
            sink += store.text(from, from + 80).size();
        });
        QElapsedTimer timer;
        timer.start();
        sink += store.text(chars / 2, chars / 2 + 16 * MiB).size();
        const double bigMs = double(timer.nsecsElapsed()) / 1e6;
        // As Copy asks: piece after piece of 256 Ki characters.
        const qint64 pieces = std::min<qint64>(chars, 64 * MiB);
        timer.start();
        for (qint64 at = 0; at < pieces; at += 256 * 1024)
            sink += store.text(at, std::min(pieces, at + 256 * 1024)).size();
        const double piecesMs = double(timer.nsecsElapsed()) / 1e6;
        std::printf("  %-9s row start and units %7.2f  row of a position %7.2f  screenful of 50 "
                    "rows %8.2f  80 characters %7.2f  16 Mi characters %.0f ms  64 Mi in "
                    "Copy's pieces %.0f ms%s\n",
                    kindName(kind), rowStart, rowOf, screen, text, bigMs, piecesMs,
                    sink == 0 ? " " : "");
        std::fflush(stdout);
    }
}

// ---- edits -----------------------------------------------------------------------------------

// What a person's edit near the start of a long pane holds the window's thread for: a letter
// typed, one deleted, a line pasted, and one typed in the middle, in a store of 80 columns that
// holds 256 MiB (milliseconds per edit, median and worst of 9).
void edits() {
    std::printf("Edits: a store of 80 columns holding 256 MiB (ms per edit on the caller's thread, "
                "median / worst of 9)\n");
    for (Kind kind : {Kind::Newlines, Kind::Text, Kind::Binary, Kind::Mixed, Kind::Unicode}) {
        PaneStore store;
        fillIndexed(store, pattern(kind), 256 * MiB);
        auto time = [&](const std::function<void(int)> &edit) {
            return editTimes(store, edit);
        };
        const auto typed =
            time([&](int run) { store.replace(10 + run, 10 + run, QStringLiteral("a")); });
        const auto deleted = time([&](int run) { store.replace(10 + run, 11 + run, QString()); });
        const auto pasted = time(
            [&](int run) { store.replace(20 + run, 20 + run, QStringLiteral("a pasted line\n")); });
        const qint64 middle = store.charCount() / 2;
        const auto inMiddle =
            time([&](int run) { store.replace(middle + run, middle + run, QStringLiteral("b")); });
        std::printf("  %-9s typed %7.2f / %7.2f  deleted %7.2f / %7.2f  pasted %7.2f / %7.2f  "
                    "typed in the middle %7.2f / %7.2f\n",
                    kindName(kind), typed.first, typed.second, deleted.first, deleted.second,
                    pasted.first, pasted.second, inMiddle.first, inMiddle.second);
        std::fflush(stdout);
    }
    // One line of 64 MiB, of letters and of many scripts: an edit moves every row after it in
    // the line, so all of those are found again.
    QByteArray scripts = pattern(Kind::Unicode);
    scripts.replace('\n', ' ').replace('\r', ' ');
    for (const QByteArray &chunk : {QByteArray(64 * 1024, 'x'), scripts.left(64 * 1024)}) {
        PaneStore line;
        fillIndexed(line, chunk, 64 * MiB);
        const auto typed = editTimes(
            line, [&](int run) { line.replace(10 + run, 10 + run, QStringLiteral("a")); });
        std::printf("  one line of 64 MiB of %s: typed near its start %.2f / %.2f\n",
                    chunk.front() == 'x' ? "letters" : "many scripts", typed.first, typed.second);
    }
}

} // namespace BenchPanes
