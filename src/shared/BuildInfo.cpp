#include "shared/BuildInfo.h"

#include "BuildSettings.h"

namespace BuildInfo {

QString appTitle() { return QStringLiteral("Quillomat"); }
QString companyName() { return QStringLiteral(QUILLOMAT_BUILD_COMPANY_NAME); }
QString productName() { return QStringLiteral(QUILLOMAT_BUILD_PRODUCT_NAME); }
QString partnerHost() { return QStringLiteral(QUILLOMAT_BUILD_PARTNER_HOST); }
QString partnerSearchHost() { return QStringLiteral(QUILLOMAT_BUILD_PARTNER_SEARCH_HOST); }
QString serviceAddress() { return QStringLiteral(QUILLOMAT_BUILD_SERVICE_ADDRESS); }
QString sponsorName() { return QStringLiteral(QUILLOMAT_BUILD_SPONSOR_NAME); }
int versionMajor() { return QUILLOMAT_BUILD_VERSION_MAJOR; }
int versionMinor() { return QUILLOMAT_BUILD_VERSION_MINOR; }
int versionRevision() { return QUILLOMAT_BUILD_VERSION_PATCH; }

QString versionText()
{
    return QStringLiteral("%1.%2.%3").arg(versionMajor()).arg(versionMinor()).arg(versionRevision());
}

QString partnerHomePage() { return QStringLiteral("http://") + partnerHost(); }

} // namespace BuildInfo
