#pragma once

#include <QString>

// What the build compiled in: the version information of the program.
namespace BuildInfo {

QString appTitle(); // "Quillomat"
QString companyName();
QString productName();
QString partnerHost(); // the Comments entry: the partner search site's host
QString partnerSearchHost();
QString serviceAddress(); // host[:port] + "/cgi-bin/quillo/quillomat.cgi"
QString sponsorName();
int versionMajor();
int versionMinor();
int versionRevision();

// "major.minor.revision", e.g. "3.0.2".
QString versionText();
// "http://" + partnerHost().
QString partnerHomePage();

} // namespace BuildInfo
