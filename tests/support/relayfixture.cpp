#include "relayfixture.h"

#include "panes/view/trafficpane.h"

#include <QLabel>
#include <QTest>

RelayFixture::RelayFixture() {
    Form1Services services;
    services.bytePaths = &m_bytePaths.paths();
    services.relaySeams = &m_relaySeams;
    services.relayMade = [this](Relay &relay) {
        m_relay = &relay;
    };
    services.messages = &m_boxes;
    services.programFolder = m_folder.path();
    m_window = std::make_unique<Form1>(services);
    m_window->show();
}

QLineEdit *RelayFixture::field(const char *name) const {
    return m_window->findChild<QLineEdit *>(QString::fromLatin1(name));
}

QPushButton *RelayFixture::button(const char *name) const {
    return m_window->findChild<QPushButton *>(QString::fromLatin1(name));
}

QString RelayFixture::labelText(const char *name) const {
    return m_window->findChild<QLabel *>(QString::fromLatin1(name))->text();
}

QString RelayFixture::paneText(const char *name) const {
    return m_window->findChild<TrafficPane *>(QString::fromLatin1(name))->text();
}

void RelayFixture::start(const QString &host, const QString &remotePort, const QString &localPort) {
    field("txtRHost")->setText(host);
    field("txtRPort")->setText(remotePort);
    field("txtLPort")->setText(localPort);
    button("cmdStart")->click();
}

quint16 RelayFixture::startTo(const RemotePeer &peer) {
    const quint16 localPort = freeLocalPort();
    start(QStringLiteral("127.0.0.1"), QString::number(peer.port()), QString::number(localPort));
    return localPort;
}

std::unique_ptr<QTcpSocket> RelayFixture::connectClient(quint16 localPort) {
    return ::connectClient(localPort);
}

bool RelayFixture::looksIdle() const {
    return button("cmdStart")->isEnabled() && !button("cmdStop")->isEnabled() &&
           field("txtRHost")->isEnabled() && field("txtRPort")->isEnabled() &&
           field("txtLPort")->isEnabled() &&
           labelText("lbllocal") == QLatin1String("Not Connected") &&
           labelText("lblremote") == QLatin1String("Not Connected");
}
