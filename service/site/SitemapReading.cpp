#include "SitemapReading.h"

#include "SiteSettings.h"

#include <QHash>

#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>
#include <cstring>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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

SitemapLimits SitemapLimitsFrom(const SiteSettings &site)
{
    SitemapLimits limits;
    limits.urlsPerFile = site.sitemapUrlsPerFile;
    limits.bytesPerFile = site.sitemapBytesPerFile;
    limits.filesPerSite = site.sitemapFilesPerSite;
    limits.urlsPerSite = site.sitemapUrlsPerSite;
    limits.memoryBytes = qint64(site.siteReadingMemoryMiB) << 20;
    return limits;
}

bool SiteReadingBudget::take(qint64 bytes)
{
    qint64 used = m_used.load(std::memory_order_relaxed);
    do {
        if (used + bytes > limit())
            return false;
    } while (!m_used.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

SiteReadingBudget &SiteReadingBudget::shared()
{
    static SiteReadingBudget budget(qint64(512) << 20);
    return budget;
}

QString SitePages::url(qsizetype i) const
{
    const QByteArrayView p = path(i);
    QString url;
    url.reserve(m_origin.size() + p.size());
    url += QLatin1StringView(m_origin);
    url += QString::fromUtf8(p);
    return url;
}

void SitePages::append(QByteArrayView path, qint64 lastmod)
{
    if (m_used + path.size() > BlockBytes) {
        m_blocks.emplace_back(BlockBytes, Qt::Uninitialized);
        m_used = 0;
    }
    std::memcpy(m_blocks.back().data() + m_used, path.data(), size_t(path.size()));
    m_starts.push_back(quint32((m_blocks.size() - 1) * BlockBytes + m_used));
    m_lengths.push_back(quint16(path.size()));
    m_lastmods.push_back(quint32(qBound<qint64>(0, lastmod, 0xffffffffLL)));
    m_used += path.size();
    m_pathBytes += path.size();
}

void SitePages::clear()
{
    std::vector<QByteArray>().swap(m_blocks);
    std::deque<quint32>().swap(m_starts);
    std::deque<quint16>().swap(m_lengths);
    std::deque<quint32>().swap(m_lastmods);
    m_used = BlockBytes;
    m_pathBytes = 0;
}

SiteScope SiteScopeOf(const QString &siteOrigin, int defaultPort)
{
    SiteScope scope;
    scope.origin = siteOrigin.toUtf8();
    scope.defaultPort = defaultPort;
    const qsizetype schemeEnd = scope.origin.indexOf("://");
    if (schemeEnd <= 0)
        return scope;
    scope.scheme = scope.origin.left(schemeEnd);
    const QByteArray authority = scope.origin.mid(schemeEnd + 3);
    const qsizetype colon = authority.lastIndexOf(':');
    scope.host = colon < 0 ? authority : authority.left(colon);
    scope.port = colon < 0 ? defaultPort : authority.mid(colon + 1).toInt();
    return scope;
}

namespace {

bool SameLetters(QByteArrayView a, QByteArrayView lower)
{
    if (a.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char c = a.at(i);
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lower.at(i))
            return false;
    }
    return true;
}

} // namespace

bool PagePathOnSite(QByteArrayView url, const SiteScope &scope, QByteArray &path)
{
    if (url.isEmpty() || url.size() > MaxAddressLength || scope.scheme.isEmpty())
        return false;
    for (const char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    }
    const qsizetype schemeEnd = url.indexOf("://");
    if (schemeEnd <= 0 || !SameLetters(url.first(schemeEnd), scope.scheme))
        return false;
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < url.size()) {
        const char c = url.at(authorityEnd);
        if (c == '/' || c == '?' || c == '#')
            break;
        ++authorityEnd;
    }
    const QByteArrayView authority = url.sliced(authorityStart, authorityEnd - authorityStart);
    if (authority.contains('@') || authority.startsWith('['))
        return false;
    QByteArrayView host = authority;
    int port = scope.defaultPort;
    const qsizetype colon = authority.lastIndexOf(':');
    if (colon >= 0) {
        host = authority.first(colon);
        const QByteArrayView digits = authority.sliced(colon + 1);
        if (digits.isEmpty() || digits.size() > 5)
            return false;
        port = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return false;
            port = port * 10 + (c - '0');
        }
        if (port <= 0 || port > 65535)
            return false;
    }
    if (port != scope.port || !SameLetters(host, scope.host))
        return false;
    QByteArrayView rest = url.sliced(authorityEnd);
    const qsizetype fragment = rest.indexOf('#');
    if (fragment >= 0)
        rest = rest.first(fragment);
    path.truncate(0); // its room kept for the next page
    if (!rest.startsWith('/'))
        path.append('/');
    path.append(rest.data(), rest.size());
    return true;
}

QString PageOnSite(QStringView url, const QString &siteOrigin, int defaultPort)
{
    const SiteScope scope = SiteScopeOf(siteOrigin, defaultPort);
    QByteArray path;
    if (url.size() > MaxAddressLength || !PagePathOnSite(url.toUtf8(), scope, path))
        return {};
    return siteOrigin + QString::fromUtf8(path);
}

namespace {

// The workers that inflate and scan sitemap files: a few, whatever the
// number of readings (each reading has at most one file on them at a time).
QThreadPool &Workers()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(qBound(1, QThread::idealThreadCount() / 2, 4));
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

// The XML a worker scans in one turn before it lets another file's turn come.
constexpr qint64 TurnBytes = 4 << 20;
// What a reading takes from the budget to start: its queued bytes, one
// file's reading state, the first pages.
constexpr qint64 StartBytes = SitemapReading::MaxQueuedBytes + SiteReadingBudget::Grain;
// Pages of at least this many bytes given back are given back to the system too.
constexpr qint64 TrimBytes = 16 << 20;
// How often a reading waiting for room looks again.
constexpr int RoomCheckMs = 50;

// Where readings that stopped before their end left off, by site origin.
struct Resume
{
    std::deque<QPair<QUrl, int>> queue; // files not read yet, with their depth
    std::vector<QString> filesSeen;
    int filesRead = 0;
    int urlsetFiles = 0;
    qint64 whenMs = 0;
};
constexpr int MaxResumes = 256;
constexpr qint64 ResumeForMs = 24 * 3600 * 1000;

QHash<QString, Resume> &Resumes()
{
    static QHash<QString, Resume> resumes;
    return resumes;
}

} // namespace

struct SitemapReading::Work
{
    std::mutex lock;
    std::condition_variable idle;
    std::deque<QByteArray> input;
    qint64 queued = 0;
    bool running = false;
    bool overrun = false;           // more came than MaxQueuedBytes: the rest of the file not read
    std::atomic<bool> stop {false}; // the reading ends: the worker stops at its next step
    std::atomic<bool> parserDone {false};
    std::unique_ptr<SitemapParser> parser;
};

void SitemapReading::forgetResumes() { Resumes().clear(); }

SitemapReading::SitemapReading(SiteFetcher &site, const SitemapLimits &limits, QObject *parent)
    : QObject(parent)
    , m_site(site)
    , m_limits(limits)
    , m_budget(&SiteReadingBudget::shared())
{
    m_budget->setLimit(limits.memoryBytes);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &SitemapReading::timeUp);
    m_waitForRoom.setInterval(RoomCheckMs);
    connect(&m_waitForRoom, &QTimer::timeout, this, &SitemapReading::begin);
    // The hashes of pages are keyed anew for each reading: a site cannot
    // make two of its addresses meet on purpose.
    m_hashKey[0] = QRandomGenerator::system()->generate64();
    m_hashKey[1] = QRandomGenerator::system()->generate64();
}

SitemapReading::~SitemapReading()
{
    if (m_ticket)
        m_site.cancel(m_ticket);
    stopWork();
    m_outcome.pages.clear();
    std::vector<quint64>().swap(m_hashes);
    if (m_held > 0)
        m_budget->give(m_held);
}

void SitemapReading::stopWork()
{
    if (!m_work)
        return;
    // A worker on this reading's file stops at its next step (64 KiB at most).
    m_work->stop = true;
    std::unique_lock<std::mutex> hold(m_work->lock);
    m_work->idle.wait(hold, [this] { return !m_work->running; });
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
    m_scope = SiteScopeOf(m_siteOrigin, m_defaultPort);
    m_outcome.pages.setOrigin(m_scope.origin);
    begin();
}

void SitemapReading::begin()
{
    if (m_started || m_done)
        return;
    if (!room(StartBytes)) {
        // The service reads other large sites: this one waits for room
        // within its time (timeUp ends the wait).
        if (!m_waitForRoom.isActive())
            m_waitForRoom.start();
        return;
    }
    m_waitForRoom.stop();
    m_started = true;
    // A reading of this site that stopped before its end: this one goes on there.
    auto &resumes = Resumes();
    const auto it = resumes.find(m_siteOrigin);
    if (it != resumes.end()) {
        Resume resume = std::move(it.value());
        resumes.erase(it);
        if (QDateTime::currentMSecsSinceEpoch() - resume.whenMs < ResumeForMs) {
            for (const auto &[url, depth] : resume.queue)
                m_queue.push_back({url, depth});
            m_filesSeen = std::move(resume.filesSeen);
            m_filesBefore = resume.filesRead;
            m_urlsetFiles = resume.urlsetFiles;
            m_outcome.counts.resumedFrom = resume.filesRead;
            problem({},
                    QStringLiteral("went on where the last reading stopped: %1 files were read then, %2 left")
                        .arg(resume.filesRead)
                        .arg(m_queue.size()));
            next();
            return;
        }
    }
    SiteFetchOptions options;
    options.maxBytes = m_limits.robotsBytes;
    options.timeoutMs = leftMs();
    m_ticket = m_site.fetch(QUrl(m_siteOrigin + QStringLiteral("/robots.txt")), options,
                            [this](const SiteAnswer &answer) {
                                m_ticket = 0;
                                robotsRead(answer);
                            });
}

bool SitemapReading::room(qint64 need)
{
    if (m_held >= need)
        return true;
    // A grain at a time, so that the budget is asked seldom; the last bytes
    // below the limit are taken as they are needed.
    const qint64 short_ = need - m_held;
    const qint64 more = qMax<qint64>(SiteReadingBudget::Grain, short_);
    qint64 taken = 0;
    if (m_budget->take(more))
        taken = more;
    else if (more != short_ && m_budget->take(short_))
        taken = short_;
    else
        return false;
    m_held += taken;
    return true;
}

void SitemapReading::robotsRead(const SiteAnswer &answer)
{
    Q_EMIT robotsAnswered(answer);
    if (m_done)
        return;
    const QUrl robotsUrl(m_siteOrigin + QStringLiteral("/robots.txt"));
    QStringList named;
    // A robots.txt longer than the limit is read as far as it came.
    if ((answer.problem == SiteProblem::None || answer.problem == SiteProblem::TooLarge)
        && IsSuccess(answer.httpStatus))
        named = ReadRobotsSitemaps(answer.body, 4 * m_limits.filesPerSite);
    if (!named.isEmpty()) {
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
    // Indexes do not count against the bound of files read; what any file
    // may name is bounded all the same.
    if (int(m_filesSeen.size()) >= 4 * m_limits.filesPerSite) {
        ++counts.filesSkipped;
        problem(shown, QStringLiteral("past the bound of %1 files named: not read").arg(4 * m_limits.filesPerSite));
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
    if (m_urlsetFiles >= m_limits.filesPerSite && !m_queue.empty()) {
        for (const File &file : m_queue)
            problem(file.url.toString(),
                    QStringLiteral("past the bound of %1 files: not read").arg(m_limits.filesPerSite));
        counts.filesSkipped += int(m_queue.size());
        m_queue.clear();
    }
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
    m_fetched = false;
    m_answer = SiteAnswer();
    ++counts.files;
    m_work = std::make_shared<Work>();
    m_work->parser = std::make_unique<SitemapParser>(
        m_limits.bytesPerFile,
        [this](SitemapParser::Kind kind, const SitemapParser::Entry &found) { return entry(kind, found); });
    Work *work = m_work.get();
    m_work->parser->setGoOn(
        [this, work] { return !work->stop.load(std::memory_order_relaxed) && m_clock.elapsed() < m_timeoutMs; });
    SiteFetchOptions options;
    // The compressed bytes on the wire are bounded too; gzip never makes a
    // file much longer than it was.
    options.maxBytes = m_limits.bytesPerFile + 64 * 1024;
    options.timeoutMs = leftMs();
    options.acceptGzip = true;
    m_ticket = m_site.fetchStream(
        m_current.url, options,
        [this](const SiteAnswer &, const char *data, qsizetype size) { return chunk(data, size); },
        [this](const SiteAnswer &answer) {
            m_ticket = 0;
            fileFetched(answer);
        });
}

bool SitemapReading::chunk(const char *data, qsizetype size)
{
    Work &work = *m_work;
    std::lock_guard<std::mutex> hold(work.lock);
    if (work.stop || work.parserDone.load(std::memory_order_relaxed))
        return false;
    if (work.queued + size > MaxQueuedBytes) {
        work.overrun = true;
        return false;
    }
    work.input.emplace_back(data, size);
    work.queued += size;
    if (!work.running) {
        work.running = true;
        Workers().start([this] { this->work(); });
    }
    return true;
}

void SitemapReading::work()
{
    Work &w = *m_work;
    SitemapParser &parser = *w.parser;
    const qint64 turnEnd = parser.bytes() + TurnBytes;
    for (;;) {
        QByteArray piece;
        {
            std::lock_guard<std::mutex> hold(w.lock);
            const bool more = !w.input.empty() && !w.stop && parser.stop() == SitemapParser::Stop::None;
            if (more && parser.bytes() >= turnEnd) {
                // Another file's turn may come first; this one goes on after.
                Workers().start([this] { this->work(); });
                return;
            }
            if (!more) {
                w.running = false;
                if (parser.stop() != SitemapParser::Stop::None)
                    w.parserDone = true;
                // Told while the lock is held: the loop sees running unset.
                QMetaObject::invokeMethod(this, &SitemapReading::workIdle, Qt::QueuedConnection);
                w.idle.notify_all();
                return;
            }
            piece = std::move(w.input.front());
            w.input.pop_front();
            w.queued -= piece.size();
        }
        parser.feed(piece.constData(), piece.size());
    }
}

void SitemapReading::fileFetched(const SiteAnswer &answer)
{
    m_answer = answer;
    m_fetched = true;
    workIdle();
}

void SitemapReading::workIdle()
{
    if (m_done || !m_work || !m_fetched)
        return;
    {
        std::lock_guard<std::mutex> hold(m_work->lock);
        if (m_work->running)
            return; // told again when the worker is done
        if (!m_work->input.empty() && !m_work->stop && m_work->parser->stop() == SitemapParser::Stop::None) {
            m_work->running = true;
            Workers().start([this] { this->work(); });
            return;
        }
    }
    fileDone();
}

void SitemapReading::fileDone()
{
    const SiteAnswer &answer = m_answer;
    SitemapCounts &counts = m_outcome.counts;
    SitemapParser &parser = *m_work->parser;
    const QString address = m_current.url.toString();
    // The one file tried without being named: when it is missing, or is no
    // sitemap at all (a page served for any address), the site has none.
    const bool guessed = m_triedDefault && m_current.depth == 1 && counts.files == 1
        && answer.problem == SiteProblem::None
        && (answer.httpStatus == 404 || answer.httpStatus == 410 || IsSuccess(answer.httpStatus));
    if (answer.problem == SiteProblem::TimedOut && m_clock.elapsed() + MinFileTimeMs >= m_timeoutMs) {
        // The file's own time ran out with the reading's: it goes first next
        // time, as when the reading's time runs out while it is read.
        m_work.reset();
        m_currentTimedOut = true;
        timeUp();
        return;
    }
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
    } else if (m_work->overrun && parser.stop() == SitemapParser::Stop::None) {
        reason = QStringLiteral("sent faster than it could be read: the rest not read");
    } else {
        if (!answer.stopped)
            parser.finish();
        switch (parser.stop()) {
        case SitemapParser::Stop::None:
        case SitemapParser::Stop::Stopped: break;
        case SitemapParser::Stop::TooLarge: reason = parser.problem(); break;
        case SitemapParser::Stop::NotSitemap:
        case SitemapParser::Stop::BadXml:
        case SitemapParser::Stop::Dtd:
        case SitemapParser::Stop::BadGzip:
        case SitemapParser::Stop::TooLong:
        case SitemapParser::Stop::TooDeep:
            reason = parser.problem();
            // What was read before the fault stands; a file that gave
            // nothing failed.
            failed = parser.kind() == SitemapParser::Kind::Unknown || m_fileUrls == 0;
            break;
        }
    }
    if (parser.kind() == SitemapParser::Kind::UrlSet)
        ++m_urlsetFiles;
    m_work.reset();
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
    if (counts.memoryShort) {
        // No room for more pages: the rest waits for the next reading.
        m_queue.push_front(m_current);
        keepForLater();
        finish();
        return;
    }
    next();
}

bool SitemapReading::entry(SitemapParser::Kind kind, const SitemapParser::Entry &found)
{
    // On a worker: nothing else touches the reading's state meanwhile.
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
    if (found.overlong || !PagePathOnSite(QByteArrayView(found.loc.data(), found.loc.size()), m_scope, m_path)) {
        ++counts.offSite;
        return true;
    }
    SitePages &pages = m_outcome.pages;
    // The room the page takes, and the set of hashes while it doubles (the
    // old and the new one at once).
    const qint64 hashBytes = qint64(m_hashes.size()) * 8;
    const bool hashesGrow = m_hashes.empty() || (m_hashCount + 1) * 4 > qsizetype(m_hashes.size()) * 3;
    const qint64 need = pages.heldAfter(m_path.size()) + (hashesGrow ? 3 * qMax<qint64>(hashBytes, 4096) : hashBytes);
    if (!room(StartBytes + need)) {
        --counts.found;
        counts.memoryShort = true;
        return false;
    }
    if (seen(m_path)) {
        ++counts.duplicate;
        return true;
    }
    // The page's lastmod: its sitemap lastmod, else (none, or none usable)
    // the publication date of its news entry, read alike.
    const auto seconds = [](QUtf8StringView text) -> qint64 {
        const QDateTime date = text.isEmpty() ? QDateTime() : ParseW3cDate(text);
        return date.isValid() ? qMax<qint64>(0, date.toSecsSinceEpoch()) : 0;
    };
    qint64 lastmod = seconds(found.lastmod);
    if (lastmod == 0)
        lastmod = seconds(found.published);
    pages.append(m_path, lastmod);
    if (pages.size() >= m_limits.urlsPerSite)
        m_siteFull = true;
    return true;
}

bool SitemapReading::seen(QByteArrayView path)
{
    // 64 bits of keyed hash: one call where size_t has them.
    quint64 hash = quint64(qHash(path, size_t(m_hashKey[0])));
    if constexpr (sizeof(size_t) < 8)
        hash = (hash << 32) ^ quint64(qHash(path, size_t(m_hashKey[1])));
    if (hash == 0)
        hash = 1;
    if (m_hashes.empty() || (m_hashCount + 1) * 4 > qsizetype(m_hashes.size()) * 3) {
        // Grows at three quarters full: with keyed hashes the probes stay short.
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

void SitemapReading::keepForLater()
{
    if (m_queue.empty())
        return;
    auto &resumes = Resumes();
    if (resumes.size() >= MaxResumes && !resumes.contains(m_siteOrigin)) {
        // The oldest is forgotten.
        auto oldest = resumes.begin();
        for (auto it = resumes.begin(); it != resumes.end(); ++it) {
            if (it->whenMs < oldest->whenMs)
                oldest = it;
        }
        resumes.erase(oldest);
    }
    Resume resume;
    for (const File &file : m_queue)
        resume.queue.push_back({file.url, file.depth});
    resume.filesSeen = m_filesSeen;
    resume.filesRead = m_filesBefore + m_outcome.counts.files;
    resume.urlsetFiles = m_urlsetFiles;
    resume.whenMs = QDateTime::currentMSecsSinceEpoch();
    resumes.insert(m_siteOrigin, std::move(resume));
}

void SitemapReading::timeUp()
{
    if (m_done)
        return;
    SitemapCounts &counts = m_outcome.counts;
    if (!m_started) {
        counts.timedOut = true;
        counts.memoryShort = true;
        problem({}, QStringLiteral("not read: the service is reading other large sites; your pages go next time"));
        finish();
        return;
    }
    if (m_ticket) {
        m_site.cancel(m_ticket);
        m_ticket = 0;
    }
    const bool working = m_work != nullptr;
    const bool reading = working || std::exchange(m_currentTimedOut, false);
    if (working) {
        // The worker stops within a step; the file goes first next time.
        stopWork();
        m_work.reset();
    }
    counts.timedOut = true;
    if (reading)
        problem(m_current.url.toString(), QStringLiteral("timed out"));
    const int notRead = int(m_queue.size());
    if (reading)
        m_queue.push_front(m_current);
    keepForLater();
    if (notRead > 0) {
        counts.filesSkipped += notRead;
        problem({},
                QStringLiteral("%1 files not read: the time ran out (the next submission goes on there)").arg(notRead));
    }
    m_queue.clear();
    finish();
}

void SitemapReading::finish()
{
    if (m_done)
        return;
    m_done = true;
    m_deadline.stop();
    m_waitForRoom.stop();
    if (m_ticket) {
        m_site.cancel(m_ticket);
        m_ticket = 0;
    }
    stopWork();
    m_work.reset();
    if (m_outcome.counts.memoryShort && m_started)
        problem({}, QStringLiteral("the service is reading other large sites; your pages go next time"));
    // The set of hashes is of no use any more; the pages stay, in no more
    // room than they take.
    std::vector<quint64>().swap(m_hashes);
    const qint64 keep = ((m_outcome.pages.heldBytes() + SiteReadingBudget::Grain - 1) / SiteReadingBudget::Grain)
        * SiteReadingBudget::Grain;
    if (m_held > keep) {
        m_budget->give(m_held - keep);
        m_held = keep;
    }
    QMetaObject::invokeMethod(this, &SitemapReading::finished, Qt::QueuedConnection);
}

bool SitemapReading::hold(qint64 bytes)
{
    bytes = (bytes + SiteReadingBudget::Grain - 1) / SiteReadingBudget::Grain * SiteReadingBudget::Grain;
    if (bytes > m_held)
        return room(bytes);
    m_budget->give(m_held - bytes);
    m_held = bytes;
    return true;
}

void SitemapReading::releasePages()
{
    const qint64 held = m_outcome.pages.heldBytes();
    m_outcome.pages.clear();
#ifdef __GLIBC__
    // The pages of a large site were in blocks of their own (mmap) or at
    // the top of the heap: given back to the system at once, not kept.
    if (held >= TrimBytes)
        malloc_trim(0);
#else
    Q_UNUSED(held);
#endif
}
