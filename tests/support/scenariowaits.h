#pragma once

// What the fault and Exit scenarios share: where the peers are, and how long they wait for what.

#include "relay/rawsocket.h"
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
    if (!socket || socket->state() == QAbstractSocket::UnconnectedState)
        return true;
#ifdef Q_OS_WIN
    // Wine's Winsock does not always tell a socket's notifier of more input or of the peer's end,
    // though the system has it: the peer's socket is made to read, and its end then shows.
    if (socket->bytesAvailable() == 0) {
        const RawSocket::Input input = RawSocket::peekInput(socket->socketDescriptor());
        if (input == RawSocket::Input::Bytes)
            const_cast<QTcpSocket *>(socket)->waitForReadyRead(0);
        return input == RawSocket::Input::Ended || input == RawSocket::Input::Broken;
    }
#endif
    return false;
}

} // namespace ScenarioWaits
