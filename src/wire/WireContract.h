#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// What the client and the submission service agree on, written once: both
// link this library, and a change here changes both sides.

// The number of engines an update page names and a client shows.
constexpr int EngineSlotCount = 40;

namespace Wire {

// ---- The update page ------------------------------------------------------

// Each engine's wire name stands between these two texts
// (the service writes <input type="checkbox" NAME="<wire>" VALUE="1" ...>).
constexpr QByteArrayView EngineNameKey("heckbox\" NAME=\"");
constexpr QByteArrayView EngineNameEnd("\" VALUE");
// A wire name is 1 to this many characters.
constexpr qsizetype MaxWireNameLength = 20;

// The sponsor markers: <!--gfdtitle="..."-->, and so on; the value runs up to MarkerEnd.
constexpr QByteArrayView TitleMarker("<!--gfdtitle=\"");
constexpr QByteArrayView LinkMarker("<!--gfdlink=\"");
constexpr QByteArrayView MessageMarker("<!--gfdmessage=\"");
constexpr QByteArrayView AdTypeMarker("<!--gfdadtype=\"");
constexpr QByteArrayView MarkerEnd("\"-->");

// ---- The submission page --------------------------------------------------

// The key that finds an engine's status: "--", LF, "document.", wire name, ".src".
QByteArray StatusKey(const QByteArray &wireName);
// Where the status starts, counted in bytes from the key's first byte in the
// page as the client reads it back (commas and CR LF dropped).
constexpr qsizetype StatusOffset(qsizetype keyLength) { return 2 * keyLength + 67; }
// A status is this many characters.
constexpr qsizetype StatusLength = 4;

// The site's IndexNow key, when the submission has one, in markers of the same
// form as the sponsor markers: the key, the name of the file that must hold it,
// and the address at which the engines fetch that file.
constexpr QByteArrayView KeyMarker("<!--gfdkey=\"");
constexpr QByteArrayView KeyFileMarker("<!--gfdkeyfile=\"");
constexpr QByteArrayView KeyAddressMarker("<!--gfdkeyurl=\"");

// What the submission did with the site's pages, when it has IndexNow engines:
//   <!--gfdpages="found=F;due=D;sent=S;unchanged=U;neversent=N;blocked=B;dropped=X;reason=R;nositemap=0|1"-->
// F pages read in the site's sitemaps, D addresses due this time (the
// submitted address among them), S of them taken by IndexNow, U not due and
// not changed since IndexNow last took them, N not due and never taken by
// IndexNow (older than a first submission's days, or refused before), B
// disallowed by robots.txt, X left out (B among them; R the main reason, in the marker
// value coding below); nositemap=1 when the site has no sitemap. Each sitemap
// file that could not be read, as "address: reason" in the marker value coding:
//   <!--gfdsitemapproblem="..."-->  (repeated, at most MaxSitemapProblemMarkers)
// and, when the key file did not hold the key so that nothing went to IndexNow,
// why, in the same coding: <!--gfdkeyproblem="..."-->.
// The checks of the pages before they were announced follow in the same
// marker: checked=C (pages asked), checkwaiting=W (no check in the time or
// none left: due next time), checkfailed=E (no usable answer: due next
// time), noindex=I and canonical=K (skipped by their check), moved=M and
// removed=V (announced as such). Then live=L: pages the service's record
// holds that two complete readings of the site's sitemaps no longer listed,
// whose check found them still answering 200 (live, but not in the
// sitemaps). A client that does not know them passes them over.
constexpr QByteArrayView PagesMarker("<!--gfdpages=\"");
// What the checks made after the site's last submission (in the background,
// once its reply had gone) found, after the pages marker and only when that
// submission was and any check was made since:
//   <!--gfdsince="from=T;checked=C;announced=A;moved=M;removed=V;unchanged=U;noindex=I;canonical=K;failed=E"-->
// T when the last submission ended, "yyyy-MM-dd HH:mm:ss UTC" in the marker
// value coding; C pages checked since, A of the pages taken by IndexNow
// since (M moved and V removed among them), U found unchanged, I skipped as
// noindex, K as canonical elsewhere, E checks with no usable answer. A
// client that does not know the marker passes it over; one that reads a
// value it cannot take passes the whole marker over.
constexpr QByteArrayView SinceMarker("<!--gfdsince=\"");
constexpr QByteArrayView SitemapProblemMarker("<!--gfdsitemapproblem=\"");
constexpr QByteArrayView KeyProblemMarker("<!--gfdkeyproblem=\"");
constexpr int MaxSitemapProblemMarkers = 10;

// When the service kept what became of each page of this submission, the
// token that fetches that list (see PageList.h), in the same form:
//   <!--gfdpagelist="TOKEN"-->
// Only the submitter is given it; it expires with the kept outcomes.
constexpr QByteArrayView PageListMarker("<!--gfdpagelist=\"");

// The marker value coding: UTF-8 with every byte other than A-Z a-z 0-9 and
// the blank . / : _ ~ ( ) ! * ' @ + ? & written as %XX, so that a value holds
// no comma, quote, "--", "=", ";" or line break, and reads back whole.
QByteArray EncodeMarkerValue(const QString &text);
QString DecodeMarkerValue(QByteArrayView value);

// ---- The submission query -------------------------------------------------

// "&dryrun=1": the service works out what it would send and sends nothing to
// any engine; every ticked engine reads Status::DryRun. The desktop client
// never sends it.
constexpr QByteArrayView DryRunField("dryrun");

// The statuses the service sends. Only a real acceptance reads "succ"; no other
// code contains those letters in any case, so the report never counts a
// failure as a success.
namespace Status {
inline const QByteArray Received = "succ";    // the engine took the site
inline const QByteArray KeyPending = "pend";  // received, the key file is still to be checked
inline const QByteArray KeyInvalid = "nkey";  // the key file did not confirm the key
inline const QByteArray Refused = "refu";     // the engine refused the submission
inline const QByteArray RateLimited = "rate"; // the engine asked to slow down
inline const QByteArray TimedOut = "tout";    // no answer within the time limit
inline const QByteArray Unreachable = "down"; // no connection to the engine
inline const QByteArray Failed = "fail";      // the engine failed or its answer could not be read
inline const QByteArray NoChannel = "none";   // the engine has no public submission channel
inline const QByteArray NoFeed = "nfed";      // WebSub: the site names no feed, nothing was sent
inline const QByteArray SiteUnread = "site";  // WebSub: the site's home page could not be read, nothing was sent
inline const QByteArray DryRun = "dryr";      // a dry run: worked out, nothing was sent
} // namespace Status

// What the report looks for, in any case, in a status to count the engine as done.
constexpr QByteArrayView SuccessMark("succ");

} // namespace Wire
