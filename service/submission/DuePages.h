#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// Which of a site's pages go to IndexNow in a submission: plain functions of
// what the sitemaps say now and what the record kept of earlier submissions.
// Times are whole seconds since 1970-01-01 UTC; 0 stands for "none".

// What the record keeps of one page of a site.
struct PageHistory
{
    bool seen = false;    // the record holds the page
    qint64 lastmod = 0;   // the lastmod read last time
    qint64 firstSeen = 0; // when it was first recorded
    qint64 accepted = 0;  // when IndexNow last took it (200 or 202)
    qint64 refused = 0;   // when IndexNow last said it is not on the host (422)
};

struct DueRule
{
    qint64 now = 0;
    // The site has no page in the record yet.
    bool firstSubmission = true;
    // A first submission sends the pages changed within this many days.
    int firstSubmissionDays = 30;
};

// A lastmod later than now counts as now, so that a date in the future does
// not make a page due again and again.
qint64 ClampedLastmod(qint64 lastmod, qint64 now);

// The rule for one page (lastmod as read now, 0 when the sitemap gives none):
// - a first submission sends the pages whose lastmod lies within the last
//   firstSubmissionDays days;
// - a later one sends each page the record does not hold, and each page whose
//   lastmod is later than when IndexNow last took it (never taken: than when
//   it was first recorded) and than when IndexNow last refused it.
bool PageIsDue(qint64 lastmod, const PageHistory &history, const DueRule &rule);

struct DuePlan
{
    bool firstSubmission = true;
    QList<qsizetype> due; // indexes of the pages to send, in order
    qint64 unchanged = 0; // pages not due
    // Indexes (ascending) of the pages whose record is written whatever
    // becomes of the sending: recorded for the first time without being sent
    // (a first submission's older pages), or read with another lastmod than
    // the one kept.
    QList<qsizetype> noted;
};

// The rule over a site's pages: lastmods[i] read now for page i (0 = none),
// histories[i] what the record holds of it (same length).
DuePlan PlanDuePages(const QList<qint64> &lastmods, const QList<PageHistory> &histories, const DueRule &rule);

// What became of a due page.
enum class PageFate : quint8 {
    Unsent,   // not taken: sent in a batch that was not accepted, or not sent; due again next time
    Accepted, // its batch was answered 200 or 202
    Refused,  // its batch was answered 422: not on the host; not sent again until it changes
};

// One page's row as the record is to hold it after the submission; stamps of
// 0 leave the kept ones as they are, and a page the record does not hold is
// recorded as first seen now.
struct PageWrite
{
    qsizetype page = 0; // index into the pages
    qint64 lastmod = 0;
    qint64 accepted = 0;
    qint64 refused = 0;
};

// The rows to write after a submission: the noted pages, and each due page
// that was accepted or refused (fates[k] for plan.due[k]); due pages that
// were not taken and are not noted are left out, so that a page the record
// does not hold stays new and due. In ascending page order.
QList<PageWrite> PageWrites(const DuePlan &plan, const QList<PageFate> &fates, const QList<qint64> &lastmods,
                            qint64 now);

// How a page's address is kept under its site: the part after the origin
// ("/shop/a.html") when it starts with origin + "/", else the whole address.
QString PageKey(const QString &origin, const QString &url);
// The same as a view into url.
QStringView PageKeyView(const QString &origin, const QString &url);
QString PageUrl(const QString &origin, const QString &key);
