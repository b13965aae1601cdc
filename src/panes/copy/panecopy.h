#pragma once

#include <QMimeData>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

class PaneCopyStream;
class PaneCopyTransfers;
class PaneStore;

// Copy of a range of a pane. The clipboard holds the range, not its text: the text, in UTF-8
// (the clipboard's text encoding), is made when a client asks for it, on a thread of its own,
// into one buffer that the clipboard hands out as it is (Qt passes it on by reference, and to X11
// clients in increments) and lets go once the client has it. A client that asks waits in an
// event loop that leaves out user input, so that the window keeps drawing and answering
// meanwhile: Qt asks for the data synchronously. Before the text of the range changes (an edit, a
// Clear) the text is made and kept; the edit waits for that in no loop, but goes on when
// editable() says so.
// Another X client that reads a large copy gets it as a stream (PaneCopyStream) instead, made as
// the clipboard sends it, so that the whole text is never held at once.
//
// Threads: the window's thread runs everything here but produce(), which runs on the copying
// thread and reads the store piece by piece through its queries (each under the store's own
// lock, so the window waits for one piece at most). Copy::mutex guards status, held and utf8;
// the rest of Copy is the window's thread's. Locks: Copy::mutex alone, never with the store's.
class PaneCopier final {
public:
    // transfers: what sees other X clients read the clipboard, shared by the application's panes.
    PaneCopier(const PaneStore &store, std::shared_ptr<PaneCopyTransfers> transfers)
        : m_store(store)
        , m_transfers(std::move(transfers)) {}
    ~PaneCopier();
    PaneCopier(const PaneCopier &) = delete;
    PaneCopier &operator=(const PaneCopier &) = delete;

    // Puts from..to on the clipboard. Positions count from the store's last clear, bytes no
    // longer kept included (PaneStore::Dropped::absolute()), so that a range stays the same text
    // when the oldest bytes go, or comes out shorter once some of its own went.
    void copy(qint64 from, qint64 to);
    // Whether the text from position on (counted the same way) may change now. If not, a copy
    // of it is being made to be kept (or a stream is making the rest of its text), and
    // madeCallback runs once it is.
    bool editable(qint64 position);
    // Called on the window's thread when a copy that an edit waits for is made.
    void setMadeCallback(std::function<void()> callback) { m_made = std::move(callback); }

    // Ranges up to this many characters are made at once, on the window's thread, and kept.
    static constexpr qint64 AtOnceChars = 64 * 1024;

    struct Copy;
    // The text of a copy, made now if need be (waiting as above); false if it cannot be.
    static bool take(const std::shared_ptr<Copy> &copy, QByteArray *utf8);
    // Whether take() would answer at once; if not, the text starts being made.
    static bool prepare(const std::shared_ptr<Copy> &copy);

private:
    friend class PaneSeams;
    // Holds the copying thread before its first piece while held is true: what a test's
    // PaneSeams asks, to see what the window does while the text is made.
    void holdCopying(bool held);
    bool stream(qint64 from, qint64 to, QByteArray *utf8);
    bool streamsFinished();
    void startMaking(const std::shared_ptr<Copy> &copy);
    void detachAndJoin();
    static void produce(const PaneStore &store, std::shared_ptr<Copy> copy);
    static void finish(const std::shared_ptr<Copy> &copy, QByteArray utf8, bool made);
    static bool waitMade(const std::shared_ptr<Copy> &copy);

    const PaneStore &m_store;
    const std::shared_ptr<PaneCopyTransfers> m_transfers;
    std::thread m_thread;
    std::shared_ptr<Copy> m_copy; // the last large copy, while its text is the store's
    std::vector<std::weak_ptr<PaneCopyStream>> m_streams; // streams that may still read the store
    bool m_held = false;
    std::function<void()> m_made;
};

// What the clipboard holds after a Copy of a pane.
class PaneClipboardData final : public QMimeData {
    Q_OBJECT

public:
    explicit PaneClipboardData(std::shared_ptr<PaneCopier::Copy> copy);
    ~PaneClipboardData() override;

    // Whether the text is made and kept, so that handing it out costs nothing.
    bool isMade() const;
    // Whether reading the text would answer at once, as a paste must; if not, it is being made.
    bool prepare() const { return PaneCopier::prepare(m_copy); }

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    std::shared_ptr<PaneCopier::Copy> m_copy;
};
