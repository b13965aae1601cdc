#include "about/registry.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>

long MissingRegistry::openKey(quint32, const QByteArray &, quint32, quint32, Key *key) {
    *key = 0;
    return FileNotFound;
}

long MissingRegistry::queryValue(Key, const QByteArray &, quint32 *, char *, quint32 *) {
    return FileNotFound;
}

long MissingRegistry::closeKey(Key) {
    return Success;
}

namespace {

// Windows' own conversion drops a zero at the end of what it is given; zeros in a value stay.
QString decodeSystemText(const QByteArray &bytes) {
    QString text;
    const QList<QByteArray> pieces = bytes.split('\0');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            text.append(QChar(u'\0'));
        text.append(QStringDecoder(QStringConverter::System).decode(pieces.at(i)));
    }
    return text;
}

} // namespace

bool GetKeyValue(RegistryLayer &registry, quint32 KeyRoot, const QString &KeyName,
                 const QString &SubKeyRef, QString &KeyVal, QString *errorString) {
    // KEY_READ: Windows refuses write rights below HKEY_LOCAL_MACHINE to users who are not
    // administrators, and a refused open would make the tool look missing.
    constexpr quint32 access = 0x20019;
    constexpr quint32 bufferSize = 1024;

    const auto fail = [&](RegistryLayer::Key key) {
        KeyVal.clear();
        registry.closeKey(key);
        return false;
    };

    RegistryLayer::Key key = 0;
    if (registry.openKey(KeyRoot, QStringEncoder(QStringConverter::System).encode(KeyName), 0,
                         access, &key) != RegistryLayer::Success)
        return fail(0);

    QByteArray buffer(bufferSize, '\0');
    quint32 size = bufferSize;
    quint32 type = 0;
    if (registry.queryValue(key, QStringEncoder(QStringConverter::System).encode(SubKeyRef), &type,
                            buffer.data(), &size) != RegistryLayer::Success)
        return fail(key);

    if (size == 0 || size > bufferSize) {
        registry.closeKey(key);
        if (errorString)
            *errorString =
                size == 0
                    ? QStringLiteral("The registry value %1 is empty.").arg(SubKeyRef)
                    : QStringLiteral("The registry value %1 overran its buffer.").arg(SubKeyRef);
        return false;
    }

    // Only the one terminating zero goes; zeros before it belong to the value.
    QByteArray bytes = buffer.left(int(size));
    if (bytes.endsWith('\0'))
        bytes.chop(1);

    if (type == RegistryLayer::TypeString) {
        KeyVal = decodeSystemText(bytes);
    } else if (type == RegistryLayer::TypeDword) {
        quint32 number = 0;
        for (int i = qMin<int>(int(bytes.size()), 4) - 1; i >= 0; --i)
            number = (number << 8) | quint8(bytes.at(i));
        KeyVal = QString::number(number);
    }

    registry.closeKey(key);
    return true;
}
