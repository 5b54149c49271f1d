#pragma once

#include "SiteFetcher.h"
#include "SitemapParser.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

struct SiteSettings;

// The bounds of reading one site's sitemaps (the configuration's sitemap-*
// entries; the defaults are the sitemap protocol's limits per file).
struct SitemapLimits
{
    int urlsPerFile = 50000;
    qint64 bytesPerFile = 50 * 1048576; // once inflated
    int filesPerSite = 200;             // urlset files read; indexes are not counted
    int urlsPerSite = 1000000;          // pages kept
    int maxDepth = 3;                   // files named by robots.txt (or /sitemap.xml) are depth 1
    qint64 robotsBytes = 512 * 1024;
    int problemFilesShown = 20;             // entries of problemFiles
    qint64 memoryBytes = qint64(512) << 20; // all readings of the service at once (site-reading-memory)
};

SitemapLimits SitemapLimitsFrom(const SiteSettings &site);

// The memory all readings of the service may hold at once (the
// site-reading-memory setting): each reading takes room in grains as its
// pages grow, and gives it all back when it ends. Used from the event loop
// and from the readings' workers.
class SiteReadingBudget
{
public:
    static constexpr qint64 Grain = 1 << 20;

    explicit SiteReadingBudget(qint64 bytes)
        : m_limit(bytes)
    {
    }
    // Takes `bytes` more when they fit; false (and nothing taken) when not.
    bool take(qint64 bytes);
    void give(qint64 bytes) { m_used.fetch_sub(bytes, std::memory_order_relaxed); }
    qint64 used() const { return m_used.load(std::memory_order_relaxed); }
    qint64 limit() const { return m_limit.load(std::memory_order_relaxed); }

    // The service's budget; its limit is the one each reading is given
    // (SitemapLimits::memoryBytes: one configuration for the whole service).
    static SiteReadingBudget &shared();
    void setLimit(qint64 bytes) { m_limit.store(bytes, std::memory_order_relaxed); }

private:
    std::atomic<qint64> m_used {0};
    std::atomic<qint64> m_limit;
};

// The pages a reading kept, compactly: the site's origin once, then each
// page's path (from its "/", as UTF-8) in blocks of BlockBytes (a path never
// crosses two; nothing is moved as they grow), with where each begins, its
// length and its lastmod in whole seconds (0: none or before 1970; the
// sitemap's lastmod, else the publication date of the page's news entry):
// ten bytes a page beyond its path.
class SitePages
{
public:
    static constexpr qsizetype BlockBytes = 1 << 20;

    qsizetype size() const { return qsizetype(m_starts.size()); }
    bool isEmpty() const { return m_starts.empty(); }
    const QByteArray &origin() const { return m_origin; }
    QByteArrayView path(qsizetype i) const
    {
        const quint32 start = m_starts[size_t(i)];
        return QByteArrayView(m_blocks[start / BlockBytes].constData() + start % BlockBytes, m_lengths[size_t(i)]);
    }
    // The whole address.
    QString url(qsizetype i) const;
    qint64 lastmod(qsizetype i) const { return qint64(m_lastmods[size_t(i)]); }
    // Bytes held (the blocks whole, the tables as they grow).
    qint64 heldBytes() const { return qint64(m_blocks.size()) * BlockBytes + qint64(m_starts.size()) * (4 + 2 + 4); }
    qint64 pathBytes() const { return m_pathBytes; }
    // heldBytes() once a path of that size is appended.
    qint64 heldAfter(qsizetype pathSize) const
    {
        return heldBytes() + (m_used + pathSize > BlockBytes ? BlockBytes : 0) + (4 + 2 + 4);
    }

    void setOrigin(const QByteArray &origin) { m_origin = origin; }
    // path: at most 65,535 bytes.
    void append(QByteArrayView path, qint64 lastmod);
    void clear();

private:
    QByteArray m_origin;
    std::vector<QByteArray> m_blocks; // each BlockBytes long
    qsizetype m_used = BlockBytes;    // of the last block
    qint64 m_pathBytes = 0;
    std::deque<quint32> m_starts; // block * BlockBytes + offset
    std::deque<quint16> m_lengths;
    std::deque<quint32> m_lastmods;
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
    bool memoryShort = false; // the service's reading memory was taken by other sites: not all was read
    int resumedFrom = 0;      // files read by earlier readings of the site, this one went on after them
};

struct SitemapOutcome
{
    SitePages pages;
    SitemapCounts counts;
};

// What a site's scope is, taken apart once for every page: the origin
// ("scheme://host[:port]" in lower case, the port only when not the
// scheme's own), its scheme, host and port.
struct SiteScope
{
    QByteArray origin;
    QByteArray scheme;
    QByteArray host;
    int port = 80;
    int defaultPort = 80;
};
SiteScope SiteScopeOf(const QString &siteOrigin, int defaultPort);

// The path of a page as kept (from its "/", with the query and without the
// fragment) when `url` lies on the scope's scheme, host and port (scheme
// and host in any case, the default port written or not); false when not.
// No blanks or control characters, at most 2,048 bytes.
bool PagePathOnSite(QByteArrayView url, const SiteScope &scope, QByteArray &path);

// A page address as kept: when `url` lies on the site (the scheme, host
// and port of siteOrigin, given as "scheme://host[:port]" in lower case,
// the port only when not the scheme's own), the address with its scheme and
// host in lower case and without a written default port; else empty. No
// blanks or control characters, at most 2,048 bytes.
QString PageOnSite(QStringView url, const QString &siteOrigin, int defaultPort);

// Reads a site's sitemaps: robots.txt and its Sitemap lines, else
// /sitemap.xml; indexes are followed to maxDepth, files gzip-compressed or
// plain are read as they arrive (never whole), one file at a time. Only
// files and pages on the site's scheme, host and port are taken; pages
// named twice are kept once. Everything goes through the site reader
// (public addresses only, redirects on the site only) and within the time
// given.
//
// The bytes of a file are inflated and scanned on a worker of a small pool,
// never on the event loop: the loop only queues what arrives (at most
// MaxQueuedBytes a file; a site sending faster than that is read loses the
// rest of the file) and learns when the worker is done. The time holds
// inside the scan too: a worker asks every 64 KiB whether to go on.
//
// What the reading holds is the pages (SitePages), the set of their
// hashes (for repeats), one file's reading state and its queued bytes,
// taken from the service's SiteReadingBudget; a reading that finds no room
// to start waits for it within its time, and one that finds none later
// stops there (memoryShort). A reading that runs out of time or room leaves
// the files it did not read for the next reading of the same site, which
// goes on there (resumedFrom). finished() is emitted once, from the event loop.
class SitemapReading : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MaxQueuedBytes = 4 << 20;

    SitemapReading(SiteFetcher &site, const SitemapLimits &limits, QObject *parent = nullptr);
    ~SitemapReading() override;

    // siteUrl: the submitted site (its scheme, host and port are the scope).
    void start(const QUrl &siteUrl, int timeoutMs);
    bool isFinished() const { return m_done; }
    const SitemapOutcome &outcome() const { return m_outcome; }
    // Makes the room taken from the budget `bytes` in all (more, or some
    // given back); false, and nothing more taken, when it does not fit.
    // Who takes the pages out of outcome() keeps them in this room.
    bool hold(qint64 bytes);
    qint64 held() const { return m_held; }
    // Drops the pages (once taken out of outcome()); the room stays as
    // hold() left it, given back when the reading is deleted.
    void releasePages();
    // Another budget than the service's (tests).
    void setBudget(SiteReadingBudget *budget) { m_budget = budget; }

    // Readings that stopped and may go on: forgotten (tests).
    static void forgetResumes();

Q_SIGNALS:
    void finished();
    // The answer for /robots.txt, before its Sitemap lines are read (not
    // emitted when the reading goes on where an earlier one stopped).
    void robotsAnswered(const SiteAnswer &answer);

private:
    struct File
    {
        QUrl url;
        int depth = 1;
    };
    struct Work;

    void begin();
    void robotsRead(const SiteAnswer &answer);
    void enqueue(const QString &address, int depth, const QUrl &base);
    void next();
    bool chunk(const char *data, qsizetype size);
    void fileFetched(const SiteAnswer &answer);
    void workIdle();
    void fileDone();
    void work(); // on a worker
    bool entry(SitemapParser::Kind kind, const SitemapParser::Entry &entry);
    bool room(qint64 more);
    void problem(const QString &address, const QString &reason);
    void timeUp();
    void stopWork();
    void finish();
    void keepForLater();
    int leftMs() const;
    // Whether the path was seen before (and notes it when not).
    bool seen(QByteArrayView path);

    SiteFetcher &m_site;
    SitemapLimits m_limits;
    SiteReadingBudget *m_budget;
    QUrl m_siteUrl;
    QString m_siteOrigin; // "scheme://host[:port]"
    SiteScope m_scope;
    int m_defaultPort = 80;
    int m_timeoutMs = 0;
    QElapsedTimer m_clock;
    QTimer m_deadline;
    QTimer m_waitForRoom;
    std::deque<File> m_queue;
    std::vector<QString> m_filesSeen; // addresses of files queued or read
    quint64 m_ticket = 0;
    File m_current;
    std::shared_ptr<Work> m_work;
    SiteAnswer m_answer; // how the current file's read ended
    bool m_fetched = false;
    int m_fileUrls = 0; // entries read from the current file
    int m_urlsetFiles = 0;
    int m_filesBefore = 0; // files read by the readings this one goes on from
    bool m_siteFull = false;
    bool m_triedDefault = false;
    bool m_currentTimedOut = false; // the file read ran out of time with the reading: it goes first next time
    bool m_started = false;
    bool m_done = false;
    SitemapOutcome m_outcome;
    QByteArray m_path; // the page being looked at
    qint64 m_held = 0; // taken from the budget
    // The set of page hashes: open addressing over 64-bit keyed hashes (0 = empty).
    std::vector<quint64> m_hashes;
    qsizetype m_hashCount = 0;
    quint64 m_hashKey[2] = {0, 0};
};
