#include "fakerelayview.h"

#include "peersockets.h"
#include "relaypeers.h"

bool FakeRelayView::idle() const {
    return startEnabled && !stopEnabled && fieldsEnabled &&
           localStatus == QLatin1String("Not Connected") &&
           remoteStatus == QLatin1String("Not Connected");
}

void FakeRelayView::pauseDrains(bool paused) {
    m_paused = paused;
    for (auto *drain : {&m_inDrain, &m_outDrain})
        if (*drain)
            (*drain)->setPaused(paused);
}

void FakeRelayView::streamsEnded() {
    for (auto *drain : {&m_inDrain, &m_outDrain}) {
        // Bytes still in a pipe are taken in before its drain goes, so they are counted before the
        // end is.
        if (*drain)
            (*drain)->drainNow();
        drain->reset();
    }
    ++streamsEndedCount;
}

void FakeRelayView::add(Pane &pane, QByteArrayView bytes) {
    if (keepBytes)
        pane.bytes.append(bytes);
    pane.size += bytes.size();
    if (sumBytes)
        pane.checksum.add(bytes);
}

void FakeRelayView::attach(std::unique_ptr<PipeDrain> &drain, Pane &pane, int fd) {
    // The old pipe is emptied before a new one replaces it, which keeps the pane's bytes in order.
    if (drain)
        drain->drainNow();
    ++pane.pipes;
    if (dropPipes) {
        PeerSockets::closeSocket(fd); // a pipe's descriptor where pipes exist
        return;
    }
    drain = std::make_unique<PipeDrain>(fd, [this, &pane](const QByteArray &bytes) {
        add(pane, bytes);
        pane.piped += bytes.size();
    });
    // A pipe attached during a pause starts out paused as well.
    drain->setPaused(m_paused);
}

RelayCore::RelayCore() = default;

void RelayCore::start(const QString &host, quint16 remotePort, quint16 localPort) {
    view.host = host;
    view.remotePort = QString::number(remotePort);
    view.localPort = QString::number(localPort);
    relay.cmdStart_Click();
}

quint16 RelayCore::startTo(quint16 remotePort) {
    const quint16 localPort = freeLocalPort();
    start(QStringLiteral("127.0.0.1"), remotePort, localPort);
    return localPort;
}
