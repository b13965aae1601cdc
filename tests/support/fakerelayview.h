#pragma once

// A stand-in for the window around a relay: the fields it reads, what it was told to show, and
// every byte it was given for each pane, whichever path the bytes took.

#include "pipedrain.h"
#include "relay/relay.h"
#include "relay/relayview.h"
#include "relay/socketsession.h"
#include "relaypeers.h"
#include "streampeers.h"

#include <QList>
#include <QString>

#include <memory>

class FakeRelayView final : public RelayView {
public:
    struct Pane {
        QByteArray bytes; // kept only while keepBytes is on
        qint64 size = 0;
        StreamChecksum checksum;
        int pipes = 0;    // display pipes attached
        qint64 piped = 0; // of size, the bytes that came through them
    };
    struct Box {
        QString text;
        QString title;
    };

    QString host;
    QString remotePort;
    QString localPort;
    bool keepBytes = true;
    bool sumBytes = true;   // off: only counted, as a benchmark's view that keeps nothing
    bool dropPipes = false; // a view whose pipe reader is gone: it closes each pipe it is given

    bool fieldsEnabled = true;
    bool startEnabled = true;
    bool stopEnabled = false;
    QString localStatus = QStringLiteral("Not Connected");
    QString remoteStatus = QStringLiteral("Not Connected");
    Pane input;
    Pane output;
    int streamsEndedCount = 0;
    int saves = 0;
    QList<Box> boxes;

    bool idle() const;
    // A view that has fallen behind: its pipes are not read until it catches up again.
    void pauseDrains(bool paused);

    QString remoteHostText() const override { return host; }
    QString remotePortText() const override { return remotePort; }
    QString localPortText() const override { return localPort; }
    void setFieldsEnabled(bool enabled) override { fieldsEnabled = enabled; }
    void setStartEnabled(bool enabled) override { startEnabled = enabled; }
    void setStopEnabled(bool enabled) override { stopEnabled = enabled; }
    void setLocalStatus(const QString &text) override { localStatus = text; }
    void setRemoteStatus(const QString &text) override { remoteStatus = text; }
    void appendInput(QByteArrayView bytes) override { add(input, bytes); }
    void appendOutput(QByteArrayView bytes) override { add(output, bytes); }
    void attachInputPipe(int fd) override { attach(m_inDrain, input, fd); }
    void attachOutputPipe(int fd) override { attach(m_outDrain, output, fd); }
    void streamsEnded() override;
    void saveFields() override { ++saves; }
    void showInformation(const QString &text, const QString &title) override {
        boxes.append({text, title});
    }

private:
    void add(Pane &pane, QByteArrayView bytes);
    void attach(std::unique_ptr<PipeDrain> &drain, Pane &pane, int fd);

    std::unique_ptr<PipeDrain> m_inDrain;
    std::unique_ptr<PipeDrain> m_outDrain;
    bool m_paused = false;
};

// A relay driven through the stand-in, with the byte path the test run asks for.
struct RelayCore {
    RelayCore();

    // Fills the fields and presses Start.
    void start(const QString &host, quint16 remotePort, quint16 localPort);
    // Starts a relay to 127.0.0.1 on the remote port from a free local port; returns that port.
    quint16 startTo(quint16 remotePort);

    TestBytePaths bytePaths;
    SocketSession sockets;
    FakeRelayView view;
    RelaySeams seams; // how much the relay holds
    Relay relay{view, bytePaths.paths(), sockets, &seams};
};
