#include "relay/forwarder.h"

#include "relay/socketcontrol.h"

#include <QSocketNotifier>

#include <cerrno>

#ifdef VANTOREL_RAW_SOCKETS
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

// What one activation moves at most before the loop serves other events: about a millisecond's
// work, so that a screen reader's question or a window manager's ping is answered between two.
constexpr qint64 BudgetBytes = Forwarder::BoundBytes;

void closeFd(int &fd) {
#ifdef VANTOREL_RAW_SOCKETS
    if (fd >= 0)
        ::close(fd);
#endif
    fd = -1;
}

} // namespace

Forwarder::Forwarder(SocketControl &from, SocketControl &to, bool passEnd, QObject *parent)
    : QObject(parent)
    , m_from(from)
    , m_to(to)
    , m_passEnd(passEnd) {}

Forwarder::~Forwarder() {
    closePipes();
}

void Forwarder::start() {
    stop();
    m_running = true;
    m_finished = false;
    m_inputEnded = false;
    m_kernel = SocketControl::kernelPathAllowed() && openPipes();
    // Pages that are never read into are never faulted in.
    if (m_buffer.isEmpty())
        m_buffer.resize(BoundBytes);
    pump();
}

QByteArray Forwarder::stop() {
    QByteArray shown;
    if (m_running) {
        wait(Wait::Nothing);
#ifdef VANTOREL_RAW_SOCKETS
        if (m_kernel) {
            // Teed bytes have been shown; they still go to the peer.
            shown.resize(m_teed);
            qint64 got = 0;
            while (got < m_teed) {
                const ssize_t n = ::read(m_forward[0], shown.data() + got, size_t(m_teed - got));
                if (n <= 0)
                    break;
                got += n;
            }
            shown.resize(got);
        }
#endif
        // Only one of the pipe and the buffer holds bytes at a time; what the view was not
        // given yet is not sent either.
        if (m_sent < m_shown)
            shown = QByteArray(m_buffer.constData() + m_sent, m_shown - m_sent);
    }
    m_running = false;
    closePipes();
    m_inPipe = m_teed = 0;
    m_length = m_sent = m_shown = 0;
    return shown;
}

qint64 Forwarder::held() const {
    return m_inPipe + m_length - m_sent;
}

bool Forwarder::openPipes() {
#if defined(Q_OS_LINUX) && defined(VANTOREL_RAW_SOCKETS)
    if (::pipe2(m_forward, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    if (::pipe2(m_display, O_NONBLOCK | O_CLOEXEC) != 0) {
        closePipes();
        return false;
    }
    // Larger pipes move more per call; where the system will not, the default size serves.
    ::fcntl(m_forward[1], F_SETPIPE_SZ, int(BoundBytes));
    ::fcntl(m_display[1], F_SETPIPE_SZ, int(BoundBytes));
    m_attached = false;
    m_displayNotifier =
        std::make_unique<QSocketNotifier>(qintptr(m_display[1]), QSocketNotifier::Write);
    m_displayNotifier->setEnabled(false);
    connect(m_displayNotifier.get(), &QSocketNotifier::activated, this, &Forwarder::pump);
    return true;
#else
    return false;
#endif
}

void Forwarder::closePipes() {
    m_displayNotifier.reset();
    closeFd(m_forward[0]);
    closeFd(m_forward[1]);
    closeFd(m_display[0]);
    closeFd(m_display[1]);
}

void Forwarder::wait(Wait what) {
    m_from.WatchArrival(what == Wait::Arrival);
    m_to.WatchSend(what == Wait::Send);
    if (m_displayNotifier)
        m_displayNotifier->setEnabled(what == Wait::Display);
}

void Forwarder::pump() {
    if (!m_running || m_finished)
        return;
    qint64 budget = BudgetBytes;
    while (budget > 0)
        if (!(m_kernel ? pumpKernel(budget) : pumpCopy(budget)))
            return;
    // Come back on the next loop pass, after other events.
    wait(held() > 0 ? Wait::Send : Wait::Arrival);
}

#if defined(Q_OS_LINUX) && defined(VANTOREL_RAW_SOCKETS)
bool Forwarder::pumpKernel(qint64 &budget) {
    // A few bytes cost less copied than moved through two pipes and a wake-up of the view: a
    // round trip of small messages stays as quick as on the copying path.
    if (m_sent < m_length || m_shown < m_length)
        return pumpCopy(budget);
    if (m_inPipe == 0 && !m_inputEnded) {
        const qint64 waiting = m_from.BytesAvailable();
        if (waiting > 0 && waiting < SmallBytes) {
            attachDisplay();
            return pumpCopy(budget);
        }
    }
    // tee() copies from the start of the pipe, so it runs only while nothing there is teed.
    if (m_inPipe > 0 && m_teed == 0) {
        const ssize_t n = ::tee(m_forward[0], m_display[1], size_t(m_inPipe), SPLICE_F_NONBLOCK);
        if (n > 0) {
            m_teed = n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The view is behind: wait for it rather than send what it has not got.
            wait(Wait::Display);
            return false;
        } else {
            halt();
            return false;
        }
    }
    if (m_teed > 0) {
        const qint64 n = m_to.SpliceFromPipe(m_forward[0], m_teed);
        if (n > 0) {
            m_teed -= n;
            m_inPipe -= n;
            budget -= n;
            return true;
        }
        if (n == SocketControl::WouldBlock) {
            wait(Wait::Send);
            return false;
        }
        halt();
        return false;
    }
    if (m_inputEnded) {
        finish();
        return false;
    }
    // Only into an empty pipe: then "would block" can only mean that the socket has nothing.
    const qint64 n = m_from.SpliceToPipe(m_forward[1], BoundBytes);
    if (n > 0) {
        attachDisplay();
        m_inPipe = n;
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
    if (n == SocketControl::Unsupported && !m_attached) {
        // This socket cannot be spliced: copy instead, for the rest of this relay.
        closePipes();
        m_kernel = false;
        return true;
    }
    halt();
    return false;
}

void Forwarder::attachDisplay() {
    if (m_attached)
        return;
    m_attached = true;
    const int displayRead = m_display[0];
    m_display[0] = -1;
    if (m_sink.attach)
        m_sink.attach(displayRead);
    else
        ::close(displayRead);
}

// Whether teed bytes still wait in the display pipe; then copied ones must follow them there.
// Once the pipe is empty the view has taken everything teed, and copied bytes go to it directly,
// which spares a small message two wake-ups on its way to the pane.
bool Forwarder::displayHoldsBytes() const {
    int waiting = 0;
    return ::ioctl(m_display[1], FIONREAD, &waiting) != 0 || waiting > 0;
}

// Copied bytes go to the view through the display pipe too, behind what was teed before them.
bool Forwarder::showThroughPipe() {
    const ssize_t n =
        ::write(m_display[1], m_buffer.constData() + m_shown, size_t(m_length - m_shown));
    if (n > 0) {
        m_shown += n;
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        wait(Wait::Display);
        return false;
    }
    halt();
    return false;
}
#else
bool Forwarder::pumpKernel(qint64 &) {
    halt();
    return false;
}

void Forwarder::attachDisplay() {}

bool Forwarder::displayHoldsBytes() const {
    return false;
}

bool Forwarder::showThroughPipe() {
    halt();
    return false;
}
#endif

bool Forwarder::pumpCopy(qint64 &budget) {
    char *buffer = m_buffer.data();
    if (m_shown < m_length && !showThroughPipe())
        return false;
    if (m_sent < m_length) {
        const qint64 n = m_to.Write(buffer + m_sent, m_length - m_sent);
        if (n > 0) {
            m_sent += n;
            budget -= n;
            return true;
        }
        if (n == SocketControl::WouldBlock) {
            wait(Wait::Send);
            return false;
        }
        halt();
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
    const qint64 n = m_from.Read(buffer, room);
    if (n > 0) {
        m_length = n;
        m_sent = 0;
        // Sent on first, then shown; what the peer does not take yet waits in the buffer.
        const qint64 sent = m_to.Write(buffer, n);
        if (sent > 0)
            m_sent = sent;
        if (m_kernel && displayHoldsBytes()) {
            m_shown = 0;
            if (!showThroughPipe() && sent >= 0)
                return false;
        } else {
            m_shown = n;
            if (m_sink.show)
                m_sink.show(QByteArrayView(buffer, n));
        }
        if (sent < 0) {
            halt();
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
    if (onFinished)
        onFinished();
}

// One side is broken: this direction stops; the relay's own rules end the relay.
void Forwarder::halt() {
    wait(Wait::Nothing);
}
