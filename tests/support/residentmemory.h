#pragma once

#include <QtGlobal>

// The bytes of the process's memory that are in RAM now; -1 when the system does not say.
qint64 residentBytes();
