#pragma once

#include "recordingmessageboxes.h"
#include "relaypeers.h"
#include "window/form1.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

// The window fixture: a main window with recorded message boxes and a program folder of its own,
// plus a client helper: what most relay tests start from.
class RelayFixture {
public:
    RelayFixture();

    Form1 &window() { return *m_window; }
    Relay &relay() { return *m_relay; }
    // What the window's relay was handed: how much it holds, its sockets and timers.
    RelaySeams &relaySeams() { return m_relaySeams; }
    BytePaths &bytePaths() { return m_bytePaths.paths(); }
    RecordingMessageBoxes &boxes() { return m_boxes; }
    QString folder() const { return m_folder.path(); }

    QLineEdit *field(const char *name) const;
    QPushButton *button(const char *name) const;
    QString labelText(const char *name) const;
    QString paneText(const char *name) const;

    // Fills the three fields and presses Start.
    void start(const QString &host, const QString &remotePort, const QString &localPort);
    // Starts a relay to the peer on a free local port; returns that port.
    quint16 startTo(const RemotePeer &peer);
    // Connects a client to the relay's local port and waits until it is connected.
    std::unique_ptr<QTcpSocket> connectClient(quint16 localPort);

    bool looksIdle() const;

private:
    TestBytePaths m_bytePaths;
    QTemporaryDir m_folder;
    RecordingMessageBoxes m_boxes;
    RelaySeams m_relaySeams;
    Relay *m_relay = nullptr;
    std::unique_ptr<Form1> m_window;
};
