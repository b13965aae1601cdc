#pragma once

#include <QtGlobal>

// What the machine lets this process have, read once where a budget is made.
struct MachineMemory {
    qint64 physicalBytes = 0;
    // The tightest limit that applies to this process (a memory cgroup, a job object, an
    // address-space or data limit); 0 when none applies.
    qint64 limitBytes = 0;
    // What can be had now without swapping; 0 when unknown.
    qint64 availableBytes = 0;
};

MachineMemory readMachineMemory();

// The bytes both panes together may keep, with all that is kept beside them.
qint64 paneBudgetFor(const MachineMemory &memory);
