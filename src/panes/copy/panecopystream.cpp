#include "panes/copy/panecopystream.h"

#include "panes/store/panestore.h"
#include "panes/store/panethreads.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>

#if defined(VANTOREL_X11_CLIPBOARD_STREAM)
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr qint64 PieceChars = 256 * 1024;
// Increments made ahead of the one being sent, so that the client rarely waits for the text.
constexpr qint64 AheadIncrements = 3;
// Qt's clipboard gives up on a client that takes nothing for 5 s; the stream a little later.
constexpr int AbandonedMs = 10000;
// What a wait's loop returns when the stream woke it, not the application ending every loop.
constexpr int Woken = 1;
// How long a notice the system had no memory for waits before it is tried again.
constexpr int RetryMs = 100;

quint32 word(const unsigned char *event, int at) {
    quint32 value = 0;
    std::memcpy(&value, event + at, sizeof value);
    return value;
}

} // namespace

namespace {

constexpr int PropertyNotify = 28;
constexpr int SelectionRequest = 30;
constexpr int PropertyDeleted = 1;

} // namespace

// As it goes, Qt's QAbstractNativeEventFilter takes it out of the application's filters.
PaneCopyTransfers::~PaneCopyTransfers() = default;

bool PaneCopyTransfers::nativeEventFilter(const QByteArray &type, void *message, qintptr *) {
    if (type != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const unsigned char *>(message);
    const int kind = event[0] & 0x7f;
    m_asking = false;
    if (kind == SelectionRequest) {
        m_asking = true;
        m_requestor = word(event, 12);
        const quint32 property = word(event, 24);
        m_property = property ? property : word(event, 20);
    } else if (kind == PropertyNotify && event[16] == PropertyDeleted) {
        const quint32 window = word(event, 4);
        const quint32 atom = word(event, 8);
        for (const std::shared_ptr<PaneCopyStream> &stream : m_streams)
            if (stream->m_requestor == window && stream->m_property == atom) {
                const std::shared_ptr<PaneCopyStream> keep = stream;
                keep->taken();
                break;
            }
    }
    return false;
}

void PaneCopyTransfers::add(const std::shared_ptr<PaneCopyStream> &stream) {
    m_streams.push_back(stream);
}

void PaneCopyTransfers::remove(const PaneCopyStream *stream) {
    const auto it = std::find_if(m_streams.begin(), m_streams.end(),
                                 [stream](const auto &s) { return s.get() == stream; });
    if (it != m_streams.end())
        m_streams.erase(it);
}

// The increment as Qt's clipboard computes it: the largest request the server takes, less the
// request's own header (and the big-request length field). Looked at once.
void PaneCopyTransfers::watch() {
    if (m_looked)
        return;
    m_looked = true;
#if defined(VANTOREL_X11_CLIPBOARD_STREAM)
    // The increment below is the one Qt 6.4's clipboard sends; another Qt may send others,
    // and a client must never get bytes not made yet: there, the copy is made whole.
    if (!QByteArrayView(qVersion()).startsWith("6.4."))
        return;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    // libxcb is loaded already, by Qt's platform plugin.
    void *xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!xcb)
        return;
    using MaxLength = quint32 (*)(xcb_connection_t *);
    const auto maxLength =
        reinterpret_cast<MaxLength>(::dlsym(xcb, "xcb_get_maximum_request_length"));
    if (!maxLength)
        return;
    const qint64 words = maxLength(x11->connection());
    m_increment = words * 4 - 24 - (words > 65535 ? 4 : 0);
    QCoreApplication::instance()->installNativeEventFilter(this);
#endif
}

bool PaneCopyTransfers::askedByOtherClient() const {
    return m_asking;
}

qint64 PaneCopyTransfers::increment() const {
    return m_increment > 0 ? m_increment : 0;
}

PaneCopyStream::PaneCopyStream(const PaneStore &store, qint64 from, qint64 to)
    : m_store(store)
    , m_from(from)
    , m_to(to) {
    m_abandoned.setSingleShot(true);
    m_abandoned.setInterval(AbandonedMs);
}

PaneCopyStream::~PaneCopyStream() {
    stop();
}

std::shared_ptr<PaneCopyStream>
PaneCopyStream::start(const std::shared_ptr<PaneCopyTransfers> &transfers, const PaneStore &store,
                      qint64 from, qint64 to) {
    if (!transfers->m_asking || transfers->increment() <= 0 || to - from <= transfers->increment())
        return nullptr;
    transfers->m_asking = false;
    auto stream = std::make_shared<PaneCopyStream>(store, from, to);
    stream->m_requestor = transfers->m_requestor;
    stream->m_property = transfers->m_property;
    stream->m_increment = transfers->m_increment;
    stream->m_transfers = transfers;
    QObject::connect(&stream->m_abandoned, &QTimer::timeout, &stream->m_abandoned,
                     [raw = stream.get()] { raw->leaveTransfers(); });
    try {
        stream->m_thread = std::thread(&PaneCopyStream::make, stream.get());
    } catch (const std::exception &) {
        // No room for the thread (a limit on the address space): the copy is made whole.
        return nullptr;
    }
    return stream;
}

// Until the size is known and the first increment made, the client waits, the window does not.
bool PaneCopyStream::begin(QByteArray *out) {
    if (!waitUntil(0))
        return false;
    const qint64 size = m_size;
    makeBuffer();
    allow(std::min(size, (AheadIncrements + 1) * m_increment));
    if (!waitUntil(std::min(size, m_increment)))
        return false;
    *out = m_buffer;
    m_abandoned.start();
    if (const std::shared_ptr<PaneCopyTransfers> transfers = m_transfers.lock())
        transfers->add(shared_from_this());
    return true;
}

void PaneCopyStream::make() {
    PaneThreads::name("pane copier");
    PaneThreads::runBehindWindow();
    auto wake = [this](bool always) {
        // Taken and let go: finishNow() checks under the lock, so it cannot miss the notice.
        m_mutex.lock();
        m_mutex.unlock();
        m_progressed.notify_all();
        const qint64 wanted = m_wanted;
        if (always || (wanted >= 0 && m_made >= wanted))
            QMetaObject::invokeMethod(
                &m_abandoned,
                [this] {
                    for (QEventLoop *loop : m_loops)
                        loop->exit(Woken);
                },
                Qt::QueuedConnection);
    };
    auto stopped = [this] {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_stop;
    };
    auto piece = [this](qint64 at) {
        // Positions count from the last clear; once bytes of the range went, the stream fails.
        QString text = m_store.keptText(at, std::min(m_to, at + PieceChars));
        // A character of two UTF-16 units is converted whole, with the next piece.
        if (at + text.size() < m_to && text.size() > 1 && text.back().isHighSurrogate())
            text.chop(1);
        return text;
    };
    // The system may refuse the memory for a piece: the stream fails.
    try {
        // The size first: the clipboard tells the client before the first increment.
        qint64 size = 0;
        qint64 at = m_from;
        while (at < m_to && !stopped()) {
            const QString text = piece(at);
            if (text.isEmpty())
                break;
            size += text.toUtf8().size();
            at += text.size();
        }
        if (at < m_to) {
            m_failed = true;
            wake(true);
            return;
        }
        m_size = size;
        wake(true);
        qint64 made = 0;
        at = m_from;
        while (at < m_to) {
            char *data = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_more.wait(lock, [&] { return m_stop || (m_data && m_allowed > made); });
                if (m_stop)
                    break;
                data = m_data;
            }
            const QString text = piece(at);
            if (text.isEmpty())
                break;
            const QByteArray utf8 = text.toUtf8();
            const qint64 bytes = std::min<qint64>(utf8.size(), size - made);
            std::memcpy(data + made, utf8.constData(), size_t(bytes));
            made += bytes;
            at += text.size();
            m_made = made;
            wake(false);
        }
        if (made < size)
            m_failed = true;
    } catch (const std::bad_alloc &) {
        m_failed = true;
    }
    for (;;) {
        try {
            wake(true);
            return;
        } catch (const std::bad_alloc &) {
            std::this_thread::sleep_for(std::chrono::milliseconds(RetryMs));
        }
    }
}

bool PaneCopyStream::waitUntil(qint64 made) {
    auto ready = [this, made] {
        return m_size >= 0 && m_made >= made;
    };
    const qint64 before = m_wanted.exchange(made);
    while (!ready() && !m_failed) {
        QEventLoop loop;
        m_loops.push_back(&loop);
        const int woken =
            !ready() && !m_failed ? loop.exec(QEventLoop::ExcludeUserInputEvents) : Woken;
        m_loops.erase(std::find(m_loops.begin(), m_loops.end(), &loop));
        // The application is leaving its event loops: a loop would only spin, so the rest of
        // the wait is on the stream's thread alone.
        if (woken != Woken) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_progressed.wait(lock, [&] { return ready() || m_failed; });
        }
    }
    m_wanted = before;
    return ready();
}

void PaneCopyStream::allow(qint64 bytes) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_allowed = std::max(m_allowed, bytes);
    m_more.notify_all();
}

void PaneCopyStream::stop() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_more.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

// The buffer is as long as the text, and takes memory only where the text is written.
void PaneCopyStream::makeBuffer() {
    if (m_data)
        return;
    m_buffer = QByteArray(qsizetype(m_size.load()), Qt::Uninitialized);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_data = m_buffer.data();
}

bool PaneCopyStream::finished() {
    if (m_failed)
        return true;
    if (m_size < 0)
        return false;
    makeBuffer();
    allow(m_size);
    return m_made >= m_size || m_failed;
}

void PaneCopyStream::finishNow() {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_progressed.wait(lock, [this] { return m_size >= 0 || m_failed; });
    }
    if (m_failed)
        return;
    makeBuffer();
    allow(m_size);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_progressed.wait(lock, [this] { return m_made >= m_size || m_failed; });
}

void PaneCopyStream::leaveTransfers() {
    if (const std::shared_ptr<PaneCopyTransfers> transfers = m_transfers.lock())
        transfers->remove(this);
}

void PaneCopyStream::taken() {
    const qint64 size = m_size;
    const qint64 sent = m_taken * m_increment;
    ++m_taken;
    if (sent >= size) {
        // The client has it all; Qt lets go of the buffer once it says so.
        m_abandoned.stop();
        m_buffer = QByteArray();
        leaveTransfers();
        return;
    }
    m_abandoned.start();
    const qint64 next = std::min(size, sent + m_increment);
    allow(std::min(size, next + AheadIncrements * m_increment));
    waitUntil(next);
#if defined(VANTOREL_X11_CLIPBOARD_STREAM)
    // What went before the increment just sent is not read again.
    const qint64 gone = sent - m_increment;
    const quintptr page = quintptr(::sysconf(_SC_PAGESIZE));
    const quintptr from = (quintptr(m_data) + quintptr(m_released) + page - 1) & ~(page - 1);
    const quintptr to = (quintptr(m_data) + quintptr(std::max<qint64>(0, gone))) & ~(page - 1);
    if (to > from) {
        (void)::madvise(reinterpret_cast<void *>(from), size_t(to - from), MADV_DONTNEED);
        m_released = qint64(to - quintptr(m_data));
    }
#endif
}
