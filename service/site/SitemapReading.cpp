#include "SitemapReading.h"

#include "ServiceConfig.h"

#include <QHash>
#include <QRandomGenerator>

namespace {

constexpr qsizetype MaxAddressLength = 2048;
// The least time left for which another file is begun.
constexpr qint64 MinFileTimeMs = 20;

bool IsSuccess(int status) { return status >= 200 && status < 300; }

// What a read's problem reads as after a file's address.
QString ShortReason(SiteProblem problem)
{
    const QString reason = OwnerReason(problem);
    const qsizetype colon = reason.indexOf(QLatin1String(": "));
    return colon < 0 ? reason : reason.mid(colon + 2);
}

} // namespace

SitemapLimits SitemapLimitsFrom(const ServiceConfig &config)
{
    SitemapLimits limits;
    limits.urlsPerFile = config.sitemapUrlsPerFile;
    limits.bytesPerFile = config.sitemapBytesPerFile;
    limits.filesPerSite = config.sitemapFilesPerSite;
    limits.urlsPerSite = config.sitemapUrlsPerSite;
    return limits;
}

QString PageOnSite(QStringView url, const QString &siteOrigin, int defaultPort)
{
    if (url.isEmpty() || url.size() > MaxAddressLength)
        return {};
    for (QChar c : url) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f)
            return {};
    }
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    const qsizetype originSchemeEnd = siteOrigin.indexOf(QLatin1String("://"));
    if (schemeEnd <= 0 || originSchemeEnd <= 0
        || url.left(schemeEnd).compare(QStringView(siteOrigin).left(originSchemeEnd), Qt::CaseInsensitive) != 0)
        return {};
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < url.size()) {
        const QChar c = url.at(authorityEnd);
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#'))
            break;
        ++authorityEnd;
    }
    const QStringView authority = url.mid(authorityStart, authorityEnd - authorityStart);
    if (authority.contains(QLatin1Char('@')) || authority.startsWith(QLatin1Char('[')))
        return {};
    QStringView host = authority;
    int port = defaultPort;
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = authority.left(colon);
        const QStringView digits = authority.mid(colon + 1);
        if (digits.isEmpty() || digits.size() > 5)
            return {};
        bool ok = false;
        port = digits.toInt(&ok);
        if (!ok || port <= 0 || port > 65535 || digits.startsWith(QLatin1Char('+')))
            return {};
    }
    // The site's own host and port, as the origin writes them.
    const QStringView originAuthority = QStringView(siteOrigin).mid(originSchemeEnd + 3);
    const qsizetype originColon = originAuthority.lastIndexOf(QLatin1Char(':'));
    const QStringView originHost = originColon < 0 ? originAuthority : originAuthority.left(originColon);
    const int originPort = originColon < 0 ? defaultPort : originAuthority.mid(originColon + 1).toInt();
    if (host.compare(originHost, Qt::CaseInsensitive) != 0 || port != originPort)
        return {};
    QStringView rest = url.mid(authorityEnd);
    const qsizetype fragment = rest.indexOf(QLatin1Char('#'));
    if (fragment >= 0)
        rest = rest.left(fragment);
    QString page;
    page.reserve(siteOrigin.size() + 1 + rest.size());
    page += siteOrigin;
    if (!rest.startsWith(QLatin1Char('/')))
        page += QLatin1Char('/');
    page += rest;
    return page;
}

SitemapReading::SitemapReading(SiteFetcher &site, const SitemapLimits &limits, QObject *parent)
    : QObject(parent)
    , m_site(site)
    , m_limits(limits)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &SitemapReading::timeUp);
    // The hashes of pages are keyed anew for each reading: a site cannot
    // make two of its addresses meet on purpose.
    m_hashKey[0] = QRandomGenerator::system()->generate64();
    m_hashKey[1] = QRandomGenerator::system()->generate64();
}

SitemapReading::~SitemapReading()
{
    if (m_ticket)
        m_site.cancel(m_ticket);
}

int SitemapReading::leftMs() const { return int(qMax<qint64>(1, m_timeoutMs - m_clock.elapsed())); }

void SitemapReading::start(const QUrl &siteUrl, int timeoutMs)
{
    m_siteUrl = siteUrl;
    m_timeoutMs = qMax(1, timeoutMs);
    m_clock.start();
    m_deadline.start(m_timeoutMs);
    const QString scheme = siteUrl.scheme().toLower();
    m_defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    const int port = siteUrl.port(m_defaultPort);
    m_siteOrigin = scheme + QStringLiteral("://") + siteUrl.host(QUrl::FullyEncoded).toLower();
    if (port != m_defaultPort)
        m_siteOrigin += QLatin1Char(':') + QString::number(port);

    SiteFetchOptions options;
    options.maxBytes = m_limits.robotsBytes;
    options.timeoutMs = leftMs();
    m_ticket = m_site.fetch(QUrl(m_siteOrigin + QStringLiteral("/robots.txt")), options,
                            [this](const SiteAnswer &answer) {
                                m_ticket = 0;
                                robotsRead(answer);
                            });
}

void SitemapReading::robotsRead(const SiteAnswer &answer)
{
    const QUrl robotsUrl(m_siteOrigin + QStringLiteral("/robots.txt"));
    QStringList named;
    // A robots.txt longer than the limit is read as far as it came.
    if ((answer.problem == SiteProblem::None || answer.problem == SiteProblem::TooLarge)
        && IsSuccess(answer.httpStatus))
        named = ReadRobotsSitemaps(answer.body, 4 * m_limits.filesPerSite);
    m_fromRobots = !named.isEmpty();
    if (m_fromRobots) {
        for (const QString &address : std::as_const(named))
            enqueue(address, 1, robotsUrl);
    } else {
        m_triedDefault = true;
        enqueue(m_siteOrigin + QStringLiteral("/sitemap.xml"), 1, robotsUrl);
    }
    next();
}

void SitemapReading::problem(const QString &address, const QString &reason)
{
    if (m_outcome.counts.problemFiles.size() < m_limits.problemFilesShown)
        m_outcome.counts.problemFiles.append(address.isEmpty() ? reason : address + QStringLiteral(": ") + reason);
}

void SitemapReading::enqueue(const QString &address, int depth, const QUrl &base)
{
    SitemapCounts &counts = m_outcome.counts;
    QUrl url = base.resolved(QUrl(address.trimmed()));
    url.setFragment(QString());
    const QString file = PageOnSite(url.toString(QUrl::FullyEncoded), m_siteOrigin, m_defaultPort);
    const QString shown = address.left(200);
    if (file.isEmpty()) {
        ++counts.filesSkipped;
        problem(shown, QStringLiteral("not on the site: not read"));
        return;
    }
    if (depth > m_limits.maxDepth) {
        ++counts.filesSkipped;
        problem(shown, QStringLiteral("nested more than %1 levels deep: not read").arg(m_limits.maxDepth));
        return;
    }
    for (const QString &known : m_filesSeen) {
        if (known == file)
            return; // named again (or an index naming itself): read once
    }
    if (int(m_filesSeen.size()) >= m_limits.filesPerSite) {
        ++counts.filesSkipped;
        problem(shown, QStringLiteral("past the bound of %1 files: not read").arg(m_limits.filesPerSite));
        return;
    }
    m_filesSeen.push_back(file);
    m_queue.push_back({QUrl(file), depth});
}

void SitemapReading::next()
{
    if (m_done)
        return;
    SitemapCounts &counts = m_outcome.counts;
    if (m_siteFull && !m_queue.empty()) {
        counts.filesSkipped += int(m_queue.size());
        problem({},
                QStringLiteral("%1 files not read: the bound of %2 pages was reached")
                    .arg(m_queue.size())
                    .arg(m_limits.urlsPerSite));
        m_queue.clear();
    }
    if (m_queue.empty()) {
        finish();
        return;
    }
    if (m_clock.elapsed() + MinFileTimeMs >= m_timeoutMs) {
        // No file is begun in the last moments: it could not be read anyway.
        timeUp();
        return;
    }
    m_current = m_queue.front();
    m_queue.pop_front();
    m_fileUrls = 0;
    ++counts.files;
    m_parser = std::make_unique<SitemapParser>(
        m_limits.bytesPerFile,
        [this](SitemapParser::Kind kind, const SitemapParser::Entry &found) { return entry(kind, found); });
    SiteFetchOptions options;
    // The compressed bytes on the wire are bounded too; gzip never makes a
    // file much longer than it was.
    options.maxBytes = m_limits.bytesPerFile + 64 * 1024;
    options.timeoutMs = leftMs();
    options.acceptGzip = true;
    m_ticket = m_site.fetchStream(
        m_current.url, options,
        [this](const SiteAnswer &, const char *data, qsizetype size) { return m_parser->feed(data, size); },
        [this](const SiteAnswer &answer) {
            m_ticket = 0;
            fileDone(answer);
        });
}

void SitemapReading::fileDone(const SiteAnswer &answer)
{
    SitemapCounts &counts = m_outcome.counts;
    const QString address = m_current.url.toString();
    // The one file tried without being named: when it is missing, or is no
    // sitemap at all (a page served for any address), the site has none.
    const bool guessed = m_triedDefault && m_current.depth == 1 && counts.files == 1
        && answer.problem == SiteProblem::None
        && (answer.httpStatus == 404 || answer.httpStatus == 410 || IsSuccess(answer.httpStatus));
    bool failed = false;
    QString reason;
    if (answer.problem != SiteProblem::None && answer.problem != SiteProblem::TooLarge) {
        failed = true;
        reason = ShortReason(answer.problem);
    } else if (!IsSuccess(answer.httpStatus)) {
        failed = true;
        reason = QStringLiteral("HTTP %1").arg(answer.httpStatus);
    } else if (answer.problem == SiteProblem::TooLarge) {
        reason = QStringLiteral("over %1 bytes: the rest not read").arg(m_limits.bytesPerFile);
    } else {
        if (!answer.stopped)
            m_parser->finish();
        switch (m_parser->stop()) {
        case SitemapParser::Stop::None:
        case SitemapParser::Stop::Stopped: break;
        case SitemapParser::Stop::TooLarge: reason = m_parser->problem(); break;
        case SitemapParser::Stop::NotSitemap:
        case SitemapParser::Stop::BadXml:
        case SitemapParser::Stop::Dtd:
        case SitemapParser::Stop::BadGzip:
        case SitemapParser::Stop::TooLong:
        case SitemapParser::Stop::TooDeep:
            reason = m_parser->problem();
            // What was read before the fault stands; a file that gave
            // nothing failed.
            failed = m_parser->kind() == SitemapParser::Kind::Unknown || m_fileUrls == 0;
            break;
        }
    }
    m_parser.reset();
    if (guessed && failed && m_fileUrls == 0) {
        // No sitemap named and none at the usual place.
        counts.noSitemap = true;
        --counts.files;
        next();
        return;
    }
    if (failed)
        ++counts.filesFailed;
    if (!reason.isEmpty())
        problem(address, reason);
    next();
}

bool SitemapReading::entry(SitemapParser::Kind kind, const SitemapParser::Entry &found)
{
    SitemapCounts &counts = m_outcome.counts;
    ++m_fileUrls;
    if (kind == SitemapParser::Kind::Index) {
        if (m_fileUrls > m_limits.urlsPerFile) {
            ++counts.filesSkipped;
            return true;
        }
        enqueue(found.loc.toString(), m_current.depth + 1, m_current.url);
        return true;
    }
    ++counts.found;
    if (m_fileUrls > m_limits.urlsPerFile || m_siteFull) {
        ++counts.overBound;
        return true;
    }
    const QString page = found.overlong ? QString() : PageOnSite(found.loc.toString(), m_siteOrigin, m_defaultPort);
    if (page.isEmpty()) {
        ++counts.offSite;
        return true;
    }
    if (seen(page)) {
        ++counts.duplicate;
        return true;
    }
    m_outcome.pages.append({page, found.lastmod.isEmpty() ? QDateTime() : ParseW3cDate(found.lastmod.toString())});
    if (m_outcome.pages.size() >= m_limits.urlsPerSite)
        m_siteFull = true;
    return true;
}

bool SitemapReading::seen(QStringView address)
{
    quint64 hash = quint64(qHash(address, size_t(m_hashKey[0]))) ^ (quint64(qHash(address, size_t(m_hashKey[1]))) << 1);
    if (hash == 0)
        hash = 1;
    if (m_hashes.empty() || (m_hashCount + 1) * 2 > qsizetype(m_hashes.size())) {
        // Grows at half full: probes stay short.
        std::vector<quint64> old;
        old.swap(m_hashes);
        m_hashes.assign(old.empty() ? 1024 : old.size() * 2, 0);
        const size_t mask = m_hashes.size() - 1;
        for (quint64 h : old) {
            if (h == 0)
                continue;
            size_t i = size_t(h) & mask;
            while (m_hashes[i] != 0)
                i = (i + 1) & mask;
            m_hashes[i] = h;
        }
    }
    const size_t mask = m_hashes.size() - 1;
    size_t i = size_t(hash) & mask;
    while (m_hashes[i] != 0) {
        if (m_hashes[i] == hash)
            return true;
        i = (i + 1) & mask;
    }
    m_hashes[i] = hash;
    ++m_hashCount;
    return false;
}

void SitemapReading::timeUp()
{
    if (m_done)
        return;
    SitemapCounts &counts = m_outcome.counts;
    counts.timedOut = true;
    if (m_ticket) {
        m_site.cancel(m_ticket);
        m_ticket = 0;
        problem(m_current.url.toString(), QStringLiteral("timed out"));
    }
    if (!m_queue.empty()) {
        counts.filesSkipped += int(m_queue.size());
        problem({}, QStringLiteral("%1 files not read: the time ran out").arg(m_queue.size()));
        m_queue.clear();
    }
    finish();
}

void SitemapReading::finish()
{
    if (m_done)
        return;
    m_done = true;
    m_deadline.stop();
    m_parser.reset();
    // The set of hashes is of no use any more; the pages stay.
    std::vector<quint64>().swap(m_hashes);
    QMetaObject::invokeMethod(this, &SitemapReading::finished, Qt::QueuedConnection);
}
