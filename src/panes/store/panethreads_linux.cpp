/*
 * Names and nices the calling thread directly through Linux calls.
 */
#include "panes/store/panethreads.h"

#include <pthread.h>
#include <sys/resource.h>

namespace PaneThreads {

// Linux refuses names over 15 bytes, keeping the old one.
void name(const char *name) {
    (void)::pthread_setname_np(::pthread_self(), name);
}

void runBehindWindow() {
    constexpr int HelperNice = 10;
    (void)::setpriority(PRIO_PROCESS, 0, HelperNice);
}

} // namespace PaneThreads
