/*
 * Feeds the reader of /proc and the cgroup files with made-up systems. Each data row lists files
 * by absolute path, the process's own limits and the three figures expected. The test writes the
 * files below a temporary folder, has readMachineMemoryUnder() take that folder as the root, and
 * compares physical memory, limit and available memory. A last test reads the real machine, where
 * only plausibility can be checked.
 */
#include "panes/memory/machinememory_posix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

using Files = QMap<QByteArray, QByteArray>;

namespace {

constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 GiB = qint64(1) << 30;

// MemFree and MemAvailable differ on purpose of the check: a reader that took the free figure for
// the available one would fail the rows.
const QByteArray Meminfo = "MemTotal:       16384000 kB\n"
                           "MemFree:         1000000 kB\n"
                           "MemAvailable:    8192000 kB\n";
// A desktop with cgroup v1 for memory and the unified hierarchy beside it.
const QByteArray MountsV1 =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "41 36 0:37 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// Each line is hierarchy number, controllers and path. The memory line gives /session/run; the cpu
// and unified lines both give the root and would lead to the wrong folder.
const QByteArray CgroupsV1 = "5:cpu:/\n4:memory:/session/run\n0::/\n";
const QByteArray MountsV2 = "30 25 0:27 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
const QByteArray CgroupsV2 = "0::/user.slice/app.scope\n";
// This is 2^63 - 4096, the largest signed 64-bit value rounded down to a whole 4 KiB page.
const QByteArray Unlimited = "9223372036854771712\n";

} // namespace

// What the machine lets the process have, read from /proc and the cgroup files: here a folder of
// made-up ones.
class tst_MachineMemoryPosix : public QObject {
    Q_OBJECT

private slots:
    void readsTheTightestLimit_data() {
        QTest::addColumn<Files>("files");
        // In both process limits and in the expected limit, 0 stands for none.
        QTest::addColumn<qint64>("addressLimit");
        QTest::addColumn<qint64>("dataLimit");
        QTest::addColumn<qint64>("physical");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("available");

        // The same figures as in Meminfo, turned from kB into bytes.
        const qint64 physical = 16384000 * qint64(1024);
        const qint64 available = 8192000 * qint64(1024);
        const QByteArray v1 = "/sys/fs/cgroup/memory";
        const QByteArray v2 = "/sys/fs/cgroup";

        QTest::newRow("no cgroup and no limit: the physical memory alone")
            << Files{{"/proc/meminfo", Meminfo}} << qint64(0) << qint64(0) << physical << qint64(0)
            << available;
        // The headroom is 1024 - 100 = 924 MiB. That is less than MemAvailable, about 7.8 GiB, so
        // it is the figure expected as available.
        QTest::newRow("cgroup v1: the process's own cgroup limits it, its usage the headroom")
            << Files{{"/proc/meminfo", Meminfo},
                     {"/proc/self/mountinfo", MountsV1},
                     {"/proc/self/cgroup", CgroupsV1},
                     {v1 + "/memory.limit_in_bytes", Unlimited},
                     {v1 + "/session/memory.limit_in_bytes", Unlimited},
                     {v1 + "/session/run/memory.limit_in_bytes", QByteArray::number(GiB)},
                     {v1 + "/session/run/memory.usage_in_bytes", QByteArray::number(100 * MiB)}}
            << qint64(0) << qint64(0) << physical << GiB << GiB - 100 * MiB;
        // The parent's 512 MiB beats the process's own 1 GiB, so the folders above have to be read
        // too. With no usage file there is no headroom to work out, and MemAvailable stands.
        QTest::newRow("cgroup v1: a tighter limit on a parent applies")
            << Files{{"/proc/meminfo", Meminfo},
                     {"/proc/self/mountinfo", MountsV1},
                     {"/proc/self/cgroup", CgroupsV1},
                     {v1 + "/session/memory.limit_in_bytes", QByteArray::number(512 * MiB)},
                     {v1 + "/session/run/memory.limit_in_bytes", QByteArray::number(GiB)}}
            << qint64(0) << qint64(0) << physical << 512 * MiB << available;
        // The usage file is there, but without a real limit it must not change the available
        // figure.
        QTest::newRow("cgroup v1: the largest page count means no limit")
            << Files{{"/proc/meminfo", Meminfo},
                     {"/proc/self/mountinfo", MountsV1},
                     {"/proc/self/cgroup", CgroupsV1},
                     {v1 + "/session/run/memory.limit_in_bytes", Unlimited},
                     {v1 + "/session/run/memory.usage_in_bytes", QByteArray::number(GiB)}}
            << qint64(0) << qint64(0) << physical << qint64(0) << available;
        // The word max means no limit, on the parent as in memory.high. What counts is 2 GiB, of
        // which 1 GiB is used, leaving 1 GiB available.
        QTest::newRow("cgroup v2: memory.max")
            << Files{{"/proc/meminfo", Meminfo},
                     {"/proc/self/mountinfo", MountsV2},
                     {"/proc/self/cgroup", CgroupsV2},
                     {v2 + "/user.slice/memory.max", "max\n"},
                     {v2 + "/user.slice/app.scope/memory.max", QByteArray::number(2 * GiB)},
                     {v2 + "/user.slice/app.scope/memory.high", "max\n"},
                     {v2 + "/user.slice/app.scope/memory.current", QByteArray::number(GiB)}}
            << qint64(0) << qint64(0) << physical << 2 * GiB << GiB;
        QTest::newRow("cgroup v2: memory.high below memory.max is the limit that bites")
            << Files{{"/proc/meminfo", Meminfo},
                     {"/proc/self/mountinfo", MountsV2},
                     {"/proc/self/cgroup", CgroupsV2},
                     {v2 + "/user.slice/app.scope/memory.max", QByteArray::number(2 * GiB)},
                     {v2 + "/user.slice/app.scope/memory.high", QByteArray::number(GiB)}}
            << qint64(0) << qint64(0) << physical << GiB << available;
        QTest::newRow("cgroup v2: a parent's limit applies")
            << Files{{"/proc/meminfo", Meminfo},
                     {"/proc/self/mountinfo", MountsV2},
                     {"/proc/self/cgroup", CgroupsV2},
                     {v2 + "/user.slice/memory.max", QByteArray::number(3 * GiB)},
                     {v2 + "/user.slice/app.scope/memory.max", "max\n"}}
            << qint64(0) << qint64(0) << physical << 3 * GiB << available;
        // The mount's root field already names the process's cgroup while its path reads as /, so
        // the limit file lies directly at the mount point.
        QTest::newRow("a cgroup namespace mounts the process's own cgroup as the root")
            << Files{{"/proc/meminfo", Meminfo},
                     {"/proc/self/mountinfo",
                      "30 25 0:27 /user.slice/app.scope /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
                     {"/proc/self/cgroup", "0::/\n"},
                     {v2 + "/memory.max", QByteArray::number(768 * MiB)}}
            << qint64(0) << qint64(0) << physical << 768 * MiB << available;
        // Of the 3 GiB of address space 1 GiB is taken off, and the remaining 2 GiB are tighter
        // than the cgroup's 4 GiB.
        QTest::newRow("an address-space limit, less what is reserved unused, below the cgroup's")
            << Files{{"/proc/meminfo", Meminfo},
                     {"/proc/self/mountinfo", MountsV2},
                     {"/proc/self/cgroup", CgroupsV2},
                     {v2 + "/user.slice/app.scope/memory.max", QByteArray::number(4 * GiB)}}
            << 3 * GiB << qint64(0) << physical << 2 * GiB << available;
        // Taking 1 GiB off a limit of 1 GiB would leave 0, which reads as no limit at all; a
        // quarter, 256 MiB, is expected instead.
        QTest::newRow("a small address-space limit still gives a quarter of itself")
            << Files{{"/proc/meminfo", Meminfo}} << GiB << qint64(0) << physical << GiB / 4
            << available;
        QTest::newRow("a data limit counts as an address-space limit does")
            << Files{{"/proc/meminfo", Meminfo}} << qint64(0) << 2 * GiB << physical << GiB
            << available;
        // The same deduction applies here: 4 GiB would give 3 GiB and 2 GiB gives 1 GiB, the
        // smaller of the two.
        QTest::newRow("the tighter of the two process limits")
            << Files{{"/proc/meminfo", Meminfo}} << 4 * GiB << 2 * GiB << physical << GiB
            << available;
        // The kernel writes a space in mountinfo as a backslash and the octal digits 040. The
        // reader has to turn it back, since the folder on disk has a real space.
        QTest::newRow("a mount point with a space in its name")
            << Files{{"/proc/meminfo", Meminfo},
                     {"/proc/self/mountinfo",
                      "40 36 0:36 / /cg\\040mem rw,relatime - cgroup cgroup rw,memory\n"},
                     {"/proc/self/cgroup", "4:memory:/a\n"},
                     {"/cg mem/a/memory.limit_in_bytes", QByteArray::number(GiB)}}
            << qint64(0) << qint64(0) << physical << GiB << available;
        // Missing files are no error: each figure comes back as 0.
        QTest::newRow("nothing to read: nothing known")
            << Files{} << qint64(0) << qint64(0) << qint64(0) << qint64(0) << qint64(0);
    }
    void readsTheTightestLimit() {
        QFETCH(Files, files);
        QFETCH(qint64, addressLimit);
        QFETCH(qint64, dataLimit);
        QFETCH(qint64, physical);
        QFETCH(qint64, limit);
        QFETCH(qint64, available);

        // A fresh folder for each row, so that no file of an earlier row can be found by a later
        // one.
        QTemporaryDir root;
        QVERIFY(root.isValid());
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            // The keys start with a slash, so appending them to the folder's path gives the same
            // tree below it.
            const QString path = root.path() + QString::fromUtf8(file.key());
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            // Declared inside the loop, so the file is closed and its content flushed before the
            // reader opens it.
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(file.value()), file.value().size());
        }

        const MachineMemory memory =
            readMachineMemoryUnder(root.path(), ProcessLimits{addressLimit, dataLimit});
        QCOMPARE(memory.physicalBytes, physical);
        QCOMPARE(memory.limitBytes, limit);
        QCOMPARE(memory.availableBytes, available);
    }

    // This machine's own files read as something sensible.
    void readsThisMachine() {
        const MachineMemory memory = readMachineMemory();
        QVERIFY(memory.physicalBytes > 0);
        QVERIFY(memory.limitBytes >= 0);
        // Cgroup headroom can only lower the available figure, so physical memory stays its upper
        // bound whatever limits this machine has.
        QVERIFY(memory.availableBytes <= memory.physicalBytes);
        // The budget has to stay positive even under a tight limit, whatever the reader found.
        QVERIFY(paneBudgetFor(memory) > 0);
    }
};

QTEST_GUILESS_MAIN(tst_MachineMemoryPosix)
#include "tst_machinememoryposix.moc"
