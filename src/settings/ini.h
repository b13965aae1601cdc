#pragma once

#include <QString>

// The two routines through which every access to the settings file goes. Text crosses to the
// profile file in the system's 8-bit encoding, so the arguments come back converted.
namespace Ini {

// Size of the buffer a value is read into, its terminating NUL included.
inline constexpr int ReadBufferSize = 750;

// The value under KeyName in Section of the file FilePath, or the empty text when the file, the
// section or the key is missing. KeyName is replaced by its lower-case form.
QString ReadIniValue(QString &Section, QString &KeyName, QString &FilePath);

// Stores Value under the upper-case form of KeyName in Section of the file FilePath, creating what
// is missing. The outcome is not looked at.
void WriteIniValue(QString &Section, QString &KeyName, QString &Value, QString &FilePath);

} // namespace Ini
