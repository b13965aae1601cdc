#include "about/registry.h"

#include <windows.h>

namespace {

class WindowsRegistry final : public RegistryLayer {
public:
    long openKey(quint32 root, const QByteArray &subKey, quint32 options, quint32 access,
                 Key *key) override {
        // The predefined roots are sign-extended 32-bit values, as windows.h defines them.
        const HKEY rootKey =
            reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(root)));
        HKEY opened = nullptr;
        const LONG rc = RegOpenKeyExA(rootKey, subKey.constData(), options, access, &opened);
        *key = rc == ERROR_SUCCESS ? reinterpret_cast<Key>(opened) : 0;
        return rc;
    }

    long queryValue(Key key, const QByteArray &valueName, quint32 *type, char *data,
                    quint32 *size) override {
        DWORD valueType = 0;
        DWORD bytes = *size;
        const LONG rc =
            RegQueryValueExA(reinterpret_cast<HKEY>(key), valueName.constData(), nullptr,
                             &valueType, reinterpret_cast<LPBYTE>(data), &bytes);
        *type = valueType;
        *size = bytes;
        return rc;
    }

    long closeKey(Key key) override { return RegCloseKey(reinterpret_cast<HKEY>(key)); }
};

} // namespace

std::unique_ptr<RegistryLayer> SystemRegistry() {
    return std::make_unique<WindowsRegistry>();
}
