#include "panes/panecopy.h"

#include "panes/panestore.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Characters read from the store at a time: the window waits for at most one such read.
constexpr qint64 PieceChars = 256 * 1024;

const QString Utf8Text = QStringLiteral("text/plain;charset=utf-8");
const QString PlainText = QStringLiteral("text/plain");

} // namespace

struct PaneCopier::Copy {
    enum Status { Making, Made, Dropped };

    std::mutex mutex;
    std::condition_variable resumed; // held turned false, or the copy was dropped
    Status status = Making;
    bool held = false;
    std::atomic<bool> dropped{false}; // no longer wanted: the copying thread stops
    QByteArray utf8;
    std::vector<QEventLoop *> waiting; // window's thread only

    void drop() {
        dropped = true;
        const std::lock_guard<std::mutex> lock(mutex);
        resumed.notify_all();
    }
};

PaneCopier::~PaneCopier() {
    finishThread();
}

void PaneCopier::finishThread() {
    if (m_copy)
        m_copy->drop();
    if (m_thread.joinable())
        m_thread.join();
    m_copy.reset();
}

void PaneCopier::copy(qint64 from, qint64 to) {
    if (to <= from)
        return;
    auto copy = std::make_shared<Copy>();
    const bool atOnce = to - from <= AtOnceChars;
    if (atOnce) {
        copy->utf8 = m_store.text(from, to).toUtf8();
        copy->status = Copy::Made;
    }
    // Replacing what the clipboard held drops a copy still being made for it.
    QGuiApplication::clipboard()->setMimeData(new PaneClipboardData(copy));
    finishThread();
    if (atOnce)
        return;
    copy->held = m_held;
    m_copy = copy;
    m_copyTo = to;
    m_thread = std::thread(&PaneCopier::produce, std::cref(m_store), copy, from, to);
}

void PaneCopier::aboutToEdit(qint64 position) {
    if (m_copy && position < m_copyTo)
        PaneClipboardData::waitMade(m_copy);
}

void PaneCopier::holdCopying(bool held) {
    m_held = held;
    if (m_copy && !held) {
        const std::lock_guard<std::mutex> lock(m_copy->mutex);
        m_copy->held = false;
        m_copy->resumed.notify_all();
    }
}

void PaneCopier::produce(const PaneStore &store, std::shared_ptr<Copy> copy, qint64 from,
                         qint64 to) {
    {
        std::unique_lock<std::mutex> lock(copy->mutex);
        copy->resumed.wait(lock, [&copy] { return !copy->held || copy->dropped; });
    }
    QByteArray utf8;
    // At least a byte a character; what placeholders and other scripts add grows it.
    utf8.reserve(qsizetype(to - from));
    qint64 at = from;
    while (at < to && !copy->dropped) {
        qint64 end = std::min(to, at + PieceChars);
        QString piece = store.text(at, end);
        if (piece.isEmpty())
            break;
        // A character of two UTF-16 units is converted whole, with the next piece.
        if (end < to && piece.size() > 1 && piece.back().isHighSurrogate()) {
            piece.chop(1);
        }
        utf8.append(piece.toUtf8());
        at = at + piece.size();
    }
    const bool made = at >= to && !copy->dropped;
    if (made)
        utf8.squeeze();
    else
        utf8 = QByteArray();
    {
        const std::lock_guard<std::mutex> lock(copy->mutex);
        copy->utf8 = std::move(utf8);
        copy->status = made ? Copy::Made : Copy::Dropped;
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [weak = std::weak_ptr<Copy>(copy)] {
            if (const std::shared_ptr<Copy> made = weak.lock())
                for (QEventLoop *loop : made->waiting)
                    loop->quit();
        },
        Qt::QueuedConnection);
}

PaneClipboardData::PaneClipboardData(std::shared_ptr<PaneCopier::Copy> copy)
    : m_copy(std::move(copy)) {}

PaneClipboardData::~PaneClipboardData() {
    m_copy->drop();
}

bool PaneClipboardData::isMade() const {
    const std::lock_guard<std::mutex> lock(m_copy->mutex);
    return m_copy->status == PaneCopier::Copy::Made;
}

QStringList PaneClipboardData::formats() const {
    return {Utf8Text, PlainText};
}

bool PaneClipboardData::hasFormat(const QString &mimeType) const {
    return mimeType == Utf8Text || mimeType == PlainText;
}

bool PaneClipboardData::waitMade(const std::shared_ptr<PaneCopier::Copy> &copy) {
    auto status = [&copy] {
        const std::lock_guard<std::mutex> lock(copy->mutex);
        return copy->status;
    };
    if (status() == PaneCopier::Copy::Making) {
        QEventLoop loop;
        copy->waiting.push_back(&loop);
        if (status() == PaneCopier::Copy::Making)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        copy->waiting.erase(std::find(copy->waiting.begin(), copy->waiting.end(), &loop));
    }
    return status() == PaneCopier::Copy::Made;
}

// The clipboard may let go of this object while it waits (another program took the clipboard):
// what it returns comes from the copy, which the wait keeps.
QVariant PaneClipboardData::retrieveData(const QString &mimeType, QMetaType type) const {
    if (!hasFormat(mimeType))
        return QVariant();
    const std::shared_ptr<PaneCopier::Copy> copy = m_copy;
    if (!waitMade(copy))
        return QVariant();
    QByteArray utf8;
    {
        const std::lock_guard<std::mutex> lock(copy->mutex);
        utf8 = copy->utf8;
    }
    if (type.id() == QMetaType::QString)
        return QString::fromUtf8(utf8);
    return utf8;
}
