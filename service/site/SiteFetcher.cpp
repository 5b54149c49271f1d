/*
 * Reads web addresses by ticket, within bounds on time, bytes, pace and reads at once. fetchStream
 * records a read, send gives it a place or queues it, dispatch hands it to the transport, and
 * answered judges what came back: it follows a redirect through send again, replays a kept body,
 * or ends in finish, which calls done. Places are counted in total and per network; freePlace
 * gives them back and queues startWaiting. Callbacks look their ticket up anew, since the read may
 * have been cancelled meanwhile. A timer drops reads that wait too long or arrive too slowly.
 */
#include "SiteFetcher.h"

#include "PublicAddress.h"
#include "SiteSettings.h"

#include <QDateTime>
#include <QHostInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

bool IsRedirect(int status)
{
    // 304 is left out: it answers a conditional request and names no other address.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int EffectivePort(const QUrl &url)
{
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    return url.port(tls ? 443 : 80);
}

bool IsWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

void SystemLookup(const QString &host, QObject *context, OutboundConnection::LookupDone done)
{
    QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo &info) {
        // The error text only serves messages; checkHost judges by whether the address list is
        // empty.
        done(info.addresses(), info.error() == QHostInfo::NoError ? QString() : info.errorString());
    });
}

// The problem of an answer the transport gave up on, and the detail for the log.
SiteProblem ProblemOf(const HttpAnswer &answer)
{
    // The order matters when several flags are set: the first match names the problem, so a timed
    // out answer that is also broken counts as TimedOut.
    if (answer.timedOut)
        return SiteProblem::TimedOut;
    if (answer.notPublic)
        return SiteProblem::NotPublic;
    if (answer.networkError || answer.heldBack)
        return SiteProblem::Refused;
    // With status 0 no HTTP status was read, hence NotHttp; broken after a 200 is an answer cut
    // short, hence Failed.
    if (answer.broken)
        return answer.httpStatus == 0 ? SiteProblem::NotHttp : SiteProblem::Failed;
    if (answer.tooLarge)
        return SiteProblem::TooLarge;
    return SiteProblem::None;
}

// The fields of an answer a page check judges by.
QList<QPair<QByteArray, QByteArray>> CheckFields(const HttpAnswer &answer)
{
    QList<QPair<QByteArray, QByteArray>> fields;
    if (!answer.etag.isEmpty())
        fields.append({"ETag", answer.etag});
    if (!answer.lastModified.isEmpty())
        fields.append({"Last-Modified", answer.lastModified});
    if (!answer.location.isEmpty())
        fields.append({"Location", answer.location});
    fields.append(answer.pageFields);
    return fields;
}

} // namespace

QString OwnerReason(SiteProblem problem)
{
    const QString lead = QStringLiteral("the site could not be read: ");
    switch (problem) {
    case SiteProblem::None: return {};
    case SiteProblem::Refused: return lead + QStringLiteral("refused");
    case SiteProblem::NotHttp: return lead + QStringLiteral("not HTTP");
    case SiteProblem::NotPublic: return lead + QStringLiteral("not a public address");
    case SiteProblem::TimedOut: return lead + QStringLiteral("timed out");
    case SiteProblem::TooLarge: return lead + QStringLiteral("too large");
    case SiteProblem::OffSite: return lead + QStringLiteral("redirected off the site");
    case SiteProblem::Failed: return lead + QStringLiteral("the answer was cut short or unreadable");
    }
    // Reached only by a value outside the enumerators. There is no default label, so a compiler
    // can still warn when a new enumerator has no case.
    return lead + QStringLiteral("failed");
}

bool RedirectAllowed(const QUrl &from, const QUrl &to, const QList<int> &allowedPorts)
{
    if (!to.isValid() || !IsWebScheme(to) || !to.userInfo().isEmpty() || to.host().isEmpty())
        return false;
    // The scheme must stay the same in both directions: a redirect from http to https is refused
    // as well.
    if (from.scheme().compare(to.scheme(), Qt::CaseInsensitive) != 0)
        return false;
    if (from.host().compare(to.host(), Qt::CaseInsensitive) != 0)
        return false;
    // The port may change within the same host, as long as the new one is on the list; that is why
    // send works out the origin again after a redirect.
    return allowedPorts.contains(EffectivePort(to));
}

SiteFetcher::Settings SiteFetcherSettings(const SiteSettings &site, int longestReadMs)
{
    SiteFetcher::Settings settings;
    // Settings not copied here, such as maxPerSite, maxAnswerBytes and maxRedirects, keep their
    // defaults.
    settings.maxInFlight = site.maxSiteReads;
    settings.perSiteRate = site.siteReadsPerSecond;
    settings.perSiteBurst = site.siteReadBurst;
    settings.allowedPorts = site.sitePorts;
    settings.allowPrivate = site.allowPrivateSites;
    settings.fixedHosts = site.siteHosts;
    // At least a second, which also keeps this upper bound above the lower bound of 1 that
    // fetchStream clamps with.
    settings.longestReadMs = qMax(1000, longestReadMs);
    settings.bytesPerReading = site.siteBytesPerReading;
    settings.bytesPerSiteHour = site.siteBytesPerSiteHour;
    settings.networkSharePercent = site.siteReadsSharePerNetwork;
    settings.minBytesPerSecond = site.siteReadMinBytesPerSecond;
    settings.minRateAfterMs = site.siteReadMinRateAfterMs;
    settings.robotsTimeoutMs = site.robotsTimeLimitMs;
    settings.robotsMaxBytes = site.robotsMaxBytes;
    settings.ownedRate = site.siteReadsPerSecondOwned;
    settings.validatorBytes = site.siteCacheBytes;
    return settings;
}

namespace {

OutboundClient::Limits TransportLimits(const SiteFetcher::Settings &settings)
{
    OutboundClient::Limits limits;
    // The same number bounds m_places, and a read holds a place before it is dispatched, so this
    // class does not hand the transport more requests than it may run at once.
    limits.maxInFlight = settings.maxInFlight;
    limits.maxPerOrigin = qMax(1, settings.maxPerSite);
    limits.perOriginRate = settings.perSiteRate;
    limits.perOriginBurst = qMax(1, settings.perSiteBurst);
    // A site's 429 is an answer like another: nothing is held back.
    limits.backoffSeconds = 0;
    limits.maxBackoffSeconds = 0;
    limits.maxAnswerBytes = settings.maxAnswerBytes;
    // The widest limit for a request; dispatch sets a shorter one from what is left until the
    // read's deadline.
    limits.requestTimeoutMs = qMax(100, settings.longestReadMs);
    // A kept site connection is of little use for long.
    limits.idleTimeoutMs = 5000;
    // Redirects are the site reader's to judge, never the transport's.
    limits.maxRedirects = 0;
    return limits;
}

} // namespace

SiteFetcher::SiteFetcher(const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_client(TransportLimits(settings))
    , m_lookup(SystemLookup)
    , m_filter(IsPublicAddress)
    , m_log([](const QString &line) { qWarning("quillomat-service: %s", qPrintable(line)); })
    , m_validators(settings.validatorBytes)
{
    // Deadlines, send times and the expiry of a raised pace are milliseconds on this clock. The
    // hourly byte count uses the wall clock instead.
    m_clock.start();
    m_client.setFixedHosts(settings.fixedHosts);
    // A waiting read past its deadline is therefore noticed up to about a quarter of a second
    // late.
    m_watch.setInterval(250);
    connect(&m_watch, &QTimer::timeout, this, &SiteFetcher::watch);
}

SiteFetcher::~SiteFetcher()
{
    // The requests' callbacks capture this object, so they are cancelled before its members go.
    // The loop does not call done for the reads still open.
    for (const auto &[ticket, read] : m_reads) {
        if (read.outboundTicket)
            m_client.cancel(read.outboundTicket);
    }
}

void SiteFetcher::setHostLookup(OutboundConnection::HostLookup lookup)
{
    // Kept here too because checkHost looks names up itself; both copies must be the same, or a
    // check and the read after it could judge different addresses.
    m_lookup = lookup;
    m_client.setHostLookup(std::move(lookup));
}

void SiteFetcher::setAddressFilter(OutboundConnection::AddressFilter filter)
{
    // Shared with checkHost for the same reason as the lookup.
    m_filter = filter;
    m_client.setAddressFilter(std::move(filter));
}

quint64 SiteFetcher::fetch(const QUrl &url, const SiteFetchOptions &options, Done done)
{
    // Without a chunk reader the body is collected in the read and handed over whole with the
    // answer.
    return fetchStream(url, options, {}, std::move(done));
}

quint64 SiteFetcher::fetchStream(const QUrl &url, const SiteFetchOptions &options, Chunks chunks, Done done)
{
    const quint64 ticket = m_nextTicket++;
    Read &read = m_reads[ticket];
    read.url = url;
    read.options = options;
    read.done = std::move(done);
    read.chunks = std::move(chunks);
    int timeoutMs = options.timeoutMs;
    // These limits can only lower the caller's: a timeout of 10000 with a robots limit of 5000
    // gives 5000, while one of 2000 stays. A limit of 0 or less changes nothing.
    if (url.path() == QLatin1String("/robots.txt")) {
        // robots.txt is a few lines: it gets little time and room.
        if (m_settings.robotsTimeoutMs > 0)
            timeoutMs = qMin(timeoutMs, m_settings.robotsTimeoutMs);
        if (m_settings.robotsMaxBytes > 0)
            read.options.maxBytes = qMin(read.options.maxBytes, m_settings.robotsMaxBytes);
    }
    // One deadline for the whole read, including the wait for a place and every redirect. A
    // timeout of 0 becomes 1 ms, and one of 60000 under a longestReadMs of 30000 becomes 30000.
    read.deadline = m_clock.elapsed() + qBound(1, timeoutMs, m_settings.longestReadMs);
    read.origin = OriginOf(url);
    // The read joins the reading open for its origin at this moment and keeps that id across
    // redirects. One begun later does not count this read's bytes.
    if (const auto reading = m_readingOf.constFind(read.origin); reading != m_readingOf.cend()) {
        read.reading = reading.value();
        read.network = m_readings.at(read.reading).network;
    }
    SiteAnswer refused;
    refused.finalUrl = url;
    // Checked before anything is sent; redirect targets pass the like conditions in
    // RedirectAllowed.
    if (!IsWebScheme(url) || url.host().isEmpty() || !url.userInfo().isEmpty()
        || !m_settings.allowedPorts.contains(EffectivePort(url))) {
        refused.problem = SiteProblem::OffSite;
        refused.detail = QStringLiteral("%1 is not on an allowed scheme and port: not read").arg(url.toString());
    } else if (budgetSpent(read)) {
        ++m_traffic.overBudget;
        refused.problem = SiteProblem::TooLarge;
        refused.detail = QStringLiteral("%1: not read, the site's traffic budget is spent").arg(url.toString());
    }
    if (refused.problem != SiteProblem::None) {
        // Queued, so that done does not run before the caller has the ticket. If the read is
        // cancelled in between, finish finds nothing and returns.
        QMetaObject::invokeMethod(
            this, [this, ticket, refused] { finish(ticket, refused); }, Qt::QueuedConnection);
        return ticket;
    }
    send(ticket);
    return ticket;
}

quint64 SiteFetcher::beginReading(const QString &origin, const QString &network)
{
    // A second caller for the same origin shares the open reading, with the network and the bytes
    // left from the first. Each beginReading needs its own endReading.
    if (const auto open = m_readingOf.constFind(origin); open != m_readingOf.cend()) {
        ++m_readings.at(open.value()).users;
        return open.value();
    }
    const quint64 id = m_nextReading++;
    Reading &reading = m_readings[id];
    reading.origin = origin;
    reading.network = network;
    reading.bytesLeft = m_settings.bytesPerReading;
    reading.users = 1;
    m_readingOf.insert(origin, id);
    return id;
}

void SiteFetcher::endReading(quint64 id)
{
    const auto it = m_readings.find(id);
    // The count goes down inside the condition: of two users the first call leaves 1 and returns,
    // the second reaches 0 and removes the reading. Reads still under way keep the id, but no
    // longer find a reading to charge.
    if (it == m_readings.end() || --it->second.users > 0)
        return;
    m_readingOf.remove(it->second.origin);
    m_readings.erase(it);
}

void SiteFetcher::raisePace(const QString &origin, qint64 ms)
{
    if (m_settings.ownedRate <= m_settings.perSiteRate || m_settings.perSiteRate <= 0 || ms <= 0)
        return;
    const qint64 now = m_clock.elapsed();
    // The entries are few (sites whose owners placed the key); the expired
    // ones go whenever their number doubles.
    if (m_owned.size() >= 1024 && m_owned.size() >= 2 * m_ownedKept) {
        // If 900 entries remain, the next sweep comes at 1800; if 300 remain, at 1024. Expired
        // entries left until then have no effect, since dispatch compares their time.
        m_owned.removeIf([now](const auto &entry) { return entry.value() <= now; });
        m_ownedKept = m_owned.size();
    }
    // Replaces an earlier expiry, even a later one. At 10000 on the clock, 60000 ms sets it to
    // 70000.
    m_owned.insert(origin, now + ms);
}

int SiteFetcher::networkShare() const
{
    // 0 tells the callers that no share applies.
    if (m_settings.networkSharePercent <= 0 || m_settings.networkSharePercent >= 100)
        return 0;
    // With 8 places and 25 percent a network gets 2. With 3 places the division gives 0, which is
    // raised to 1, as 0 would mean no limit.
    return qMax(1, m_settings.maxInFlight * m_settings.networkSharePercent / 100);
}

bool SiteFetcher::budgetSpent(const Read &read)
{
    if (read.reading && m_settings.bytesPerReading > 0) {
        const auto it = m_readings.find(read.reading);
        // Nothing left means no new read, while take lets a read use the last byte: with 100 bytes
        // left, a body of 100 completes and the next read is refused.
        if (it != m_readings.end() && it->second.bytesLeft <= 0)
            return true;
    }
    if (m_settings.bytesPerSiteHour > 0) {
        // The counts belong to an earlier hour, so none of them holds now; take clears them when
        // the next bytes arrive.
        if (m_siteBytesHour != QDateTime::currentSecsSinceEpoch() / 3600)
            return false;
        return m_siteBytes.value(read.origin) >= m_settings.bytesPerSiteHour;
    }
    return false;
}

bool SiteFetcher::take(Read &read, qsizetype size)
{
    // Bytes are charged even when they overrun a budget, because they have already come in.
    read.bytes += size;
    m_traffic.bodyBytes += size;
    bool within = true;
    if (read.reading && m_settings.bytesPerReading > 0) {
        const auto it = m_readings.find(read.reading);
        if (it != m_readings.end()) {
            it->second.bytesLeft -= size;
            within = it->second.bytesLeft >= 0;
        }
    }
    if (m_settings.bytesPerSiteHour > 0) {
        const qint64 hour = QDateTime::currentSecsSinceEpoch() / 3600;
        // Clock hours, not a sliding window: every site starts again from zero together, which
        // also keeps the map from growing from hour to hour.
        if (hour != m_siteBytesHour) {
            m_siteBytes.clear();
            m_siteBytesHour = hour;
        }
        qint64 &bytes = m_siteBytes[read.origin];
        bytes += size;
        within = within && bytes <= m_settings.bytesPerSiteHour;
    }
    return within;
}

void SiteFetcher::keepTaken(Read &read, const char *data, qsizetype size)
{
    if (!read.cacheable)
        return;
    // Room is reserved as the body grows. When it runs out, only the copy for the validator store
    // is given up; the read itself goes on.
    if (read.taken.size() + size > m_validators.maxEntryBytes() || !m_validators.reserve(size)) {
        dropTaken(read);
        return;
    }
    read.reserved += size;
    read.taken.append(data, size);
}

void SiteFetcher::dropTaken(Read &read)
{
    // Stays off for the rest of the request, so that later chunks cannot form a copy with its
    // beginning missing.
    read.cacheable = false;
    read.taken = QByteArray();
    m_validators.release(read.reserved);
    // Zeroed so that a repeated call gives nothing back twice; dispatch, answered and freePlace
    // all call this.
    read.reserved = 0;
}

void SiteFetcher::freePlace(Read &read)
{
    // Needs to run before a read is erased from m_reads, or its reservation and place would stay
    // counted. The reservation goes back even when the read holds no place.
    dropTaken(read);
    if (!read.holdsPlace)
        return;
    read.holdsPlace = false;
    --m_places;
    if (!read.network.isEmpty()) {
        // An entry is removed at zero, so the map holds only networks with reads in progress.
        const auto it = m_networkPlaces.find(read.network);
        if (it != m_networkPlaces.end() && --it.value() <= 0)
            m_networkPlaces.erase(it);
    }
    // The flag makes several places freed in a row queue a single call.
    if (!m_waiting.empty() && !m_startQueued) {
        // Later, outside whatever freed the place.
        m_startQueued = true;
        QMetaObject::invokeMethod(this, &SiteFetcher::startWaiting, Qt::QueuedConnection);
    }
}

void SiteFetcher::startWaiting()
{
    // Cleared first, so that a place freed during the loop can queue another call.
    m_startQueued = false;
    const int share = networkShare();
    // In order of arrival, but passing over networks at their share: if A holds 2 places of a
    // share of 2 and A, A, B are waiting, B starts and both A stay in front.
    for (auto it = m_waiting.begin(); it != m_waiting.end() && m_places < m_settings.maxInFlight;) {
        const auto found = m_reads.find(*it);
        if (found == m_reads.end()) {
            it = m_waiting.erase(it);
            continue;
        }
        Read &read = found->second;
        if (share > 0 && !read.network.isEmpty() && m_networkPlaces.value(read.network) >= share) {
            ++it;
            continue;
        }
        const quint64 ticket = *it;
        it = m_waiting.erase(it);
        read.holdsPlace = true;
        ++m_places;
        if (!read.network.isEmpty())
            ++m_networkPlaces[read.network];
        dispatch(ticket);
    }
}

void SiteFetcher::watch()
{
    const qint64 now = m_clock.elapsed();
    // The tickets are gathered first, because finish erases from m_reads and calls done, which may
    // start or cancel other reads during a loop over the map.
    QList<quint64> late;
    // Judged on the average since the request was sent: at a minimum of 1000 bytes a second, 4000
    // bytes after 5000 ms give 4000000 against 5000000, so the read is dropped. Nothing is judged
    // before minRateAfterMs has passed.
    QList<quint64> slow;
    for (const auto &[ticket, read] : m_reads) {
        if (!read.holdsPlace && read.outboundTicket == 0 && now >= read.deadline)
            late.append(ticket);
        else if (read.holdsPlace && read.outboundTicket && m_settings.minBytesPerSecond > 0 && read.sentAt >= 0
                 && now - read.sentAt >= m_settings.minRateAfterMs
                 && read.bytes * 1000 < m_settings.minBytesPerSecond * (now - read.sentAt))
            slow.append(ticket);
    }
    for (quint64 ticket : std::as_const(late)) {
        // A late ticket may not be waiting: a refused read is only due for its queued finish, and
        // a done called just before may have cancelled this one.
        const auto it = std::find(m_waiting.begin(), m_waiting.end(), ticket);
        if (it == m_waiting.end())
            continue;
        m_waiting.erase(it);
        SiteAnswer answer;
        answer.problem = SiteProblem::TimedOut;
        answer.finalUrl = m_reads.at(ticket).url;
        answer.detail = QStringLiteral("%1: no place to read it in time").arg(answer.finalUrl.toString());
        finish(ticket, answer);
    }
    for (quint64 ticket : std::as_const(slow)) {
        const auto it = m_reads.find(ticket);
        // A read inside its chunk reader is left alone, as that call still uses it; the next tick
        // judges it again.
        if (it == m_reads.end() || it->second.inChunk)
            continue;
        Read &read = it->second;
        m_client.cancel(read.outboundTicket);
        read.outboundTicket = 0;
        ++m_traffic.tooSlow;
        SiteAnswer answer;
        answer.problem = SiteProblem::TimedOut;
        answer.finalUrl = read.url;
        answer.detail = QStringLiteral("%1: %2 bytes in %3 ms, slower than %4 bytes a second: dropped")
                            .arg(read.url.toString())
                            .arg(read.bytes)
                            .arg(now - read.sentAt)
                            .arg(m_settings.minBytesPerSecond);
        finish(ticket, answer);
    }
    // send starts the timer again with the next read.
    if (m_reads.empty())
        m_watch.stop();
}

void SiteFetcher::cancel(quint64 ticket)
{
    // A finished or unknown ticket is ignored. For an open read done is not called after this.
    auto it = m_reads.find(ticket);
    if (it == m_reads.end())
        return;
    Read &read = it->second;
    if (read.inChunk) {
        // Within its own reader: the transport stops reading when the reader
        // returns, and nothing more is told.
        read.cancelledInChunk = true;
        return;
    }
    if (read.outboundTicket)
        m_client.cancel(read.outboundTicket);
    if (const auto waiting = std::find(m_waiting.begin(), m_waiting.end(), ticket); waiting != m_waiting.end())
        m_waiting.erase(waiting);
    freePlace(read);
    m_reads.erase(it);
}

void SiteFetcher::send(quint64 ticket)
{
    Read &read = m_reads.at(ticket);
    // Worked out for every hop, since a redirect may change the port; the hourly bytes and the
    // pace are kept by origin.
    read.origin = OriginOf(read.url);
    if (!m_watch.isActive())
        m_watch.start();
    // A redirected read still holds its place and goes straight on to dispatch, without queueing
    // again.
    if (!read.holdsPlace) {
        // A place of the site reader's own, and within the network's share,
        // before the transport is asked: so a client's slow sites wait
        // behind each other, not in front of everyone else's reads.
        const int share = networkShare();
        const bool networkFull = share > 0 && !read.network.isEmpty() && m_networkPlaces.value(read.network) >= share;
        // A new read also queues when others wait, even with a place free, so that it does not
        // overtake them.
        if (networkFull || m_places >= m_settings.maxInFlight || !m_waiting.empty()) {
            if (networkFull)
                ++m_traffic.waitedForNetwork;
            m_waiting.push_back(ticket);
            // Those waiting may all belong to full networks. With a place free, no freed place
            // need follow to start this read, so a start is queued here.
            if (!networkFull && m_places < m_settings.maxInFlight && !m_startQueued) {
                m_startQueued = true;
                QMetaObject::invokeMethod(this, &SiteFetcher::startWaiting, Qt::QueuedConnection);
            }
            return;
        }
        read.holdsPlace = true;
        ++m_places;
        if (!read.network.isEmpty())
            ++m_networkPlaces[read.network];
    }
    dispatch(ticket);
}

void SiteFetcher::dispatch(quint64 ticket)
{
    Read &read = m_reads.at(ticket);
    OutboundRequest request;
    request.url = read.url;
    request.addressRule = m_settings.allowPrivate ? AddressRule::LookedUp : AddressRule::PublicOnly;
    // What is left of the whole read's time: a deadline at 12000 with the clock at 9500 gives 2500
    // ms. It is at least 1, as a place may come just after the deadline.
    request.timeoutMs = int(qMax<qint64>(1, read.deadline - m_clock.elapsed()));
    request.maxAnswerBytes = qMax<qint64>(1, read.options.maxBytes);
    if (read.options.acceptGzip)
        request.acceptEncoding = "gzip";
    // State of the previous hop is cleared so that its head, bytes and copy do not mix with the
    // new answer. The hop count, deadline and charged budgets carry on.
    read.headSeen = false;
    read.head = HttpAnswer();
    read.sentAt = m_clock.elapsed();
    read.bytes = 0;
    read.body.clear();
    dropTaken(read);
    // Asked with what the site said last time, if it gave a validator.
    read.conditional = false;
    // A page check sends the caller's validators and bypasses the kept ones; conditional stays
    // false, so its 304 reaches the caller as it is.
    if (read.options.pageCheck) {
        request.ifNoneMatch = read.options.ifNoneMatch;
        request.ifModifiedSince = read.options.ifModifiedSince;
    } else if (const SiteValidators::Entry *kept = m_validators.find(read.url.toString(QUrl::FullyEncoded))) {
        request.ifNoneMatch = kept->etag;
        request.ifModifiedSince = kept->lastModified;
        read.conditional = true;
    }
    {
        // Every body comes through here: its bytes are counted (and bounded)
        // as they arrive, a streamed one goes to its reader, a plain one is
        // kept for the answer.
        request.bodySink = [this, ticket](const HttpAnswer &head, const char *data, qsizetype size) {
            // Returning false ends the transport's reading of this body.
            const auto it = m_reads.find(ticket);
            if (it == m_reads.end())
                return false;
            Read &r = it->second;
            if (!r.headSeen) {
                r.headSeen = true;
                // Copied because answered needs the status and fields of an answer that the sink
                // itself ended early.
                r.head = head;
                r.cacheable = !r.options.pageCheck && m_validators.maxBytes() > 0 && head.httpStatus == 200
                    && (!head.etag.isEmpty() || !head.lastModified.isEmpty());
            }
            // Charged before anyone sees the bytes, and for any status, so a long error page uses
            // up the budget too. The chunk that overruns is not passed on.
            if (!take(r, size)) {
                r.overBudget = true;
                return false;
            }
            if (!r.chunks) {
                r.body.append(data, size);
                return true;
            }
            // Only a 2xx body is the reader's; any other is not read on.
            if (head.httpStatus < 200 || head.httpStatus >= 300 || r.cancelledInChunk)
                return false;
            keepTaken(r, data, size);
            SiteAnswer part;
            part.httpStatus = head.httpStatus;
            part.contentType = head.contentType;
            part.contentEncoding = head.contentEncoding;
            part.finalUrl = r.url;
            // The read stays in place meanwhile: a cancel from within the
            // reader only marks it.
            r.inChunk = true;
            const bool more = r.chunks(part, data, size);
            r.inChunk = false;
            if (!more)
                r.readerStopped = true;
            return more && !r.cancelledInChunk;
        };
    }
    // An expired entry is passed over, leaving the ordinary pace.
    if (const auto owned = m_owned.constFind(read.origin); owned != m_owned.cend() && owned.value() > m_clock.elapsed())
        m_client.setOriginRate(request, m_settings.ownedRate);
    read.outboundTicket = m_client.send(request,
                                        [this, ticket](const HttpAnswer &answer) { answered(ticket, answer); });
}

void SiteFetcher::answered(quint64 ticket, const HttpAnswer &given)
{
    const auto it = m_reads.find(ticket);
    if (it == m_reads.end())
        return;
    Read &read = it->second;
    // The request is over; cancel, watch and the destructor take a nonzero ticket as one to be
    // cancelled at the transport.
    read.outboundTicket = 0;
    // The second half of a cancel made inside the reader: the read goes now, without done.
    if (read.cancelledInChunk) {
        freePlace(read);
        m_reads.erase(it);
        return;
    }
    HttpAnswer answer = given;
    SiteAnswer site;
    site.finalUrl = read.url;
    // Judged before the transport's flags, since the sink ended this read itself and the budget is
    // the real reason.
    if (read.overBudget) {
        ++m_traffic.overBudget;
        site.problem = SiteProblem::TooLarge;
        site.httpStatus = read.head.httpStatus;
        site.detail = QStringLiteral("%1: stopped after %2 bytes, the site's traffic budget is spent")
                          .arg(read.url.toString())
                          .arg(read.bytes);
        finish(ticket, site);
        return;
    }
    // The same form of the address that dispatch looks up, so that an entry is found again.
    const QString key = read.url.toString(QUrl::FullyEncoded);
    if (read.conditional && answer.httpStatus == 304 && ProblemOf(answer) == SiteProblem::None) {
        if (const SiteValidators::Entry *kept = m_validators.find(key)) {
            // Not modified: what the site sent last time, as if it came again.
            ++m_traffic.notModified;
            // A copy, because the reader called during the replay may start or end other reads and
            // so change the store.
            const SiteValidators::Entry entry = *kept;
            replay(ticket, entry);
            return;
        }
    }
    if (!read.chunks && read.headSeen)
        answer.body = read.body;
    // Only a whole 200 is kept; a body the reader stopped is incomplete and would be replayed as
    // if it were the page.
    if (answer.httpStatus == 200 && ProblemOf(answer) == SiteProblem::None && !read.readerStopped
        && !read.options.pageCheck) {
        const HttpAnswer &head = read.chunks ? read.head : answer;
        SiteValidators::Entry entry;
        entry.etag = head.etag;
        entry.lastModified = head.lastModified;
        entry.contentType = head.contentType;
        entry.contentEncoding = head.contentEncoding;
        if (read.chunks) {
            // A copy given up part way must not pass for the page, so an empty entry is stored in
            // its place.
            if (read.cacheable)
                entry.body = std::exchange(read.taken, {});
            else
                entry = {};
        } else {
            entry.body = answer.body;
        }
        // The streamed body was moved out above because this empties taken.
        dropTaken(read);
        m_validators.store(key, std::move(entry));
    }
    // The reader had enough, which is no failure: the kept head is reported and any broken flag
    // from the early end is not looked at.
    if (read.readerStopped) {
        site.httpStatus = read.head.httpStatus;
        site.contentType = read.head.contentType;
        site.contentEncoding = read.head.contentEncoding;
        site.stopped = true;
        site.fields = CheckFields(read.head);
        finish(ticket, site);
        return;
    }
    if (read.headSeen && answer.broken && (read.head.httpStatus < 200 || read.head.httpStatus >= 300)) {
        // A streamed read whose answer was not 2xx: its body was refused, its
        // head stands.
        answer = read.head;
    }
    site.problem = ProblemOf(answer);
    site.httpStatus = answer.httpStatus;
    site.body = answer.body;
    site.contentType = answer.contentType;
    site.contentEncoding = answer.contentEncoding;
    if (read.options.pageCheck)
        site.fields = CheckFields(answer);
    if (site.problem == SiteProblem::TimedOut) {
        site.detail = QStringLiteral("%1: no whole answer in time").arg(read.url.toString());
    } else if (site.problem != SiteProblem::None) {
        site.detail = QStringLiteral("%1: %2").arg(
            read.url.toString(),
            answer.errorText.isEmpty()
                ? (answer.tooLarge ? QStringLiteral("longer than %1 bytes").arg(read.options.maxBytes)
                                   : QStringLiteral("no answer"))
                : answer.errorText);
    }
    if (site.problem == SiteProblem::None && IsRedirect(answer.httpStatus) && !answer.location.isEmpty()
        && !read.options.pageCheck) {
        const QUrl next = read.url.resolved(QUrl::fromEncoded(answer.location));
        if (!RedirectAllowed(read.url, next, m_settings.allowedPorts)) {
            site.problem = SiteProblem::OffSite;
            site.detail = QStringLiteral("%1 redirects to %2: not followed").arg(read.url.toString(), next.toString());
        } else if (read.hops >= m_settings.maxRedirects) {
            site.problem = SiteProblem::OffSite;
            site.detail =
                QStringLiteral("%1: more than %2 redirects").arg(read.url.toString()).arg(m_settings.maxRedirects);
        } else if (m_clock.elapsed() >= read.deadline) {
            site.problem = SiteProblem::TimedOut;
            site.detail = QStringLiteral("%1: no whole answer in time").arg(read.url.toString());
        } else {
            // The ticket, deadline and place stay the same; only the address and hop count change.
            ++read.hops;
            read.url = next;
            send(ticket);
            return;
        }
    }
    finish(ticket, site);
}

void SiteFetcher::finish(quint64 ticket, SiteAnswer answer)
{
    auto it = m_reads.find(ticket);
    if (it == m_reads.end())
        return;
    // done is moved out and the read erased before the call, so that done may start new reads, and
    // cancelling this ticket from it does nothing.
    Done done = std::move(it->second.done);
    freePlace(it->second);
    m_reads.erase(it);
    if (answer.problem != SiteProblem::None && m_log)
        m_log(QStringLiteral("site read: ") + answer.detail);
    // A TooLarge detail goes to the log but not to the caller; the other problems keep theirs.
    if (answer.problem == SiteProblem::None || answer.problem == SiteProblem::TooLarge)
        answer.detail.clear();
    done(answer);
}

void SiteFetcher::replay(quint64 ticket, const SiteValidators::Entry &entry)
{
    Read &read = m_reads.at(ticket);
    SiteAnswer site;
    site.finalUrl = read.url;
    // The caller sees the kept 200, not the 304 that led here. The replayed bytes do not pass
    // through take, so no budget is charged.
    site.httpStatus = 200;
    site.contentType = entry.contentType;
    site.contentEncoding = entry.contentEncoding;
    if (!read.chunks) {
        site.body = entry.body;
        finish(ticket, site);
        return;
    }
    // In the steps a site's answer comes in, so that the reader works as it always does.
    constexpr qsizetype Step = 64 * 1024;
    // A body of 150000 bytes comes in steps of 65536, 65536 and 18928. An empty one skips the
    // reader and goes straight to finish.
    for (qsizetype at = 0; at < entry.body.size(); at += Step) {
        Read &r = m_reads.at(ticket);
        r.inChunk = true;
        const bool more = r.chunks(site, entry.body.constData() + at, qMin(Step, entry.body.size() - at));
        r.inChunk = false;
        if (r.cancelledInChunk) {
            // inChunk is already false here, so this cancel removes the read instead of only
            // marking it again.
            cancel(ticket);
            return;
        }
        if (!more) {
            site.stopped = true;
            break;
        }
    }
    finish(ticket, site);
}

void SiteFetcher::checkHost(const QString &host, QObject *context,
                            std::function<void(SiteProblem, const QString &)> done)
{
    const QPointer<QObject> guard(context);
    auto judge = [this, host, guard, done](const QList<QHostAddress> &addresses, const QString &error) {
        if (!guard)
            return;
        if (addresses.isEmpty()) {
            const QString detail = QStringLiteral("%1 was not found: %2").arg(host, error);
            if (m_log)
                m_log(QStringLiteral("site check: ") + detail);
            done(SiteProblem::Refused, detail);
            return;
        }
        // One address that fails the filter refuses the whole host, even beside public ones, since
        // a connection might use any of them. With no filter set every address fails.
        for (const QHostAddress &address : addresses) {
            if (!m_filter || !m_filter(address)) {
                const QString detail = QStringLiteral("%1 resolves to %2, which is not a public address")
                                           .arg(host, address.toString());
                if (m_log)
                    m_log(QStringLiteral("site check: ") + detail);
                done(SiteProblem::NotPublic, detail);
                return;
            }
        }
        done(SiteProblem::None, {});
    };
    // No lookup is made in this case, so a name that does not exist passes too. The answer is
    // queued and comes after checkHost has returned.
    if (m_settings.allowPrivate) {
        QMetaObject::invokeMethod(
            this,
            [guard, done] {
                if (guard)
                    done(SiteProblem::None, {});
            },
            Qt::QueuedConnection);
        return;
    }
    // Found only under a lower case key. A fixed address replaces the lookup but still has to pass
    // the filter in judge.
    const auto fixed = m_settings.fixedHosts.constFind(host.toLower());
    if (fixed != m_settings.fixedHosts.cend()) {
        QMetaObject::invokeMethod(
            this, [judge, address = fixed.value()] { judge({address}, {}); }, Qt::QueuedConnection);
        return;
    }
    m_lookup(host, context ? context : this, std::move(judge));
}
