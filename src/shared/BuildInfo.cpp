#include "shared/BuildInfo.h"

#include "BuildSettings.h"

namespace BuildInfo {

QString AppTitle() { return QStringLiteral("Quillomat"); }
QString CompanyName() { return QStringLiteral(QUILLOMAT_BUILD_COMPANY_NAME); }
QString ProductName() { return QStringLiteral(QUILLOMAT_BUILD_PRODUCT_NAME); }
QString PartnerHost() { return QStringLiteral(QUILLOMAT_BUILD_PARTNER_HOST); }
QString PartnerSearchHost() { return QStringLiteral(QUILLOMAT_BUILD_PARTNER_SEARCH_HOST); }
QString ServiceAddress() { return QStringLiteral(QUILLOMAT_BUILD_SERVICE_ADDRESS); }
QString SponsorName() { return QStringLiteral(QUILLOMAT_BUILD_SPONSOR_NAME); }
int VersionMajor() { return QUILLOMAT_BUILD_VERSION_MAJOR; }
int VersionMinor() { return QUILLOMAT_BUILD_VERSION_MINOR; }
int VersionRevision() { return QUILLOMAT_BUILD_VERSION_PATCH; }

QString VersionText()
{
    return QStringLiteral("%1.%2.%3").arg(VersionMajor()).arg(VersionMinor()).arg(VersionRevision());
}

QString PartnerHomePage() { return QStringLiteral("http://") + PartnerHost(); }

} // namespace BuildInfo
