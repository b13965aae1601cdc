// One verified transfer (`run`), and free ports for it (`ports`); the protocol is at the top of
// main.c.
#include "deskpeer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Plays both ends of a relayed connection and times it: run connects to the relay while a receiver
// thread accepts the onward connection. The receiver sends 'G', then both directions stream at
// once and are compared with the mapped files; each side turns to single-byte round trips after
// its own receive, and 'D' and a close end it. The threads share one Transfer and the deadline,
// and mismatches and socket errors go to die.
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

// Each socket stays bound until the numbers are printed, so the kernel cannot hand out the same
// port twice; at most 64 are made.
int ports(int n) {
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

// An absolute time on now()'s clock, set before the receiver thread starts, so both threads read
// it without a lock.
static double g_deadline;

static void wait_fd(int fd, short events) {
    for (;;) {
        // Recomputed each round, so an interrupted poll does not extend the deadline; 1.5 s left
        // gives 1500, and less than 1 ms gives 0 and counts as expired.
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
        // send may take only part of the block, hence the loop; MSG_NOSIGNAL turns a broken
        // connection into an error here instead of a SIGPIPE that ends the process.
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
        // Never asks beyond n: the bytes after it belong to the next step, such as a ping or the
        // 'D'.
        size_t ask = (size_t)(n - got < Chunk ? n - got : Chunk);
        ssize_t r = recv_some(fd, buf, ask);
        if (r == 0)
            die("%s: the stream ended after %lld of %lld bytes", what, got, n);
        if (memcmp(buf, want + got, (size_t)r)) {
            ssize_t i = 0;
            // Needs no bound, as memcmp has already found a difference within r bytes; got 1000
            // and i 24 report byte 1024, counted from 0.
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

// Lives on the starter's stack, so the starter must join the sender before returning.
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

// Shared without a lock: the receiver writes upStart, upEnd, doneSent and endSeen, run writes the
// other fields, and run reads the receiver's only after joining it.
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
    // A separate thread keeps this one reading the upload while the download goes out; otherwise
    // both ends could block in send with full buffers.
    if (t->downBytes)
        pthread_create(&th, NULL, sender, &s);
    if (t->upBytes)
        t->upEnd = recv_checked(fd, t->up, t->upBytes, "up");
    for (long long i = 0; i < t->pings; ++i) {
        recv_checked(fd, t->rtt + i, 1, "ping");
        send_all(fd, t->rtt + i, 1);
    }
    // 'D' must follow the last download byte, so the sender has to finish first.
    if (t->downBytes)
        pthread_join(th, NULL);
    t->doneSent = now();
    send_all(fd, (const unsigned char *)"D", 1);
    char extra;
    // Blocks until run's close comes through the relay; a byte instead of the end means surplus
    // data.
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

int run(int argc, char **argv) {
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
        // With --bytes 1000 a 4096-byte file sends 1000; the default of -1 sends it whole, and 0
        // turns the direction off.
        t.upBytes = bytes >= 0 && bytes < size ? bytes : size;
    }
    if (downPath) {
        t.down = map_stream(downPath, &size);
        t.downBytes = bytes >= 0 && bytes < size ? bytes : size;
    }
    if (rttPath) {
        // The file's size is the number of round trips, one byte each, and --bytes does not cut
        // it.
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
        // A socket whose connect failed cannot portably be reused, so each try makes a new one.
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
    // connect only shows that the relay accepted; 'G' shows that the path reaches the receiver.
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
    // Read before close, so the receiver cannot see the end earlier than this time.
    t.closed = now();
    close(fd);
    pthread_join(rth, NULL);

    const double mib = 1024.0 * 1024.0;
    // The 2 are 'G' and 'D': 1000 up, 500 down and 10 pings give 1010 in and 512 out.
    printf("ok=1 in_bytes=%lld out_bytes=%lld", t.upBytes + t.pings, t.downBytes + t.pings + 2);
    if (t.upBytes)
        printf(" up_mibs=%.1f up_secs=%.4f", t.upBytes / mib / (t.upEnd - t.upStart),
               t.upEnd - t.upStart);
    if (t.downBytes)
        printf(" down_mibs=%.1f down_secs=%.4f", t.downBytes / mib / (t.downEnd - t.downStart),
               t.downEnd - t.downStart);
    if (t.pings) {
        // Once sorted, 150 trips give index 75 for the median and 148 (148.5 cut) for p99, which
        // stays below pings.
        qsort(t.trips, (size_t)t.pings, sizeof(double), cmp_double);
        printf(" rtt_median_us=%.1f rtt_p99_us=%.1f", t.trips[t.pings / 2] * 1e6,
               t.trips[(long long)(t.pings * 0.99)] * 1e6);
    }
    printf(" done_ms=%.1f close_ms=%.1f\n", (t.doneGot - t.doneSent) * 1e3,
           (t.endSeen - t.closed) * 1e3);
    return 0;
}
