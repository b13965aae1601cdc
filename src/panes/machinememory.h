/*
 * Sizes the panes' budget from byte counts; zero physical or limit means unknown.
 */
#pragma once

#include <QtGlobal>

struct MachineMemory {
    qint64 physicalBytes = 0;
    qint64 limitBytes = 0;
    qint64 availableBytes = 0;
};

MachineMemory readMachineMemory();
qint64 paneBudgetFor(const MachineMemory &);
