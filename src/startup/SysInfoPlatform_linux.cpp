#include "startup/SysInfo.h"

#include <QStandardPaths>
#include <QStringList>

namespace {

// Linux has no registry; its system information viewers are found on PATH.
class LinuxSysInfoPlatform final : public SysInfoPlatform
{
public:
    std::optional<RegistryValue> queryValue(RegistryRoot, const QString &, const QString &) const override
    {
        return std::nullopt;
    }

    QString nativeViewer() const override
    {
        const QStringList viewers = {QStringLiteral("hardinfo2"), QStringLiteral("hardinfo"),
                                     QStringLiteral("kinfocenter"), QStringLiteral("gnome-system-monitor")};
        for (const QString &viewer : viewers) {
            const QString path = QStandardPaths::findExecutable(viewer);
            if (!path.isEmpty())
                return path;
        }
        return {};
    }
};

} // namespace

std::unique_ptr<SysInfoPlatform> CreateSysInfoPlatform() { return std::make_unique<LinuxSysInfoPlatform>(); }
