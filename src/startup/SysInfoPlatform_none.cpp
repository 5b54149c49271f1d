#include "startup/SysInfo.h"

namespace {

// Systems without a registry and without a known viewer: "System Info" always
// reports that it is unavailable.
class NoSysInfoPlatform final : public SysInfoPlatform
{
public:
    std::optional<RegistryValue> queryValue(RegistryRoot, const QString &, const QString &) const override
    {
        return std::nullopt;
    }

    QString nativeViewer() const override { return {}; }
};

} // namespace

std::unique_ptr<SysInfoPlatform> CreateSysInfoPlatform() { return std::make_unique<NoSysInfoPlatform>(); }
