#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// What one check of a page found: a GET of the page with the validators kept
// from its last check, its answer read up to the end of the HTML head, and a
// verdict on whether the page is to be announced. Plain functions; nothing
// here fetches.

// A check reads at most this much of a page's body, and stops at </head>.
constexpr qsizetype PageCheckMaxBytes = 64 * 1024;
// A validator longer than this is not kept.
constexpr qsizetype PageValidatorMaxBytes = 512;

enum class PageVerdict : quint8 {
    Announced,          // 200 and indexable: first check, or its content changed
    Unchanged,          // 304, or 200 with the content hash of its last check
    Noindex,            // noindex or none in X-Robots-Tag or a robots <meta>
    CanonicalElsewhere, // its canonical address is another one
    Moved,              // 301, 302, 303, 307, 308
    Removed,            // 404, 410
    Retry,              // 5xx, 429, another status, or no whole answer: still due
};

// What is kept from a page's last check for the next one.
struct PageValidators
{
    bool checked = false;    // a check read the page's content
    QByteArray etag;         // its ETag field, as sent
    QByteArray lastModified; // its Last-Modified field, as sent
    quint64 contentHash = 0; // of what the check read
};

struct PageCheckAnswer
{
    int status = 0;      // 0: no HTTP answer
    bool failed = false; // no answer, timed out, cut short
    // Header fields as sent; names in any case, a field may come more than once.
    QList<QPair<QByteArray, QByteArray>> fields;
    QByteArray body; // as read: up to </head> or PageCheckMaxBytes
};

struct PageCheckOutcome
{
    PageVerdict verdict = PageVerdict::Retry;
    bool endsSiteChecks = false; // a 429: no more checks of the site this time
    PageValidators kept;         // to keep for the next check
    QUrl elsewhere;              // the canonical (CanonicalElsewhere) or the redirect's target (Moved), if given
};

// The header fields of a check: If-None-Match and If-Modified-Since from what
// was kept, each only when it holds no control octet and is not over-long.
QList<QPair<QByteArray, QByteArray>> PageCheckConditionalFields(const PageValidators &last);

// Where the reading of a page may stop: just after the ">" of the first
// "</head" in read (searched from from), or -1 while there is none.
qsizetype PageHeadEnd(QByteArrayView read, qsizetype from = 0);

// A stable 64-bit hash of the bytes a check read.
quint64 PageContentHash(QByteArrayView read);

// The verdict on page (its address as checked) from its answer and what was
// kept from its last check. robotsAgent: our product token, or "*" to obey
// only what is said to all robots.
PageCheckOutcome CheckPage(const QUrl &page, const PageCheckAnswer &answer, const PageValidators &last,
                           QByteArrayView robotsAgent = "*");

// What a bounded scan of an HTML head found. Tags are read with their
// attributes in any order and quoting, names in any case, entities in
// values decoded; comments, scripts and styles are skipped; the scan stops
// at </head> or <body>.
struct HtmlHead
{
    bool noindex = false; // a robots <meta> for all robots or for the agent says noindex or none
    QString canonical;    // the href of the first <link rel="canonical">, as written
    QString base;         // the href of the first <base>
};
HtmlHead ScanHtmlHead(QByteArrayView html, QByteArrayView robotsAgent = "*");

// Whether an X-Robots-Tag value says noindex or none to all robots, or, with
// an agent prefix ("bot: noindex"), to robotsAgent.
bool RobotsTagSaysNoindex(QByteArrayView value, QByteArrayView robotsAgent = "*");

// The target of the first link with rel="canonical" in a Link field value,
// as written; empty when there is none.
QString CanonicalFromLinkField(QByteArrayView value);

// An address as canonical addresses are compared: without its fragment,
// scheme and host in lower case, the default port and dot segments dropped,
// an empty path "/".
QUrl NormalisedPageUrl(const QUrl &url);
