#include "settings/settingsfile.h"

#include "settings/ini.h"

#include <QDir>

#include <exception>

namespace SettingsFile {

QString SettingsPath(const QString &programFolder) {
    return programFolder + QDir::separator() + QStringLiteral("settings.ini");
}

} // namespace SettingsFile

namespace {

QString readField(const QString &programFolder, const QString &keyName) {
    QString section = SettingsFile::Section;
    QString key = keyName;
    QString path = SettingsFile::SettingsPath(programFolder);
    // A read that fails leaves its field empty; the next field is still read.
    try {
        return Ini::ReadIniValue(section, key, path);
    } catch (const std::exception &) {
        return QString();
    }
}

void writeField(const QString &programFolder, const QString &keyName, const QString &text) {
    QString section = SettingsFile::Section;
    QString key = keyName;
    QString value = text;
    QString path = SettingsFile::SettingsPath(programFolder);
    Ini::WriteIniValue(section, key, value, path);
}

} // namespace

ConnectionFields LoadConnectionFields(const QString &programFolder) {
    ConnectionFields fields;
    fields.remoteHost = readField(programFolder, SettingsFile::RemoteHostKey);
    fields.remotePort = readField(programFolder, SettingsFile::RemotePortKey);
    fields.listenPort = readField(programFolder, SettingsFile::ListenPortKey);
    return fields;
}

void SaveConnectionFields(const QString &programFolder, const ConnectionFields &fields) {
    writeField(programFolder, SettingsFile::RemoteHostKey, fields.remoteHost);
    writeField(programFolder, SettingsFile::RemotePortKey, fields.remotePort);
    writeField(programFolder, SettingsFile::ListenPortKey, fields.listenPort);
}
