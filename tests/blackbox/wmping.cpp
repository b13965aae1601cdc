// Pings a window as a window manager does (_NET_WM_PING), every MS milliseconds, for as long as it
// runs, and waits for each answer however long it takes, so a freeze counts its full length:
//
//   wmping WINDOW MS
//
// Prints "sent MS" when a ping goes out and "answered MS RTT" when it comes back, on the
// monotonic clock in milliseconds, so that a reader sees a ping still out and how old it is.
// Ends on SIGTERM, or when the display goes.
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

volatile sig_atomic_t g_stop = 0;

void onStop(int) {
    g_stop = 1;
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

xcb_atom_t atom(xcb_connection_t *c, const char *name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: wmping WINDOW MS\n");
        return 2;
    }
    const auto window = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    const double every = std::atof(argv[2]);
    signal(SIGINT, onStop);
    signal(SIGTERM, onStop);
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "wmping: no display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The toolkit sends its answer to the root window, with this mask.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom(c, "_NET_WM_PING");
    uint32_t stamp = 1;
    while (!g_stop) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = ping;
        event.data.data32[1] = ++stamp;
        event.data.data32[2] = window;
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(c);
        const double sent = now();
        std::printf("sent %.3f\n", sent);
        std::fflush(stdout);
        bool answered = false;
        while (!answered && !g_stop) {
            pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
            poll(&descriptor, 1, 50);
            while (xcb_generic_event_t *got = xcb_poll_for_event(c)) {
                if ((got->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto *message = reinterpret_cast<xcb_client_message_event_t *>(got);
                    answered |= message->data.data32[0] == ping && message->data.data32[1] == stamp;
                }
                std::free(got);
            }
            if (xcb_connection_has_error(c)) {
                std::fprintf(stderr, "wmping: the display closed\n");
                return 2;
            }
        }
        if (!answered)
            break;
        const double back = now();
        std::printf("answered %.3f %.3f\n", sent, back - sent);
        std::fflush(stdout);
        const double wait = sent + every - now();
        if (wait > 0) {
            const auto ns = static_cast<long long>(wait * 1e6);
            const timespec pause{time_t(ns / 1000000000), long(ns % 1000000000)};
            nanosleep(&pause, nullptr);
        }
    }
    xcb_disconnect(c);
    return 0;
}
