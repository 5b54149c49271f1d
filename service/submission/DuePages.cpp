/*
 * Decides which of a site's pages a submission sends and what the record keeps of them afterwards.
 * PlanDuePages applies PageIsDue to the pages and yields two ascending index lists; once the
 * sending has settled the fates of the due pages, PageWrites merges both lists into the rows to
 * store. PageKey shortens an address for storage and PageUrl restores it.
 */
#include "DuePages.h"

qint64 ClampedLastmod(qint64 lastmod, qint64 now) { return lastmod > now ? now : lastmod; }

bool PageIsDue(qint64 lastmod, const PageHistory &history, const DueRule &rule)
{
    const qint64 read = ClampedLastmod(lastmod, rule.now);
    // With 30 days the window is 2,592,000 seconds, and a lastmod exactly that old is still due.
    // The history is not consulted here.
    if (rule.firstSubmission)
        return read > 0 && read >= rule.now - qint64(rule.firstSubmissionDays) * 86400;
    if (!history.seen)
        return true;
    // An acceptance replaces the first sighting, and a later refusal moves the mark on: accepted
    // at 200 and refused at 300, a lastmod of 250 is not due but 301 is.
    const qint64 since = qMax(history.accepted > 0 ? history.accepted : history.firstSeen, history.refused);
    return read > 0 && read > since;
}

DuePlan PlanDuePages(const QList<qint64> &lastmods, const QList<PageHistory> &histories, const DueRule &rule)
{
    DuePlan plan;
    plan.firstSubmission = rule.firstSubmission;
    static const PageHistory never;
    for (qsizetype i = 0; i < lastmods.size(); ++i) {
        const PageHistory &history = i < histories.size() ? histories.at(i) : never;
        const qint64 read = ClampedLastmod(lastmods.at(i), rule.now);
        const bool due = PageIsDue(read, history, rule);
        if (due)
            plan.due.append(i);
        else
            ++plan.unchanged;
        // A page not due that the record does not hold is recorded as seen
        // (a first submission's older pages); a kept lastmod that differs is
        // brought up to date, sent or not.
        if ((!due && !history.seen) || (history.seen && history.lastmod != read))
            plan.noted.append(i);
    }
    return plan;
}

QList<PageWrite> PageWrites(const DuePlan &plan, const QList<PageFate> &fates, const QList<qint64> &lastmods,
                            qint64 now)
{
    QList<PageWrite> writes;
    writes.reserve(plan.noted.size());
    qsizetype n = 0;
    qsizetype d = 0;
    auto row = [&](qsizetype page) { return PageWrite {page, ClampedLastmod(lastmods.value(page), now), 0, 0}; };
    // Both lists are in ascending page order: merged, each page once.
    while (n < plan.noted.size() || d < plan.due.size()) {
        // Minus one marks a list that is used up. Noted {1, 4} and due {0, 4} with fates Unsent,
        // Accepted give rows for 1 and 4: page 0 is left out, and 4 is written once, stamped as
        // accepted.
        const qsizetype notedPage = n < plan.noted.size() ? plan.noted.at(n) : -1;
        const qsizetype duePage = d < plan.due.size() ? plan.due.at(d) : -1;
        if (duePage < 0 || (notedPage >= 0 && notedPage < duePage)) {
            writes.append(row(notedPage));
            ++n;
            continue;
        }
        const PageFate fate = fates.value(d, PageFate::Unsent);
        const bool noted = notedPage == duePage;
        if (noted)
            ++n;
        ++d;
        if (fate == PageFate::Unsent && !noted)
            continue;
        PageWrite write = row(duePage);
        if (fate == PageFate::Accepted)
            write.accepted = now;
        else if (fate == PageFate::Refused)
            write.refused = now;
        writes.append(write);
    }
    return writes;
}

QStringView PageKeyView(const QString &origin, const QString &url)
{
    // Without the test for the slash, an origin that is merely the beginning of a longer host name
    // would match too.
    if (!origin.isEmpty() && url.size() > origin.size() && url.startsWith(origin)
        && url.at(origin.size()) == QLatin1Char('/'))
        return QStringView(url).mid(origin.size());
    return QStringView(url);
}

QString PageKey(const QString &origin, const QString &url) { return PageKeyView(origin, url).toString(); }

QString PageUrl(const QString &origin, const QString &key)
{
    return key.startsWith(QLatin1Char('/')) ? origin + key : key;
}
