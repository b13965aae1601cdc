// How the raw layer hears of what no read or write tells, on Linux: a reset shows through an
// epoll descriptor even while nobody reads or writes, the end and room to send through the
// notifiers, and a reset is never passed off as an end.

#include "relay/rawsocket.h"
#include "relay/socketlayer_raw.h"

#include <QSocketNotifier>

#include <sys/epoll.h>
#include <unistd.h>

using namespace RawSocket;

struct SocketControl::Layer::Watch {
    // Readable only on the socket's error or hang-up.
    int hangUpFd = -1;
    std::unique_ptr<QSocketNotifier> hangUpNotifier;
};

SocketControl::Layer::Layer(SocketControl &owner)
    : q(owner)
    , m_watch(std::make_unique<Watch>()) {}

SocketControl::Layer::~Layer() = default;

void SocketControl::Layer::watchHangUp() {
    // No events asked for, so only an error or a hang-up makes the epoll descriptor readable.
    Watch &watch = *m_watch;
    watch.hangUpFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (watch.hangUpFd < 0)
        return;
    epoll_event event{};
    event.events = 0;
    if (::epoll_ctl(watch.hangUpFd, EPOLL_CTL_ADD, int(m_fd), &event) != 0)
        return;
    watch.hangUpNotifier =
        std::make_unique<QSocketNotifier>(qintptr(watch.hangUpFd), QSocketNotifier::Read);
    QObject::connect(watch.hangUpNotifier.get(), &QSocketNotifier::activated, &q, [this] {
        const int error = pendingError(m_fd);
        m_watch->hangUpNotifier->setEnabled(false);
        if (error != 0)
            q.fail(error);
    });
}

void SocketControl::Layer::unwatch() {
    m_watch->hangUpNotifier.reset();
    if (m_watch->hangUpFd >= 0)
        ::close(m_watch->hangUpFd);
    m_watch->hangUpFd = -1;
}

void SocketControl::Layer::setReading(bool on) {
    if (m_readNotifier)
        m_readNotifier->setEnabled(on);
}

// The write notifier tells room to send whenever there is some.
void SocketControl::Layer::offerRoom() {}

// A reset fails the read with its own error.
int SocketControl::Layer::resetBehindEnd() {
    return 0;
}
