#include "BrandInfo.h"

// Generated into this branding's build folder from its CMake settings.
#include "TellwaveBuild.h"

namespace Tellwave {

VersionInfo BrandVersion()
{
    return VersionInfo {
        QStringLiteral(TELLWAVE_BUILD_COMMENTS),      QStringLiteral(TELLWAVE_BUILD_COMPANY_NAME),
        QStringLiteral(TELLWAVE_BUILD_PRODUCT_NAME),  QStringLiteral(TELLWAVE_BUILD_FILE_VERSION),
        QStringLiteral(TELLWAVE_BUILD_INTERNAL_NAME), QStringLiteral(TELLWAVE_BUILD_ORIGINAL_FILENAME),
    };
}

WindowLayout BrandLayout() { return TELLWAVE_BUILD_SPONSOR_LAYOUT ? WindowLayout::Sponsor : WindowLayout::Partner; }

} // namespace Tellwave
