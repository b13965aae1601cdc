/*
 * Gives the calling thread its name and lower priority on Linux, nothing elsewhere.
 */
#include "panes/store/panethreads.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <pthread.h>
#include <sys/resource.h>
#endif

namespace PaneThreads {

void name(const char *name) {
#if defined(Q_OS_LINUX)
    (void)::pthread_setname_np(::pthread_self(), name);
#else
    Q_UNUSED(name)
#endif
}

void runBehindWindow() {
#if defined(Q_OS_LINUX)
    // Linux keeps nice per thread, so 0 means the caller alone.
    constexpr int HelperNice = 10;
    (void)::setpriority(PRIO_PROCESS, 0, HelperNice);
#endif
}

} // namespace PaneThreads
