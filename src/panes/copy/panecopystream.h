#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class PaneCopyStream;
class PaneStore;
class QEventLoop;

// Watches the X events that drive a transfer in increments: which client asks for the clipboard,
// and each time one takes an increment (deletes the property Qt sends through). It sees each event
// before Qt's clipboard handles it, so the next increment is ready when Qt sends it.
//
// One for the application's panes, made by their owner (PaneShared); it becomes a native event
// filter of the application the first time a large copy is made (watch()), and leaves as it goes.
// Threads: the window's thread only.
class PaneCopyTransfers final : public QAbstractNativeEventFilter {
public:
    PaneCopyTransfers() = default;
    ~PaneCopyTransfers() override;
    PaneCopyTransfers(const PaneCopyTransfers &) = delete;
    PaneCopyTransfers &operator=(const PaneCopyTransfers &) = delete;

    // From now on, clients that ask for the clipboard are seen (before the first large Copy).
    void watch();
    // Whether the clipboard's text is being asked for by another X client now.
    bool askedByOtherClient() const;
    // The bytes of a copy in one increment, or 0 where the clipboard does not send in increments.
    qint64 increment() const;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override;

private:
    friend class PaneCopyStream;

    void add(const std::shared_ptr<PaneCopyStream> &stream);
    void remove(const PaneCopyStream *stream);

    bool m_looked = false; // watch() looked at what the clipboard sends in
    bool m_asking = false; // a SelectionRequest is being answered
    quint32 m_requestor = 0;
    quint32 m_property = 0;
    qint64 m_increment = 0;
    std::vector<std::shared_ptr<PaneCopyStream>> m_streams;
};

// The text of a large copy as another X client reads it: Qt's clipboard hands a text that large
// over in increments, each when the client has taken the one before. The buffer Qt sends from is
// as long as the text, but only the part around what is being sent holds memory: the text is made
// a little ahead of it, on a thread of the stream's own, and what has gone is given back.
//
// The clipboard sends increment k when the client deletes the property it sent increment k - 1
// through; a native event filter sees that before Qt does, waits (serving events, user input
// aside) until increment k is made, and gives back what lies before increment k - 1. That wait is
// a loop because Qt sends the increment as soon as the filter returns; so is the first one, in
// begin(), because Qt asks for the data and sends it in one call. After either loop the stream
// touches only itself, kept alive by whoever waits.
//
// Threads: the window's thread runs everything but make(), which runs on the stream's thread and
// reads the store through its queries (each under the store's lock). m_mutex guards m_allowed,
// m_stop and m_data; m_size, m_made and m_failed are the stream's thread's to write, m_wanted the
// window's. Locks: m_mutex alone, never with the store's.
class PaneCopyStream final : public std::enable_shared_from_this<PaneCopyStream> {
public:
    // A stream of from..to for the client asking now (as transfers saw it), or null where it
    // would not go in pieces.
    static std::shared_ptr<PaneCopyStream>
    start(const std::shared_ptr<PaneCopyTransfers> &transfers, const PaneStore &store, qint64 from,
          qint64 to);

    PaneCopyStream(const PaneStore &store, qint64 from, qint64 to);
    ~PaneCopyStream();
    PaneCopyStream(const PaneCopyStream &) = delete;
    PaneCopyStream &operator=(const PaneCopyStream &) = delete;

    // What to hand the clipboard, once its size is known and its first increment made; false if
    // the text cannot be made.
    bool begin(QByteArray *out);
    // Whether all of the text is made (or cannot be), asking for the rest of it to be made now:
    // the store's text is about to change.
    bool finished();
    // Makes the rest of the text and waits for it, in no event loop: the store is about to go.
    void finishNow();

private:
    friend class PaneCopyTransfers;

    void make();
    void makeBuffer();
    bool waitUntil(qint64 made);
    void allow(qint64 bytes);
    void stop();
    // The client took one more increment: the next is made ready, what went is given back.
    void taken();
    // No client reads it any more: the transfers no longer hold it.
    void leaveTransfers();

    const PaneStore &m_store;
    const qint64 m_from;
    const qint64 m_to;
    quint32 m_requestor = 0;
    quint32 m_property = 0;
    qint64 m_increment = 0;
    // Weak: a stream the clipboard still holds may outlive the panes and their transfers.
    std::weak_ptr<PaneCopyTransfers> m_transfers;
    qint64 m_taken = 0;    // increments the client has asked for
    qint64 m_released = 0; // bytes from the start given back
    QByteArray m_buffer;
    char *m_data = nullptr;
    QTimer m_abandoned; // no client is reading any more
    std::vector<QEventLoop *> m_loops;

    std::atomic<qint64> m_size{-1};
    std::atomic<qint64> m_made{0};
    std::atomic<qint64> m_wanted{-1};
    std::atomic<bool> m_failed{false};
    std::mutex m_mutex;
    std::condition_variable m_more;       // m_allowed grew, or m_stop
    std::condition_variable m_progressed; // m_size, m_made or m_failed changed
    qint64 m_allowed = 0;
    bool m_stop = false;
    std::thread m_thread;
};
