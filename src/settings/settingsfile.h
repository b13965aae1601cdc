#pragma once

#include <QString>

// The settings file beside the program: where it lies, and the load and save of the three
// connection fields.

struct ConnectionFields {
    QString remoteHost; // txtRHost
    QString remotePort; // txtRPort
    QString listenPort; // txtLPort

    friend bool operator==(const ConnectionFields &a, const ConnectionFields &b) {
        return a.remoteHost == b.remoteHost && a.remotePort == b.remotePort &&
               a.listenPort == b.listenPort;
    }
};

namespace SettingsFile {

inline const QString Section = QStringLiteral("Settings");
inline const QString RemoteHostKey = QStringLiteral("RemoteHost");
inline const QString RemotePortKey = QStringLiteral("RemotePort");
inline const QString ListenPortKey = QStringLiteral("ListenPort");

// The folder's text, the platform's separator and "settings.ini", by plain concatenation.
QString SettingsPath(const QString &programFolder);

} // namespace SettingsFile

// The load step: the three fields as stored; a value that cannot be read is empty. Never reports.
ConnectionFields LoadConnectionFields(const QString &programFolder);

// The save step: host, remote port and local port, in that order. A failed write is not reported.
void SaveConnectionFields(const QString &programFolder, const ConnectionFields &fields);
