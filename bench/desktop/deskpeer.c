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
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { Chunk = 256 * 1024, TailKept = 8192 };

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void die(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    printf("ok=0 error=\"");
    vprintf(fmt, ap);
    printf("\"\n");
    va_end(ap);
    fflush(stdout);
    exit(1);
}

// ---- Streams ----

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

static int gen(const char *kind, unsigned seed, long long bytes, const char *path) {
    FILE *f = fopen(path, "wb");
    if (!f)
        return perror(path), 1;
    g_state = (uint64_t)seed * 0x9E3779B97F4A7C15ull + 1;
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
        if ((long long)n > left)
            n = (size_t)left;
        if (fwrite(buf, 1, n, f) != n)
            return perror(path), 1;
        left -= (long long)n;
    }
    free(buf);
    return fclose(f) ? 1 : 0;
}

static const unsigned char *map_stream(const char *path, long long *size) {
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

// ---- What a pane shows of a byte stream ----
// The same units the panes use: printable text as it is, LF and CR LF as a line end, TAB as
// itself, other control bytes as their control picture, bytes that do not decode as UTF-8 as
// "\xHH", decoded C1 controls and the characters that could pass for other text (format
// characters, variation selectors, non-characters, spaces other than U+0020, Hangul fillers,
// plane 14) as "U+XXXX", with five or six digits above U+FFFF. Counts are in UTF-16 code units,
// as the accessibility interface counts characters. The pane's decoder is the reference: the
// table and the rules below are its own, written out again in C.

// The hidden characters of the Basic Multilingual Plane, in order.
static const uint32_t HiddenInBmp[][2] = {
    {0x00a0, 0x00a0}, {0x00ad, 0x00ad}, {0x0600, 0x0605}, {0x061c, 0x061c}, {0x06dd, 0x06dd},
    {0x070f, 0x070f}, {0x0890, 0x0891}, {0x08e2, 0x08e2}, {0x115f, 0x1160}, {0x1680, 0x1680},
    {0x180b, 0x180f}, {0x2000, 0x200f}, {0x2028, 0x202f}, {0x205f, 0x206f}, {0x3000, 0x3000},
    {0x3164, 0x3164}, {0xfdd0, 0xfdef}, {0xfe00, 0xfe0f}, {0xfeff, 0xfeff}, {0xffa0, 0xffa0},
    {0xfff9, 0xfffb}, {0xfffe, 0xffff},
};

static uint64_t g_hiddenBmp[0x10000 / 64];

// Code points that show as their code point because of what the fonts draw, as bench_fonts boxed
// lists them for this machine (DESKPEER_BOXED names the file).
static uint64_t g_boxed[0x110000 / 64];

static void init_hidden(void) {
    for (size_t r = 0; r < sizeof HiddenInBmp / sizeof HiddenInBmp[0]; ++r)
        for (uint32_t cp = HiddenInBmp[r][0]; cp <= HiddenInBmp[r][1]; ++cp)
            g_hiddenBmp[cp >> 6] |= (uint64_t)1 << (cp & 63);
    const char *boxed = getenv("DESKPEER_BOXED");
    FILE *f = boxed && *boxed ? fopen(boxed, "r") : NULL;
    if (boxed && *boxed && !f)
        die("%s: cannot read", boxed);
    unsigned first, last;
    while (f && fscanf(f, "%x %x", &first, &last) == 2)
        for (uint32_t cp = first; cp <= last && cp < 0x110000; ++cp)
            g_boxed[cp >> 6] |= (uint64_t)1 << (cp & 63);
    if (f)
        fclose(f);
}

// From cp >= 0xa0.
static int is_hidden(uint32_t cp) {
    if ((g_boxed[cp >> 6] >> (cp & 63)) & 1)
        return 1;
    if (cp <= 0xffff)
        return (int)((g_hiddenBmp[cp >> 6] >> (cp & 63)) & 1);
    if ((cp & 0xfffe) == 0xfffe)
        return 1;
    if (cp >= 0xe0000)
        return cp <= 0xe0fff;
    return cp == 0x110bd || cp == 0x110cd || (cp >= 0x13430 && cp <= 0x1343f) ||
           (cp >= 0x1bca0 && cp <= 0x1bca3) || (cp >= 0x1d173 && cp <= 0x1d17a);
}

typedef struct {
    FILE *text;
    char tail[65536];
    size_t tailLen;
    long long chars, points;
} Shown;

static void put(Shown *s, const char *p, size_t n, int units) {
    s->chars += units;
    s->points += units == 2 ? 1 : units;
    if (s->text)
        fwrite(p, 1, n, s->text);
    if (s->tailLen + n > sizeof s->tail) {
        memmove(s->tail, s->tail + s->tailLen - TailKept, TailKept);
        s->tailLen = TailKept;
    }
    memcpy(s->tail + s->tailLen, p, n);
    s->tailLen += n;
}

static void put_cp(Shown *s, uint32_t cp) {
    char u[4];
    size_t n;
    if (cp < 0x80) {
        u[0] = (char)cp;
        n = 1;
    } else if (cp < 0x800) {
        u[0] = (char)(0xc0 | cp >> 6);
        u[1] = (char)(0x80 | (cp & 0x3f));
        n = 2;
    } else if (cp < 0x10000) {
        u[0] = (char)(0xe0 | cp >> 12);
        u[1] = (char)(0x80 | ((cp >> 6) & 0x3f));
        u[2] = (char)(0x80 | (cp & 0x3f));
        n = 3;
    } else {
        u[0] = (char)(0xf0 | cp >> 18);
        u[1] = (char)(0x80 | ((cp >> 12) & 0x3f));
        u[2] = (char)(0x80 | ((cp >> 6) & 0x3f));
        u[3] = (char)(0x80 | (cp & 0x3f));
        n = 4;
    }
    put(s, u, n, cp > 0xffff ? 2 : 1);
}

// Shows the unit at p[0..n); returns its length in bytes, or 0 when it may still grow (only
// when !final).
static size_t show_unit(Shown *s, const unsigned char *p, size_t n, int final) {
    static const char Hex[] = "0123456789ABCDEF";
    unsigned b = p[0];
    if (b < 0x80) {
        if (b >= 0x20 && b != 0x7f) {
            put(s, (const char *)p, 1, 1);
        } else if (b == '\n' || b == '\t') {
            put(s, (const char *)p, 1, 1);
        } else if (b == '\r') {
            if (n < 2 && !final)
                return 0;
            if (n >= 2 && p[1] == '\n') {
                put(s, "\n", 1, 1);
                return 2;
            }
            put_cp(s, 0x2400 + b);
        } else {
            put_cp(s, b == 0x7f ? 0x2421 : 0x2400 + b);
        }
        return 1;
    }
    int need = 0;
    uint32_t cp = 0;
    unsigned lo = 0x80, hi = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
        need = 1;
        cp = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
        need = 2;
        cp = b & 0x0f;
        if (b == 0xe0)
            lo = 0xa0;
        else if (b == 0xed)
            hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xf0)
            lo = 0x90;
        else if (b == 0xf4)
            hi = 0x8f;
    }
    int valid = need > 0;
    for (int i = 1; valid && i <= need; ++i) {
        if ((size_t)i >= n) {
            if (!final)
                return 0;
            valid = 0;
            break;
        }
        unsigned c = p[i];
        if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xbf))
            valid = 0;
        else
            cp = (cp << 6) | (c & 0x3f);
    }
    if (!valid) {
        char h[4] = {'\\', 'x', Hex[b >> 4], Hex[b & 0xf]};
        put(s, h, 4, 4);
        return 1;
    }
    if (cp < 0xa0 || is_hidden(cp)) {
        // "U+" and at least four digits.
        const int digits = cp > 0xfffff ? 6 : cp > 0xffff ? 5 : 4;
        char h[8] = {'U', '+'};
        for (int d = 0; d < digits; ++d)
            h[2 + d] = Hex[(cp >> (4 * (digits - 1 - d))) & 0xf];
        put(s, h, (size_t)digits + 2, digits + 2);
    } else {
        put_cp(s, cp);
    }
    return (size_t)need + 1;
}

static int expect(const char *path, long long bytes, const char *prefix, const char *suffix,
                  const char *tailPath, const char *textPath) {
    long long size;
    const unsigned char *stream = map_stream(path, &size);
    if (bytes > size)
        die("%s holds only %lld bytes", path, size);
    size_t np = strlen(prefix), ns = strlen(suffix), total = np + (size_t)bytes + ns;
    unsigned char *all = malloc(total + 1);
    memcpy(all, prefix, np);
    memcpy(all + np, stream, (size_t)bytes);
    memcpy(all + np + bytes, suffix, ns);
    init_hidden();
    Shown s = {0};
    if (textPath && !(s.text = fopen(textPath, "wb")))
        return perror(textPath), 1;
    long long pending = -1; // characters shown while a unfinished last unit is still held back
    for (size_t i = 0; i < total;) {
        size_t used = show_unit(&s, all + i, total - i, 0);
        if (!used) {
            pending = s.chars;
            used = show_unit(&s, all + i, total - i, 1);
        }
        i += used;
    }
    if (s.text)
        fclose(s.text);
    FILE *t = fopen(tailPath, "wb");
    const size_t keep = s.tailLen < TailKept ? s.tailLen : TailKept;
    if (!t || fwrite(s.tail + s.tailLen - keep, 1, keep, t) != keep || fclose(t))
        return perror(tailPath), 1;
    printf("bytes=%zu chars=%lld chars_held=%lld points=%lld\n", total, s.chars,
           pending < 0 ? s.chars : pending, s.points);
    free(all);
    return 0;
}

// ---- Sockets ----

static void no_delay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

static struct sockaddr_in loopback(int port) {
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

static int ports(int n) {
    int fds[64];
    for (int i = 0; i < n && i < 64; ++i) {
        fds[i] = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        if (bind(fds[i], (struct sockaddr *)&a, sizeof a) ||
            getsockname(fds[i], (struct sockaddr *)&a, &len))
            return perror("bind"), 1;
        printf("%s%d", i ? " " : "", ntohs(a.sin_port));
    }
    printf("\n");
    for (int i = 0; i < n && i < 64; ++i)
        close(fds[i]);
    return 0;
}

static double g_deadline;

static void wait_fd(int fd, short events) {
    for (;;) {
        int ms = (int)((g_deadline - now()) * 1000);
        if (ms <= 0)
            die("timed out");
        struct pollfd p = {fd, events, 0};
        int r = poll(&p, 1, ms);
        if (r > 0)
            return;
        if (r < 0 && errno != EINTR)
            die("poll: %s", strerror(errno));
    }
}

static void send_all(int fd, const unsigned char *p, long long n) {
    while (n > 0) {
        ssize_t w = send(fd, p, (size_t)(n < Chunk ? n : Chunk), MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            die("send: %s", strerror(errno));
        }
        p += w;
        n -= w;
    }
}

static ssize_t recv_some(int fd, void *buf, size_t n) {
    for (;;) {
        wait_fd(fd, POLLIN);
        ssize_t r = recv(fd, buf, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            die("recv: %s", strerror(errno));
        return r;
    }
}

// Receives exactly `n` bytes and checks each against `want`; returns when the last arrived.
static double recv_checked(int fd, const unsigned char *want, long long n, const char *what) {
    unsigned char *buf = malloc(Chunk);
    long long got = 0;
    while (got < n) {
        size_t ask = (size_t)(n - got < Chunk ? n - got : Chunk);
        ssize_t r = recv_some(fd, buf, ask);
        if (r == 0)
            die("%s: the stream ended after %lld of %lld bytes", what, got, n);
        if (memcmp(buf, want + got, (size_t)r)) {
            ssize_t i = 0;
            while (buf[i] == want[got + i])
                ++i;
            die("%s: byte %lld differs", what, got + i);
        }
        got += r;
    }
    free(buf);
    return now();
}

static void expect_byte(int fd, char c, const char *what) {
    char got;
    ssize_t r = recv_some(fd, &got, 1);
    if (r != 1 || got != c)
        die("%s: expected '%c', got %s", what, c, r == 1 ? "another byte" : "the end");
}

typedef struct {
    int fd;
    const unsigned char *data;
    long long n;
} Sending;

static void *sender(void *arg) {
    Sending *s = arg;
    send_all(s->fd, s->data, s->n);
    return NULL;
}

typedef struct {
    int listenFd, connectPort;
    const unsigned char *up, *down, *rtt;
    long long upBytes, downBytes, pings;
    double upStart, upEnd, downStart, downEnd;
    double doneSent, doneGot, closed, endSeen; // how long the relay takes to pass on the end
    double *trips;
} Transfer;

static void *receiver(void *arg) {
    Transfer *t = arg;
    wait_fd(t->listenFd, POLLIN);
    int fd = accept(t->listenFd, NULL, NULL);
    if (fd < 0)
        die("accept: %s", strerror(errno));
    no_delay(fd);
    pthread_t th;
    Sending s = {fd, t->down, t->downBytes};
    t->upStart = now();
    send_all(fd, (const unsigned char *)"G", 1);
    if (t->downBytes)
        pthread_create(&th, NULL, sender, &s);
    if (t->upBytes)
        t->upEnd = recv_checked(fd, t->up, t->upBytes, "up");
    for (long long i = 0; i < t->pings; ++i) {
        recv_checked(fd, t->rtt + i, 1, "ping");
        send_all(fd, t->rtt + i, 1);
    }
    if (t->downBytes)
        pthread_join(th, NULL);
    t->doneSent = now();
    send_all(fd, (const unsigned char *)"D", 1);
    char extra;
    ssize_t r = recv_some(fd, &extra, 1);
    t->endSeen = now();
    if (r != 0)
        die("the receiver got more than was sent");
    close(fd);
    return NULL;
}

static int cmp_double(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static int run(int argc, char **argv) {
    Transfer t = {0};
    int listenPort = 0;
    long long bytes = -1;
    double timeout = 120;
    const char *upPath = NULL, *downPath = NULL, *rttPath = NULL;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--listen"))
            listenPort = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--connect"))
            t.connectPort = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--up"))
            upPath = argv[i + 1];
        else if (!strcmp(argv[i], "--down"))
            downPath = argv[i + 1];
        else if (!strcmp(argv[i], "--rtt"))
            rttPath = argv[i + 1];
        else if (!strcmp(argv[i], "--bytes"))
            bytes = atoll(argv[i + 1]);
        else if (!strcmp(argv[i], "--timeout"))
            timeout = atof(argv[i + 1]);
        else
            die("unknown option %s", argv[i]);
    }
    long long size;
    if (upPath) {
        t.up = map_stream(upPath, &size);
        t.upBytes = bytes >= 0 && bytes < size ? bytes : size;
    }
    if (downPath) {
        t.down = map_stream(downPath, &size);
        t.downBytes = bytes >= 0 && bytes < size ? bytes : size;
    }
    if (rttPath) {
        t.rtt = map_stream(rttPath, &t.pings);
        t.trips = calloc((size_t)t.pings + 1, sizeof(double));
    }
    g_deadline = now() + timeout;

    t.listenFd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(t.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = loopback(listenPort);
    if (bind(t.listenFd, (struct sockaddr *)&a, sizeof a) || listen(t.listenFd, 4))
        die("listen on %d: %s", listenPort, strerror(errno));
    pthread_t rth;
    pthread_create(&rth, NULL, receiver, &t);

    // The relay may not listen yet (Start is pressed by another process): try until it does.
    int fd = -1;
    struct sockaddr_in to = loopback(t.connectPort);
    for (;;) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (!connect(fd, (struct sockaddr *)&to, sizeof to))
            break;
        if (errno != ECONNREFUSED || now() > g_deadline)
            die("connect to %d: %s", t.connectPort, strerror(errno));
        close(fd);
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    no_delay(fd);
    expect_byte(fd, 'G', "start");
    t.downStart = now();
    pthread_t sth;
    Sending s = {fd, t.up, t.upBytes};
    if (t.upBytes)
        pthread_create(&sth, NULL, sender, &s);
    if (t.downBytes)
        t.downEnd = recv_checked(fd, t.down, t.downBytes, "down");
    for (long long i = 0; i < t.pings; ++i) {
        double t0 = now();
        send_all(fd, t.rtt + i, 1);
        recv_checked(fd, t.rtt + i, 1, "echo");
        t.trips[i] = now() - t0;
    }
    if (t.upBytes)
        pthread_join(sth, NULL);
    expect_byte(fd, 'D', "end");
    t.doneGot = now();
    t.closed = now();
    close(fd);
    pthread_join(rth, NULL);

    const double mib = 1024.0 * 1024.0;
    printf("ok=1 in_bytes=%lld out_bytes=%lld", t.upBytes + t.pings, t.downBytes + t.pings + 2);
    if (t.upBytes)
        printf(" up_mibs=%.1f up_secs=%.4f", t.upBytes / mib / (t.upEnd - t.upStart),
               t.upEnd - t.upStart);
    if (t.downBytes)
        printf(" down_mibs=%.1f down_secs=%.4f", t.downBytes / mib / (t.downEnd - t.downStart),
               t.downEnd - t.downStart);
    if (t.pings) {
        qsort(t.trips, (size_t)t.pings, sizeof(double), cmp_double);
        printf(" rtt_median_us=%.1f rtt_p99_us=%.1f", t.trips[t.pings / 2] * 1e6,
               t.trips[(long long)(t.pings * 0.99)] * 1e6);
    }
    printf(" done_ms=%.1f close_ms=%.1f\n", (t.doneGot - t.doneSent) * 1e3,
           (t.endSeen - t.closed) * 1e3);
    return 0;
}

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

static int hold(long long mib) {
    double rate;
    touched(mib, &rate);
    printf("held\n");
    fflush(stdout);
    for (;;)
        pause();
    return 0;
}

static int touch_rate(long long mib) {
    double fresh, reused;
    char *first = touched(mib, &fresh);
    munmap(first, ((size_t)mib << 20) + (2u << 20));
    touched(mib, &reused);
    printf("fresh_mibs=%.0f reused_mibs=%.0f\n", fresh, reused);
    return 0;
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
    fprintf(stderr, "usage: see the top of deskpeer.c\n");
    return 2;
}
