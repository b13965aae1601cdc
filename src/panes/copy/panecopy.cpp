#include "panes/copy/panecopy.h"

#include "panes/copy/panecopystream.h"
#include "panes/store/panestore.h"
#include "panes/store/panethreads.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>

#if defined(VANTOREL_HUGE_PAGE_ADVICE)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

// Characters read from the store at a time: the window waits for at most one such read.
constexpr qint64 PieceChars = 256 * 1024;
// The text is made in parts this large and then put together: growing one buffer would copy it
// as it grows, and parts of this size go back to the system as soon as they are freed.
constexpr qsizetype PartBytes = qsizetype(64) << 20;
// How long a notice the system had no memory for waits before it is tried again.
constexpr int RetryMs = 100;

// Huge pages for a buffer of the text: whoever frees it last (the clipboard, on the window's
// thread, once a client has read it) then gives back a gigabyte in a few thousand pages, not in
// hundreds of thousands, which would hold the window for a large fraction of a second.
void adviseHugePages(char *data, qsizetype size) {
#if defined(VANTOREL_HUGE_PAGE_ADVICE) && defined(MADV_HUGEPAGE)
    constexpr quintptr Huge = quintptr(2) << 20;
    const quintptr from = (quintptr(data) + Huge - 1) & ~(Huge - 1);
    const quintptr to = (quintptr(data) + quintptr(size)) & ~(Huge - 1);
    if (to > from)
        (void)::madvise(reinterpret_cast<void *>(from), size_t(to - from), MADV_HUGEPAGE);
#else
    Q_UNUSED(data)
    Q_UNUSED(size)
#endif
}

const QString Utf8Text = QStringLiteral("text/plain;charset=utf-8");
const QString PlainText = QStringLiteral("text/plain");

} // namespace

struct PaneCopier::Copy {
    enum Status { Waiting, Making, Made, Dropped };

    // The window's thread's; from and to do not change once the copying thread reads them.
    PaneCopier *copier = nullptr; // while the text is the store's to make
    qint64 from = 0;
    qint64 to = 0;
    bool keep = false; // what is made stays, as the store's text is about to change
    std::vector<QEventLoop *> waiting;

    std::mutex mutex;
    std::condition_variable resumed; // held turned false, or the copy was dropped
    Status status = Waiting;
    bool held = false;
    std::atomic<bool> dropped{false}; // no longer on the clipboard: the copying thread stops
    QByteArray utf8;

    Status statusNow() {
        const std::lock_guard<std::mutex> lock(mutex);
        return status;
    }
    void drop() {
        dropped = true;
        const std::lock_guard<std::mutex> lock(mutex);
        if (status == Waiting)
            status = Dropped;
        resumed.notify_all();
    }
};

// The store goes: a stream still reading it makes the rest of its text now, in no event loop,
// since the pane around it is being taken apart.
PaneCopier::~PaneCopier() {
    for (const std::weak_ptr<PaneCopyStream> &weak : m_streams)
        if (const std::shared_ptr<PaneCopyStream> stream = weak.lock())
            stream->finishNow();
    m_streams.clear();
    detachAndJoin();
}

// A stream still reading the store makes the rest of its text before the store changes.
bool PaneCopier::streamsFinished() {
    bool finished = true;
    for (const std::weak_ptr<PaneCopyStream> &weak : m_streams)
        if (const std::shared_ptr<PaneCopyStream> stream = weak.lock())
            finished = stream->finished() && finished;
    if (finished)
        m_streams.clear();
    return finished;
}

bool PaneCopier::stream(qint64 from, qint64 to, QByteArray *utf8) {
    m_streams.erase(std::remove_if(m_streams.begin(), m_streams.end(),
                                   [](const auto &weak) { return weak.expired(); }),
                    m_streams.end());
    const std::shared_ptr<PaneCopyStream> stream =
        PaneCopyStream::start(m_transfers, m_store, from, to);
    if (!stream)
        return false;
    m_streams.push_back(stream);
    // The copier may be gone when this returns (the pane went meanwhile): the stream is not.
    return stream->begin(utf8);
}

// The last large copy no longer reads the store: what it has made stays, the rest is dropped. Then
// waits for the copying thread to end: a dropped copy stops at its next piece, so the wait is for
// one piece at most.
void PaneCopier::detachAndJoin() {
    if (m_copy) {
        m_copy->copier = nullptr;
        if (m_copy->statusNow() != Copy::Made)
            m_copy->drop();
        m_copy.reset();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void PaneCopier::copy(qint64 from, qint64 to) {
    if (to <= from)
        return;
    auto copy = std::make_shared<Copy>();
    copy->from = from;
    copy->to = to;
    if (to - from <= AtOnceChars) {
        copy->utf8 = m_store.keptText(std::max(from, m_store.keptStart()), to).toUtf8();
        copy->status = Copy::Made;
        copy->keep = true;
    } else {
        m_transfers->watch();
    }
    // Replacing what the clipboard held drops a copy still being made for it.
    QGuiApplication::clipboard()->setMimeData(new PaneClipboardData(copy));
    detachAndJoin();
    if (copy->status == Copy::Waiting) {
        copy->copier = this;
        m_copy = copy;
    }
}

bool PaneCopier::editable(qint64 position) {
    if (!streamsFinished())
        return false;
    if (!m_copy || position >= m_copy->to)
        return true;
    m_copy->keep = true;
    const Copy::Status status = m_copy->statusNow();
    if (status == Copy::Waiting)
        startMaking(m_copy);
    if (status == Copy::Waiting || status == Copy::Making)
        return false;
    detachAndJoin();
    return true;
}

void PaneCopier::holdCopying(bool held) {
    m_held = held;
    if (m_copy && !held) {
        const std::lock_guard<std::mutex> lock(m_copy->mutex);
        m_copy->held = false;
        m_copy->resumed.notify_all();
    }
}

void PaneCopier::startMaking(const std::shared_ptr<Copy> &copy) {
    if (m_thread.joinable())
        m_thread.join();
    {
        const std::lock_guard<std::mutex> lock(copy->mutex);
        copy->status = Copy::Making;
        copy->held = m_held;
    }
    try {
        m_thread = std::thread(&PaneCopier::produce, std::cref(m_store), copy);
    } catch (const std::exception &) {
        // No room for the thread (a limit on the address space): the copy gives nothing.
        finish(copy, QByteArray(), false);
    }
}

void PaneCopier::produce(const PaneStore &store, std::shared_ptr<Copy> copy) {
    PaneThreads::name("pane copier");
    PaneThreads::runBehindWindow();
    {
        std::unique_lock<std::mutex> lock(copy->mutex);
        copy->resumed.wait(lock, [&copy] { return !copy->held || copy->dropped; });
    }
    // The system may refuse the memory for the text: the copy then gives nothing.
    QByteArray utf8;
    bool made = false;
    try {
        std::vector<QByteArray> parts;
        QByteArray part;
        qsizetype total = 0;
        const qint64 to = copy->to;
        // Positions count from the last clear: of a range whose oldest bytes went (the panes'
        // budget), what is still kept is copied; when more goes meanwhile, the text ends where it
        // went.
        qint64 at = std::max(copy->from, store.keptStart());
        bool cut = false;
        while (at < to && !copy->dropped) {
            QString piece = store.keptText(at, std::min(to, at + PieceChars));
            if (piece.isEmpty()) {
                cut = store.keptStart() > at;
                break;
            }
            // A character of two UTF-16 units is converted whole, with the next piece.
            if (at + piece.size() < to && piece.size() > 1 && piece.back().isHighSurrogate())
                piece.chop(1);
            if (part.isEmpty()) {
                part.reserve(PartBytes + 3 * PieceChars);
                adviseHugePages(part.data(), part.capacity());
            }
            part.append(piece.toUtf8());
            at += piece.size();
            if (part.size() >= PartBytes || at >= to) {
                total += part.size();
                parts.push_back(std::move(part));
                part = QByteArray();
            }
        }
        made = (at >= to || cut) && !copy->dropped;
        if (made && parts.size() == 1) {
            utf8 = std::move(parts.front());
            utf8.squeeze();
        } else if (made) {
            utf8 = QByteArray(total, Qt::Uninitialized);
            char *out = utf8.data();
            adviseHugePages(out, total);
            for (QByteArray &p : parts) {
                std::memcpy(out, p.constData(), size_t(p.size()));
                out += p.size();
                p = QByteArray();
            }
        }
        parts.clear();
    } catch (const std::bad_alloc &) {
        made = false;
        utf8 = QByteArray();
    }
    finish(copy, std::move(utf8), made);
}

// Those who wait for the copy hear of it on the window's thread; a notice the system has no
// memory for yet is tried again.
void PaneCopier::finish(const std::shared_ptr<Copy> &copy, QByteArray utf8, bool made) {
    {
        const std::lock_guard<std::mutex> lock(copy->mutex);
        copy->utf8 = std::move(utf8);
        copy->status = made ? Copy::Made : Copy::Dropped;
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    for (;;) {
        try {
            QMetaObject::invokeMethod(
                app,
                [weak = std::weak_ptr<Copy>(copy)] {
                    const std::shared_ptr<Copy> done = weak.lock();
                    if (!done)
                        return;
                    for (QEventLoop *loop : done->waiting)
                        loop->quit();
                    // An edit of the copier's pane waits for a copy to keep.
                    if (done->copier && done->keep && done->copier->m_made)
                        done->copier->m_made();
                },
                Qt::QueuedConnection);
            return;
        } catch (const std::bad_alloc &) {
            std::this_thread::sleep_for(std::chrono::milliseconds(RetryMs));
        }
    }
}

bool PaneCopier::waitMade(const std::shared_ptr<Copy> &copy) {
    if (copy->statusNow() == Copy::Making) {
        QEventLoop loop;
        copy->waiting.push_back(&loop);
        if (copy->statusNow() == Copy::Making)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        copy->waiting.erase(std::find(copy->waiting.begin(), copy->waiting.end(), &loop));
    }
    return copy->statusNow() == Copy::Made;
}

bool PaneCopier::prepare(const std::shared_ptr<Copy> &copy) {
    const Copy::Status status = copy->statusNow();
    if (status == Copy::Waiting && copy->copier) {
        copy->copier->startMaking(copy);
        return false;
    }
    return status != Copy::Making;
}

// Qt's clipboard asks for the data and sends it in the same call, so the client's read waits
// here, in a loop; all it touches after the loop is the copy, held by the caller, and the
// copier only through copy->copier, which a copier that goes clears first.
bool PaneCopier::take(const std::shared_ptr<Copy> &copy, QByteArray *utf8) {
    if (copy->statusNow() == Copy::Waiting && copy->copier &&
        copy->copier->m_transfers->askedByOtherClient() &&
        copy->copier->stream(copy->from, copy->to, utf8))
        return true;
    if (copy->statusNow() == Copy::Waiting) {
        if (!copy->copier)
            return false;
        copy->copier->startMaking(copy);
    }
    if (!waitMade(copy))
        return false;
    const std::lock_guard<std::mutex> lock(copy->mutex);
    *utf8 = copy->utf8;
    // Between reads the clipboard holds the range alone; the last of those who waited lets go.
    if (!copy->keep && copy->waiting.empty() && copy->copier) {
        copy->utf8 = QByteArray();
        copy->status = Copy::Waiting;
    }
    return true;
}

PaneClipboardData::PaneClipboardData(std::shared_ptr<PaneCopier::Copy> copy)
    : m_copy(std::move(copy)) {}

PaneClipboardData::~PaneClipboardData() {
    m_copy->drop();
}

bool PaneClipboardData::isMade() const {
    return m_copy->statusNow() == PaneCopier::Copy::Made;
}

QStringList PaneClipboardData::formats() const {
    return {Utf8Text, PlainText};
}

bool PaneClipboardData::hasFormat(const QString &mimeType) const {
    return mimeType == Utf8Text || mimeType == PlainText;
}

// The clipboard may let go of this object while it waits (another program took the clipboard):
// what it returns comes from the copy, which the wait keeps.
QVariant PaneClipboardData::retrieveData(const QString &mimeType, QMetaType type) const {
    if (!hasFormat(mimeType))
        return QVariant();
    const std::shared_ptr<PaneCopier::Copy> copy = m_copy;
    QByteArray utf8;
    if (!PaneCopier::take(copy, &utf8))
        return QVariant();
    if (type.id() == QMetaType::QString)
        return QString::fromUtf8(utf8);
    return utf8;
}
