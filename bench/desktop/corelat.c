// How the machine's CPUs share caches right now: for each pair of CPUs this process may use, the
// time one cache line takes to go there and back between two threads pinned to them. Pairs that
// share a last-level cache answer several times faster than pairs that do not. On a virtual
// machine the host decides which CPUs those are and moves them while the guest runs, so every
// transfer of the benchmark lands on near or far CPUs by chance; the report prints this beside the
// figures.
//
//   corelat            prints: pairs=N near=N near_ns=N far_ns=N (medians; near < 250 ns)
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { Bounces = 20000, NearNs = 250 };

static _Atomic int ball;
static _Atomic int ready;
static int partner;

static void pin(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

static void *returner(void *unused) {
    (void)unused;
    pin(partner);
    atomic_store(&ready, 1);
    for (int i = 0; i < Bounces; i++) {
        while (atomic_load_explicit(&ball, memory_order_acquire) != 1) {
        }
        atomic_store_explicit(&ball, 0, memory_order_release);
    }
    return NULL;
}

static double roundTripNs(int a, int b) {
    partner = b;
    atomic_store(&ball, 0);
    atomic_store(&ready, 0);
    pthread_t t;
    if (pthread_create(&t, NULL, returner, NULL) != 0)
        return -1;
    pin(a);
    // Timed only once both threads sit on their CPUs.
    while (!atomic_load(&ready)) {
    }
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int i = 0; i < Bounces; i++) {
        atomic_store_explicit(&ball, 1, memory_order_release);
        while (atomic_load_explicit(&ball, memory_order_acquire) != 0) {
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    pthread_join(t, NULL);
    return ((double)(t1.tv_sec - t0.tv_sec) * 1e9 + (double)(t1.tv_nsec - t0.tv_nsec)) / Bounces;
}

static int byValue(const void *x, const void *y) {
    const double a = *(const double *)x, b = *(const double *)y;
    return (a > b) - (a < b);
}

static double median(double *v, int n) {
    if (n == 0)
        return 0;
    qsort(v, (size_t)n, sizeof *v, byValue);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(void) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 1;
    int cpus[CPU_SETSIZE], count = 0;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &allowed))
            cpus[count++] = c;
    const int pairs = count * (count - 1) / 2;
    double *near = malloc(sizeof(double) * (size_t)(pairs + 1));
    double *far = malloc(sizeof(double) * (size_t)(pairs + 1));
    if (!near || !far)
        return 1;
    int nearCount = 0, farCount = 0;
    for (int i = 0; i < count; i++)
        for (int j = i + 1; j < count; j++) {
            const double ns = roundTripNs(cpus[i], cpus[j]);
            if (ns < 0)
                return 1;
            if (ns < NearNs)
                near[nearCount++] = ns;
            else
                far[farCount++] = ns;
        }
    printf("pairs=%d near=%d near_ns=%.0f far_ns=%.0f\n", pairs, nearCount,
           median(near, nearCount), median(far, farCount));
    return 0;
}
