#include "relay/endpoint.h"

#include <QCoreApplication>

namespace {

bool inRange(qint32 port) {
    return port >= 1 && port <= 65535;
}

} // namespace

namespace Endpoint {

bool checkLocalPort(qint32 port, QString &error) {
    if (inRange(port))
        return true;
    error =
        QCoreApplication::translate("SocketControl", "the port number must be between 1 and 65535");
    return false;
}

bool checkRemote(const QString &host, qint32 port, QString &error) {
    if (inRange(port) && !host.trimmed().isEmpty())
        return true;
    error = QCoreApplication::translate("SocketControl", "cannot connect to %1 port %2")
                .arg(host)
                .arg(port);
    return false;
}

} // namespace Endpoint
