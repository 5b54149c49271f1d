#pragma once

#include <QByteArray>
#include <QHash>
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
    qint64 lastmod = 0;   // the lastmod kept: as read when it was last sent or recorded
    qint64 firstSeen = 0; // when it was first recorded
    qint64 accepted = 0;  // when IndexNow last took it (200 or 202)
    qint64 refused = 0;   // when IndexNow last said it is not on the host (422)
    qint64 checked = 0;   // when a check of the page was last made (whatever it found)
    // The last check found the page changed (or moved or removed) and it has
    // not been taken since; a write that records it accepted clears it.
    bool checkFoundChange = false;
    // What the last check kept for the next one (see PageCheckState).
    QByteArray etag {};
    QByteArray lastModified {};
    quint64 contentHash = 0;
    quint8 verdict = 0; // CheckVerdict of the last check; None when never checked
    // Consecutive complete readings of the site's sitemaps that did not list
    // the page (0 while they list it).
    int missed = 0;
};

// What a page's last check found, as the record keeps it (the values of
// the checker's verdicts, one apart, so that 0 is "never checked").
enum class CheckVerdict : quint8 {
    None = 0,
    Announced = 1,
    Unchanged = 2,
    Noindex = 3,
    CanonicalElsewhere = 4,
    Moved = 5,
    Removed = 6,
    Retry = 7, // no usable answer
};

// The state a check leaves in a page's row: when it was made, what it found,
// the validators and content hash for the next check, and whether the page
// waits to be announced for it (pending: changed, moved or removed, and not
// yet taken; cleared by a write that records it accepted). A check with no
// usable answer (Retry) leaves the validators, hash and pending of the row
// as they were and sets only checked and verdict.
struct PageCheckState
{
    qint64 checked = 0;
    CheckVerdict verdict = CheckVerdict::None;
    bool pending = false;
    QByteArray etag {};
    QByteArray lastModified {};
    quint64 contentHash = 0;
};

// What the checks made after a site's last submission (in the background,
// once its reply had gone) found, for the site's next reply: the rows checked
// since then by their verdict, and those IndexNow took since then.
struct ChecksSince
{
    qint64 from = 0; // when the site's last submission ended; 0: no submission before
    qint64 checked = 0;
    qint64 announced = 0; // taken by IndexNow since (moved and removed among them)
    qint64 moved = 0;     // of those, moved
    qint64 removed = 0;   // of those, removed
    qint64 unchanged = 0;
    qint64 noindex = 0;
    qint64 canonical = 0;
    qint64 failed = 0;
};

struct DueRule
{
    qint64 now = 0;
    // The site has no page in the record yet.
    bool firstSubmission = true;
    // A first submission sends the pages changed within this many days.
    int firstSubmissionDays = 30;
    // A page IndexNow took less than this many minutes ago is not sent again.
    int resendMinutes = 10;
    // The checks the site may make in a day (site-checks-per-day): the due
    // pages, which are checked before they are announced, and then the
    // undated pages in rotation. The record takes from it the checks its
    // rows say were made in the last 24 hours.
    qint64 checksLeft = 20000;
    // Every sitemap file was read and no bound was reached: the pages the
    // record holds that the reading did not list are handed back with the
    // plan (PageLedger::Plan::unlisted), and only then.
    bool completeReading = false;
    // The plan is of the checks after a submission's reply: the record
    // neither answers ChecksSince nor marks the submission's end for it.
    bool background = false;
};

// A lastmod later than now counts as now, so that a date in the future does
// not make a first submission leave the page out.
qint64 ClampedLastmod(qint64 lastmod, qint64 now);

// The lastmod a page is judged by: its sitemap lastmod, else the
// publication date a news sitemap gives it, else 0.
qint64 PageLastmod(qint64 lastmod, qint64 published);

// Whether a site's lastmods say nothing because its build stamps them: from
// at least StampedFrom dated pages, more than 90 % lie within ten minutes of
// one another. Such lastmods are taken as none.
constexpr qsizetype StampedFrom = 50;
constexpr qint64 StampedWindowSeconds = 600;
bool LastmodsStamped(const QList<qint64> &lastmods);

// The rule for one page (lastmod as read now, 0 when there is none usable):
// - a first submission sends the pages whose lastmod lies within the last
//   firstSubmissionDays days (a lastmod in the future counts as now);
// - a later one sends each page the record does not hold; each page whose
//   lastmod is later than the lastmod kept, compared as written (with no
//   lastmod kept: later than when the page was first recorded, taken or
//   refused), so that a date-only edit on the day of the last submission
//   counts and a lastmod in the future that does not move is no change; and
//   each page a check found changed;
// - never a page IndexNow took less than resendMinutes ago.
bool PageIsDue(qint64 lastmod, const PageHistory &history, const DueRule &rule);

struct DuePlan
{
    bool firstSubmission = true;
    bool stamped = false;           // the lastmods were taken as none (LastmodsStamped)
    QList<qsizetype> due;           // indexes of the pages to send, in order
    qint64 unchanged = 0;           // pages not due (held ones aside)
    qint64 unchangedSinceTaken = 0; // of those, the ones IndexNow took before
    qint64 neverSent = 0;           // of those, the ones IndexNow never took
    qint64 undated = 0;             // pages without a usable lastmod
    qint64 newPages = 0;            // of the due pages, the ones the record did not hold
    // Changed pages IndexNow took less than resendMinutes ago: not sent,
    // nothing written, due again once the time has passed.
    qint64 held = 0;
    // Indexes (ascending) of the pages whose record is written whatever
    // becomes of the sending: recorded for the first time without being sent
    // (a first submission's older and undated pages), or read with an
    // earlier lastmod than the one kept, or none. A later lastmod is written
    // only with the page's sending, so that a page not taken stays due.
    QList<qsizetype> noted;
    // Pages without a usable lastmod to check this time, the longest
    // unchecked first, as many as the checks left after the due pages allow.
    QList<qsizetype> checks;
    // What the record holds of the pages a check may ask (the due ones the
    // checks left allow, then the checks), by page, for the pages it holds:
    // their validators for the check, and their kept lastmod and verdict.
    QHash<qsizetype, PageHistory> kept;
};

// The rule over a site's pages: lastmods[i] read now for page i (0 = none;
// see PageLastmod), histories[i] what the record holds of it (same length).
DuePlan PlanDuePages(const QList<qint64> &lastmods, const QList<PageHistory> &histories, const DueRule &rule);

// What became of a due page.
enum class PageFate : quint8 {
    Unsent,   // not taken: sent in a batch that was not accepted, or not sent; due again next time
    Accepted, // its batch was answered 200 or 202
    Refused,  // its batch was answered 422: not on the host; not sent again until it changes
};

// One page's row as the record is to hold it after the submission; stamps of
// 0 leave the kept ones as they are, and a page the record does not hold is
// recorded as first seen now. The lastmod is the one read, unclamped (0 when
// the plan took the site's lastmods as stamped).
struct PageWrite
{
    qsizetype page = 0; // index into the pages
    qint64 lastmod = 0;
    qint64 accepted = 0;
    qint64 refused = 0;
    // Index into the check states stored with the writes, or -1: the row's
    // check state stays as it is.
    qint32 check = -1;
    // The page is one the reading did not list (an index past the listed
    // pages: see PageLedger::Plan::unlisted): its row counts one more
    // reading missed, and keeps its lastmod and when it was last listed.
    // Any other write marks the page listed at now, with none missed.
    bool unlisted = false;
};

// The rows to write after a submission: the noted pages, and each due page
// that was accepted or refused (fates[k] for plan.due[k]); due pages that
// were not taken are left out, so that a page the record does not hold
// stays new and a changed one keeps its old lastmod and stays due. In
// ascending page order.
QList<PageWrite> PageWrites(const DuePlan &plan, const QList<PageFate> &fates, const QList<qint64> &lastmods,
                            qint64 now);

// How a page's address is kept under its site: the part after the origin
// ("/shop/a.html") when it starts with origin + "/", else the whole address.
QString PageKey(const QString &origin, const QString &url);
// The same as a view into url.
QStringView PageKeyView(const QString &origin, const QString &url);
QString PageUrl(const QString &origin, const QString &key);
