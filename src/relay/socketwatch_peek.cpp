// How the raw layer hears of what no read or write tells, where Winsock and Wine leave it untold
// (VANTOREL_WINSOCK_WORKAROUNDS; the Windows build, and a Linux build that asks for it to test
// it). Winsock tells an end or a reset only to a reader (FD_CLOSE comes as the read notifier's
// activation), and Wine at times tells nothing of input or an end that came while the socket was
// not watched: the input is looked at every HangUpLookMs while the connection is open, and once
// whenever reading begins. Wine takes a reset's error off the socket to tell it with FD_CLOSE,
// which Qt's event dispatcher drops, so a zero recv() is checked for a reset. And FD_WRITE comes
// only after a send was refused for want of room, so until one is, room is offered on the next
// loop pass.

#include "relay/rawsocket.h"
#include "relay/socketlayer_raw.h"

#include <QSocketNotifier>
#include <QTimer>

using namespace RawSocket;

struct SocketControl::Layer::Watch {
    explicit Watch(Layer &layer);
    void lookAtInput();

    static constexpr int HangUpLookMs = 100;
    Layer &layer;
    QTimer hangUpLook;
    bool lookQueued = false;
    bool roomOffered = false;
};

SocketControl::Layer::Watch::Watch(Layer &owner)
    : layer(owner) {
    hangUpLook.setInterval(HangUpLookMs);
    QObject::connect(&hangUpLook, &QTimer::timeout, &layer.q, [this] { lookAtInput(); });
}

SocketControl::Layer::Layer(SocketControl &owner)
    : q(owner)
    , m_watch(std::make_unique<Watch>(*this)) {}

SocketControl::Layer::~Layer() = default;

void SocketControl::Layer::watchHangUp() {
    m_watch->hangUpLook.start();
}

void SocketControl::Layer::unwatch() {
    m_watch->hangUpLook.stop();
}

void SocketControl::Layer::setReading(bool on) {
    if (!m_readNotifier)
        return;
    m_readNotifier->setEnabled(on);
    if (on && !m_watch->lookQueued) {
        // Input or an end that came while nobody read may be told by no event now (Wine).
        m_watch->lookQueued = true;
        QMetaObject::invokeMethod(
            &q,
            [this, fd = m_fd] {
                m_watch->lookQueued = false;
                if (m_fd == fd)
                    m_watch->lookAtInput();
            },
            Qt::QueuedConnection);
    }
}

void SocketControl::Layer::Watch::lookAtInput() {
    SocketControl &q = layer.q;
    if (layer.m_fd < 0 || (q.m_state != sckConnected && q.m_state != sckClosing)) {
        hangUpLook.stop();
        return;
    }
    switch (peekInput(layer.m_fd)) {
    case Input::Broken:
        q.fail(lastError());
        break;
    case Input::Ended:
        if (const int reset = endError(layer.m_fd)) {
            q.fail(reset);
            break;
        }
        [[fallthrough]];
    case Input::Bytes:
        // The reader finds what it is, as it would at the read notifier's word.
        if (layer.m_watchArrival && q.m_state == sckConnected)
            emit q.DataArrival(q.BytesAvailable());
        break;
    case Input::Nothing:
        break;
    }
}

void SocketControl::Layer::offerRoom() {
    if (m_sendBlocked || m_watch->roomOffered)
        return;
    m_watch->roomOffered = true;
    QMetaObject::invokeMethod(
        &q,
        [this, fd = m_fd] {
            m_watch->roomOffered = false;
            if (m_fd == fd && m_writeNotifier && m_writeNotifier->isEnabled() && !m_sendBlocked)
                onWritable();
        },
        Qt::QueuedConnection);
}

int SocketControl::Layer::resetBehindEnd() {
    return endError(m_fd);
}
