#include "panes/memory/memorypressure.h"

#include <QSignalSpy>
#include <QTest>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

using namespace std::chrono_literals;

namespace {

// An eventfd stands in for the system: the kernel's cgroup pressure comes the same way.
struct FakeSource {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    void signal() const {
        const std::uint64_t one = 1;
        QCOMPARE(::write(fd, &one, sizeof one), ssize_t(sizeof one));
    }
    PressureSource source() const { return {fd, PressureSource::Kind::Readable, -1}; }
};

} // namespace

// When the system runs short of memory the window hears of it, at a pace the panes can answer.
class tst_MemoryPressure : public QObject {
    Q_OBJECT

private slots:
    void pressureIsToldAtOnce() {
        FakeSource fake;
        MemoryPressureWatch watch({fake.source()}, 200ms);
        QSignalSpy pressed(&watch, &MemoryPressureWatch::pressed);
        QVERIFY(watch.isWatching());
        fake.signal();
        QTRY_COMPARE_WITH_TIMEOUT(pressed.size(), 1, 100);
    }

    // A burst of signals within the quiet time is told once more at its end, and no more; after
    // a quiet time the next signal is told at once again.
    void aBurstIsToldOnceMoreAtTheEndOfTheQuietTime_data() {
        QTest::addColumn<int>("burst");
        QTest::newRow("one more signal") << 1;
        QTest::newRow("twenty more signals") << 20;
    }
    void aBurstIsToldOnceMoreAtTheEndOfTheQuietTime() {
        QFETCH(int, burst);
        FakeSource fake;
        MemoryPressureWatch watch({fake.source()}, 300ms);
        QSignalSpy pressed(&watch, &MemoryPressureWatch::pressed);
        fake.signal();
        QTRY_COMPARE_WITH_TIMEOUT(pressed.size(), 1, 100);
        QElapsedTimer since;
        since.start();
        for (int i = 0; i < burst; ++i) {
            fake.signal();
            QTest::qWait(5);
        }
        QCOMPARE(pressed.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(pressed.size(), 2, 1000);
        QVERIFY2(since.elapsed() >= 250, QByteArray::number(since.elapsed()));
        QTest::qWait(400);
        QCOMPARE(pressed.size(), 2);
        fake.signal();
        QTRY_COMPARE_WITH_TIMEOUT(pressed.size(), 3, 100);
    }

    // Any of the sources tells; a signal read once is not told again.
    void eachSourceTells() {
        FakeSource first;
        FakeSource second;
        MemoryPressureWatch watch({first.source(), second.source()}, 0ms);
        QSignalSpy pressed(&watch, &MemoryPressureWatch::pressed);
        second.signal();
        QTRY_COMPARE_WITH_TIMEOUT(pressed.size(), 1, 100);
        first.signal();
        QTRY_COMPARE_WITH_TIMEOUT(pressed.size(), 2, 100);
        QTest::qWait(50);
        QCOMPARE(pressed.size(), 2);
    }

    void withoutSourcesItIsSilent() {
        MemoryPressureWatch watch({}, 0ms);
        QVERIFY(!watch.isWatching());
    }

    // On this kernel the system's pressure can be watched (a trigger or a cgroup's eventfd).
    void theSystemsPressureIsWatchedWhereItIsTold() {
        if (!QFile::exists(QStringLiteral("/proc/pressure/memory")))
            QSKIP("this kernel keeps no pressure stall information");
        MemoryPressureWatch watch;
        QVERIFY(watch.isWatching());
    }
};

QTEST_GUILESS_MAIN(tst_MemoryPressure)
#include "tst_memorypressure.moc"
