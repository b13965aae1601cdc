#include "relay/forwarder.h"

#include "relay/bytepaths.h"
#include "relay/socketcontrol.h"

#include <QTimer>

#include <algorithm>
#include <new>

namespace {

// What one activation of the copying path moves at most before the loop serves other events:
// about a millisecond's work, so that a screen reader's question or a window manager's ping is
// answered between two.
constexpr qint64 BudgetBytes = Forwarder::BoundBytes;

// Memory refused for the buffer is asked for again after this long; the peers are held back
// meanwhile, as nothing is read that could not be kept.
constexpr int BufferRetryMs = 100;

} // namespace

Forwarder::Forwarder(SocketControl &from, SocketControl &to, bool passEnd, BytePaths &paths,
                     QObject *parent)
    : QObject(parent)
    , m_from(from)
    , m_to(to)
    , m_passEnd(passEnd)
    , m_paths(paths) {}

Forwarder::~Forwarder() = default;

void Forwarder::start() {
    stop();
    m_running = true;
    m_finished = false;
    m_inputEnded = false;
    m_dropping = false;
    m_kernel = m_paths.kernelAllowed() && startKernel();
    if (m_kernel)
        return;
    pump();
}

QByteArray Forwarder::stop() {
    QByteArray shown;
    ++m_generation;
    if (m_running) {
        wait(Wait::Nothing);
        if (m_route)
            m_route->stop();
        if (m_kernel && m_route) {
            // What was read and neither shown nor sent is dropped with the relay.
            const KernelRoute::Rest rest = m_route->takeRest();
            shown = rest.unsent.left(rest.unsentShown);
        }
        // What the view was given and the peer did not take yet.
        if (m_sent < m_length)
            shown = QByteArray(m_buffer.constData() + m_sent, m_length - m_sent);
    }
    m_running = false;
    // Until the next start() ends again, this relay's end must not count for the next one.
    m_finished = false;
    // The display pipe's write end goes with it.
    m_route.reset();
    m_length = m_sent = 0;
    return shown;
}

qint64 Forwarder::held() const {
    return (m_running && m_kernel && m_route ? m_route->held() : 0) + m_length - m_sent;
}

bool Forwarder::startKernel() {
    wait(Wait::Nothing);
    const quint64 generation = ++m_generation;
    // Told on the pump's thread; handled here, unless a later start() or stop() came first.
    auto onEnd = [this, generation](KernelRoute::End how, int error) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, how, error] {
                if (generation == m_generation)
                    kernelEnded(how, error);
            },
            Qt::QueuedConnection);
    };
    m_route = startKernelRoute(m_paths, m_from.descriptor(), m_to.descriptor(), BoundBytes,
                               m_sink.attach, std::move(onEnd));
    return m_route != nullptr;
}

void Forwarder::kernelEnded(KernelRoute::End how, int error) {
    m_route->stop();
    KernelRoute::Rest rest = m_route->takeRest();
    if (how == KernelRoute::End::Unsupported || how == KernelRoute::End::DisplayGone) {
        // This socket cannot be spliced (nothing was moved), or the view no longer reads the
        // display pipe (what is in it is lost with its reader): copy instead, for the rest of
        // this relay, starting with what the pump still held.
        copyFrom(std::move(rest));
        return;
    }
    // Sent bytes that the display pipe would not take in time are shown here; what was not
    // sent cannot be any more.
    if (!rest.unshown.isEmpty() && m_sink.show)
        m_sink.show(rest.unshown);
    switch (how) {
    case KernelRoute::End::InputEnded:
        m_inputEnded = true;
        m_from.peerEnded();
        finish();
        break;
    case KernelRoute::End::FromFailed:
        m_from.fail(error);
        halt();
        break;
    case KernelRoute::End::ToFailed:
        m_to.fail(error);
        dropUntilEnd();
        break;
    case KernelRoute::End::PollFailed:
        // The pump cannot wait, and the bytes in the display pipe would come before any the
        // view is given directly: the relay ends, as if the connection broke.
        m_from.fail(error);
        halt();
        break;
    case KernelRoute::End::Unsupported:
    case KernelRoute::End::DisplayGone:
        break;
    }
}

void Forwarder::copyFrom(KernelRoute::Rest rest) {
    m_route.reset();
    m_kernel = false;
    if (!rest.unshown.isEmpty() && m_sink.show)
        m_sink.show(rest.unshown);
    // The pump's bytes become the buffer as they are; it grows to its full size before a read.
    m_length = rest.unsent.size();
    m_buffer = std::move(rest.unsent);
    m_sent = 0;
    if (rest.unsentShown < m_length && m_sink.show)
        m_sink.show(
            QByteArrayView(m_buffer.constData() + rest.unsentShown, m_length - rest.unsentShown));
    pump();
}

void Forwarder::wait(Wait what) {
    m_from.WatchArrival(what == Wait::Arrival);
    m_to.WatchSend(what == Wait::Send);
}

void Forwarder::pump() {
    if (!m_running || m_finished || m_kernel)
        return;
    qint64 budget = BudgetBytes;
    while (budget > 0)
        if (!(m_dropping ? dropSome(budget) : pumpCopy(budget)))
            return;
    // Come back on the next loop pass, after other events.
    wait(held() > 0 ? Wait::Send : Wait::Arrival);
}

// The buffer at its full size before a read (pages never read into are never faulted in). Memory
// the system refuses is asked for again shortly; until then this direction reads nothing.
bool Forwarder::haveBuffer() {
    if (m_buffer.size() >= BoundBytes && m_buffer.isDetached())
        return true;
    try {
        m_buffer.resize(std::max<qsizetype>(BoundBytes, m_buffer.size()));
        m_buffer.detach();
        return true;
    } catch (const std::bad_alloc &) {
        wait(Wait::Nothing);
        QTimer::singleShot(BufferRetryMs, this, [this, generation = m_generation] {
            if (generation == m_generation)
                pump();
        });
        return false;
    }
}

bool Forwarder::dropSome(qint64 &budget) {
    if (!haveBuffer())
        return false;
    const qint64 n = m_from.Read(m_buffer.data(), m_buffer.size());
    if (n > 0) {
        budget -= n;
        return true;
    }
    // An end or a reset is marked on `from` by Read, which tells the relay through Closed.
    wait(n == SocketControl::WouldBlock ? Wait::Arrival : Wait::Nothing);
    return false;
}

bool Forwarder::pumpCopy(qint64 &budget) {
    if (m_sent < m_length) {
        const qint64 n = m_to.Write(m_buffer.constData() + m_sent, m_length - m_sent);
        if (n > 0) {
            m_sent += n;
            budget -= n;
            return true;
        }
        if (n == SocketControl::WouldBlock) {
            wait(Wait::Send);
            return false;
        }
        dropUntilEnd();
        return false;
    }
    if (m_inputEnded) {
        finish();
        return false;
    }
    // What `to` still queues of its own counts against the bound too.
    const qint64 room = BoundBytes - m_to.BytesToWrite();
    if (room <= 0) {
        wait(Wait::Send);
        return false;
    }
    if (!haveBuffer())
        return false;
    char *buffer = m_buffer.data();
    const qint64 n = m_from.Read(buffer, room);
    if (n > 0) {
        m_length = n;
        m_sent = 0;
        // Sent on first, then shown; what the peer does not take yet waits in the buffer.
        const qint64 sent = m_to.Write(buffer, n);
        if (sent > 0)
            m_sent = sent;
        if (m_sink.show)
            m_sink.show(QByteArrayView(buffer, n));
        if (sent < 0) {
            dropUntilEnd();
            return false;
        }
        budget -= n;
        return true;
    }
    if (n == SocketControl::WouldBlock) {
        wait(Wait::Arrival);
        return false;
    }
    if (n == SocketControl::Ended) {
        m_inputEnded = true;
        finish();
        return false;
    }
    halt();
    return false;
}

void Forwarder::finish() {
    wait(Wait::Nothing);
    m_finished = true;
    if (m_passEnd)
        m_to.ShutdownSend();
    emit Finished();
}

// One side is broken and marked so: this direction stops; the relay's own rules end the relay.
void Forwarder::halt() {
    wait(Wait::Nothing);
}

// `to` takes nothing more: it broke, or its peer is gone. `from` is still read, and what it
// sends dropped unshown, as the relay drops what it holds when it ends: otherwise nobody would
// notice that peer's own end or reset, which ends the relay at once, and the relay would stand
// until the watchdog found the other side gone and reported it, over a peer that had left.
void Forwarder::dropUntilEnd() {
    wait(Wait::Nothing);
    m_kernel = false;
    m_dropping = true;
    m_length = m_sent = 0;
    pump();
}
