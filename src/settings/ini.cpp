/*
 * Converts the caller's texts to the system's 8-bit encoding, passes them to the profile file
 * functions and writes the converted texts back into the caller's variables, so a character the
 * encoding lacks may come back changed.
 */
#include "settings/ini.h"

#include "settings/profilefile.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>

namespace Ini {

namespace {

QByteArray toAnsi(const QString &text) {
    QStringEncoder encoder(QStringConverter::System);
    return encoder(text);
}

QString fromAnsi(const QByteArray &bytes) {
    QStringDecoder decoder(QStringConverter::System);
    return decoder(bytes);
}

} // namespace

QString ReadIniValue(QString &Section, QString &KeyName, QString &FilePath) {
    QByteArray buffer(ReadBufferSize, '\0');
    KeyName = KeyName.toLower();
    const QByteArray section = toAnsi(Section);
    const QByteArray key = toAnsi(KeyName);
    const QByteArray path = toAnsi(FilePath);
    const quint32 count = ProfileFile::GetPrivateProfileString(
        section, key, QByteArray(), buffer.data(), quint32(buffer.size()), path);
    Section = fromAnsi(section);
    KeyName = fromAnsi(key);
    FilePath = fromAnsi(path);
    // The count leaves out the terminating NUL, so a value has at most 749 bytes here.
    return fromAnsi(buffer.left(qsizetype(count)));
}

void WriteIniValue(QString &Section, QString &KeyName, QString &Value, QString &FilePath) {
    // KeyName itself keeps its case, unlike in ReadIniValue(). Keys are matched without regard to
    // ASCII case, so the upper-case form written here is found by the lower-case one.
    const QString upperKey = KeyName.toUpper();
    const QByteArray section = toAnsi(Section);
    const QByteArray value = toAnsi(Value);
    const QByteArray path = toAnsi(FilePath);
    ProfileFile::WritePrivateProfileString(section, toAnsi(upperKey), value, path);
    Section = fromAnsi(section);
    Value = fromAnsi(value);
    FilePath = fromAnsi(path);
}

} // namespace Ini
