#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

// The three registry calls the About box makes, in their ANSI byte form, so that a fake can stand
// in for the system and the byte rules of GetKeyValue are written once above them.
class RegistryLayer {
public:
    using Key = quintptr;

    static constexpr quint32 LocalMachine = 0x80000002; // HKEY_LOCAL_MACHINE
    static constexpr long Success = 0;                  // ERROR_SUCCESS
    static constexpr long FileNotFound = 2;             // ERROR_FILE_NOT_FOUND
    static constexpr long MoreData = 234;               // ERROR_MORE_DATA
    static constexpr quint32 TypeString = 1;            // REG_SZ
    static constexpr quint32 TypeExpandString = 2;      // REG_EXPAND_SZ
    static constexpr quint32 TypeDword = 4;             // REG_DWORD

    virtual ~RegistryLayer() = default;

    // RegOpenKeyExA: on success *key holds the open key; on failure it is 0.
    virtual long openKey(quint32 root, const QByteArray &subKey, quint32 options, quint32 access,
                         Key *key) = 0;
    // RegQueryValueExA into data[0 .. *size): *size is the buffer's size on entry and the number of
    // bytes written on return.
    virtual long queryValue(Key key, const QByteArray &valueName, quint32 *type, char *data,
                            quint32 *size) = 0;
    // RegCloseKey; called with 0 after a failed open, as the lookup does.
    virtual long closeKey(Key key) = 0;
};

// Where there is no Windows registry every lookup finds nothing.
class MissingRegistry final : public RegistryLayer {
public:
    long openKey(quint32 root, const QByteArray &subKey, quint32 options, quint32 access,
                 Key *key) override;
    long queryValue(Key key, const QByteArray &valueName, quint32 *type, char *data,
                    quint32 *size) override;
    long closeKey(Key key) override;
};

// The registry of this system: advapi32 on Windows, MissingRegistry elsewhere.
std::unique_ptr<RegistryLayer> SystemRegistry();

// Reads the value SubKeyRef of the key KeyName below KeyRoot into KeyVal (a REG_SZ as text, a
// REG_DWORD as its decimal digits, any other type leaves KeyVal as it was). Returns false, with
// KeyVal empty, when the key or the value is missing or the value is longer than 1024 bytes.
// A value of size 0 cannot be read as either: the lookup returns false, leaves KeyVal as it was and
// sets *errorString, which callers treat as an error rather than as a missing value.
bool GetKeyValue(RegistryLayer &registry, quint32 KeyRoot, const QString &KeyName,
                 const QString &SubKeyRef, QString &KeyVal, QString *errorString = nullptr);
