/*
 * Compares what readMachineMemory() reports on Windows with what the system is known to have. The
 * physical figures are checked for plausibility and, under Wine, against the host. For the limit,
 * initTestCase() puts the test's own process into a job object, and each data row then gives that
 * job new limits and expects the tightest one in force to be reported.
 */
#include "panes/memory/machinememory.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <windows.h>

#include <memory>

namespace {

// A unique_ptr does not call its deleter on null, which is what CreateJobObjectW returns when it
// fails.
struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using JobHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

} // namespace

class tst_MachineMemoryWindows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void physicalMemoryIsTheSystems();
    void theLimitIsTheJobs_data();
    void theLimitIsTheJobs();

private:
    // One job serves each row: a process cannot leave a job again once it is assigned to it.
    JobHandle m_job;
};

// The test's own process goes into a job of its own, whose limits each row sets.
void tst_MachineMemoryWindows::initTestCase() {
    // Has to come before the job is made: a limit already on the process from outside would mix
    // with those the rows set and spoil what they expect.
    QCOMPARE(readMachineMemory().limitBytes, qint64(0));
    m_job.reset(::CreateJobObjectW(nullptr, nullptr));
    QVERIFY(m_job);
    QVERIFY(::AssignProcessToJobObject(m_job.get(), ::GetCurrentProcess()));
}

void tst_MachineMemoryWindows::physicalMemoryIsTheSystems() {
    const MachineMemory memory = readMachineMemory();
    QVERIFY(memory.physicalBytes > 0);
    QVERIFY(memory.availableBytes > 0);
    QVERIFY(memory.availableBytes <= memory.physicalBytes);
    // Under Wine the host's own figure is there to compare with.
    QFile meminfo(QStringLiteral("Z:/proc/meminfo"));
    // Where no such file can be opened, the comparison is left out and the test ends with the
    // checks above.
    if (meminfo.open(QIODevice::ReadOnly)) {
        const QRegularExpressionMatch total =
            QRegularExpression(QStringLiteral("MemTotal:\\s*(\\d+) kB"))
                .match(QString::fromLatin1(meminfo.readAll()));
        QVERIFY(total.hasMatch());
        // The kB of meminfo are units of 1024 bytes.
        const qint64 host = total.captured(1).toLongLong() * 1024;
        QVERIFY2(qAbs(memory.physicalBytes - host) < 1024 * 1024,
                 qPrintable(QStringLiteral("%1 bytes read, the host has %2")
                                .arg(memory.physicalBytes)
                                .arg(host)));
    }
}

void tst_MachineMemoryWindows::theLimitIsTheJobs_data() {
    QTest::addColumn<DWORD>("flags");
    QTest::addColumn<qint64>("processLimit");
    QTest::addColumn<qint64>("jobLimit");
    QTest::addColumn<qint64>("expected");
    constexpr qint64 GiB = qint64(1) << 30;
    // Both sizes are filled in but no flag is set: Windows heeds a size only with its flag, so 0,
    // meaning no limit, is expected.
    QTest::newRow("no limit") << DWORD(0) << 3 * GiB << 2 * GiB << qint64(0);
    QTest::newRow("a limit on the process")
        << DWORD(JOB_OBJECT_LIMIT_PROCESS_MEMORY) << 3 * GiB << 2 * GiB << 3 * GiB;
    QTest::newRow("a limit on the whole job")
        << DWORD(JOB_OBJECT_LIMIT_JOB_MEMORY) << 3 * GiB << 2 * GiB << 2 * GiB;
    QTest::newRow("both, the job's the smaller")
        << DWORD(JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_JOB_MEMORY) << 3 * GiB
        << 2 * GiB << 2 * GiB;
    // 5 * GiB / 2 is 2.5 GiB, below the job's 4 GiB, so the answer has to change sides from the
    // row before.
    QTest::newRow("both, the process's the smaller")
        << DWORD(JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_JOB_MEMORY) << 5 * GiB / 2
        << 4 * GiB << 5 * GiB / 2;
}

void tst_MachineMemoryWindows::theLimitIsTheJobs() {
    QFETCH(DWORD, flags);
    QFETCH(qint64, processLimit);
    QFETCH(qint64, jobLimit);
    QFETCH(qint64, expected);
    // Setting the structure replaces the job's earlier limits, so a row does not inherit flags
    // from the one before it.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = flags;
    limits.ProcessMemoryLimit = SIZE_T(processLimit);
    limits.JobMemoryLimit = SIZE_T(jobLimit);
    QVERIFY(::SetInformationJobObject(m_job.get(), JobObjectExtendedLimitInformation, &limits,
                                      sizeof limits));
    // A successful set does not prove that the limits hold, so they are read back before anything
    // is expected of them.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION kept{};
    QVERIFY(::QueryInformationJobObject(m_job.get(), JobObjectExtendedLimitInformation, &kept,
                                        sizeof kept, nullptr));
    if (kept.BasicLimitInformation.LimitFlags != flags)
        QSKIP("this system does not keep a job's memory limits (Wine 8 takes them and reads "
              "back none)");
    QCOMPARE(readMachineMemory().limitBytes, expected);
}

QTEST_GUILESS_MAIN(tst_MachineMemoryWindows)
#include "tst_machinememory_windows.moc"
