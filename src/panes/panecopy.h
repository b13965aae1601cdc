#pragma once

#include <QMimeData>
#include <QPointer>

#include <memory>
#include <thread>

class PaneStore;

// Copy of a range of a pane: its text, in UTF-8 (the clipboard's text encoding), is made on a
// thread of its own into one buffer, the only copy of it, which the clipboard hands out as it is
// (Qt passes it on by reference, and to X11 clients in increments). The clipboard holds it from
// the moment of Copy; a paste that asks before the text is made waits for it in an event loop
// that leaves out user input, so that the window keeps drawing and answering meanwhile.
//
// Threads: the window's thread runs everything here but produce(), which runs on the copying
// thread and reads the store piece by piece through its queries (each under the store's own
// lock, so the window waits for one piece at most). Copy::mutex guards status and the hand-over
// of utf8, which the copying thread alone writes until status leaves Making. Locks: Copy::mutex
// alone, never with the store's.
class PaneCopier final {
public:
    explicit PaneCopier(const PaneStore &store)
        : m_store(store) {}
    ~PaneCopier();
    PaneCopier(const PaneCopier &) = delete;
    PaneCopier &operator=(const PaneCopier &) = delete;

    // Puts from..to on the clipboard.
    void copy(qint64 from, qint64 to);
    // An edit of the text from position on is about to be made: a copy of that text still being
    // made is finished first (waiting as a paste does).
    void aboutToEdit(qint64 position);
    // Holds the copying thread before its first piece: for tests that show what the window does
    // while a copy is being made.
    void holdCopying(bool held);

    // Ranges up to this many characters are copied at once, on the window's thread.
    static constexpr qint64 AtOnceChars = 64 * 1024;

    struct Copy;

private:
    static void produce(const PaneStore &store, std::shared_ptr<Copy> copy, qint64 from, qint64 to);
    void finishThread();

    const PaneStore &m_store;
    std::thread m_thread;
    std::shared_ptr<Copy> m_copy; // the last copy made on m_thread
    qint64 m_copyTo = 0;
    bool m_held = false;
};

// What the clipboard holds after a Copy of a pane.
class PaneClipboardData final : public QMimeData {
    Q_OBJECT

public:
    explicit PaneClipboardData(std::shared_ptr<PaneCopier::Copy> copy);
    ~PaneClipboardData() override;

    // Whether the text is made, so that handing it out costs nothing.
    bool isMade() const;

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

    // Waits, pumping events but no user input, until the text is made; false if it never will
    // be.
    static bool waitMade(const std::shared_ptr<PaneCopier::Copy> &copy);

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    std::shared_ptr<PaneCopier::Copy> m_copy;
};
