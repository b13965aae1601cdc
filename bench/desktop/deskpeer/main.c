// Both peers of one verified transfer, for the desktop benchmark: a receiver that listens and a
// sender that connects, through whatever relays between them (nothing, socat, Vantorel). The
// streams are files made beforehand (`gen`), so neither side spends time generating; every byte
// received is compared with the byte expected at its position.
//
//   deskpeer gen random|text|pings SEED BYTES FILE
//   deskpeer ports N
//   deskpeer expect FILE BYTES PREFIX SUFFIX TAILFILE [TEXTFILE]
//   deskpeer run --listen PORT --connect PORT [--up FILE] [--down FILE] [--bytes N]
//                [--rtt FILE] [--timeout SECONDS]
//   deskpeer hold MIB        touches MIB of memory, says "held", keeps it until killed
//   deskpeer touchrate MIB   how fast fresh memory faults in, and memory freed a moment ago
//
// On a virtual machine that reports freed memory to its host (free page reporting), memory a
// program touches for the first time since it was reported costs a fault in the host as well,
// page by page; memory freed a moment ago does not. `hold` puts the machine in the second state
// for a program started after it, as a machine without reporting always is.
//
// `run` protocol: the receiver accepts and sends "G"; the client starts on it. Up is client to
// receiver, down the other way; with --rtt the client sends one byte at a time and waits for its
// echo. When the receiver has checked everything (and sent its own stream), it sends "D"; the
// client closes on it, and the receiver closes when it sees the end. Closing in that order ends a
// relay as a client's close does, with nothing left in flight.
//
// streams.c makes the streams, shown.c works out what a pane shows of one, transfer.c runs the
// transfer, memory.c holds and measures memory.
#include "deskpeer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

void die(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    printf("ok=0 error=\"");
    vprintf(fmt, ap);
    printf("\"\n");
    va_end(ap);
    fflush(stdout);
    exit(1);
}

const unsigned char *map_stream(const char *path, long long *size) {
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st))
        die("cannot open %s: %s", path, strerror(errno));
    *size = st.st_size;
    if (st.st_size == 0)
        return (const unsigned char *)"";
    void *p = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        die("cannot map %s: %s", path, strerror(errno));
    return p;
}

int main(int argc, char **argv) {
    if (argc >= 6 && !strcmp(argv[1], "gen"))
        return gen(argv[2], (unsigned)atoi(argv[3]), atoll(argv[4]), argv[5]);
    if (argc >= 3 && !strcmp(argv[1], "ports"))
        return ports(atoi(argv[2]));
    if (argc >= 7 && !strcmp(argv[1], "expect"))
        return expect(argv[2], atoll(argv[3]), argv[4], argv[5], argv[6],
                      argc > 7 ? argv[7] : NULL);
    if (argc >= 3 && !strcmp(argv[1], "hold"))
        return hold(atoll(argv[2]));
    if (argc >= 3 && !strcmp(argv[1], "touchrate"))
        return touch_rate(atoll(argv[2]));
    if (argc >= 2 && !strcmp(argv[1], "run"))
        return run(argc, argv);
    fprintf(stderr, "usage: see the top of main.c\n");
    return 2;
}
