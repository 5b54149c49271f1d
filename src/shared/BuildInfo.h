#pragma once

#include <QString>

// What the build compiled in: the version information of the program.
namespace BuildInfo {

QString AppTitle(); // "Quillomat"
QString CompanyName();
QString ProductName();
QString PartnerHost(); // the Comments entry: the partner search site's host
QString PartnerSearchHost();
QString ServiceAddress(); // host[:port] + "/cgi-bin/quillo/quillomat.cgi"
QString SponsorName();
int VersionMajor();
int VersionMinor();
int VersionRevision();

// "major.minor.revision", e.g. "3.0.2".
QString VersionText();
// "http://" + PartnerHost().
QString PartnerHomePage();

} // namespace BuildInfo
