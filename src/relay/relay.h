#pragma once

#include "relay/forwarder.h"
#include "relay/socketcontrol.h"

#include <QObject>
#include <QTimer>

class BytePaths;
class Relay;
class RelayView;
class SocketSession;

// What tests do to a relay that its owner never does: ask how much it holds in each direction (to
// see that it stays within QueueBoundBytes), watch its sockets and timers, and shorten its
// watchdog. Whoever makes the relay hands one in (Relay's constructor; Form1Services for the
// window's); a relay made without one is reached by nobody. It outlives the relay, and acts on it
// from the relay's construction to its end.
class RelaySeams final {
public:
    // Bytes read from the client that the remote host has not taken yet, and the other way.
    qint64 heldToRemote() const;
    qint64 heldToClient() const;
    // The relay's sockets (the client's, the remote host's) and its timers (the watchdog and the
    // one that runs with it).
    SocketControl &WskIn() const;
    SocketControl &WskOut() const;
    QTimer &tmrconnect() const;
    QTimer &TmrInState() const;

private:
    friend class Relay;
    Relay *m_relay = nullptr;
};

// The handlers of one relay: Start listens, the first client is accepted and connected to the
// remote host, data passes both ways, and Stop, the client's close or the watchdog end it. The
// bytes go the ways `paths` allows, on sockets of `sockets`' session (both its owner's, which
// outlive the relay).
class Relay final : public QObject {
    Q_OBJECT

public:
    Relay(RelayView &view, BytePaths &paths, const SocketSession &sockets,
          RelaySeams *seams = nullptr, QObject *parent = nullptr);

    void cmdStart_Click();
    void cmdStop_Click();

    static constexpr int WatchdogIntervalMs = 8000;
    // What the relay holds at most in each direction, read from one peer and not yet taken by
    // the other; the rest waits in the system, whose flow control then holds the sender back.
    static constexpr qint64 QueueBoundBytes = Forwarder::BoundBytes;

private:
    friend class RelaySeams;
    // RelaySeams
    qint64 heldToRemote() const { return m_inward.held() + WskOut.BytesToWrite(); }
    qint64 heldToClient() const { return m_outward.held() + WskIn.BytesToWrite(); }

    void WskIn_ConnectionRequest(qint32 requestID);
    void WskOut_Connect();
    void tmrconnect_Timer();
    void WskIn_Close();
    void WskOut_Close();
    void WskIn_DataArrival();
    void WskOut_DataArrival();
    void Stop();
    void clientEndedSending();
    void endWhenAnswered();

    SocketControl WskIn;
    SocketControl WskOut;
    QTimer tmrconnect;
    QTimer TmrInState; // kept by name: it runs with the relay but nothing acts on its tick
    RelayView &m_view;
    Forwarder m_inward;
    Forwarder m_outward;
    // The client has ended its sending: the relay waits for the rest of the remote's answer.
    bool m_clientEnded = false;
    QTimer m_answerWait;
};
