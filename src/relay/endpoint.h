#pragma once

#include <QString>

// The checks both socket layers make before they listen or connect.
namespace Endpoint {

// False, with the reason, when the port cannot be listened on.
bool checkLocalPort(qint32 port, QString &error);
// False, with the reason, when there is nothing to connect to.
bool checkRemote(const QString &host, qint32 port, QString &error);

} // namespace Endpoint
