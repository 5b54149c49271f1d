#pragma once

#include "ContractConfig.h"
#include "SubmissionJob.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

struct SitePageCounts;

// The pages of the service. Every page is UTF-8 with LF line ends and holds
// no comma: the client reads a reply back field by field, dropping commas
// and CR LF (and the blanks after them), and counts positions on what is left.

inline constexpr char ScriptPath[] = "/cgi-bin/quillo/quillomat.cgi";
inline constexpr char StatusIconPrefix[] = "/quillo/status/";

// Text for HTML: & < > " escaped, commas as &#44; CR dropped, LF as a blank.
QString HtmlText(const QString &text);
// Appends HtmlText(text) as UTF-8, without making the text or its bytes apart.
void AppendHtml(QByteArray &page, QStringView text);

// A time as the pages write it: "2031-01-01 00:02:00 UTC".
QString UtcText(const QDateTime &time);

// The engine list and the sponsor markers the client scans, in a form a
// person can use in a browser: for each engine
//   <input type="checkbox" NAME="<wire>" VALUE="1" checked>
// and <!--gfdtitle="..."--> <!--gfdlink="..."--> <!--gfdmessage="..."-->
// <!--gfdadtype="..."-->.
QByteArray UpdatePage(const ContractConfig &config);

// The block that carries one engine's status where the client reads it:
// "<script><!--", LF, "document.<wire>.src = /*...*/ \"/quillo/status/",
// the four-character status, ".svg\";" ... The status starts 2*L + 67
// characters after the "--" (L the length of "--\ndocument.<wire>.src").
QByteArray StatusScript(const QString &wireName, const QByteArray &status);

// The submission page: per engine a row with its status block and what
// happened; for IndexNow the page markers and a part on the site's pages
// (found, due, sent, unchanged, left out, the sitemap files with problems,
// the key file's problem) and the key file to place on the site.
QByteArray SubmissionPage(const SubmissionJob &job);

// The site's pages in markers for the client: Wire::PagesMarker, the checks
// since the last submission (Wire::SinceMarker, when there are any), the page
// list's token, the sitemap files that could not be read and the key file's
// problem, each on a line of its own.
QByteArray PageMarkers(const SitePageCounts &counts);

// The page that tells a site's IndexNow key before a submission.
QByteArray KeyPage(const SiteAddress &site, const QString &key, const QString &keyFileUrl);

// A short page for a refused request (400, 404, 405, 429).
QByteArray ErrorPage(const QString &heading, const QString &detail);

// A status icon (SVG) for the browser; empty for an unknown code.
QByteArray StatusIcon(const QByteArray &status);
