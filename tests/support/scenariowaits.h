#pragma once

// What the fault and Exit scenarios share: where the peers are, and how long they wait for what.

#include "relay/socketcontrol.h"

#include <QString>
#include <QTcpSocket>
#include <QTest>

namespace ScenarioWaits {

inline const QString Localhost = QStringLiteral("127.0.0.1");
inline constexpr qint64 MiB = 1024 * 1024;
// Time for the close of a retired connection, with room for a slow (sanitised) build.
inline constexpr int CloseWaitMs = SocketControl::FlushLimitMs + 5000;

template <typename Predicate> bool waitFor(Predicate predicate, int timeoutMs) {
    return QTest::qWaitFor(predicate, timeoutMs);
}

inline bool closed(const QTcpSocket *socket) {
    return !socket || socket->state() == QAbstractSocket::UnconnectedState;
}

} // namespace ScenarioWaits
