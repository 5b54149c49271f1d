#include "DuePages.h"

#include <algorithm>

qint64 ClampedLastmod(qint64 lastmod, qint64 now) { return lastmod > now ? now : lastmod; }

qint64 PageLastmod(qint64 lastmod, qint64 published) { return lastmod > 0 ? lastmod : qMax<qint64>(published, 0); }

bool LastmodsStamped(const QList<qint64> &lastmods)
{
    QList<qint64> dated;
    dated.reserve(lastmods.size());
    for (const qint64 lastmod : lastmods) {
        if (lastmod > 0)
            dated.append(lastmod);
    }
    if (dated.size() < StampedFrom)
        return false;
    std::sort(dated.begin(), dated.end());
    // The most dated pages any ten minutes hold.
    qsizetype most = 0;
    qsizetype first = 0;
    for (qsizetype last = 0; last < dated.size(); ++last) {
        while (dated.at(last) - dated.at(first) > StampedWindowSeconds)
            ++first;
        most = qMax(most, last - first + 1);
    }
    return most * 10 > dated.size() * 9;
}

namespace {

enum class Judgement : quint8 { NotDue, Due, Held };

Judgement Judge(qint64 lastmod, const PageHistory &history, const DueRule &rule)
{
    if (rule.firstSubmission) {
        const qint64 read = ClampedLastmod(lastmod, rule.now);
        return read > 0 && read >= rule.now - qint64(rule.firstSubmissionDays) * 86400 ? Judgement::Due
                                                                                       : Judgement::NotDue;
    }
    if (!history.seen)
        return Judgement::Due;
    bool changed = history.checkFoundChange;
    if (!changed && lastmod > 0) {
        // As written: the lastmod kept, else when the record last knew of
        // the page.
        const qint64 since = history.lastmod > 0 ? history.lastmod
                                                 : qMax(qMax(history.firstSeen, history.accepted), history.refused);
        changed = lastmod > since;
    }
    if (!changed)
        return Judgement::NotDue;
    if (history.accepted > 0 && rule.now - history.accepted < qint64(rule.resendMinutes) * 60)
        return Judgement::Held;
    return Judgement::Due;
}

} // namespace

bool PageIsDue(qint64 lastmod, const PageHistory &history, const DueRule &rule)
{
    return Judge(lastmod, history, rule) == Judgement::Due;
}

DuePlan PlanDuePages(const QList<qint64> &lastmods, const QList<PageHistory> &histories, const DueRule &rule)
{
    DuePlan plan;
    plan.firstSubmission = rule.firstSubmission;
    plan.stamped = LastmodsStamped(lastmods);
    static const PageHistory never;
    QList<qsizetype> undated;
    for (qsizetype i = 0; i < lastmods.size(); ++i) {
        const PageHistory &history = i < histories.size() ? histories.at(i) : never;
        const qint64 read = plan.stamped ? 0 : lastmods.at(i);
        const Judgement judgement = Judge(read, history, rule);
        if (read <= 0)
            ++plan.undated;
        if (judgement == Judgement::Held) {
            ++plan.held;
            continue;
        }
        if (judgement == Judgement::Due) {
            plan.due.append(i);
            if (!history.seen)
                ++plan.newPages;
            continue;
        }
        ++plan.unchanged;
        if (history.accepted > 0)
            ++plan.unchangedSinceTaken;
        else
            ++plan.neverSent;
        // A page not due that the record does not hold is recorded (a first
        // submission's older and undated pages); a kept lastmod that is no
        // change is brought up to date, and a page listed again after
        // readings that missed it is marked listed.
        if (!history.seen || history.lastmod != read || history.missed > 0)
            plan.noted.append(i);
        if (read <= 0)
            undated.append(i);
    }
    // The undated pages checked longest ago (or never) go first.
    const qint64 room = qMax<qint64>(0, rule.checksLeft - plan.due.size());
    const qsizetype take = qsizetype(qMin<qint64>(room, undated.size()));
    auto checkedAt = [&](qsizetype i) { return i < histories.size() ? histories.at(i).checked : 0; };
    std::stable_sort(undated.begin(), undated.end(),
                     [&](qsizetype a, qsizetype b) { return checkedAt(a) < checkedAt(b); });
    plan.checks = undated.first(take);
    // The histories a check needs go with the plan: of the due pages no more
    // than the checks left allow (the rest wait for a check anyway), and of
    // the pages checked in rotation.
    const qsizetype dueChecked = qsizetype(qMin<qint64>(qMax<qint64>(0, rule.checksLeft) + 1, plan.due.size()));
    auto keep = [&](qsizetype i) {
        if (i < histories.size() && histories.at(i).seen)
            plan.kept.insert(i, histories.at(i));
    };
    for (qsizetype k = 0; k < dueChecked; ++k)
        keep(plan.due.at(k));
    for (qsizetype i : std::as_const(plan.checks))
        keep(i);
    return plan;
}

QList<PageWrite> PageWrites(const DuePlan &plan, const QList<PageFate> &fates, const QList<qint64> &lastmods,
                            qint64 now)
{
    QList<PageWrite> writes;
    writes.reserve(plan.noted.size());
    qsizetype n = 0;
    qsizetype d = 0;
    auto row = [&](qsizetype page) { return PageWrite {page, plan.stamped ? 0 : lastmods.value(page), 0, 0}; };
    // Both lists are in ascending page order: merged, each page once.
    while (n < plan.noted.size() || d < plan.due.size()) {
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
