#include "relay/brokenpipes.h"
#include "relay/bytepaths.h"
#include "relay/kernelpump.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <atomic>
#include <thread>

#include <cerrno>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using End = KernelPump::End;

QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 131 + i / 977);
    return bytes;
}

void closeFd(int &fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Reads a descriptor on a thread of its own, as a peer or a view would, until its end or an
// error; it can also stand still. Destroyed before its end, it gives up.
class Collector {
public:
    explicit Collector(int fd, bool reading = true)
        : m_fd(fd)
        , m_reading(reading) {
        m_thread = std::thread([this] { run(); });
    }
    ~Collector() {
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    void setReading(bool on) { m_reading = on; }
    // Waits for the end (the writer closed) and returns everything read.
    QByteArray finish() {
        m_reading = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_bytes;
    }
    qint64 size() const { return m_size.load(); }

private:
    void run() {
        char buffer[64 * 1024];
        while (!m_quit) {
            // Standing still, it only looks now and then whether it should go on.
            pollfd ready{m_fd, POLLIN, 0};
            if (!m_reading) {
                ::poll(nullptr, 0, 5);
                continue;
            }
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EAGAIN)
                continue;
            if (n <= 0)
                return;
            m_bytes.append(buffer, n);
            m_size += n;
        }
    }

    int m_fd;
    std::atomic<bool> m_reading;
    std::atomic<bool> m_quit{false};
    QByteArray m_bytes;
    std::atomic<qint64> m_size{0};
    std::thread m_thread;
};

// A pump between two stream sockets (a socketpair each, or TCP on 127.0.0.1), with a forwarding
// pipe and a display pipe. The test plays the writer into `from`, the reader of `to` and the
// view of the display pipe.
struct Rig {
    int from[2] = {-1, -1}; // [0] the pump's input, [1] the writer's end
    int to[2] = {-1, -1};   // [0] the pump's output, [1] the reader's end
    int forward[2] = {-1, -1};
    int display[2] = {-1, -1};
    BytePaths paths;
    KernelPump pump{paths};
    std::atomic<int> how{-1};
    std::atomic<int> error{0};

    Rig() {
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, from);
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to);
        ::pipe2(forward, O_NONBLOCK | O_CLOEXEC);
        ::pipe2(display, O_NONBLOCK | O_CLOEXEC);
        ::fcntl(from[0], F_SETFL, O_NONBLOCK);
        ::fcntl(to[0], F_SETFL, O_NONBLOCK);
    }
    ~Rig() {
        pump.stop();
        for (int *pair : {from, to, forward, display}) {
            closeFd(pair[0]);
            closeFd(pair[1]);
        }
    }

    // `to` as a TCP connection on 127.0.0.1, whose reader can reset it.
    bool useTcpOutput() {
        closeFd(to[0]);
        closeFd(to[1]);
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ::close(listener);
            return false;
        }
        to[0] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected =
            ::connect(to[0], reinterpret_cast<sockaddr *>(&address), length) == 0;
        to[1] = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        ::fcntl(to[0], F_SETFL, O_NONBLOCK);
        return connected && to[1] >= 0;
    }

    bool start() {
        return pump.start({from[0], to[0], forward[0], forward[1], display[1]}, 1024 * 1024,
                          [this](End end, int code) {
                              error = code;
                              how = int(end);
                          });
    }
    bool ended() const { return how.load() >= 0; }
    End end() const { return End(how.load()); }
};

// Writes the bytes into fd from a thread of its own, then ends its sending if asked; stops at
// the first error, or when destroyed.
class Writer {
public:
    Writer(int fd, QByteArray bytes, bool endAfter)
        : m_bytes(std::move(bytes)) {
        m_thread = std::thread([this, fd, endAfter] {
            qsizetype sent = 0;
            while (sent < m_bytes.size() && !m_quit) {
                pollfd ready{fd, POLLOUT, 0};
                if (::poll(&ready, 1, 20) <= 0)
                    continue;
                const ssize_t n =
                    ::send(fd, m_bytes.constData() + sent, size_t(m_bytes.size() - sent),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno == EAGAIN)
                    continue;
                if (n <= 0)
                    return;
                sent += n;
                m_sent = sent;
            }
            if (endAfter && !m_quit)
                ::shutdown(fd, SHUT_WR);
        });
    }
    ~Writer() {
        m_quit = true;
        m_thread.join();
    }
    qint64 sent() const { return m_sent.load(); }

private:
    QByteArray m_bytes;
    std::atomic<qint64> m_sent{0};
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

// The pump's thread as the kernel sees it: whether it sleeps, and how often it went to sleep.
struct PumpThread {
    bool sleeping = false;
    qint64 sleeps = -1;
};
PumpThread pumpThread() {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "relay pump")
            continue;
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        PumpThread thread;
        if (!status.open(QIODevice::ReadOnly))
            return thread;
        const QByteArray switches = "voluntary_ctxt_switches:";
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("State:"))
                thread.sleeping = line.contains("(sleeping)");
            else if (line.startsWith(switches))
                thread.sleeps = line.mid(switches.size()).trimmed().toLongLong();
        }
        return thread;
    }
    return {};
}

// Whether the pump waits for good: its thread slept all through a moment in which its input had
// bytes waiting and, where the view reads, the display pipe was empty, so that it can only wait
// for an output nobody reads. A writer that paused or a pump not scheduled for a while is not
// enough: stopped in motion, the pump may first send on all it holds.
bool pumpStandsStill(const Rig &rig, bool viewReads) {
    const PumpThread before = pumpThread();
    if (!before.sleeping)
        return false;
    int input = 0;
    int shown = 0;
    if (::ioctl(rig.from[0], FIONREAD, &input) != 0 || input == 0)
        return false;
    if (viewReads && (::ioctl(rig.display[0], FIONREAD, &shown) != 0 || shown > 0))
        return false;
    const PumpThread after = pumpThread();
    return after.sleeping && after.sleeps == before.sleeps && rig.pump.held() > 0;
}

// What the pump did with the bytes it took, in order: the peer of `to` got a start of them, the
// view a start of them, and the rest holds the others; nothing is lost, doubled or reordered.
void checkAccounts(const QByteArray &sent, const QByteArray &atTo, const QByteArray &shown,
                   const KernelPump::Rest &rest) {
    QVERIFY2(
        sent.startsWith(atTo + rest.unsent),
        qPrintable(QStringLiteral("%1 sent on, %2 left").arg(atTo.size()).arg(rest.unsent.size())));
    QVERIFY(atTo.endsWith(rest.unshown));
    const qsizetype shownSize = atTo.size() - rest.unshown.size() + rest.unsentShown;
    QCOMPARE(shown.size(), shownSize);
    QVERIFY(sent.startsWith(shown));
}

} // namespace

Q_DECLARE_METATYPE(KernelPump::End)

class tst_KernelPump : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!BytePaths::kernelAvailable())
            QSKIP("this build has no kernel path");
        // As in the program: a write into a pipe or socket whose reader is gone is an error of
        // that write, not the end of the process.
        ignoreBrokenPipes();
    }

    void theInputsEndComesOnceEverythingHasGoneOn_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("a small chunk that came alone, copied") << qsizetype(100);
        QTest::newRow("a flood, spliced") << qsizetype(8 * 1024 * 1024);
    }
    void theInputsEndComesOnceEverythingHasGoneOn() {
        QFETCH(qsizetype, size);
        Rig rig;
        const QByteArray bytes = pattern(size);
        Collector atTo(rig.to[1]);
        Collector view(rig.display[0]);
        QVERIFY(rig.start());
        Writer writer(rig.from[1], bytes, true);
        QTRY_VERIFY_WITH_TIMEOUT(rig.ended(), 20000);
        QCOMPARE(rig.end(), End::InputEnded);
        rig.pump.stop();
        const KernelPump::Rest rest = rig.pump.takeRest();
        QVERIFY(rest.unsent.isEmpty());
        QVERIFY(rest.unshown.isEmpty());
        QCOMPARE(rig.pump.held(), 0);
        closeFd(rig.to[0]);
        closeFd(rig.display[1]);
        QVERIFY(atTo.finish() == bytes);
        QVERIFY(view.finish() == bytes);
    }

    void anOutputThatBreaksIsThatSidesError_data() {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("a reader that closed with bytes unread, a small chunk")
            << false << qsizetype(100);
        QTest::newRow("a reader that closed with bytes unread, a flood")
            << false << qsizetype(8 * 1024 * 1024);
        QTest::newRow("a TCP peer that resets during a flood")
            << true << qsizetype(8 * 1024 * 1024);
    }
    void anOutputThatBreaksIsThatSidesError() {
        QFETCH(bool, tcp);
        QFETCH(qsizetype, size);
        Rig rig;
        if (tcp)
            QVERIFY(rig.useTcpOutput());
        const QByteArray bytes = pattern(size);
        Collector view(rig.display[0]);
        QVERIFY(rig.start());
        Writer writer(rig.from[1], bytes, false);
        // The reader takes nothing and goes: with a reset where TCP has one.
        QTRY_VERIFY_WITH_TIMEOUT(rig.pump.held() > 0 || view.size() > 0, 10000);
        if (tcp) {
            const linger reset{1, 0};
            ::setsockopt(rig.to[1], SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        closeFd(rig.to[1]);
        // A pump finds a broken output when it next sends: more comes.
        (void)::send(rig.from[1], "more", 4, MSG_NOSIGNAL | MSG_DONTWAIT);
        QTRY_VERIFY_WITH_TIMEOUT(rig.ended(), 20000);
        QCOMPARE(rig.end(), End::ToFailed);
        QVERIFY2(rig.error == EPIPE || rig.error == ECONNRESET,
                 qPrintable(QString::number(rig.error)));
        rig.pump.stop();
        closeFd(rig.from[0]);
        closeFd(rig.display[1]);
    }

    void aDisplayWhoseReaderIsGoneIsTold_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("inputEnds");
        QTest::newRow("a small chunk that came alone") << qsizetype(100) << false;
        QTest::newRow("a flood") << qsizetype(4 * 1024 * 1024) << false;
        QTest::newRow("a small chunk and the input's end, which may be told first")
            << qsizetype(100) << true;
    }
    void aDisplayWhoseReaderIsGoneIsTold() {
        QFETCH(qsizetype, size);
        QFETCH(bool, inputEnds);
        Rig rig;
        closeFd(rig.display[0]);
        const QByteArray bytes = pattern(size);
        Collector atTo(rig.to[1]);
        QVERIFY(rig.start());
        Writer writer(rig.from[1], bytes, inputEnds);
        QTRY_VERIFY_WITH_TIMEOUT(rig.ended(), 20000);
        if (inputEnds)
            QVERIFY(rig.end() == End::DisplayGone || rig.end() == End::InputEnded);
        else
            QCOMPARE(rig.end(), End::DisplayGone);
        rig.pump.stop();
        const KernelPump::Rest rest = rig.pump.takeRest();
        closeFd(rig.to[0]);
        const QByteArray got = atTo.finish();
        // Nothing was shown, so nothing was sent but a copied chunk, which the rest holds as
        // sent and not shown.
        checkAccounts(bytes, got, QByteArray(), rest);
        QCOMPARE(rest.unshown, got);
        QVERIFY(!rest.unshown.isEmpty() || !rest.unsent.isEmpty());
        closeFd(rig.from[0]);
    }

    void aRefusedKernelPathIsToldBeforeAnythingMoves_data() {
        QTest::addColumn<bool>("inputIsAnEventCounter");
        QTest::newRow("an input that cannot be spliced") << true;
        QTest::newRow("a forwarding pipe that is no pipe") << false;
    }
    void aRefusedKernelPathIsToldBeforeAnythingMoves() {
        QFETCH(bool, inputIsAnEventCounter);
        Rig rig;
        if (inputIsAnEventCounter) {
            closeFd(rig.from[0]);
            rig.from[0] = ::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
        } else {
            closeFd(rig.forward[1]);
            rig.forward[1] = ::dup(rig.to[1]);
        }
        const QByteArray bytes = pattern(64 * 1024);
        if (!inputIsAnEventCounter)
            QCOMPARE(::send(rig.from[1], bytes.constData(), size_t(bytes.size()), 0),
                     ssize_t(bytes.size()));
        QVERIFY(rig.start());
        QTRY_VERIFY(rig.ended());
        QCOMPARE(rig.end(), End::Unsupported);
        rig.pump.stop();
        const KernelPump::Rest rest = rig.pump.takeRest();
        QVERIFY(rest.unsent.isEmpty());
        QVERIFY(rest.unshown.isEmpty());
        if (!inputIsAnEventCounter) {
            // Everything still waits in the input, for the copying path to take.
            int waiting = 0;
            QVERIFY(::ioctl(rig.from[0], FIONREAD, &waiting) == 0);
            QCOMPARE(waiting, int(bytes.size()));
        }
    }

    void whatIsLeftAtTheEndIsAccountedFor_data() {
        QTest::addColumn<bool>("viewReads");
        QTest::newRow("a peer that stopped taking, and a view that reads") << true;
        QTest::newRow("a peer and a view that both stopped") << false;
    }
    void whatIsLeftAtTheEndIsAccountedFor() {
        QFETCH(bool, viewReads);
        Rig rig;
        const QByteArray bytes = pattern(16 * 1024 * 1024);
        Collector atTo(rig.to[1], false);
        Collector view(rig.display[0], viewReads);
        QVERIFY(rig.start());
        Writer writer(rig.from[1], bytes, false);
        // Both sides stand still once the pump holds a pipe's worth and the writer is held back.
        QTRY_VERIFY_WITH_TIMEOUT(pumpStandsStill(rig, viewReads), 20000);
        rig.pump.stop();
        // A view that stands still while copied bytes wait to be shown is given up on after a
        // while, even by a pump asked to stop: that end may come, and the rest is the same.
        if (rig.ended())
            QVERIFY2(!viewReads && rig.end() == End::DisplayGone,
                     qPrintable(QString::number(rig.how.load())));
        const qint64 held = rig.pump.held();
        const KernelPump::Rest rest = rig.pump.takeRest();
        QCOMPARE(rest.unsent.size(), held);
        QVERIFY(!rest.unsent.isEmpty());
        closeFd(rig.to[0]);
        closeFd(rig.display[1]);
        closeFd(rig.from[0]);
        atTo.setReading(true);
        view.setReading(true);
        checkAccounts(bytes, atTo.finish(), view.finish(), rest);
    }
};

QTEST_GUILESS_MAIN(tst_KernelPump)
#include "tst_kernelpump.moc"
