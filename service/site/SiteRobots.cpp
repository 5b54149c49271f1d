/*
 * Turns a site's answer for /robots.txt into rules and applies rules to page addresses. The answer
 * comes from a read started here or from one handed in; both end in take(), where the first to
 * arrive settles the result. A page address is first compared as text with the origin, which
 * spares parsing a URL per page, and is parsed only when that comparison fails.
 */
#include "SiteRobots.h"

// Problem None covers any HTTP status, so a 404 goes on with its status and body, not as a failed
// read.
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

namespace {

// Whether the rules allow a path of an address ("/a?b", without a fragment),
// buffer holding it as compared. A path of plain printable ASCII is copied
// as it is, the rest normalised.
bool PathAllowed(const RobotsRules &rules, QStringView path, QByteArray &buffer)
{
    buffer.resize(0);
    for (const QChar c : path) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u >= 0x7f || u == '%' || u == '*' || u == '$') {
            // The normalised path replaces what was copied so far: for "/a%7Eb" the buffer held
            // "/a" when the % was met.
            buffer = RobotsPath(path.toUtf8());
            break;
        }
        buffer.append(char(u));
    }
    if (buffer.isEmpty())
        buffer = "/";
    const RobotsRule *rule = rules.decidingRuleOfNormalised(buffer);
    return !rule || rule->allow;
}

QStringView PathOf(const QString &origin, const QString &url)
{
    QStringView path = QStringView(url).mid(origin.size());
    const qsizetype hash = path.indexOf(QLatin1Char('#'));
    return hash >= 0 ? path.first(hash) : path;
}

bool OnOrigin(const QString &origin, const QString &url)
{
    return !origin.isEmpty() && url.size() > origin.size() && url.startsWith(origin)
        && url.at(origin.size()) == QLatin1Char('/');
}

bool Allowed(const RobotsRules &rules, const QString &origin, const QString &url, QByteArray &buffer)
{
    if (OnOrigin(origin, url))
        return PathAllowed(rules, PathOf(origin, url), buffer);
    // Not written on the origin as kept (an address alone, without a
    // path): read as an address.
    const QUrl parsed(url);
    QByteArray path = parsed.path(QUrl::FullyEncoded).toUtf8();
    if (parsed.hasQuery())
        path += '?' + parsed.query(QUrl::FullyEncoded).toUtf8();
    return rules.allows(path);
}

} // namespace

bool PageAllowed(const RobotsRules &rules, const QString &origin, const QString &url)
{
    if (rules.rules.isEmpty())
        return true;
    QByteArray buffer;
    return Allowed(rules, origin, url, buffer);
}

qint64 KeepAllowedPages(const RobotsRules &rules, const QString &origin, QStringList *urls, QList<qint64> *lastmods)
{
    if (rules.rules.isEmpty())
        return 0;
    QByteArray buffer;
    buffer.reserve(2048);
    qsizetype kept = 0;
    for (qsizetype i = 0; i < urls->size(); ++i) {
        if (!Allowed(rules, origin, urls->at(i), buffer))
            continue;
        // Pages are packed in place, and kept never passes i. With the second of three disallowed,
        // the third moves from 2 to 1, kept ends at 2 and 1 is returned.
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
    // The callback comes from the event loop, so m_ticket is already set by then. It is cleared
    // first so that take() does not cancel a read that has ended.
    m_ticket = m_site.fetch(robots, options, [this](const SiteAnswer &answer) {
        m_ticket = 0;
        take(answer);
    });
}

void SiteRobots::take(const SiteAnswer &answer)
{
    if (m_done)
        return;
    // An answer handed in during this object's own read drops that read.
    cancel();
    m_reading = ReadRobots(RobotsFetchOf(answer), m_agent);
    if (answer.problem != SiteProblem::None && answer.problem != SiteProblem::TooLarge)
        m_reading.why = QStringLiteral("robots.txt could not be read (%1)").arg(OwnerReason(answer.problem));
    // Set before the signal, so a slot sees isFinished() true and a further take() returns at
    // once.
    m_done = true;
    Q_EMIT finished();
}

void SiteRobots::cancel()
{
    if (m_ticket)
        m_site.cancel(m_ticket);
    m_ticket = 0;
}
