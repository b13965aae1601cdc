#pragma once

#include "about/registry.h"

#include <QList>
#include <QMap>

#include <cstring>

// A registry of a few stored values that records every call made to it.
class FakeRegistry final : public RegistryLayer {
public:
    struct Value {
        quint32 type;
        QByteArray bytes;
    };
    struct Open {
        quint32 root;
        QByteArray subKey;
        quint32 options;
        quint32 access;
    };

    void store(const QByteArray &subKey, const QByteArray &name, quint32 type,
               const QByteArray &bytes) {
        m_keys[subKey][name] = {type, bytes};
    }
    void addKey(const QByteArray &subKey) { m_keys[subKey]; }

    long openKey(quint32 root, const QByteArray &subKey, quint32 options, quint32 access,
                 Key *key) override {
        opens.append({root, subKey, options, access});
        const int index = int(m_keys.keys().indexOf(subKey));
        if (access & refusedRights) {
            *key = 0;
            return AccessDenied;
        }
        if (root != LocalMachine || index < 0) {
            *key = 0;
            return FileNotFound;
        }
        *key = Key(index + 1);
        return Success;
    }

    long queryValue(Key key, const QByteArray &valueName, quint32 *type, char *data,
                    quint32 *size) override {
        queries.append(valueName);
        const QByteArray subKey = m_keys.keys().value(int(key) - 1);
        const auto values = m_keys.value(subKey);
        if (!values.contains(valueName))
            return FileNotFound;
        const Value value = values.value(valueName);
        *type = value.type;
        if (quint32(value.bytes.size()) > *size) {
            *size = quint32(value.bytes.size());
            return MoreData;
        }
        std::memcpy(data, value.bytes.constData(), size_t(value.bytes.size()));
        *size = quint32(value.bytes.size());
        return Success;
    }

    long closeKey(Key key) override {
        closes.append(key);
        return Success;
    }

    static constexpr long AccessDenied = 5; // ERROR_ACCESS_DENIED
    // What Windows refuses a user who is not an administrator below HKEY_LOCAL_MACHINE: the key
    // rights to set values, create sub-keys and links, and the standard rights DELETE, WRITE_DAC
    // and WRITE_OWNER.
    static constexpr quint32 WriteRights = 0x2 | 0x4 | 0x20 | 0x10000 | 0x40000 | 0x80000;

    // An open asking for any of these rights is refused.
    quint32 refusedRights = 0;
    QList<Open> opens;
    QList<QByteArray> queries;
    QList<Key> closes;

private:
    QMap<QByteArray, QMap<QByteArray, Value>> m_keys;
};
