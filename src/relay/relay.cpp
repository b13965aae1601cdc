#include "relay/relay.h"

#include "relay/porttext.h"
#include "relay/relayview.h"

namespace {

const QString ErrorTitle = QStringLiteral("Error");

} // namespace

qint64 RelaySeams::heldToRemote() const {
    return m_relay->heldToRemote();
}

qint64 RelaySeams::heldToClient() const {
    return m_relay->heldToClient();
}

SocketControl &RelaySeams::WskIn() const {
    return m_relay->WskIn;
}

SocketControl &RelaySeams::WskOut() const {
    return m_relay->WskOut;
}

QTimer &RelaySeams::tmrconnect() const {
    return m_relay->tmrconnect;
}

QTimer &RelaySeams::TmrInState() const {
    return m_relay->TmrInState;
}

Relay::Relay(RelayView &view, BytePaths &paths, const SocketSession &sockets, RelaySeams *seams,
             QObject *parent)
    : QObject(parent)
    , WskIn(sockets)
    , WskOut(sockets)
    , m_view(view)
    , m_inward(WskIn, WskOut, true, paths)
    , m_outward(WskOut, WskIn, false, paths) {
    if (seams)
        seams->m_relay = this;
    tmrconnect.setInterval(WatchdogIntervalMs);
    TmrInState.setInterval(100);
    m_answerWait.setSingleShot(true);
    connect(&tmrconnect, &QTimer::timeout, this, &Relay::tmrconnect_Timer);
    connect(&m_answerWait, &QTimer::timeout, this, &Relay::Stop);
    connect(&WskIn, &SocketControl::ConnectionRequest, this, &Relay::WskIn_ConnectionRequest);
    connect(&WskIn, &SocketControl::Closed, this, &Relay::WskIn_Close);
    connect(&WskIn, &SocketControl::DataArrival, this, &Relay::WskIn_DataArrival);
    connect(&WskOut, &SocketControl::Connected, this, &Relay::WskOut_Connect);
    connect(&WskOut, &SocketControl::Closed, this, &Relay::WskOut_Close);
    connect(&WskOut, &SocketControl::DataArrival, this, &Relay::WskOut_DataArrival);
    // A peer that takes more lets the held side move again.
    connect(&WskOut, &SocketControl::ReadyToSend, &m_inward, &Forwarder::pump);
    connect(&WskIn, &SocketControl::ReadyToSend, &m_outward, &Forwarder::pump);
    m_inward.setSink({[this](QByteArrayView bytes) { m_view.appendInput(bytes); },
                      [this](int fd) {
                          m_view.attachInputPipe(fd);
                      }});
    m_outward.setSink({[this](QByteArrayView bytes) { m_view.appendOutput(bytes); },
                       [this](int fd) {
                           m_view.attachOutputPipe(fd);
                       }});
    connect(&m_outward, &Forwarder::Finished, this, &Relay::endWhenAnswered);
    // Known the moment the end is passed on: the client's socket tells it only on a later loop
    // pass, and by then the remote host may have answered and closed, which a watchdog tick in
    // between would take for a lost remote host.
    connect(&m_inward, &Forwarder::Finished, this, &Relay::clientEndedSending);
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
    // Nothing is read from the client before this; what it sent early waits in the system.
    m_inward.start();
    m_outward.start();
}

void Relay::tmrconnect_Timer() {
    // Once the client has ended its sending, the wait for the answer decides the end.
    if (m_clientEnded || WskOut.State() == SocketControl::sckConnected)
        return;
    Stop();
    tmrconnect.stop();
    m_view.showInformation(QStringLiteral("Could not connect to: ") + WskOut.RemoteHost,
                           QStringLiteral("Connection Error"));
}

void Relay::WskIn_Close() {
    // A client that only ended its sending still gets the answer: its end has been passed on,
    // and the relay ends when the remote host has answered and closed, or after one watchdog
    // interval. A client that reset, or that closed before the remote host was reached, ends
    // the relay now; so does any end where the socket layer cannot tell an end of sending from
    // a close.
    if (SocketControl::keepsHalfClose() && WskIn.State() == SocketControl::sckClosing &&
        m_inward.finished()) {
        clientEndedSending();
        return;
    }
    Stop();
}

void Relay::clientEndedSending() {
    if (!SocketControl::keepsHalfClose() || m_clientEnded)
        return;
    m_clientEnded = true;
    m_answerWait.start(tmrconnect.interval());
    endWhenAnswered();
}

void Relay::WskOut_Close() {
    // Before the client's end this is the watchdog's to notice.
    if (m_clientEnded)
        endWhenAnswered();
}

void Relay::endWhenAnswered() {
    if (m_clientEnded && (m_outward.finished() || WskOut.State() == SocketControl::sckError))
        Stop();
}

void Relay::Stop() {
    m_answerWait.stop();
    m_clientEnded = false;
    // What was shown but not yet sent still goes to its peer.
    const QByteArray toRemote = m_inward.stop();
    const QByteArray toClient = m_outward.stop();
    WskOut.SendData(toRemote);
    WskIn.SendData(toClient);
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
    m_inward.pump();
}

void Relay::WskOut_DataArrival() {
    m_outward.pump();
}
