// The streams a transfer sends, made into files beforehand: xorshift64* bytes, log lines from the
// same generator, and the round trip's bytes.
#include "deskpeer.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Fills a file with a repeatable stream: gen seeds the one generator, builds a block in memory in
// the way the kind asks for, and writes it, until the byte count is reached. The kinds all draw
// from next64, so the same kind, seed and length give the same bytes. The state is a shared
// static, so two calls must not overlap.
static uint64_t g_state;
static uint64_t next64(void) {
    g_state ^= g_state >> 12;
    g_state ^= g_state << 25;
    g_state ^= g_state >> 27;
    return g_state * 0x2545F4914F6CDD1Dull;
}

static const char *const Levels[] = {"INFO ", "INFO ", "INFO ", "DEBUG", "WARN ", "ERROR"};
static const char *const Paths[] = {"/api/items", "/api/users",  "/static/app.js",
                                    "/login",     "/api/orders", "/health"};

int gen(const char *kind, unsigned seed, long long bytes, const char *path) {
    FILE *f = fopen(path, "wb");
    if (!f)
        return perror(path), 1;
    // A state of zero would stay zero for good; the + 1 turns seed 0 into state 1.
    g_state = (uint64_t)seed * 0x9E3779B97F4A7C15ull + 1;
    // A log line starts while n is below Chunk and may run past it; the extra 512 bytes hold that
    // tail.
    char *buf = malloc(Chunk + 512);
    long long left = bytes;
    unsigned ms = 0;
    while (left > 0) {
        size_t n = 0;
        if (!strcmp(kind, "random")) {
            for (; n < Chunk; n += 8) {
                uint64_t w = next64();
                memcpy(buf + n, &w, 8);
            }
        } else if (!strcmp(kind, "text")) {
            while (n < Chunk) {
                uint64_t r = next64();
                // The clock moves on 0 to 1023 ms a line; ms 3723004 prints as 01:02:03.004.
                ms += (unsigned)(r & 0x3ff);
                n += (size_t)sprintf(buf + n,
                                     "2026-12-24 %02u:%02u:%02u.%03u %s [worker-%u] GET %s/%u %u "
                                     "%u bytes %u.%03u ms\n",
                                     ms / 3600000 % 24, ms / 60000 % 60, ms / 1000 % 60, ms % 1000,
                                     Levels[(r >> 10) % 6], (unsigned)(r >> 13) % 16,
                                     Paths[(r >> 17) % 6], (unsigned)(r >> 20) % 100000,
                                     (r >> 37) % 7 ? 200 : 404, (unsigned)(r >> 40) % 65536,
                                     (unsigned)(r >> 56) % 40, (unsigned)(r >> 44) % 1000);
            }
        } else if (!strcmp(kind, "pings")) {
            for (; n < Chunk; ++n)
                buf[n] = (char)(next64() & 0xff);
        } else {
            fprintf(stderr, "unknown stream %s\n", kind);
            return 2;
        }
        // Cuts the last block to the exact length, so a text stream may end in mid-line.
        if ((long long)n > left)
            n = (size_t)left;
        if (fwrite(buf, 1, n, f) != n)
            return perror(path), 1;
        left -= (long long)n;
    }
    free(buf);
    // Buffered bytes may be written only here, so a late write error shows in fclose.
    return fclose(f) ? 1 : 0;
}
