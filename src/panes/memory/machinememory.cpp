#include "panes/memory/machinememory.h"

#include <algorithm>

namespace {

constexpr qint64 MiB = qint64(1) << 20;
// What the rest of the program needs beside the panes: Qt, fonts and glyph caches, the relay's
// buffers, the accessibility bridge.
constexpr qint64 FixedPart = 192 * MiB;
constexpr qint64 LeastBudget = 16 * MiB;
// Where nothing can be read, a budget any machine that runs a desktop can afford.
constexpr qint64 UnknownBudget = 256 * MiB;

} // namespace

qint64 paneBudgetFor(const MachineMemory &memory) {
    qint64 usable = memory.physicalBytes;
    if (memory.limitBytes > 0 && (usable <= 0 || memory.limitBytes < usable))
        usable = memory.limitBytes;
    if (usable <= 0)
        return UnknownBudget;
    // A quarter leaves the rest of a large machine to other programs; half of what is left
    // after the fixed part keeps a small limit clear of the program's own needs.
    const qint64 budget = std::min(usable / 4, (usable - FixedPart) / 2);
    return std::max(budget, LeastBudget);
}
