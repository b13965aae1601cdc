#pragma once

#include "panes/memory/machinememory.h"

#include <QString>

// The limits a process sets on itself (ulimit -v, ulimit -d); 0 where none is set.
struct ProcessLimits {
    qint64 addressSpaceBytes = 0;
    qint64 dataBytes = 0;
};

ProcessLimits readProcessLimits();

// Reads /proc and the cgroup files below root ("" for the machine's own), so that a test can
// hand it a folder of made-up files. Of an address-space or data limit, what is left after 1 GiB
// of address space the program reserves without using it (at least a quarter) is the limit.
MachineMemory readMachineMemoryUnder(const QString &root, const ProcessLimits &limits);

// The folder of this process's memory cgroup, version 1 or the unified hierarchy; empty where
// there is none.
QString memoryCgroupFolder(const QString &root, bool unified);
