#include "panes/memory/memorypressure.h"

// This system tells nothing of memory pressure that an event loop could watch.
std::vector<PressureSource> openPressureSources() {
    return {};
}

void clearPressureSource(const PressureSource &) {}

void closePressureSource(const PressureSource &) {}
