#pragma once

#include "recordingmessageboxes.h"
#include "window/form1.h"

#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

// A port on 127.0.0.1 that nothing listens on at the moment it is returned.
quint16 freeLocalPort();

// The relay tests run twice, once on each byte path: VANTOREL_TEST_BYTE_PATH=copy switches the
// kernel path off for this process (kernel, or unset, leaves it on). Every fixture applies it.
void useTestBytePath();
// At the end of a run: whether the bytes went the way the run asked. On the kernel path some
// must have been spliced; on the copying path none.
bool tookTestBytePath(QString &why);

// A remote host on 127.0.0.1 that records every connection it accepts.
class RemotePeer final : public QObject {
    Q_OBJECT

public:
    explicit RemotePeer(QObject *parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }
    QTcpSocket *connection(int index = 0) const { return m_connections.value(index); }
    int connectionCount() const { return int(m_connections.size()); }
    // Everything received on the first connection so far.
    QByteArray received() const { return m_received; }

    QTcpServer m_server;

private:
    QList<QTcpSocket *> m_connections;
    QByteArray m_received;
};

// A main window with recorded message boxes and a program folder of its own, plus a client
// helper: what most relay tests start from.
class RelayFixture {
public:
    RelayFixture();

    Form1 &window() { return *m_window; }
    Relay &relay() { return m_window->relay(); }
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
    QTemporaryDir m_folder;
    RecordingMessageBoxes m_boxes;
    std::unique_ptr<Form1> m_window;
};
