#include "relay/relay.h"

#include "relay/porttext.h"
#include "relay/relayview.h"

namespace {

const QString ErrorTitle = QStringLiteral("Error");

} // namespace

Relay::Relay(RelayView &view, QObject *parent)
    : QObject(parent)
    , m_view(view) {
    tmrconnect.setInterval(WatchdogIntervalMs);
    TmrInState.setInterval(100);
    connect(&tmrconnect, &QTimer::timeout, this, &Relay::tmrconnect_Timer);
    connect(&WskIn, &SocketControl::ConnectionRequest, this, &Relay::WskIn_ConnectionRequest);
    connect(&WskIn, &SocketControl::Closed, this, &Relay::WskIn_Close);
    connect(&WskIn, &SocketControl::DataArrival, this, &Relay::WskIn_DataArrival);
    connect(&WskOut, &SocketControl::Connected, this, &Relay::WskOut_Connect);
    connect(&WskOut, &SocketControl::DataArrival, this, &Relay::WskOut_DataArrival);
    // A queue that drains lets the held side be read again.
    connect(&WskOut, &SocketControl::BytesSent, this, &Relay::WskIn_DataArrival);
    connect(&WskIn, &SocketControl::BytesSent, this, &Relay::WskOut_DataArrival);
}

void Relay::cmdStart_Click() {
    bool failed = false;
    if (!(PortText::ReadNumber(m_view.localPortText()) > 0)) {
        m_view.showInformation(
            QStringLiteral("The port you want to listen on must be 1 or greater"), ErrorTitle);
        failed = true;
    }
    if (!(PortText::ReadNumber(m_view.remotePortText()) > 0)) {
        m_view.showInformation(
            QStringLiteral("The port you want to connect to must be 1 or greater"), ErrorTitle);
        failed = true;
    }
    if (m_view.remoteHostText().isEmpty()) {
        m_view.showInformation(QStringLiteral("You must enter a host to connect to"), ErrorTitle);
        failed = true;
    }
    if (failed)
        return;

    const auto localPort = PortText::ToWholeNumber(PortText::ReadNumber(m_view.localPortText()));
    if (!localPort) {
        m_view.showInformation(
            tr("Cannot listen on port %1: the number is too large.").arg(m_view.localPortText()),
            ErrorTitle);
        return;
    }
    WskIn.LocalPort = *localPort;
    if (!WskIn.Listen()) {
        m_view.showInformation(
            tr("Cannot listen on port %1: %2.").arg(WskIn.LocalPort).arg(WskIn.errorString()),
            ErrorTitle);
        return;
    }
    m_view.setLocalStatus(QStringLiteral("Listening..."));
    m_view.setStartEnabled(false);
    m_view.setStopEnabled(true);
    TmrInState.stop();
    tmrconnect.stop();
    m_view.setFieldsEnabled(false);
    m_view.saveFields();
}

void Relay::cmdStop_Click() {
    Stop();
}

void Relay::WskIn_ConnectionRequest(qint32 requestID) {
    WskIn.Close();
    WskIn.Accept(requestID);
    TmrInState.start();
    if (WskIn.State() == SocketControl::sckConnected) {
        m_view.setLocalStatus(WskIn.RemoteHostIP() + QStringLiteral(" is connected"));
        WskOut.RemoteHost = m_view.remoteHostText();
        // A port that does not fit in 32 bits cannot be connected to; the watchdog reports it.
        WskOut.RemotePort =
            PortText::ToWholeNumber(PortText::ReadNumber(m_view.remotePortText())).value_or(-1);
        WskOut.Connect();
    }
    if (WskOut.State() != SocketControl::sckConnected)
        tmrconnect.start();
}

void Relay::WskOut_Connect() {
    m_view.setRemoteStatus(QStringLiteral("Connected to ") + WskOut.RemoteHost);
    // The client may have sent while the remote side was being reached.
    WskIn_DataArrival();
}

void Relay::tmrconnect_Timer() {
    if (WskOut.State() == SocketControl::sckConnected)
        return;
    Stop();
    tmrconnect.stop();
    m_view.showInformation(QStringLiteral("Could not connect to: ") + WskOut.RemoteHost,
                           QStringLiteral("Connection Error"));
}

void Relay::WskIn_Close() {
    // What the client sent before it closed still goes to the remote host.
    if (WskOut.State() == SocketControl::sckConnected && WskIn.BytesAvailable() > 0)
        m_view.appendInput(passOn(WskIn, WskOut));
    Stop();
}

void Relay::Stop() {
    WskIn.Close();
    WskOut.Close();
    m_view.setStartEnabled(true);
    m_view.setStopEnabled(false);
    m_view.setLocalStatus(QStringLiteral("Not Connected"));
    m_view.setRemoteStatus(QStringLiteral("Not Connected"));
    TmrInState.stop();
    tmrconnect.stop();
    m_view.setFieldsEnabled(true);
    m_view.streamsEnded();
}

void Relay::WskIn_DataArrival() {
    // Client data waits in the inbound socket until the remote side is reached, and while the
    // remote side has a full queue; TCP flow control then holds the client back.
    if (WskOut.State() != SocketControl::sckConnected || WskIn.BytesAvailable() == 0 ||
        WskOut.BytesToWrite() + WskIn.BytesAvailable() > QueueBoundBytes)
        return;
    m_view.appendInput(passOn(WskIn, WskOut));
}

void Relay::WskOut_DataArrival() {
    if (WskOut.BytesAvailable() == 0 ||
        WskIn.BytesToWrite() + WskOut.BytesAvailable() > QueueBoundBytes)
        return;
    m_view.appendOutput(passOn(WskOut, WskIn));
}

// Takes everything received on one side and sends it on the other; the caller then shows it.
QByteArray Relay::passOn(SocketControl &from, SocketControl &to) {
    QByteArray data;
    from.GetData(data);
    to.SendData(data);
    return data;
}
