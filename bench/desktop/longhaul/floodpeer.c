/* floodpeer: both peers of a flood through a relay, for longhaul.py.
 *   floodpeer --listen R --connect L --kind random|text --way up|down|both --bytes N
 *             [--down-bytes N] [--seed S]
 * Listens on 127.0.0.1:R (the relay's remote host), connects to 127.0.0.1:L (the relay's local
 * port, as its client), accepts the relay's connection and streams N bytes each way asked: "up"
 * client to remote, "down" remote to client. Every stream is made from the seed in 64 KiB blocks
 * (block k depends on the seed and k only), so a receiver makes the same block again and compares
 * each byte it gets; a terabyte needs no file. A sender ends with a half-close once its side has
 * received all it is owed; a receiver reads to the end. Prints "progress up=B down=B" every second and then one line
 *   flood ok=1|0 up=B down=B seconds=S up_mibs=X down_mibs=Y [error="..."]
 * Build: gcc -O2 -pthread -o floodpeer floodpeer.c */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { Block = 64 * 1024, PoolLines = 4096 };

static int text_kind;
static uint64_t seed = 1;
static char *pool[PoolLines];
static size_t pool_len[PoolLines];

static uint64_t next(uint64_t *s) {
    uint64_t x = *s;
    x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
    *s = x;
    return x * 0x2545F4914F6CDD1DULL;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

/* Log lines as a chatty server writes them, made once from the seed. */
static void make_pool(void) {
    static const char *levels[] = {"INFO", "DEBUG", "WARN", "ERROR"};
    static const char *words[] = {"request", "served", "cache", "miss", "hit", "upstream", "retry",
                                  "session", "user", "closed", "opened", "GET", "POST", "/api/v1/items",
                                  "timeout", "ok", "bytes", "queue", "worker", "flush"};
    uint64_t s = seed * 0x9E3779B97F4A7C15ULL | 1;
    char line[512];
    for (int i = 0; i < PoolLines; ++i) {
        int n = snprintf(line, sizeof line, "2027-01-04T%02d:%02d:%02d.%03dZ %-5s worker-%02d",
                         (int)(next(&s) % 24), (int)(next(&s) % 60), (int)(next(&s) % 60),
                         (int)(next(&s) % 1000), levels[next(&s) % 4], (int)(next(&s) % 32));
        int words_in = 3 + (int)(next(&s) % 14);
        for (int w = 0; w < words_in && n < 400; ++w)
            n += snprintf(line + n, sizeof line - n, " %s=%llu", words[next(&s) % 20],
                          (unsigned long long)(next(&s) % 100000));
        line[n++] = '\n';
        pool[i] = malloc(n);
        memcpy(pool[i], line, n);
        pool_len[i] = n;
    }
}

/* Block k of stream `stream` (1 up, 2 down). */
static void make_block(int stream, uint64_t k, unsigned char *out) {
    uint64_t s = (seed * 0x9E3779B97F4A7C15ULL) ^ (k * 0xD1B54A32D192ED03ULL) ^ (uint64_t)stream << 60;
    s |= 1;
    if (!text_kind) {
        for (size_t i = 0; i < Block; i += 8) {
            uint64_t v = next(&s);
            memcpy(out + i, &v, 8);
        }
        return;
    }
    size_t at = 0;
    while (at < Block) {
        uint64_t i = next(&s) % PoolLines;
        size_t n = pool_len[i] < Block - at ? pool_len[i] : Block - at;
        memcpy(out + at, pool[i], n);
        at += n;
    }
}

struct way {
    int stream;
    int out, in; /* the sender's and the receiver's socket */
    uint64_t bytes;
    _Atomic uint64_t received;
    double began;
    _Atomic double ended;
    char error[200];      /* the receiver's */
    char send_error[200]; /* the sender's */
    unsigned char tail[64]; /* the last bytes received, for what the pane must end with */
    size_t tail_size;
    struct way *answer; /* the other way, which this sender's peer receives */
};

static void *send_way(void *arg) {
    struct way *w = arg;
    unsigned char *block = malloc(Block);
    for (uint64_t sent = 0, k = 0; sent < w->bytes; ++k) {
        make_block(w->stream, k, block);
        size_t want = w->bytes - sent < Block ? (size_t)(w->bytes - sent) : Block;
        for (size_t at = 0; at < want;) {
            ssize_t n = send(w->out, block + at, want - at, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                snprintf(w->send_error, sizeof w->send_error, "sending at %llu: %s",
                         (unsigned long long)(sent + at), strerror(errno));
                free(block);
                return NULL;
            }
            at += n;
        }
        sent += want;
    }
    /* A peer ends its sending only once it also has all it is owed: the relay ends a relay whose
     * remote host stopped sending at its next watchdog tick, and gives a client that stopped
     * sending its answer for one watchdog interval only. */
    while (atomic_load(&w->answer->received) < w->answer->bytes && !(w->answer->ended > 0)) {
        struct timespec pause = {0, 5000000};
        nanosleep(&pause, NULL);
    }
    shutdown(w->out, SHUT_WR);
    free(block);
    return NULL;
}

static void *receive_way(void *arg) {
    struct way *w = arg;
    unsigned char *expected = malloc(Block), *got = malloc(Block);
    uint64_t at = 0, made = UINT64_MAX;
    for (;;) {
        ssize_t n = recv(w->in, got, Block, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            snprintf(w->error, sizeof w->error, "receiving at %llu: %s", (unsigned long long)at,
                     strerror(errno));
            break;
        }
        if (n == 0) {
            if (at != w->bytes)
                snprintf(w->error, sizeof w->error, "the stream ended at %llu of %llu bytes",
                         (unsigned long long)at, (unsigned long long)w->bytes);
            break;
        }
        for (ssize_t i = 0; i < n;) {
            if (at >= w->bytes) {
                snprintf(w->error, sizeof w->error, "more than the %llu bytes sent",
                         (unsigned long long)w->bytes);
                goto done;
            }
            uint64_t k = at / Block;
            size_t off = at % Block;
            if (k != made) {
                make_block(w->stream, k, expected);
                made = k;
            }
            size_t span = Block - off < (size_t)(n - i) ? Block - off : (size_t)(n - i);
            if (memcmp(expected + off, got + i, span) != 0) {
                size_t j = 0;
                while (expected[off + j] == got[i + j])
                    ++j;
                snprintf(w->error, sizeof w->error, "byte %llu differs",
                         (unsigned long long)(at + j));
                goto done;
            }
            i += span;
            at += span;
        }
        /* n > 0 here: keep the last bytes of what came, with those before if it was short. */
        size_t keep = (size_t)n < sizeof w->tail ? (size_t)n : sizeof w->tail;
        size_t old = w->tail_size + keep > sizeof w->tail ? sizeof w->tail - keep : w->tail_size;
        memmove(w->tail, w->tail + w->tail_size - old, old);
        memcpy(w->tail + old, got + n - keep, keep);
        w->tail_size = old + keep;
        atomic_store(&w->received, at);
    }
done:
    w->ended = now();
    free(expected);
    free(got);
    return NULL;
}

static int tcp(int port, int listening) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), one = 1;
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(port)};
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listening) {
        if (bind(fd, (struct sockaddr *)&a, sizeof a) < 0 || listen(fd, 1) < 0)
            return -1;
        return fd;
    }
    return connect(fd, (struct sockaddr *)&a, sizeof a) < 0 ? -1 : fd;
}

int main(int argc, char **argv) {
    int listen_port = 0, connect_port = 0, up = 1, down = 0;
    uint64_t bytes = 0, down_bytes = UINT64_MAX;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--listen")) listen_port = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--connect")) connect_port = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--kind")) text_kind = !strcmp(argv[i + 1], "text");
        else if (!strcmp(argv[i], "--way")) {
            up = strcmp(argv[i + 1], "down") != 0;
            down = strcmp(argv[i + 1], "up") != 0;
        } else if (!strcmp(argv[i], "--bytes")) bytes = strtoull(argv[i + 1], NULL, 10);
        else if (!strcmp(argv[i], "--down-bytes")) down_bytes = strtoull(argv[i + 1], NULL, 10);
        else if (!strcmp(argv[i], "--seed")) seed = strtoull(argv[i + 1], NULL, 10);
        else { fprintf(stderr, "floodpeer: unknown %s\n", argv[i]); return 2; }
    }
    if (!listen_port || !connect_port) {
        fprintf(stderr, "usage: floodpeer --listen R --connect L --kind K --way W --bytes N\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    make_pool();
    int server = tcp(listen_port, 1);
    int client = server < 0 ? -1 : tcp(connect_port, 0);
    if (client < 0) {
        printf("flood ok=0 error=\"cannot reach the relay: %s\"\n", strerror(errno));
        return 1;
    }
    int remote = accept4(server, NULL, NULL, SOCK_CLOEXEC);
    close(server);
    if (remote < 0) {
        printf("flood ok=0 error=\"the relay did not connect\"\n");
        return 1;
    }
    struct way ways[2] = {{.stream = 1, .out = client, .in = remote, .bytes = up ? bytes : 0},
                          {.stream = 2, .out = remote, .in = client,
                           .bytes = down ? (down_bytes == UINT64_MAX ? bytes : down_bytes) : 0}};
    ways[0].answer = &ways[1];
    ways[1].answer = &ways[0];
    pthread_t threads[4];
    double began = now();
    for (int i = 0; i < 2; ++i) {
        ways[i].began = began;
        pthread_create(&threads[2 * i], NULL, send_way, &ways[i]);
        pthread_create(&threads[2 * i + 1], NULL, receive_way, &ways[i]);
    }
    /* The receivers end with their streams; progress meanwhile. */
    for (;;) {
        struct timespec second = {1, 0};
        int done = ways[0].ended > 0 && ways[1].ended > 0;
        printf("progress up=%llu down=%llu t=%.1f\n",
               (unsigned long long)atomic_load(&ways[0].received),
               (unsigned long long)atomic_load(&ways[1].received), now() - began);
        if (done)
            break;
        for (int i = 0; i < 10 && !(ways[0].ended > 0 && ways[1].ended > 0); ++i) {
            second.tv_sec = 0, second.tv_nsec = 100000000;
            nanosleep(&second, NULL);
        }
    }
    for (int i = 0; i < 4; ++i)
        pthread_join(threads[i], NULL);
    close(client);
    close(remote);
    /* Every way's error, for the line: the first one seen is not always the cause. */
    char error[840] = "";
    for (int i = 0; i < 4; ++i) {
        const char *what = i % 2 ? ways[i / 2].send_error : ways[i / 2].error;
        if (what[0])
            snprintf(error + strlen(error), sizeof error - strlen(error), "%s%s %s: %s",
                     error[0] ? "; " : "", i / 2 ? "down" : "up", i % 2 ? "sender" : "receiver", what);
    }
    double end = ways[0].ended > ways[1].ended ? ways[0].ended : ways[1].ended;
    for (int i = 0; i < 2; ++i) {
        printf("tail %s ", i ? "down" : "up");
        for (size_t j = 0; j < ways[i].tail_size; ++j)
            printf("%02x", ways[i].tail[j]);
        printf("\n");
    }
    printf("flood ok=%d up=%llu down=%llu seconds=%.2f up_mibs=%.0f down_mibs=%.0f%s%s%s\n",
           !error[0], (unsigned long long)ways[0].received, (unsigned long long)ways[1].received,
           end - began, ways[0].received / 1048576.0 / (ways[0].ended - began),
           ways[1].received / 1048576.0 / (ways[1].ended - began), error[0] ? " error=\"" : "",
           error, error[0] ? "\"" : "");
    return error[0] ? 1 : 0;
}
