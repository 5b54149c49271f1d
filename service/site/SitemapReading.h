#pragma once

#include "SiteFetcher.h"
#include "SitemapParser.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <memory>
#include <vector>

struct ServiceConfig;

// The bounds of reading one site's sitemaps (the configuration's sitemap-*
// entries; the defaults are the sitemap protocol's limits per file).
struct SitemapLimits
{
    int urlsPerFile = 50000;
    qint64 bytesPerFile = 50 * 1048576; // once inflated
    int filesPerSite = 200;             // indexes included
    int urlsPerSite = 1000000;          // pages kept
    int maxDepth = 3;                   // files named by robots.txt (or /sitemap.xml) are depth 1
    qint64 robotsBytes = 512 * 1024;
    int problemFilesShown = 20; // entries of problemFiles
};

SitemapLimits SitemapLimitsFrom(const ServiceConfig &config);

// A page a sitemap names on the site, with its lastmod (invalid: none or unreadable).
struct SitePage
{
    QString url;
    QDateTime lastmod;
};

// What was read and what was dropped, and why.
struct SitemapCounts
{
    qint64 found = 0;         // entries read from urlsets
    qint64 offSite = 0;       // not on the site's scheme, host and port (or no usable address)
    qint64 duplicate = 0;     // named before
    qint64 overBound = 0;     // past a file's or the site's bound on entries
    int files = 0;            // files read (indexes included), whole or in part
    int filesFailed = 0;      // files that could not be read (an error status, a failed read, not a sitemap)
    int filesSkipped = 0;     // files not read: off the site, nested too deep, past the file bound, out of time
    QStringList problemFiles; // "address: reason", the first problemFilesShown
    bool noSitemap = false;   // no Sitemap line in robots.txt and no /sitemap.xml
    bool timedOut = false;    // the time ran out before every file was read
};

struct SitemapOutcome
{
    QList<SitePage> pages;
    SitemapCounts counts;
};

// A page address as kept: when `url` lies on the site (the scheme, host
// and port of siteOrigin, given as "scheme://host[:port]" in lower case,
// the port only when not the scheme's own), the address with its scheme and
// host in lower case and without a written default port; else empty. No
// blanks or control characters, at most 2,048 characters.
QString PageOnSite(QStringView url, const QString &siteOrigin, int defaultPort);

// Reads a site's sitemaps: robots.txt and its Sitemap lines, else
// /sitemap.xml; indexes are followed to maxDepth, files gzip-compressed or
// plain are read as they arrive (never whole), one file at a time. Only
// files and pages on the site's scheme, host and port are taken; pages
// named twice are kept once. Everything goes through the site reader
// (public addresses only, redirects on the site only) and within the time
// given. What the reading holds is the list of pages, the set of their
// hashes (for repeats) and one file's reading state, whatever the site
// serves. finished() is emitted once, from the event loop.
class SitemapReading : public QObject
{
    Q_OBJECT

public:
    SitemapReading(SiteFetcher &site, const SitemapLimits &limits, QObject *parent = nullptr);
    ~SitemapReading() override;

    // siteUrl: the submitted site (its scheme, host and port are the scope).
    void start(const QUrl &siteUrl, int timeoutMs);
    bool isFinished() const { return m_done; }
    const SitemapOutcome &outcome() const { return m_outcome; }

Q_SIGNALS:
    void finished();

private:
    struct File
    {
        QUrl url;
        int depth = 1;
    };

    void robotsRead(const SiteAnswer &answer);
    void enqueue(const QString &address, int depth, const QUrl &base);
    void next();
    void fileDone(const SiteAnswer &answer);
    bool entry(SitemapParser::Kind kind, const SitemapParser::Entry &entry);
    void problem(const QString &address, const QString &reason);
    void timeUp();
    void finish();
    int leftMs() const;
    // Whether the address was seen before (and notes it when not).
    bool seen(QStringView address);

    SiteFetcher &m_site;
    SitemapLimits m_limits;
    QUrl m_siteUrl;
    QString m_siteOrigin; // "scheme://host[:port]"
    int m_defaultPort = 80;
    int m_timeoutMs = 0;
    QElapsedTimer m_clock;
    QTimer m_deadline;
    std::deque<File> m_queue;
    std::vector<QString> m_filesSeen; // addresses of files queued or read
    quint64 m_ticket = 0;
    File m_current;
    std::unique_ptr<SitemapParser> m_parser;
    int m_fileUrls = 0;     // entries read from the current file
    QStringList m_children; // sitemaps an index names, queued after it is read
    bool m_siteFull = false;
    bool m_fromRobots = false;
    bool m_triedDefault = false;
    bool m_done = false;
    SitemapOutcome m_outcome;
    // The set of page hashes: open addressing over 64-bit keyed hashes (0 = empty).
    std::vector<quint64> m_hashes;
    qsizetype m_hashCount = 0;
    quint64 m_hashKey[2] = {0, 0};
};
