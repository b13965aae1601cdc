#pragma once
// What the parts of deskpeer share: the clock, the way it fails, the streams' files, and each
// command's entry point.
#define _GNU_SOURCE
#include <stddef.h>

enum { Chunk = 256 * 1024, TailKept = 8192 };

double now(void);
// Prints "ok=0 error=..." (what the benchmark's report reads) and exits.
void die(const char *fmt, ...) __attribute__((format(printf, 1, 2), noreturn));
const unsigned char *map_stream(const char *path, long long *size);

int gen(const char *kind, unsigned seed, long long bytes, const char *path);
int expect(const char *path, long long bytes, const char *prefix, const char *suffix,
           const char *tailPath, const char *textPath);
int ports(int n);
int run(int argc, char **argv);
int hold(long long mib);
int touch_rate(long long mib);
