#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;
class SocketControl;

// One direction of a relay: what `from` receives is sent on `to` and shown. Where the kernel
// can, the bytes go socket -> pipe -> socket by splice() and the pipe is teed into a display
// pipe that the view drains; otherwise they are read into a buffer of this forwarder's own and
// written on from there (the kernel path does that too for small chunks, and writes them into the
// display pipe). Either way what it holds is bounded (one pipe or one buffer): it reads again only
// once everything read before has been sent. Bytes are sent only once shown.
class Forwarder final : public QObject {
    Q_OBJECT

public:
    struct Sink {
        std::function<void(QByteArrayView)> show; // copying path: the bytes, valid during the call
        std::function<void(int)> attach;          // kernel path: the display pipe's read end
    };
    Forwarder(SocketControl &from, SocketControl &to, bool passEnd, QObject *parent = nullptr);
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
    bool running() const { return m_running; }
    // `from` ended its sending and everything it sent has gone on.
    bool finished() const { return m_finished; }
    bool onKernelPath() const { return m_kernel; }

    // Called once when finished() becomes true.
    std::function<void()> onFinished;

    // What each path holds at most.
    static constexpr qint64 BoundBytes = 1024 * 1024;
    // On the kernel path, a waiting chunk smaller than this is copied instead.
    static constexpr qint64 SmallBytes = 16 * 1024;

private:
    enum class Wait { Nothing, Arrival, Send, Display };
    void wait(Wait what);
    void finish();
    void halt();
    bool openPipes();
    void closePipes();
    bool pumpKernel(qint64 &budget);
    bool pumpCopy(qint64 &budget);
    void attachDisplay();
    bool showThroughPipe();
    bool displayHoldsBytes() const;

    SocketControl &m_from;
    SocketControl &m_to;
    bool m_passEnd;
    Sink m_sink;
    bool m_running = false;
    bool m_finished = false;
    bool m_inputEnded = false;

    bool m_kernel = false;
    int m_forward[2] = {-1, -1};
    int m_display[2] = {-1, -1};
    bool m_attached = false;
    qint64 m_inPipe = 0; // bytes in the forwarding pipe
    qint64 m_teed = 0;   // of which the first ones are in the display pipe too
    std::unique_ptr<QSocketNotifier> m_displayNotifier;

    QByteArray m_buffer;
    qint64 m_length = 0;
    qint64 m_sent = 0;
    qint64 m_shown = 0; // of the buffer's bytes, those the view has been given
};
