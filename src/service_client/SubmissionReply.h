#pragma once

#include "profiles/EngineSlot.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// Reading a submission reply page: every engine's status, the site's IndexNow
// key and what became of the site's pages, read once into a SubmissionReply
// that the report, the window's session and quillomat-submit all take their
// answers from. The page's comment markers are read through Wire::MarkerReader.

// ---- Every engine's status ---------------------------------------------------

// The status of each slot in the reply page: for slot i the key is "--", LF,
// "document.", the slot's wire name, ".src"; found ignoring case (ASCII letters),
// the status is the (up to) four characters at p + 2*L + 67 (p counted from 1,
// L the key's length in bytes). Empty when the key does not occur.
// The page is read as UTF-8 when it is valid UTF-8, else as Windows-1252: the
// key is looked for in that coding, and the status comes back as UTF-8.
// Returns one status per caption, in the captions' order.
QList<QByteArray> ParseSubmissionReply(const QByteArray &replyPage, const QStringList &captions);

// Results.dat: for each slot, its caption and its status on a line each, then
// one empty line; every line ended by CR LF (81 lines for forty slots). A CR or
// LF inside a status is written as a blank, so that every pair keeps its lines.
QByteArray ResultsFileBytes(const QStringList &captions, const QList<QByteArray> &statuses);

// One engine slot after a submission: its caption and status as Results.dat
// holds them, and whether the user ticked it.
struct EngineOutcome
{
    QString caption;
    QString status;
    bool ticked = false;
};

// The caption/status pairs of Results.dat's lines (a pair counts only when a
// further line follows it, as for the report's rows), with the tick state of
// the slot at the same position; a pair beyond the slots counts as unticked.
QList<EngineOutcome> OutcomesFromResults(const QStringList &resultsLines, const QList<EngineSlot> &slots);

// ---- The site's key ----------------------------------------------------------

// The site's IndexNow key as a submission page carries it, and what the owner
// needs to place it. All empty when the page carries no usable key (an older
// service, or a value that cannot be a key).
struct SiteKeyInfo
{
    QString key;      // the exact one-line content of the key file
    QString fileName; // the name of the key file: "<key>.txt"
    QString address;  // where the engines fetch it: the site's root, same scheme and port

    bool isEmpty() const { return key.isEmpty(); }
};

// The key markers <!--gfdkey="..."-->, <!--gfdkeyfile="..."--> and
// <!--gfdkeyurl="..."--> of the page, read like the update page's markers.
// A key counts when it is 8 to 128 letters, digits or "-". The file name is
// always key + ".txt", and the address that file at the root of the submitted
// site: cleanAddress is the address as sent after "http://" (a typed
// "https://" keeps its scheme). A page may name them; when it names another
// file (".htaccess", "k.txt:ads") or another place (another host, scheme or
// port, a folder, a query), the page is not trusted and the result is empty,
// so that the owner is never told to create a file the service chose. The
// address is always made from the site as sent, never copied from the page.
SiteKeyInfo ParseSiteKey(const QByteArray &replyPage, const QString &cleanAddress);

// ---- The site's pages --------------------------------------------------------

// What the checks made after the site's last submission found
// (Wire::SinceMarker), in the background once its reply had gone.
struct ChecksSinceInfo
{
    bool present = false; // the reply told them
    QDateTime from;       // when the last submission ended (UTC)
    qint64 checked = 0;   // pages checked since
    qint64 announced = 0; // pages taken by IndexNow since, moved and removed among them
    qint64 moved = 0;
    qint64 removed = 0;
    qint64 unchanged = 0;
    qint64 noindex = 0;
    qint64 canonical = 0; // canonical elsewhere
    qint64 failed = 0;    // checks with no usable answer
};

// What the submission did with the site's pages (Wire::PagesMarker and the
// markers after it), when the submission had IndexNow engines.
struct SitePagesInfo
{
    bool present = false; // the reply carried the page counts
    qint64 found = 0;     // pages read in the sitemaps
    qint64 due = 0;       // addresses due, the submitted address among them
    qint64 sent = 0;      // of them taken by IndexNow
    qint64 unchanged = 0; // pages not changed since IndexNow took them
    qint64 neverSent = 0; // pages not due that IndexNow never took
    qint64 blocked = 0;   // pages robots.txt disallows, among the dropped
    qint64 dropped = 0;   // pages left out
    qint64 waiting = 0;   // due and not taken: they go with the next submission
    // The checks before announcing.
    qint64 checked = 0;      // pages asked
    qint64 checkWaiting = 0; // pages that wait for a check: due next time
    qint64 checkFailed = 0;  // checks with no usable answer: due next time
    qint64 noindex = 0;      // skipped: noindex
    qint64 canonical = 0;    // skipped: canonical elsewhere
    qint64 moved = 0;        // announced as moved
    qint64 removed = 0;      // announced as removed
    // Pages no longer in the sitemaps whose check found them still answering.
    qint64 live = 0;
    ChecksSinceInfo since;
    QString droppedReason;
    QString retryAfter; // when IndexNow asked to be tried again (UTC), as the service wrote it
    bool noSitemap = false;
    QStringList problemFiles; // "address: reason"
    QString keyProblem;       // why nothing went to IndexNow
};

// The page markers of a submission reply, the marker found in any case. The
// counts are fields "name=value" separated by ";"; a field of another name is
// passed over. Counts that are not whole numbers from 0 leave the whole as not
// present; at most Wire::MaxSitemapProblemMarkers problem files are read. The
// checks since the last submission are read from their own marker the same
// way, and only with the page counts: a count or a time they cannot take,
// or none checked, leaves them alone as not present.
SitePagesInfo ParseSitePages(const QByteArray &replyPage);

// ---- The reply as a whole ------------------------------------------------------

// Everything a submission reply says, read once. A marker the service adds
// to the submission page becomes a part of this value (or of one of its
// parts), read in ReadSubmissionReply, and reaches the report, the window
// and quillomat-submit from here.
struct SubmissionReply
{
    // Results.dat as this reply makes it: every slot's caption and status.
    QByteArray resultsFile;
    // Every slot's outcome, read back from resultsFile's lines with the tick
    // state of the slot at the same position, so that every reader counts
    // exactly what Results.dat holds.
    QList<EngineOutcome> outcomes;
    SiteKeyInfo key;
    SitePagesInfo pages;
    // The token that fetches what became of each page (Wire::PageListMarker);
    // empty when the reply carries none, or a value that is no token
    // (Wire::IsPageListToken), so that nothing else is ever put into a request.
    QByteArray pageListToken;
};

// The reply page read for the submission of these slots (their captions and
// tick states, in slot order) and this address as sent (see ParseSiteKey).
SubmissionReply ReadSubmissionReply(const QByteArray &replyPage, const QList<EngineSlot> &slots,
                                    const QString &cleanAddress);
