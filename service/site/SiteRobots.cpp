#include "SiteRobots.h"

RobotsFetch RobotsFetchOf(const SiteAnswer &answer)
{
    RobotsFetch fetch;
    fetch.status = answer.httpStatus;
    if (answer.problem == SiteProblem::TooLarge) {
        fetch.body = answer.body;
        fetch.firstPartOnly = true;
    } else if (answer.problem == SiteProblem::None) {
        fetch.body = answer.body;
    } else {
        fetch.failed = true;
    }
    return fetch;
}

bool PageAllowed(const RobotsRules &rules, const QString &origin, const QString &url)
{
    if (rules.rules.isEmpty())
        return true;
    if (!origin.isEmpty() && url.size() > origin.size() && url.startsWith(origin)
        && url.at(origin.size()) == QLatin1Char('/')) {
        QStringView path = QStringView(url).mid(origin.size());
        const qsizetype hash = path.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            path = path.first(hash);
        return rules.allows(path.toUtf8());
    }
    // Not written on the origin as kept (an address alone, without a
    // path): read as an address.
    const QUrl parsed(url);
    QByteArray path = parsed.path(QUrl::FullyEncoded).toUtf8();
    if (parsed.hasQuery())
        path += '?' + parsed.query(QUrl::FullyEncoded).toUtf8();
    return rules.allows(path);
}

qint64 KeepAllowedPages(const RobotsRules &rules, const QString &origin, QStringList *urls, QList<qint64> *lastmods)
{
    if (rules.rules.isEmpty())
        return 0;
    qsizetype kept = 0;
    for (qsizetype i = 0; i < urls->size(); ++i) {
        if (!PageAllowed(rules, origin, urls->at(i)))
            continue;
        if (kept != i) {
            (*urls)[kept] = std::move((*urls)[i]);
            if (i < lastmods->size())
                (*lastmods)[kept] = lastmods->at(i);
        }
        ++kept;
    }
    const qint64 dropped = urls->size() - kept;
    urls->resize(kept);
    if (lastmods->size() > kept)
        lastmods->resize(kept);
    return dropped;
}

SiteRobots::SiteRobots(SiteFetcher &site, const QString &agent, QObject *parent)
    : QObject(parent)
    , m_site(site)
    , m_agent(agent.toUtf8())
{
}

SiteRobots::~SiteRobots() { cancel(); }

void SiteRobots::start(const QUrl &siteUrl, int timeoutMs)
{
    QUrl robots = siteUrl.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    robots.setPath(QStringLiteral("/robots.txt"));
    SiteFetchOptions options;
    options.maxBytes = RobotsRules::MaxBytes;
    options.timeoutMs = timeoutMs;
    m_ticket = m_site.fetch(robots, options, [this](const SiteAnswer &answer) {
        m_ticket = 0;
        m_reading = ReadRobots(RobotsFetchOf(answer), m_agent);
        if (answer.problem != SiteProblem::None && answer.problem != SiteProblem::TooLarge)
            m_reading.why = QStringLiteral("robots.txt could not be read (%1)").arg(OwnerReason(answer.problem));
        m_done = true;
        Q_EMIT finished();
    });
}

void SiteRobots::cancel()
{
    if (m_ticket)
        m_site.cancel(m_ticket);
    m_ticket = 0;
}
