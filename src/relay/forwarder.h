#pragma once

#include "relay/kernelroute.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <functional>
#include <memory>

class BytePaths;
class SocketControl;

// One direction of a relay: what `from` receives is sent on `to` and shown. Where the build has
// the kernel path and `paths` allows it, the bytes go socket -> pipe -> socket by splice() on a
// thread of their own (KernelRoute), and the pipe is teed into a display pipe that the view
// drains; otherwise they are read into a buffer of this forwarder's own, written on from there
// and shown, on the window's thread. On the kernel path a byte is sent only once it is in the
// display pipe, except a small chunk that came alone, which is copied, sent at once and shown
// within 2 ms. Either way what it holds is bounded (one pipe or one buffer): it reads again only
// once everything read before has been sent.
//
// How a direction ends is never silent: its input's end is finished() and Finished(); a broken
// side is marked on that socket (its State() becomes sckError and it raises Closed), which the
// relay handles, and once `to` takes nothing more `from` is still read for its own end; where the
// kernel path is refused, or the display pipe's reader is gone, this forwarder takes the direction
// over by copying, with what the pump still held.
//
// Threads: everything here runs on the window's thread. The pump's end is told on the pump's
// thread and queued here; a report of a pump of an earlier start() is dropped (m_generation).
class Forwarder final : public QObject {
    Q_OBJECT

public:
    struct Sink {
        std::function<void(QByteArrayView)> show; // copying path: the bytes, valid during the call
        std::function<void(int)> attach;          // kernel path: the display pipe's read end
    };
    Forwarder(SocketControl &from, SocketControl &to, bool passEnd, BytePaths &paths,
              QObject *parent = nullptr);
    ~Forwarder() override;

    void setSink(Sink sink) { m_sink = std::move(sink); }
    // Begins reading `from`.
    void start();
    // Ends forwarding and returns what was shown but not sent yet. The display pipe's write end
    // is closed here, so the view reads it to its end.
    QByteArray stop();
    void pump();

    // Bytes taken from `from` that `to` has not taken yet.
    qint64 held() const;
    // Since the last start(), `from` ended its sending and everything it sent has gone on.
    bool finished() const { return m_finished; }

    // What each path holds at most.
    static constexpr qint64 BoundBytes = 1024 * 1024;

signals:
    // finished() became true.
    void Finished();

private:
    enum class Wait { Nothing, Arrival, Send };
    void wait(Wait what);
    void finish();
    void halt();
    void dropUntilEnd();
    bool haveBuffer();
    bool dropSome(qint64 &budget);
    bool startKernel();
    void kernelEnded(KernelRoute::End how, int error);
    void copyFrom(KernelRoute::Rest rest);
    bool pumpCopy(qint64 &budget);

    SocketControl &m_from;
    SocketControl &m_to;
    bool m_passEnd;
    BytePaths &m_paths;
    Sink m_sink;
    bool m_running = false;
    bool m_finished = false;
    bool m_inputEnded = false;
    bool m_dropping = false; // `to` takes nothing more: what `from` sends is read and dropped

    bool m_kernel = false;
    // The kernel path of the last start(), until stop(); null on the copying path.
    std::unique_ptr<KernelRoute> m_route;
    quint64 m_generation = 0;

    QByteArray m_buffer;
    qint64 m_length = 0;
    qint64 m_sent = 0;
};
