// The plain rules of sending a site to IndexNow: which pages are due, what
// the record keeps afterwards, the batches, Retry-After, the key file's
// answer and the coding of the reply's page markers.
#include "Channels.h"
#include "DuePages.h"
#include "KeyFileCheck.h"
#include "OutboundTypes.h"
#include "ServiceConfig.h"
#include "SharedLimits.h"

#include "wire/WireContract.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Lets a PageHistory be a column of pageIsDue_data(), whose values travel as QVariant.
Q_DECLARE_METATYPE(PageHistory)

namespace {

// Times in these tests are whole seconds since the epoch, so a day is a plain number to add or
// subtract.
constexpr qint64 Day = 86400;
// 2031-01-01T00:00:00Z
constexpr qint64 Now = 1924992000;

// Mind the order: the arguments begin with firstSeen, the members with lastmod after the seen
// flag. Zero stands for no lastmod, never accepted and never refused. The members about content
// checks keep their defaults and are set by the tests that need them.
PageHistory Seen(qint64 firstSeen, qint64 lastmod = 0, qint64 accepted = 0, qint64 refused = 0)
{
    return {true, lastmod, firstSeen, accepted, refused};
}

// The call's parentheses keep the commas of the list together inside QCOMPARE, which would take a
// bare braced list for several arguments.
QList<qsizetype> Indexes(std::initializer_list<qsizetype> list) { return QList<qsizetype>(list); }

// A site's record carried from one submission to the next as the record
// keeps it (rows by page address), every due page taken.
struct SiteRecord
{
    QMap<QString, PageHistory> rows;
    // The plan of the latest submit(), so that a test can read its counts after looking at the
    // pages sent.
    DuePlan last;

    // Runs one whole submission: look up each page's row, plan, take every due page as accepted,
    // and merge the writes into the rows. It returns the addresses sent, in the plan's order.
    QStringList submit(qint64 now, const QList<QPair<QString, qint64>> &pages)
    {
        // Both lists run parallel to pages. The plan and the writes name a page by its index
        // there, so the order must not change before the writes are merged.
        QList<qint64> lastmods;
        QList<PageHistory> histories;
        for (const auto &page : pages) {
            lastmods.append(page.second);
            // value() yields a blank history for an unknown address without adding a row. Using
            // operator[] here would fill the map, and the isEmpty() below would no longer
            // recognise a first submission.
            histories.append(rows.value(page.first));
        }
        DueRule rule;
        rule.now = now;
        rule.firstSubmission = rows.isEmpty();
        last = PlanDuePages(lastmods, histories, rule);
        // One fate for each due page, in the order of last.due and not in that of pages.
        const QList<PageFate> fates(last.due.size(), PageFate::Accepted);
        for (const PageWrite &write : PageWrites(last, fates, lastmods, now)) {
            PageHistory &row = rows[pages.at(write.page).first];
            // A page new to the record gets this submission's time as firstSeen. Later writes
            // leave that time alone, since the rule may compare against it.
            if (!row.seen)
                row = {true, 0, now, 0, 0};
            // The lastmod is replaced, even by an earlier one, but the two times can just grow. A
            // write carries 0 for what did not happen, so plain assignment would wipe the time of
            // an earlier acceptance.
            row.lastmod = write.lastmod;
            row.accepted = qMax(row.accepted, write.accepted);
            row.refused = qMax(row.refused, write.refused);
        }
        QStringList due;
        for (qsizetype i : last.due)
            due.append(pages.at(i).first);
        return due;
    }
};

} // namespace

// Each test builds its own record and passes the time in, so the order of the tests does not
// matter and no clock is read for the rules. keyMatchMemory() is the exception: it waits for real
// time to pass.
class TestServiceSendingRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pageIsDue_data();
    void pageIsDue();
    void threeSubmissions();
    void changedMeansChanged();
    void stampedBuild();
    void lastmodsStamped_data();
    void lastmodsStamped();
    void pageLastmod();
    void undatedRotation();
    void writesAfterSending();
    void sendingSettings_data();
    void sendingSettings();
    void pageKeys_data();
    void pageKeys();

    void batches_data();
    void batches();
    void indexNowBodyPerBatch();
    void asksToWait_data();
    void asksToWait();

    void retryAfterMs_data();
    void retryAfterMs();

    void keyFileHolds_data();
    void keyFileHolds();
    void escapedBodyStart_data();
    void escapedBodyStart();
    void keyFileReasons();
    void keyMatchMemory();

    void markerValueCoding_data();
    void markerValueCoding();
};

void TestServiceSendingRules::pageIsDue_data()
{
    QTest::addColumn<qint64>("lastmod");
    QTest::addColumn<PageHistory>("history");
    QTest::addColumn<bool>("first");
    QTest::addColumn<bool>("due");

    // A blank history stands for a page the record has no row for.
    const PageHistory none;
    QTest::newRow("first: changed yesterday") << Now - Day << none << true << true;
    QTest::newRow("first: changed 30 days ago to the second") << Now - 30 * Day << none << true << true;
    // The window of a first submission includes its edge: an age of 30 * 86400 = 2592000 seconds
    // is sent, one second more is not.
    QTest::newRow("first: changed 30 days and a second ago") << Now - 30 * Day - 1 << none << true << false;
    // On a first submission a page without a date is not sent, as nothing says that it is recent.
    // The same page new on a later submission is due, two rows down.
    QTest::newRow("first: no lastmod") << qint64(0) << none << true << false;
    // Taken as now, the page has an age of zero and falls within the 30 days.
    QTest::newRow("first: lastmod in the future counts as now") << Now + 400 * Day << none << true << true;

    // Once the site has a record, an unknown page is new to it and due at any age; the 30 days
    // count for the first submission alone.
    QTest::newRow("later: never seen, old") << Now - 900 * Day << none << false << true;
    QTest::newRow("later: never seen, no lastmod") << qint64(0) << none << false << true;
    QTest::newRow("later: seen, not changed since accepted")
        << Now - 10 * Day << Seen(Now - 20 * Day, Now - 10 * Day, Now - 5 * Day) << false << false;
    QTest::newRow("later: changed after it was accepted")
        << Now - 2 * Day << Seen(Now - 20 * Day, Now - 10 * Day, Now - 5 * Day) << false << true;
    // A lastmod later than the one kept is a change even when it is no later
    // than when IndexNow took the page: a date-only edit made on the day of
    // the last submission reads as that day's midnight.
    QTest::newRow("later: changed to the second it was accepted")
        << Now - 5 * Day << Seen(Now - 20 * Day, Now - 10 * Day, Now - 5 * Day) << false << true;
    // Now is a midnight. The page was accepted at noon of the day before, and the edit reads as
    // the midnight twelve hours earlier. Compared with the acceptance it would be missed; compared
    // with the kept lastmod, four days older, it is a change.
    QTest::newRow("later: date-only edit on the day of the last submission")
        << Now - Day << Seen(Now - 20 * Day, Now - 5 * Day, Now - Day + 12 * 3600) << false << true;
    // The counterpart: the kept lastmod is that same midnight, so the page does not go out again
    // although the date is that of its last submission.
    QTest::newRow("later: date-only, not edited since")
        << Now - Day << Seen(Now - 20 * Day, Now - Day, Now - Day + 12 * 3600) << false << false;
    QTest::newRow("later: never accepted, changed after first seen")
        << Now - Day << Seen(Now - 3 * Day, Now - 40 * Day) << false << true;
    QTest::newRow("later: never accepted, older than first seen")
        << Now - 40 * Day << Seen(Now - 3 * Day, Now - 40 * Day) << false << false;
    // Losing the date is not a change: zero is not later than the lastmod kept.
    QTest::newRow("later: seen, lastmod gone") << qint64(0) << Seen(Now - 3 * Day, Now - 40 * Day) << false << false;
    // With no lastmod kept, the time of the refusal is the measure. Four days ago is before the
    // refusal two days ago, so nothing has changed since; the next row's one day ago is after it.
    QTest::newRow("later: refused after it changed")
        << Now - 4 * Day << Seen(Now - 20 * Day, 0, 0, Now - 2 * Day) << false << false;
    QTest::newRow("later: changed after it was refused")
        << Now - Day << Seen(Now - 20 * Day, 0, 0, Now - 2 * Day) << false << true;
    QTest::newRow("later: future lastmod, first read")
        << Now + 400 * Day << Seen(Now - 20 * Day, Now - 10 * Day, Now - Day) << false << true;
    // The kept lastmod is the future one as written. Were it kept as the time of reading, this
    // page would look changed on each submission.
    QTest::newRow("later: future lastmod that does not move")
        << Now + 400 * Day << Seen(Now - 20 * Day, Now + 400 * Day, Now - Day) << false << false;
    QTest::newRow("later: future lastmod that moves")
        << Now + 401 * Day << Seen(Now - 20 * Day, Now + 400 * Day, Now - Day) << false << true;
    // Without a kept lastmod the acceptance two days ago decides: a date one day ago lies after
    // it, the three days of the next row before it.
    QTest::newRow("later: no lastmod kept, dated after it was taken")
        << Now - Day << Seen(Now - 20 * Day, 0, Now - 2 * Day) << false << true;
    QTest::newRow("later: no lastmod kept, dated before it was taken")
        << Now - 3 * Day << Seen(Now - 20 * Day, 0, Now - 2 * Day) << false << false;

    // These rows share a real change and differ in how long ago the page was taken. 540 seconds is
    // within the ten minutes and waits; exactly 600 is past them and goes.
    QTest::newRow("resend: changed, taken 9 minutes ago")
        << Now - 1 << Seen(Now - 20 * Day, Now - Day, Now - 540) << false << false;
    QTest::newRow("resend: changed, taken 10 minutes ago")
        << Now - 1 << Seen(Now - 20 * Day, Now - Day, Now - 600) << false << true;
    // The wait counts from an acceptance. A refusal a minute ago does not hold back a page that
    // has changed since.
    QTest::newRow("resend: changed, refused a minute ago, never taken")
        << Now << Seen(Now - 20 * Day, Now - Day, 0, Now - 60) << false << true;

    // What a content check found stands in for a lastmod: the first two rows are due although the
    // date is the one kept, or is missing.
    PageHistory checkedChanged = Seen(Now - 20 * Day, Now - 10 * Day, Now - 5 * Day);
    checkedChanged.checked = Now - Day;
    checkedChanged.checkFoundChange = true;
    QTest::newRow("check: found changed, same lastmod") << Now - 10 * Day << checkedChanged << false << true;
    QTest::newRow("check: found changed, no lastmod") << qint64(0) << checkedChanged << false << true;
    // A change found by a check waits like one shown by a lastmod: taken 300 seconds ago, less
    // than 600, the page is held.
    PageHistory checkedJustTaken = checkedChanged;
    checkedJustTaken.accepted = Now - 300;
    QTest::newRow("check: found changed, taken 5 minutes ago") << qint64(0) << checkedJustTaken << false << false;
    // Copied from checkedChanged, so the acceptance lies five days back and no wait applies. The
    // flag alone makes the page not due.
    PageHistory checkedSame = checkedChanged;
    checkedSame.checkFoundChange = false;
    QTest::newRow("check: found unchanged") << qint64(0) << checkedSame << false << false;
}

void TestServiceSendingRules::pageIsDue()
{
    QFETCH(qint64, lastmod);
    QFETCH(PageHistory, history);
    QFETCH(bool, first);
    DueRule rule;
    // Just the time and the kind of submission are set. The 30 days and the ten minutes that the
    // rows count on are the rule's own defaults.
    rule.now = Now;
    rule.firstSubmission = first;
    // QTEST compares with the column of that name in the current row.
    QTEST(PageIsDue(lastmod, history, rule), "due");
}

// The rule across three submissions of one site, the record carried from
// one to the next as the record keeps it: the first sends the recent pages,
// an unchanged second nothing, the third the changed and the new ones.
void TestServiceSendingRules::threeSubmissions()
{
    // Keys: the record's rows by page address.
    QMap<QString, PageHistory> record;
    // Works like SiteRecord::submit(), with one thing more: accept set to false gives each due
    // page the fate Unsent, as after a batch that failed. It returns the pages due and the count
    // of the unchanged ones.
    auto submit = [&record](qint64 now, const QList<QPair<QString, qint64>> &pages, bool accept) {
        QList<qint64> lastmods;
        QList<PageHistory> histories;
        for (const auto &page : pages) {
            lastmods.append(page.second);
            histories.append(record.value(page.first));
        }
        DueRule rule;
        rule.now = now;
        rule.firstSubmission = record.isEmpty();
        const DuePlan plan = PlanDuePages(lastmods, histories, rule);
        const QList<PageFate> fates(plan.due.size(), accept ? PageFate::Accepted : PageFate::Unsent);
        for (const PageWrite &write : PageWrites(plan, fates, lastmods, now)) {
            PageHistory &row = record[pages.at(write.page).first];
            if (!row.seen)
                row = {true, 0, now, 0, 0};
            row.lastmod = write.lastmod;
            row.accepted = qMax(row.accepted, write.accepted);
            row.refused = qMax(row.refused, write.refused);
        }
        QStringList due;
        for (qsizetype i : plan.due)
            due.append(pages.at(i).first);
        return std::make_pair(due, plan.unchanged);
    };

    QList<QPair<QString, qint64>> pages = {
        {QStringLiteral("/new"), Now - Day},
        {QStringLiteral("/month"), Now - 29 * Day},
        {QStringLiteral("/old"), Now - 200 * Day},
        {QStringLiteral("/undated"), 0},
    };
    auto [first, firstUnchanged] = submit(Now, pages, true);
    QCOMPARE(first, QStringList({QStringLiteral("/new"), QStringLiteral("/month")}));
    QCOMPARE(firstUnchanged, 2);
    // The two pages that were not sent have rows too. Without them /old and /undated would be
    // unknown to the next submission and go out as new pages.
    QCOMPARE(record.size(), 4);

    // Nothing moved but the clock. /month is now 30 days old, which no longer matters: its lastmod
    // equals the one kept.
    auto [second, secondUnchanged] = submit(Now + Day, pages, true);
    QVERIFY2(second.isEmpty(), qPrintable(second.join(QLatin1Char(' '))));
    QCOMPARE(secondUnchanged, 4);

    pages[2].second = Now + Day + 60;            // /old changed
    pages[3].second = Now - 300 * Day;           // /undated got a date, an old one
    pages.append({QStringLiteral("/added"), 0}); // new, without a date
    // /undated has no kept lastmod and was never accepted, so its new date is compared with when
    // it was first seen. 300 days before that is no change, and it counts as unchanged along with
    // /new and /month.
    auto [third, thirdUnchanged] = submit(Now + 2 * Day, pages, true);
    QCOMPARE(third, QStringList({QStringLiteral("/old"), QStringLiteral("/added")}));
    QCOMPARE(thirdUnchanged, 3);
    // The date is kept although the page was not sent, so the next submission has a lastmod to
    // compare with.
    QCOMPARE(record.value(QStringLiteral("/undated")).lastmod, Now - 300 * Day);

    // Pages not taken stay due: a fourth submission whose batch fails, then a fifth.
    pages[0].second = Now + 3 * Day;
    pages.append({QStringLiteral("/later"), Now + 3 * Day});
    auto [fourth, fourthUnchanged] = submit(Now + 4 * Day, pages, false);
    QCOMPARE(fourth, QStringList({QStringLiteral("/new"), QStringLiteral("/later")}));
    // A new page that was not taken leaves no row. A row would make it seen, and without a later
    // change it would never be due again.
    QVERIFY(!record.contains(QStringLiteral("/later")));
    auto [fifth, fifthUnchanged] = submit(Now + 5 * Day, pages, true);
    // The failed submission left the record as it was, so the same pages give the same plan a day
    // later.
    QCOMPARE(fifth, fourth);
    QCOMPARE(fifthUnchanged, fourthUnchanged);
}

// The kept lastmod decides, as written: a date-only edit on the day of the
// last submission is sent, a future lastmod that stays is not sent again,
// one that moves is, and a changed page IndexNow took minutes ago waits out
// resend-minutes without losing its change.
void TestServiceSendingRules::changedMeansChanged()
{
    SiteRecord site;
    // /news has no date of its own and gets the second argument of PageLastmod. /c, at 40 days, is
    // outside the window of a first submission and is the one page left out.
    QList<QPair<QString, qint64>> pages = {
        {QStringLiteral("/a"), Now - 10 * Day},       {QStringLiteral("/b"), Now - 5 * Day},
        {QStringLiteral("/future"), Now + 100 * Day}, {QStringLiteral("/news"), PageLastmod(0, Now - 2 * Day)},
        {QStringLiteral("/c"), Now - 40 * Day},
    };
    // Now is a midnight, so this is noon of that day. It leaves room for an edit whose date alone
    // reads as earlier than the submission.
    const qint64 first = Now + 12 * 3600;
    QCOMPARE(site.submit(first, pages), QStringList({"/a", "/b", "/future", "/news"}));
    QCOMPARE(site.last.unchanged, 1);
    // /c is unchanged and was never sent, so it counts here as well as in unchanged.
    QCOMPARE(site.last.neverSent, 1);
    QCOMPARE(site.rows.value(QStringLiteral("/future")).lastmod, Now + 100 * Day);

    // Edited the same day, after the submission: the date reads as midnight.
    pages[1].second = Now;
    const qint64 second = first + 2 * 3600;
    QCOMPARE(site.submit(second, pages), QStringList({"/b"}));
    // /a, /future, /news and /c. The first three were taken before and have not changed since,
    // which is the number below; /c was never taken.
    QCOMPARE(site.last.unchanged, 4);
    QCOMPARE(site.last.unchangedSinceTaken, 3);

    // Five minutes on: /a changed and is sent; /b changed again but was
    // taken five minutes ago.
    pages[0].second = second + 60;
    pages[1].second = second + 240;
    const qint64 third = second + 300;
    QCOMPARE(site.submit(third, pages), QStringList({"/a"}));
    QCOMPARE(site.last.held, 1);
    // The held page keeps its old lastmod in the record. Writing the new one now would make the
    // change look sent, and the next submission would pass over it.
    QCOMPARE(site.rows.value(QStringLiteral("/b")).lastmod, Now);

    // Once resend-minutes have passed, the held change goes.
    QCOMPARE(site.submit(second + 601, pages), QStringList({"/b"}));
    QCOMPARE(site.last.held, 0);
    QCOMPARE(site.submit(second + 1200, pages), QStringList());

    // The date moves from 100 to 101 days ahead. Both lie in the future, so just the kept value
    // can tell them apart.
    pages[2].second = Now + 101 * Day;
    QCOMPARE(site.submit(Now + 2 * Day, pages), QStringList({"/future"}));
    QCOMPARE(site.submit(Now + 3 * Day, pages), QStringList());
}

// A build that stamps every lastmod with its own time: the lastmods say
// nothing, so no deploy sends the site again; the pages are checked in
// rotation instead. Once the stamping stops, the real lastmods count.
void TestServiceSendingRules::stampedBuild()
{
    SiteRecord site;
    QList<QPair<QString, qint64>> pages;
    // Sixty dates five seconds apart, from Now - 300 to Now - 5. By their age alone all would be
    // due on a first submission, but within five minutes they read as stamps.
    for (int i = 0; i < 60; ++i)
        pages.append({QStringLiteral("/p%1").arg(i), Now - 300 + i * 5});
    QVERIFY(site.submit(Now, pages).isEmpty());
    QVERIFY(site.last.stamped);
    // A stamped page counts as one without a date, so all sixty go to the content checks. Rows are
    // written for them even though none was sent.
    QCOMPARE(site.last.undated, 60);
    QCOMPARE(site.last.checks.size(), 60);
    QCOMPARE(site.rows.size(), 60);

    for (auto &page : pages)
        page.second += Day; // the next deploy
    QVERIFY(site.submit(Now + Day + 600, pages).isEmpty());
    QVERIFY(site.last.stamped);
    QCOMPARE(site.last.unchanged, 60);

    // Real dates: one page edited after the last submission.
    for (int i = 0; i < 60; ++i)
        pages[i].second = Now - (100 + i) * Day;
    pages[7].second = Now + 2 * Day;
    QCOMPARE(site.submit(Now + 3 * Day, pages), QStringList({"/p7"}));
    QVERIFY(!site.last.stamped);
    QCOMPARE(site.last.undated, 0);
    // Pages with real dates need no content check, so none is planned.
    QVERIFY(site.last.checks.isEmpty());
}

void TestServiceSendingRules::lastmodsStamped_data()
{
    QTest::addColumn<QList<qint64>>("lastmods");
    QTest::addColumn<bool>("stamped");
    auto same = [](int count, qint64 at) { return QList<qint64>(count, at); };
    QList<qint64> spread;
    for (int i = 0; i < 100; ++i)
        spread.append(Now - i * Day);
    QTest::newRow("50 the same") << same(50, Now) << true;
    // Fifty dated pages are the least that can be called stamped; a small site whose pages share a
    // date keeps it.
    QTest::newRow("49 the same: too few") << same(49, Now) << false;
    QTest::newRow("46 of 50 within ten minutes") << same(23, Now) + same(23, Now + 600) + spread.first(4) << true;
    // The five others are 10 to 14 days away from the group. 45 / 50 is exactly 90 %, and the
    // share has to be above that.
    QTest::newRow("45 of 50 is not more than 90 %") << same(45, Now) + spread.mid(10, 5) << false;
    // The window includes its end: dates 600 seconds apart in the row before still belong
    // together, 601 seconds do not.
    QTest::newRow("46 of 50 over ten minutes and a second")
        << same(23, Now) + same(23, Now + 601) + spread.first(4) << false;
    // The share is taken of the dated pages. Counted in 1050 pages, these 50 would be under 5 %
    // and the stamping would go unnoticed.
    QTest::newRow("undated pages do not count") << same(50, Now) + same(1000, 0) << true;
    // A thousand equal zeros are a thousand missing dates, not one shared date.
    QTest::newRow("undated pages are not stamps") << same(1000, 0) << false;
    QTest::newRow("a hundred days") << spread << false;
}

void TestServiceSendingRules::lastmodsStamped()
{
    QFETCH(QList<qint64>, lastmods);
    QTEST(LastmodsStamped(lastmods), "stamped");
}

void TestServiceSendingRules::pageLastmod()
{
    // The first time wins whenever it is set, even over a different second one. The second fills
    // in for a zero, and a negative one gives 0, no lastmod.
    QCOMPARE(PageLastmod(Now, Now - Day), Now);
    QCOMPARE(PageLastmod(0, Now - Day), Now - Day);
    QCOMPARE(PageLastmod(0, 0), qint64(0));
    QCOMPARE(PageLastmod(0, -5), qint64(0));
}

// Undated pages are checked the longest unchecked first, within the
// checks the day has left after the due pages.
void TestServiceSendingRules::undatedRotation()
{
    // The histories differ just in the time of the last check, 0 meaning never checked, so the
    // order of the checks can come from nothing else.
    auto checkedAt = [](qint64 at) {
        PageHistory history = Seen(Now - 30 * Day, 0, Now - 20 * Day);
        history.checked = at;
        return history;
    };
    // Page 2 is the one with a date and has no history. It is due as a new page and does not take
    // part in the rotation.
    const QList<qint64> lastmods = {0, 0, Now - Day, 0, 0, 0};
    const QList<PageHistory> histories = {
        checkedAt(Now - Day), checkedAt(Now - 3 * Day), {},
        checkedAt(0),         checkedAt(Now - 2 * Day), checkedAt(Now - 3 * Day),
    };
    DueRule rule;
    rule.now = Now;
    rule.firstSubmission = false;
    // The due page uses one of the four checks, which leaves three for the five undated pages.
    rule.checksLeft = 4;
    const DuePlan plan = PlanDuePages(lastmods, histories, rule);
    QCOMPARE(plan.due, Indexes({2}));
    QCOMPARE(plan.undated, 5);
    // Never checked, then the oldest checks in page order.
    QCOMPARE(plan.checks, Indexes({3, 1, 5}));
    // The one check left goes to the due page, so the rotation gets none.
    rule.checksLeft = 1;
    QVERIFY(PlanDuePages(lastmods, histories, rule).checks.isEmpty());
    // With checks to spare the whole rotation shows: never, three days twice, two days, one day.
    rule.checksLeft = 20000;
    QCOMPARE(PlanDuePages(lastmods, histories, rule).checks, Indexes({3, 1, 5, 4, 0}));
}

void TestServiceSendingRules::writesAfterSending()
{
    // Pages 0..5: 0 new and due, 1 seen and changed (due), 2 seen, lastmod
    // moved back (not due, noted), 3 seen and unchanged, 4 new and due, 5 due.
    const QList<qint64> lastmods = {Now - Day, Now - Day, Now - 50 * Day, Now - 50 * Day, 0, Now};
    const QList<PageHistory> histories = {
        {},
        Seen(Now - 10 * Day, Now - 12 * Day, Now - 9 * Day),
        Seen(Now - 10 * Day, Now - 40 * Day),
        Seen(Now - 10 * Day, Now - 50 * Day),
        {},
        Seen(Now - 10 * Day, Now - 12 * Day, Now - 9 * Day),
    };
    DueRule rule;
    rule.now = Now;
    rule.firstSubmission = false;
    const DuePlan plan = PlanDuePages(lastmods, histories, rule);
    // Page 4 is due without a date because it is new and this is not a first submission.
    QCOMPARE(plan.due, Indexes({0, 1, 4, 5}));
    // A later lastmod is written only with the page's sending.
    QCOMPARE(plan.noted, Indexes({2}));
    // Pages 2 and 3: a lastmod that moved back is noted but still counts as unchanged.
    QCOMPARE(plan.unchanged, 2);

    // The fates follow plan.due: page 0 unsent, page 1 accepted, page 4 refused, page 5 unsent.
    const QList<PageFate> fates = {PageFate::Unsent, PageFate::Accepted, PageFate::Refused, PageFate::Unsent};
    const QList<PageWrite> writes = PageWrites(plan, fates, lastmods, Now);
    // The writes cover pages 1, 2 and 4 in page order: one accepted, one noted, one refused.
    QCOMPARE(writes.size(), 3);
    // Page 0 was not taken and is new: nothing is written, it stays due.
    QCOMPARE(writes.at(0).page, 1);
    QCOMPARE(writes.at(0).accepted, Now);
    QCOMPARE(writes.at(0).lastmod, Now - Day);
    QCOMPARE(writes.at(1).page, 2);
    // Page 2 was not sent, so its write has no time of acceptance. Whoever merges it must not let
    // this 0 replace an earlier time.
    QCOMPARE(writes.at(1).accepted, 0);
    QCOMPARE(writes.at(1).lastmod, Now - 50 * Day);
    QCOMPARE(writes.at(2).page, 4);
    // A refusal is written as well, which makes the page known. It stays away until it changes
    // instead of being offered as new each time.
    QCOMPARE(writes.at(2).refused, Now);
    QCOMPARE(writes.at(2).accepted, 0);
    // Page 5 was not taken: nothing is written, its kept lastmod stays
    // earlier than the one read and it stays due.
}

// The settings of what goes to IndexNow, with their defaults and bounds.
void TestServiceSendingRules::sendingSettings_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("resendMinutes");
    QTest::addColumn<int>("checksPerDay");
    QTest::addColumn<QString>("agent");
    // With no line given, the values expected are the built-in defaults.
    QTest::newRow("defaults") << QByteArray() << true << 10 << 20000 << "*";
    // Zero minutes is a valid setting while -1 below is not, so the lower bound of the wait is 0.
    QTest::newRow("set") << QByteArray("resend-minutes = 0\nsite-checks-per-day = 5\nrobots-agent = quillo_mat-bot\n")
                         << true << 0 << 5 << "quillo_mat-bot";
    // In the rows that must fail the last three columns are fillers: the test returns before it
    // reads them.
    QTest::newRow("agent with a version") << QByteArray("robots-agent = bot/2.1\n") << false << 0 << 0 << "";
    QTest::newRow("agent with a blank") << QByteArray("robots-agent = a b\n") << false << 0 << 0 << "";
    QTest::newRow("negative resend") << QByteArray("resend-minutes = -1\n") << false << 0 << 0 << "";
    QTest::newRow("checks not a number") << QByteArray("site-checks-per-day = many\n") << false << 0 << 0 << "";
}

void TestServiceSendingRules::sendingSettings()
{
    QFETCH(QByteArray, lines);
    QFETCH(bool, ok);
    QByteArray text;
    // Each engine gets a line first, so that what decides a row's result is the line under test.
    for (int i = 0; i < EngineCount; ++i)
        text += "engine = E" + QByteArray::number(i) + " none\n";
    const ConfigResult result = ParseServiceConfig(text + lines, {});
    QCOMPARE(result.ok, ok);
    if (!ok)
        return;
    QTEST(result.config.submission.resendMinutes, "resendMinutes");
    QTEST(result.config.submission.siteChecksPerDay, "checksPerDay");
    QTEST(result.config.site.robotsAgent, "agent");
    // No row sets this one, so it is the default in each parsed configuration, the same 30 days
    // the rules above count on.
    QCOMPARE(result.config.submission.firstSubmissionDays, 30);
}

void TestServiceSendingRules::pageKeys_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("key");
    // On the site's own origin the key is the path with its query. Any other address stays whole,
    // so keys of two origins cannot collide.
    QTest::newRow("on the origin") << "http://www.s.example:8080/a/b.html?x=1"
                                   << "/a/b.html?x=1";
    QTest::newRow("the root") << "http://www.s.example:8080/"
                              << "/";
    QTest::newRow("another port") << "http://www.s.example:8081/a"
                                  << "http://www.s.example:8081/a";
    // The text of the origin, ending in 8080, is a prefix of this address. Cutting it off would
    // leave "1/a", so the origin counts just where the port ends with it.
    QTest::newRow("a longer host") << "http://www.s.example:80801/a"
                                   << "http://www.s.example:80801/a";
    QTest::newRow("another scheme") << "https://www.s.example:8080/a"
                                    << "https://www.s.example:8080/a";
}

void TestServiceSendingRules::pageKeys()
{
    QFETCH(QString, url);
    const QString origin = QStringLiteral("http://www.s.example:8080");
    QTEST(PageKey(origin, url), "key");
    // The key must lead back to the same address, whether it was shortened or left whole.
    QCOMPARE(PageUrl(origin, PageKey(origin, url)), url);
}

void TestServiceSendingRules::batches_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("sizes");
    // No addresses give no batch at all, not one empty batch.
    QTest::newRow("none") << 0 << 10000 << QList<int>();
    QTest::newRow("one address") << 1 << 10000 << QList<int> {1};
    QTest::newRow("exactly one batch") << 10000 << 10000 << QList<int> {10000};
    QTest::newRow("one over") << 10001 << 10000 << QList<int> {10000, 1};
    QTest::newRow("25,000") << 25000 << 10000 << QList<int> {10000, 10000, 5000};
    QTest::newRow("small batches") << 7 << 3 << QList<int> {3, 3, 1};
    // A size above 10000 is cut to 10000, so 20001 addresses become two full batches and one of a
    // single address.
    QTest::newRow("too large a size is the protocol's") << 20001 << 50000 << QList<int> {10000, 10000, 1};
}

void TestServiceSendingRules::batches()
{
    QFETCH(int, count);
    QFETCH(int, size);
    QStringList urls;
    for (int i = 0; i < count; ++i)
        urls.append(QStringLiteral("http://s.example/%1").arg(i));
    const QList<QStringList> batches = IndexNowBatches(urls, size);
    QList<int> sizes;
    QStringList joined;
    for (const QStringList &batch : batches) {
        sizes.append(int(batch.size()));
        joined += batch;
    }
    QTEST(sizes, "sizes");
    // Joined again, the batches give the input in its order: no address lost at a seam, none sent
    // twice.
    QCOMPARE(joined, urls);
}

void TestServiceSendingRules::indexNowBodyPerBatch()
{
    // The second address holds quotation marks, which have to be escaped in the JSON and come back
    // unchanged when it is parsed.
    const QStringList urls = {QStringLiteral("http://s.example/"), QStringLiteral("http://s.example/a?b=\"c\"")};
    const OutboundRequest request = IndexNowRequest(QStringLiteral("https://api.example/indexnow"),
                                                    QStringLiteral("s.example"), QStringLiteral("k1234567"),
                                                    QStringLiteral("http://s.example/k1234567.txt"), urls);
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.contentType, QByteArray("application/json; charset=utf-8"));
    const QJsonObject json = QJsonDocument::fromJson(request.body).object();
    // QJsonObject::keys() is sorted, so this checks which members there are and not their order in
    // the body.
    QCOMPARE(json.keys(),
             QStringList({QStringLiteral("host"), QStringLiteral("key"), QStringLiteral("keyLocation"),
                          QStringLiteral("urlList")}));
    QCOMPARE(json.value(QStringLiteral("urlList")).toArray().toVariantList(), QVariant(urls).toList());
}

void TestServiceSendingRules::asksToWait_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<bool>("asks");
    // 429 and 503 are the two answers that ask for a pause. Another server error such as 500, or a
    // timeout without any answer, does not.
    QTest::newRow("429") << 429 << false << true;
    QTest::newRow("503") << 503 << false << true;
    QTest::newRow("500") << 500 << false << false;
    QTest::newRow("422") << 422 << false << false;
    QTest::newRow("200") << 200 << false << false;
    QTest::newRow("timed out") << 0 << true << false;
}

void TestServiceSendingRules::asksToWait()
{
    QFETCH(int, status);
    HttpAnswer answer;
    answer.httpStatus = status;
    answer.timedOut = QTest::currentDataTag() == QByteArray("timed out");
    QTEST(IndexNowAsksToWait(answer), "asks");
}

void TestServiceSendingRules::retryAfterMs_data()
{
    QTest::addColumn<QByteArray>("field");
    // A field that cannot be read and a wait of zero are different results: the first is an empty
    // optional, the second a value.
    QTest::addColumn<qint64>("ms"); // -1: nothing
    QTest::newRow("absent") << QByteArray() << qint64(-1);
    QTest::newRow("seconds") << QByteArray("2") << qint64(2000);
    QTest::newRow("zero") << QByteArray("0") << qint64(0);
    QTest::newRow("blanks around") << QByteArray("  7 ") << qint64(7000);
    // Twenty digits do not fit into 64 bits. The result is the upper limit of 366 days, neither an
    // overflowed number nor a refusal.
    QTest::newRow("a year at most") << QByteArray("99999999999999999999") << qint64(366) * Day * 1000;
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
    QTest::newRow("fraction") << QByteArray("1.5") << qint64(-1);
    // The dates are measured from the fixed Now, 2031-01-01 00:00:00 GMT: three seconds past it
    // are 3000 ms.
    QTest::newRow("IMF date") << QByteArray("Wed, 01 Jan 2031 00:00:03 GMT") << qint64(3000);
    // The year has two digits here and 31 must be read as 2031, not 1931, which would give 0 as a
    // date passed.
    QTest::newRow("RFC 850 date") << QByteArray("Wednesday, 01-Jan-31 00:01:00 GMT") << qint64(60000);
    // This form names no zone and pads the day with a second blank. Read as GMT it is one hour
    // after Now.
    QTest::newRow("asctime date") << QByteArray("Wed Jan  1 01:00:00 2031") << qint64(3600000);
    // A valid date in the past means no wait, so it gives 0 and not the empty result of an
    // unreadable field.
    QTest::newRow("date passed") << QByteArray("Tue, 31 Dec 2030 23:00:00 GMT") << qint64(0);
    QTest::newRow("not GMT") << QByteArray("Wed, 01 Jan 2031 00:00:03 PST") << qint64(-1);
    QTest::newRow("no such day") << QByteArray("Mon, 31 Feb 2031 00:00:03 GMT") << qint64(-1);
    QTest::newRow("words") << QByteArray("soon") << qint64(-1);
}

void TestServiceSendingRules::retryAfterMs()
{
    QFETCH(QByteArray, field);
    QFETCH(qint64, ms);
    // The time is passed in, which makes the expected milliseconds exact.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(Now, Qt::UTC);
    const std::optional<qint64> read = RetryAfterMs(field, now);
    QCOMPARE(read.has_value(), ms >= 0);
    // In the rows with -1 the comparison above has already settled the result, and there is no
    // value to read.
    if (read)
        QCOMPARE(*read, ms);
}

void TestServiceSendingRules::keyFileHolds_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("holds");
    const QByteArray key = "0123456789abcdef";
    QTest::newRow("exact") << 200 << key << true;
    QTest::newRow("line end") << 200 << key + "\r\n" << true;
    QTest::newRow("blanks around") << 200 << " \t" + key + " \n\n" << true;
    QTest::newRow("byte-order mark") << 200 << "\xEF\xBB\xBF" + key + "\n" << true;
    // Blanks may stand in front of the byte-order mark, so taking off a mark at the very first
    // byte is not enough.
    QTest::newRow("blank before the mark") << 200 << "\n\xEF\xBB\xBF" + key << true;
    QTest::newRow("another key") << 200 << QByteArray("fedcba9876543210") << false;
    // Blanks are dropped at the ends alone. A second line makes the content something other than
    // the key.
    QTest::newRow("key and more") << 200 << key + "\nsecond line" << false;
    // The comparison is exact in case, although the key looks like a hexadecimal number.
    QTest::newRow("upper case") << 200 << key.toUpper() << false;
    QTest::newRow("empty") << 200 << QByteArray() << false;
    // The body is right, but the status has to be 200. A site that answers each address with an
    // error page must not pass.
    QTest::newRow("not found page holding the key") << 404 << key << false;
    QTest::newRow("redirect status") << 301 << key << false;
    QTest::newRow("HTML page") << 200 << "<html><body>" + key + "</body></html>" << false;
}

void TestServiceSendingRules::keyFileHolds()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QTEST(KeyFileHolds(status, body, QStringLiteral("0123456789abcdef")), "holds");
}

void TestServiceSendingRules::escapedBodyStart_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << QByteArray() << "(empty)";
    QTest::newRow("plain") << QByteArray("abc") << "abc";
    // Carriage return, line feed and tab get their short escapes, other control bytes two
    // hexadecimal digits, 0x7f included.
    QTest::newRow("controls") << QByteArray("a\r\n\t\x01\x7f") << "a\\r\\n\\t\\x01\\x7f";
    QTest::newRow("quotes and backslash") << QByteArray("\"a\\b\"") << "\\\"a\\\\b\\\"";
    // The three bytes of the mark are shown as the one character they encode, so that an otherwise
    // invisible cause can be read in the message.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFkey") << "\\ufeffkey";
    QTest::newRow("UTF-8 kept") << QByteArray("gr\xC3\xBC\xC3\x9F") << QString::fromUtf8("gr\xC3\xBC\xC3\x9F");
    // 0xFF cannot occur in UTF-8, and 0xC3 announces a second byte that "(" is not. Each of the
    // two bytes is escaped by itself and the "(" stays.
    QTest::newRow("not UTF-8") << QByteArray("a\xFF\xC3(b") << "a\\xff\\xc3(b";
    QTest::newRow("64 characters and more") << QByteArray(70, 'x') << QString(64, QLatin1Char('x')) + "...";
    // The cut counts characters, not bytes: 65 characters of two bytes are 130 bytes, of which 64
    // whole characters are shown.
    QTest::newRow("64 characters of two bytes")
        << QByteArray("\xC3\xA9").repeated(65) << QString(64, QChar(0xE9)) + "...";
    // The dots mean that something was left out, so a body of exactly 64 characters has none.
    QTest::newRow("exactly 64") << QByteArray(64, 'y') << QString(64, QLatin1Char('y'));
}

void TestServiceSendingRules::escapedBodyStart()
{
    QFETCH(QByteArray, body);
    QTEST(EscapedBodyStart(body), "shown");
}

void TestServiceSendingRules::keyFileReasons()
{
    const QString address = QStringLiteral("http://www.s.example/k.txt");
    // The status is named when it is not 200, and the body is quoted in its escaped form: the line
    // feed at the end shows as a backslash and an n.
    QCOMPARE(KeyFileMismatch(address, 404, "<h1>Not found</h1>\n"),
             QStringLiteral("http://www.s.example/k.txt answered HTTP 404 instead of the key; it held "
                            "\"<h1>Not found</h1>\\n\""));
    QCOMPARE(KeyFileMismatch(address, 200, "wrong"),
             QStringLiteral("http://www.s.example/k.txt holds \"wrong\" instead of the key"));
    QCOMPARE(KeyFileUnread(address, QStringLiteral("redirects off the site")),
             QStringLiteral("http://www.s.example/k.txt could not be read: redirects off the site"));
}

// One machine remembers a matched key file in the process, per address and
// key, for as long as it was told.
void TestServiceSendingRules::keyMatchMemory()
{
    LocalLimits limits(0);
    const QString file = QStringLiteral("http://www.s.example/k.txt");
    // The callback writes to locals of this function, so it has to run before recallKeyMatch()
    // returns. An answer not given by then reads as not remembered and fails the positive check
    // below.
    auto recall = [&limits](const QString &address, const QString &key) {
        bool remembered = false;
        bool answered = false;
        limits.recallKeyMatch(address, key, [&](bool r) {
            remembered = r;
            answered = true;
        });
        return answered && remembered;
    };
    QVERIFY(!recall(file, QStringLiteral("k1")));
    // The time is in milliseconds: the match has to lapse within the 2000 ms waited for at the
    // end. The positive check must follow within these 300 ms.
    limits.rememberKeyMatch(file, QStringLiteral("k1"), 300);
    QVERIFY(recall(file, QStringLiteral("k1")));
    // Address and key both have to match. A new key at the same address, or the same key on
    // another host, has to be fetched again.
    QVERIFY(!recall(file, QStringLiteral("k2")));
    QVERIFY(!recall(QStringLiteral("http://other.s.example/k.txt"), QStringLiteral("k1")));
    // A time of zero remembers nothing, not even for the call that follows at once.
    limits.rememberKeyMatch(file, QStringLiteral("k3"), 0);
    QVERIFY(!recall(file, QStringLiteral("k3")));
    // Polls until the first match has lapsed by itself; no call removes it.
    QTRY_VERIFY_WITH_TIMEOUT(!recall(file, QStringLiteral("k1")), 2000);
}

void TestServiceSendingRules::markerValueCoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "http://www.s.example/sitemap.xml: not found";
    // "--" and "-->" could end an HTML comment that holds the marker, and the comma and the
    // quotation marks could end the value.
    QTest::newRow("comma quote dashes") << "a, \"b\" -- c -->";
    // The text has a percent sign of its own. It must be coded too, or decoding would take it for
    // the start of an escape.
    QTest::newRow("separators") << "x=1;y=2%";
    QTest::newRow("line breaks") << "one\r\ntwo";
    // The last character lies outside the 16-bit range and is two units in a QString, which must
    // come back as the same pair.
    QTest::newRow("unicode") << QString::fromUtf8("gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
}

void TestServiceSendingRules::markerValueCoding()
{
    QFETCH(QString, text);
    const QByteArray coded = Wire::EncodeMarkerValue(text);
    // None of these characters may stay in the coded value but the percent sign, which the coding
    // itself uses.
    for (const char c : QByteArray(",\"-=;%\r\n<>"))
        QVERIFY2(!coded.contains(c) || c == '%', coded.constData());
    QVERIFY(!coded.contains("--"));
    // Coding may lose nothing: the decoded text has to equal the original, line breaks and blanks
    // included.
    QCOMPARE(Wire::DecodeMarkerValue(coded), text);
}

QTEST_GUILESS_MAIN(TestServiceSendingRules)
#include "tst_service_sending_rules.moc"
