#pragma once

// What the sections of the pane benchmark share: the data they send, plain sockets, and the
// program's window.

#include "loglines.h"
#include "panes/store/panestore.h"
#include "panes/view/trafficpane.h"
#include "plainsockets.h"
#include "ui/messageboxes.h"
#include "window/form1.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace BenchPanes {

constexpr qint64 MiB = 1024 * 1024;

// ---- data -----------------------------------------------------------------------------------

enum class Kind { Text, Binary, Mixed, Unicode, MostlyText, Newlines };

inline const char *kindName(Kind kind) {
    switch (kind) {
    case Kind::Text:
        return "text";
    case Kind::Binary:
        return "binary";
    case Kind::Mixed:
        return "mixed";
    case Kind::Unicode:
        return "utf-8";
    case Kind::MostlyText:
        return "mostly text";
    case Kind::Newlines:
        return "newlines";
    }
    return "?";
}

// Four MiB that are sent over and over: log lines, random bytes, three parts text to one part
// binary, text in several scripts, where nearly every character takes more than one byte, or
// line ends alone (a row per byte).
inline QByteArray pattern(Kind kind) {
    QRandomGenerator random(42);
    if (kind == Kind::Newlines)
        return QByteArray(4 * MiB, '\n');
    if (kind == Kind::Unicode) {
        const QByteArray words[] = {
            "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",         // Cyrillic
            "\xce\xba\xcf\x8c\xcf\x83\xce\xbc\xce\xb5",                 // Greek
            "caf\xc3\xa9 na\xc3\xafve",                                 // Latin with accents
            "\xe2\x80\x94 \xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac", // punctuation, euro
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",                     // CJK
            "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4",                     // Hangul
            "\xf0\x9f\x98\x80\xf0\x9f\x91\x8d",                         // emoji
        };
        QByteArray text;
        for (int i = 0; text.size() < 4 * MiB; ++i)
            text += words[random.bounded(7)] + (i % 9 == 8 ? "\n" : " ");
        text.truncate(4 * MiB);
        return text;
    }
    if (kind == Kind::MostlyText)
        return logLines(random, 4 * MiB, true);
    QByteArray text;
    for (int i = 0; text.size() < 4 * MiB; ++i)
        text += "2026-12-22 11:" + QByteArray::number(10 + i % 50) + ":" +
                QByteArray::number(10 + i % 47) + " INFO request " + QByteArray::number(i) +
                " GET /files/report-" + QByteArray::number(random.bounded(100000)) + ".csv 200 " +
                QByteArray::number(random.bounded(1 << 20)) + " bytes\r\n";
    text.truncate(4 * MiB);
    QByteArray binary(4 * MiB, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(binary.data()), binary.size() / 4);
    if (kind == Kind::Text)
        return text;
    if (kind == Kind::Binary)
        return binary;
    QByteArray mixed;
    for (qint64 at = 0; mixed.size() < 4 * MiB; at += 64 * 1024)
        mixed += text.mid(at, 48 * 1024) + binary.mid(at, 16 * 1024);
    return mixed.left(4 * MiB);
}

// ---- plain sockets --------------------------------------------------------------------------

using namespace PlainSockets;

inline quint16 freePort() {
    quint16 port = 0;
    ::close(listenLocal(&port));
    return port;
}

inline void sendAll(int fd, const QByteArray &data, qint64 total) {
    const qint64 block = 256 * 1024;
    qint64 sent = 0, at = 0;
    while (sent < total) {
        const qint64 n = std::min({block, total - sent, qint64(data.size()) - at});
        const ssize_t done = ::send(fd, data.constData() + at, size_t(n), MSG_NOSIGNAL);
        if (done <= 0)
            return;
        sent += done;
        at = (at + done) % data.size();
    }
}

inline double seconds(const QElapsedTimer &timer) {
    return double(timer.nsecsElapsed()) / 1e9;
}

inline double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

inline const char *verdict(bool met) {
    return met ? "met" : "NOT met";
}

// ---- the program's window -------------------------------------------------------------------

class SilentBoxes final : public MessageBoxes {
public:
    void show(QWidget *, const QString &text, const QString &title, Icon) override {
        std::fprintf(stderr, "message box: %s: %s\n", qPrintable(title), qPrintable(text));
    }
};

class Vantorel {
public:
    Vantorel() {
        Form1Services services;
        services.messages = &m_boxes;
        services.programFolder = m_folder.path();
        m_window = std::make_unique<Form1>(services);
        m_window->show();
    }

    // Starts listening on a free port, relaying to remotePort; returns the local port.
    quint16 start(quint16 remotePort) {
        const quint16 local = freePort();
        field("txtRHost")->setText(QStringLiteral("127.0.0.1"));
        field("txtRPort")->setText(QString::number(remotePort));
        field("txtLPort")->setText(QString::number(local));
        m_window->findChild<QPushButton *>(QStringLiteral("cmdStart"))->click();
        return local;
    }
    void clearAll() { m_window->findChild<QAction *>(QStringLiteral("mnuca"))->trigger(); }
    TrafficPane *pane(const char *name) {
        return m_window->findChild<TrafficPane *>(QString::fromLatin1(name));
    }
    bool idle() const {
        return m_window->findChild<QPushButton *>(QStringLiteral("cmdStart"))->isEnabled();
    }

private:
    QLineEdit *field(const char *name) {
        return m_window->findChild<QLineEdit *>(QString::fromLatin1(name));
    }

    QTemporaryDir m_folder;
    SilentBoxes m_boxes;
    std::unique_ptr<Form1> m_window;
};

// Runs the event loop until work, on threads of its own, has finished.
inline void runWhile(const std::function<void(std::function<void()> done)> &work) {
    QEventLoop loop;
    std::atomic<bool> finished{false};
    auto done = [&] {
        finished = true;
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    };
    work(done);
    if (!finished)
        loop.exec();
}

// The pane as the window wires it, shown, with the selection rule after every change.
struct ShownPane {
    QWidget window;
    TrafficPane *pane = new TrafficPane(&window);
    ShownPane() {
        pane->setGeometry(8, 16, 345, 97);
        QObject::connect(pane, &TrafficPane::Change, pane, [this] { pane->selectToEnd(); });
        window.resize(377, 140);
        window.show();
    }
    void feed(const QByteArray &data, qint64 total, qsizetype chunk) {
        for (qint64 at = 0; at < total; at += chunk)
            pane->appendBytes(data.mid(qsizetype(at % data.size()), chunk));
    }
};

inline double rssMiB() {
    FILE *file = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (file) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / double(MiB);
}

// The sections, each in a process of its own.
void throughput();
void rtt();
void append();
void ingest();
void budget();
void index();
void memory();
void memoryOf(Kind kind);
void queries();
void edits();
void lateness();
void tail();

} // namespace BenchPanes
