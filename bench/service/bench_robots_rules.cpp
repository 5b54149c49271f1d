// What robots.txt costs a large submission: a site's 1,000,000 page
// addresses (50 characters each) sorted through KeepAllowedPages, first with
// no rules (the baseline: a 404 or an empty file), then with a file of 40
// rules (prefixes, "*" and "$" patterns, nested Allow and Disallow), and
// the due rule's plan over the same pages beside them. Prints one line per
// case: milliseconds (best of three) and pages kept.
#include "DuePages.h"
#include "RobotsRules.h"
#include "SiteRobots.h"

#include <QElapsedTimer>

#include <cstdio>

namespace {

const QString Origin = QStringLiteral("https://www.site.example");

QStringList Pages(int count)
{
    QStringList urls;
    urls.reserve(count);
    const char *sections[] = {"shop", "blog", "private", "news", "search"};
    for (int i = 0; i < count; ++i)
        urls.append(QStringLiteral("%1/%2/item-%3/page.html%4")
                        .arg(Origin, QLatin1String(sections[i % 5]))
                        .arg(i, 8, 10, QLatin1Char('0'))
                        .arg(i % 7 == 0 ? QStringLiteral("?s=1") : QString()));
    return urls;
}

QByteArray Robots()
{
    QByteArray robots = "User-agent: otherbot\nDisallow: /\n\nUser-agent: *\n";
    for (int i = 0; i < 30; ++i)
        robots += "Disallow: /section-" + QByteArray::number(i) + "/\n";
    robots += "Disallow: /private/\nAllow: /private/public/\nDisallow: /*?s=\nDisallow: /*.php$\n"
              "Allow: /*.html$\nDisallow: /search\nDisallow: /shop/*/cart\nAllow: /shop/\nDisallow: /tmp*\n"
              "Disallow: /news/*/item-000*\n";
    return robots;
}

template <typename Run>
qint64 BestOfThree(Run run)
{
    qint64 best = -1;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        run();
        const qint64 ms = timer.elapsed();
        best = best < 0 ? ms : qMin(best, ms);
    }
    return best;
}

} // namespace

int main()
{
    const int count = 1000000;
    const QStringList pages = Pages(count);
    const QList<qint64> lastmods(count, 0);
    qsizetype kept = 0;
    auto filter = [&](const RobotsRules &rules) {
        return BestOfThree([&] {
            QStringList urls = pages;
            QList<qint64> dates = lastmods;
            KeepAllowedPages(rules, Origin, &urls, &dates);
            kept = urls.size();
        });
    };
    const qint64 none = filter(RobotsRules());
    std::printf("no rules (baseline)  %6lld ms  %lld pages kept\n", none, qint64(kept));
    const RobotsRules rules = RobotsRules::Parse(Robots());
    const qint64 some = filter(rules);
    std::printf("%lld rules            %6lld ms  %lld pages kept\n", qint64(rules.rules.size()), some, qint64(kept));

    QList<qint64> dated(count);
    for (int i = 0; i < count; ++i)
        dated[i] = 1924992000 - qint64(i % 60) * 86400;
    DueRule rule;
    rule.now = 1924992000;
    const qint64 plan = BestOfThree([&] { kept = PlanDuePages(dated, {}, rule).due.size(); });
    std::printf("due plan (first)     %6lld ms  %lld pages due\n", plan, qint64(kept));
    return 0;
}
