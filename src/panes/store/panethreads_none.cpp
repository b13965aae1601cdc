// Where threads are neither named nor niced apart from the process: both do nothing.
#include "panes/store/panethreads.h"

#include <QtGlobal>

namespace PaneThreads {

void name(const char *name) {
    Q_UNUSED(name)
}

void runBehindWindow() {}

} // namespace PaneThreads
