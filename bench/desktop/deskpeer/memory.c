// Memory in a known state for the benchmark (`hold`), and what fresh memory costs (`touchrate`);
// why, at the top of main.c.
#include "deskpeer.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

// MIB of huge-page-advised memory, every page touched; MiB/s of the touching.
static char *touched(long long mib, double *rate) {
    const size_t size = (size_t)mib << 20, huge = 2u << 20;
    char *raw = mmap(NULL, size + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        die("mmap: %s", strerror(errno));
    char *p = (char *)(((uintptr_t)raw + huge - 1) & ~(uintptr_t)(huge - 1));
    madvise(p, size, MADV_HUGEPAGE);
    const double start = now();
    for (size_t at = 0; at < size; at += 4096)
        p[at] = 1;
    *rate = (double)mib / (now() - start);
    return raw;
}

int hold(long long mib) {
    double rate;
    touched(mib, &rate);
    printf("held\n");
    fflush(stdout);
    for (;;)
        pause();
    return 0;
}

int touch_rate(long long mib) {
    double fresh, reused;
    char *first = touched(mib, &fresh);
    munmap(first, ((size_t)mib << 20) + (2u << 20));
    touched(mib, &reused);
    printf("fresh_mibs=%.0f reused_mibs=%.0f\n", fresh, reused);
    return 0;
}
