#pragma once

#include "relay/socketcontrol.h"

#include <QObject>
#include <QTimer>

class RelayView;

// The handlers of one relay: Start listens, the first client is accepted and connected to the
// remote host, data passes both ways, and Stop, the client's close or the watchdog end it.
class Relay final : public QObject {
    Q_OBJECT

public:
    explicit Relay(RelayView &view, QObject *parent = nullptr);

    void cmdStart_Click();
    void cmdStop_Click();

    SocketControl WskIn;
    SocketControl WskOut;
    QTimer tmrconnect;
    QTimer TmrInState; // kept by name: it runs with the relay but nothing acts on its tick

    static constexpr int WatchdogIntervalMs = 8000;
    // Nothing is read from a peer that would leave more than this waiting to be sent to the
    // other one; what the endpoint has received meanwhile (at most ReadBufferBytes) waits.
    static constexpr qint64 QueueBoundBytes = 4 * 1024 * 1024;

private:
    void WskIn_ConnectionRequest(qint32 requestID);
    void WskOut_Connect();
    void tmrconnect_Timer();
    void WskIn_Close();
    void WskIn_DataArrival();
    void WskOut_DataArrival();
    void Stop();
    static QByteArray passOn(SocketControl &from, SocketControl &to);

    RelayView &m_view;
};
