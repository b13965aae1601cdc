// Both ends of a relayed connection for the hostile-stream benchmark: a remote host that sends
// what it is told and a client that reads and counts everything, through whatever relays between
// them. It takes commands on stdin, one a line, and answers each with one line on stdout once the
// client has received everything sent so far (or the deadline has passed):
//
//   hostilepeer ports N                        N free TCP ports on 127.0.0.1
//   hostilepeer run --listen PORT --connect PORT [--timeout SECONDS] [--wait SECONDS]
//     file PATH                 the bytes of a file
//     newlines N                N line feeds
//     random N SEED             N bytes of xorshift64* noise
//     hex HEX                   these bytes (the answer's t= is when they were written)
//     repeat PATH SECONDS MS    a file again every MS ms for SECONDS
//     flood MIBPS SEED          noise at that pace in the background, until "stop"
//     stop                      ends a flood
//     status                    what has been sent and received
//     close                     ends both connections and the program
//
// --timeout ends the program (30 min by default), --wait is how long an answer waits for the
// client to catch up (5 min); a send that makes no progress for 60 s fails. Answers: "ok cmd=NAME
// sent=BYTES received=BYTES t=SECONDS" (t on CLOCK_MONOTONIC, the clock of Python's
// time.monotonic), or "fail ..." when the client did not get everything in time. Threads: the main
// thread reads commands and sends; one thread reads the client's side; a flood runs in a thread of
// its own. The counters are atomics; nothing else is shared.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

enum { Chunk = 1 << 20 };

static atomic_llong g_sent, g_received;
static atomic_int g_flooding;
static int g_remote = -1, g_client = -1;
static double g_wait = 300; // how long an answer may wait for the client to catch up

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void sleep_ms(double ms) {
    struct timespec t = {(time_t)(ms / 1000),
                         (long)((ms - (double)(long)(ms / 1000) * 1000) * 1e6)};
    nanosleep(&t, NULL);
}

static void on_alarm(int sig) {
    (void)sig;
    static const char msg[] = "fail error=\"the peer's deadline passed\"\n";
    (void)!write(1, msg, sizeof msg - 1);
    _exit(3);
}

static int send_all(const void *data, size_t size) {
    const char *p = data;
    while (size > 0) {
        ssize_t n = send(g_remote, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        size -= (size_t)n;
        atomic_fetch_add(&g_sent, n);
    }
    return 0;
}

static uint64_t next64(uint64_t *s) {
    *s ^= *s >> 12;
    *s ^= *s << 25;
    *s ^= *s >> 27;
    return *s * 0x2545F4914F6CDD1Dull;
}

static void fill_random(unsigned char *buf, size_t size, uint64_t *state) {
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t v = next64(state);
        memcpy(buf + i, &v, 8);
    }
    for (size_t i = size & ~(size_t)7; i < size; i++)
        buf[i] = (unsigned char)next64(state);
}

static int send_random(long long bytes, uint64_t seed) {
    static unsigned char buf[Chunk];
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    while (bytes > 0) {
        size_t n = bytes < Chunk ? (size_t)bytes : Chunk;
        fill_random(buf, n, &state);
        if (send_all(buf, n))
            return -1;
        bytes -= (long long)n;
    }
    return 0;
}

static int send_newlines(long long bytes) {
    static unsigned char buf[Chunk];
    memset(buf, '\n', sizeof buf);
    while (bytes > 0) {
        size_t n = bytes < Chunk ? (size_t)bytes : Chunk;
        if (send_all(buf, n))
            return -1;
        bytes -= (long long)n;
    }
    return 0;
}

static int send_file(const char *path) {
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st))
        return -1;
    int rc = 0;
    if (st.st_size > 0) {
        void *map = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        rc = map == MAP_FAILED ? -1 : send_all(map, (size_t)st.st_size);
        if (map != MAP_FAILED)
            munmap(map, (size_t)st.st_size);
    }
    close(fd);
    return rc;
}

static int send_hex(const char *hex) {
    unsigned char buf[4096];
    size_t n = 0;
    for (; hex[0] && hex[1] && n < sizeof buf; hex += 2) {
        unsigned v;
        if (sscanf(hex, "%2x", &v) != 1)
            return -1;
        buf[n++] = (unsigned char)v;
    }
    return send_all(buf, n);
}

static void *read_client(void *arg) {
    (void)arg;
    static char buf[Chunk];
    for (;;) {
        ssize_t n = recv(g_client, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return NULL;
        atomic_fetch_add(&g_received, n);
    }
}

struct Flood {
    double mib_per_s;
    uint64_t seed;
};

static void *flood(void *arg) {
    struct Flood *f = arg;
    static unsigned char buf[Chunk];
    uint64_t state = f->seed * 0x9E3779B97F4A7C15ull + 1;
    const double start = now();
    long long due = 0;
    while (atomic_load(&g_flooding)) {
        // Paced against the clock, so a relay that held the flood back does not get a burst.
        long long want = (long long)((now() - start) * f->mib_per_s * 1048576.0);
        if (want - due > 4LL * Chunk)
            due = want - 4LL * Chunk;
        if (want > due) {
            size_t n = want - due < Chunk ? (size_t)(want - due) : Chunk;
            fill_random(buf, n, &state);
            if (send_all(buf, n))
                break;
            due += (long long)n;
        } else {
            sleep_ms(5);
        }
    }
    return NULL;
}

// Waits until the client has everything that was sent, while no flood is running.
static int caught_up(void) {
    const double end = now() + g_wait;
    while (atomic_load(&g_flooding) == 0 && atomic_load(&g_received) < atomic_load(&g_sent)) {
        if (now() > end)
            return 0;
        sleep_ms(1);
    }
    return 1;
}

static int listen_on(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(s, (struct sockaddr *)&a, sizeof a) || listen(s, 4))
        return -1;
    return s;
}

static int ports(int n) {
    for (int i = 0; i < n; i++) {
        int s = listen_on(0);
        struct sockaddr_in a;
        socklen_t len = sizeof a;
        if (s < 0 || getsockname(s, (struct sockaddr *)&a, &len))
            return 1;
        printf("%s%d", i ? " " : "", ntohs(a.sin_port));
        close(s); // another program may take it meanwhile; the caller checks what it gets
    }
    printf("\n");
    return 0;
}

static int run(int listen_port, int connect_port, int timeout) {
    signal(SIGALRM, on_alarm);
    alarm((unsigned)timeout);
    int l = listen_on(listen_port);
    if (l < 0)
        return printf("fail error=\"cannot listen on %d\"\n", listen_port), 1;
    g_client = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((uint16_t)connect_port)};
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(g_client, (struct sockaddr *)&a, sizeof a))
        return printf("fail error=\"cannot connect to %d\"\n", connect_port), 1;
    g_remote = accept(l, NULL, NULL);
    close(l);
    if (g_remote < 0)
        return printf("fail error=\"no connection from the relay\"\n"), 1;
    // A relay that stops taking bytes fails the command instead of holding the peer for good.
    struct timeval stall = {60, 0};
    setsockopt(g_remote, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
    pthread_t reader, flooder;
    pthread_create(&reader, NULL, read_client, NULL);
    printf("ok cmd=ready t=%.6f\n", now());
    fflush(stdout);

    struct Flood f;
    char line[8192], cmd[64], arg[4096];
    while (fgets(line, sizeof line, stdin)) {
        double t = now();
        int rc = 0, n = sscanf(line, "%63s %4095s", cmd, arg);
        if (n < 1)
            continue;
        if (!strcmp(cmd, "file") && n == 2) {
            rc = send_file(arg);
        } else if (!strcmp(cmd, "newlines") && n == 2) {
            rc = send_newlines(atoll(arg));
        } else if (!strcmp(cmd, "random")) {
            long long bytes;
            unsigned long long seed;
            rc = sscanf(line, "%*s %lld %llu", &bytes, &seed) == 2 ? send_random(bytes, seed) : -1;
        } else if (!strcmp(cmd, "hex") && n == 2) {
            rc = send_hex(arg);
        } else if (!strcmp(cmd, "repeat")) {
            double secs, every;
            if (sscanf(line, "%*s %4095s %lf %lf", arg, &secs, &every) != 3) {
                rc = -1;
            } else {
                for (double end = now() + secs; rc == 0 && now() < end;) {
                    double due = now() + every / 1000;
                    rc = send_file(arg);
                    if (due > now())
                        sleep_ms((due - now()) * 1000);
                }
            }
        } else if (!strcmp(cmd, "flood") && !atomic_load(&g_flooding)) {
            unsigned long long seed;
            rc = sscanf(line, "%*s %lf %llu", &f.mib_per_s, &seed) == 2 ? 0 : -1;
            f.seed = seed;
            if (rc == 0) {
                atomic_store(&g_flooding, 1);
                pthread_create(&flooder, NULL, flood, &f);
            }
        } else if (!strcmp(cmd, "stop") && atomic_load(&g_flooding)) {
            atomic_store(&g_flooding, 0);
            pthread_join(flooder, NULL);
        } else if (!strcmp(cmd, "close")) {
            break;
        } else if (strcmp(cmd, "status")) {
            rc = -1;
        }
        if (rc) {
            printf("fail cmd=%s error=\"%s\"\n", cmd, errno ? strerror(errno) : "bad command");
        } else if (!caught_up()) {
            printf("fail cmd=%s sent=%lld received=%lld error=\"the client did not get it all in "
                   "%.0f s\"\n",
                   cmd, atomic_load(&g_sent), atomic_load(&g_received), g_wait);
        } else {
            printf("ok cmd=%s sent=%lld received=%lld t=%.6f\n", cmd, atomic_load(&g_sent),
                   atomic_load(&g_received), t);
        }
        fflush(stdout);
    }
    if (atomic_load(&g_flooding)) {
        atomic_store(&g_flooding, 0);
        pthread_join(flooder, NULL);
    }
    close(g_remote);
    shutdown(g_client, SHUT_RDWR);
    pthread_join(reader, NULL);
    close(g_client);
    return 0;
}

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc == 3 && !strcmp(argv[1], "ports"))
        return ports(atoi(argv[2]));
    int listen_port = 0, connect_port = 0, timeout = 1800;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--listen"))
            listen_port = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--connect"))
            connect_port = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--timeout"))
            timeout = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--wait"))
            g_wait = atof(argv[i + 1]);
    }
    if (argc < 2 || strcmp(argv[1], "run") || !listen_port || !connect_port) {
        fprintf(stderr, "usage: hostilepeer ports N | run --listen PORT --connect PORT "
                        "[--timeout SECONDS] [--wait SECONDS]\n");
        return 2;
    }
    if (timeout > 0 && timeout < g_wait)
        g_wait = timeout;
    return run(listen_port, connect_port, timeout);
}
