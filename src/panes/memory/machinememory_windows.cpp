#include "panes/memory/machinememory.h"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace {

qint64 bytesOf(unsigned long long bytes) {
    return qint64(std::min<unsigned long long>(bytes, std::numeric_limits<qint64>::max()));
}

// The smaller of the job's limits on one process's and on all its processes' committed memory,
// for the job this process is in (a null handle asks for that one); 0 when there is none.
qint64 jobLimitBytes() {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &info, sizeof info,
                                     nullptr))
        return 0;
    qint64 limit = 0;
    const auto take = [&limit](SIZE_T bytes) {
        const qint64 value = bytesOf(bytes);
        if (value > 0 && (limit == 0 || value < limit))
            limit = value;
    };
    const DWORD flags = info.BasicLimitInformation.LimitFlags;
    if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY)
        take(info.ProcessMemoryLimit);
    if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY)
        take(info.JobMemoryLimit);
    return limit;
}

} // namespace

MachineMemory readMachineMemory() {
    MachineMemory memory;
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (::GlobalMemoryStatusEx(&status)) {
        memory.physicalBytes = bytesOf(status.ullTotalPhys);
        memory.availableBytes = bytesOf(status.ullAvailPhys);
    }
    memory.limitBytes = jobLimitBytes();
    return memory;
}
