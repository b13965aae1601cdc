// How late a window's thread answers, for the hostile-stream benchmark.
//
//   hostileping ping WINDOW MS SECONDS    pings as a window manager does (_NET_WM_PING) every MS
//                                         ms and waits for each answer however long it takes, so
//                                         a freeze of 20 s counts as 20 s, not as a lost ping;
//                                         prints pings, median, p99, worst and late (over 100 ms)
//                                         on SIGINT/SIGTERM or after SECONDS. A ping still
//                                         unanswered at the end counts with its age.
//   hostileping owner SECONDS [BEFORE]    waits until the CLIPBOARD selection's owner is no longer
//                                         BEFORE (by default the owner when it starts) and prints
//                                         after how many ms (or "owner=unchanged").
//   hostileping owner-now                 prints the CLIPBOARD selection's owner.
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xcb/xcb.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static xcb_atom_t atom(xcb_connection_t *c, const char *n) {
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(n), n), NULL);
    xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
}

static volatile sig_atomic_t g_stop;
static void on_stop(int sig) {
    (void)sig;
    g_stop = 1;
}

static int cmp(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static int ping(xcb_connection_t *c, xcb_window_t win, double every, double secs) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY; // the toolkit answers on the root
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_atom_t protocols = atom(c, "WM_PROTOCOLS"), wm_ping = atom(c, "_NET_WM_PING");
    int cap = (int)(secs * 1000 / every) + 8, n = 0, late = 0;
    double *rt = calloc((size_t)cap, sizeof *rt), end = now() + secs * 1000;
    uint32_t stamp = 1;
    while (!g_stop && now() < end && n < cap) {
        xcb_client_message_event_t ev = {0};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = win;
        ev.type = protocols;
        ev.data.data32[0] = wm_ping;
        ev.data.data32[1] = ++stamp;
        ev.data.data32[2] = win;
        xcb_send_event(c, 0, win, XCB_EVENT_MASK_NO_EVENT, (const char *)&ev);
        xcb_flush(c);
        double sent = now(), got = -1;
        while (got < 0 && !g_stop && now() < end) {
            struct pollfd p = {xcb_get_file_descriptor(c), POLLIN, 0};
            poll(&p, 1, 5);
            xcb_generic_event_t *e;
            while ((e = xcb_poll_for_event(c))) {
                if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    xcb_client_message_event_t *m = (void *)e;
                    if (m->data.data32[0] == wm_ping && m->data.data32[1] == stamp)
                        got = now() - sent;
                }
                free(e);
            }
            if (xcb_connection_has_error(c)) {
                fprintf(stderr, "display closed\n");
                return 2;
            }
        }
        // Stopped while waiting: a frozen window counts as late as it is so far.
        if (got < 0)
            got = now() - sent;
        rt[n++] = got;
        late += got > 100;
        double wait = sent + every - now();
        if (wait > 0) {
            struct timespec t = {0, (long)(wait * 1e6)};
            nanosleep(&t, NULL);
        }
    }
    qsort(rt, (size_t)n, sizeof *rt, cmp);
    printf("pings=%d median=%.2f p99=%.2f worst=%.2f late=%d\n", n, n ? rt[n / 2] : 0,
           n ? rt[(int)(n * 0.99)] : 0, n ? rt[n - 1] : 0, late);
    return 0;
}

static xcb_window_t clipboard_owner(xcb_connection_t *c, xcb_atom_t clipboard) {
    xcb_get_selection_owner_reply_t *r =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), NULL);
    xcb_window_t w = r ? r->owner : 0;
    free(r);
    return w;
}

static int owner(xcb_connection_t *c, double secs, const char *was) {
    xcb_atom_t clipboard = atom(c, "CLIPBOARD");
    xcb_window_t before = was ? (xcb_window_t)strtoul(was, NULL, 0) : clipboard_owner(c, clipboard);
    double start = now();
    while (!g_stop && now() - start < secs * 1000) {
        if (clipboard_owner(c, clipboard) != before) {
            printf("owner=changed after_ms=%.0f\n", now() - start);
            return 0;
        }
        struct timespec t = {0, 5 * 1000 * 1000};
        nanosleep(&t, NULL);
    }
    printf("owner=unchanged after_ms=%.0f\n", now() - start);
    return 1;
}

int main(int argc, char **argv) {
    signal(SIGINT, on_stop);
    signal(SIGTERM, on_stop);
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "no display\n");
        return 2;
    }
    if (argc == 5 && !strcmp(argv[1], "ping"))
        return ping(c, (xcb_window_t)strtoul(argv[2], NULL, 0), atof(argv[3]), atof(argv[4]));
    if ((argc == 3 || argc == 4) && !strcmp(argv[1], "owner"))
        return owner(c, atof(argv[2]), argc == 4 ? argv[3] : NULL);
    if (argc == 2 && !strcmp(argv[1], "owner-now")) {
        printf("%u\n", (unsigned)clipboard_owner(c, atom(c, "CLIPBOARD")));
        return 0;
    }
    fprintf(stderr,
            "usage: hostileping ping WINDOW MS SECONDS | owner SECONDS [BEFORE] | owner-now\n");
    return 2;
}
