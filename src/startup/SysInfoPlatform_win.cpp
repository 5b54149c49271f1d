#include "startup/SysInfo.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <windows.h>

namespace {

HKEY RootKey(RegistryRoot root)
{
    switch (root) {
    case RegistryRoot::LocalMachine: break;
    }
    return HKEY_LOCAL_MACHINE;
}

// The Windows registry, read with RegOpenKeyExA / RegQueryValueExA / RegCloseKey.
class WindowsSysInfoPlatform final : public SysInfoPlatform
{
public:
    std::optional<RegistryValue> queryValue(RegistryRoot root, const QString &keyName,
                                            const QString &valueName) const override
    {
        const QByteArray key = keyName.toLocal8Bit();
        const QByteArray name = valueName.toLocal8Bit();

        // Read access is all the lookup needs; asking for more fails for
        // ordinary users under HKEY_LOCAL_MACHINE.
        HKEY handle = nullptr;
        if (RegOpenKeyExA(RootKey(root), key.constData(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
            return std::nullopt;

        QByteArray buffer(RegistryBufferSize, '\0');
        DWORD type = 0;
        DWORD size = DWORD(buffer.size());
        const LONG result = RegQueryValueExA(handle, name.constData(), nullptr, &type,
                                             reinterpret_cast<LPBYTE>(buffer.data()), &size);
        RegCloseKey(handle);
        if (result != ERROR_SUCCESS)
            return std::nullopt;

        buffer.truncate(qsizetype(size));
        return RegistryValue {quint32(type), buffer};
    }

    // The registry names the System Information tool; there is no other viewer to look for.
    QString nativeViewer() const override { return {}; }
};

} // namespace

std::unique_ptr<SysInfoPlatform> CreateSysInfoPlatform() { return std::make_unique<WindowsSysInfoPlatform>(); }

#endif // Q_OS_WIN
