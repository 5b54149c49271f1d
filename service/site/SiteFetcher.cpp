/*
 * Runs GET reads of a site over an outbound client and turns each transport answer into a
 * SiteAnswer. A read lives in m_reads under its ticket: fetchStream creates it, send issues one
 * request, and answered either sends again for an allowed redirect or passes the result to finish,
 * which removes the entry and calls back. Callbacks hold the ticket rather than a pointer and look
 * it up again, so a cancelled read is simply not found. One deadline on m_clock spans all hops of
 * a read. checkHost stands beside this path and judges a host name without reading anything from
 * it.
 */
#include "SiteFetcher.h"

#include "PublicAddress.h"
#include "ServiceConfig.h"

#include <QHostInfo>
#include <QPointer>
#include <QTimer>

namespace {

// Other 3xx statuses, such as 304, are handed to the caller as plain answers.
bool IsRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int EffectivePort(const QUrl &url)
{
    // A port written in the address wins over the scheme's default.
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
    // Returns at once; the result arrives through the event loop, and not at all if context is
    // destroyed first. A failed lookup gives an empty address list with the error text.
    QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo &info) {
        done(info.addresses(), info.error() == QHostInfo::NoError ? QString() : info.errorString());
    });
}

// The problem of an answer the transport gave up on, and the detail for the log.
SiteProblem ProblemOf(const HttpAnswer &answer)
{
    // The first flag that is set decides: an answer both timed out and broken counts as TimedOut.
    if (answer.timedOut)
        return SiteProblem::TimedOut;
    if (answer.notPublic)
        return SiteProblem::NotPublic;
    if (answer.networkError || answer.heldBack)
        return SiteProblem::Refused;
    // Status 0 means no status line was understood; with a status the answer had begun and then
    // failed.
    if (answer.broken)
        return answer.httpStatus == 0 ? SiteProblem::NotHttp : SiteProblem::Failed;
    if (answer.tooLarge)
        return SiteProblem::TooLarge;
    return SiteProblem::None;
}

} // namespace

QString OwnerReason(SiteProblem problem)
{
    const QString lead = QStringLiteral("the site could not be read: ");
    // There is no default label, so a compiler can warn when a new problem has no text here. The
    // line after the switch answers for a value outside the enum.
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
    return lead + QStringLiteral("failed");
}

bool RedirectAllowed(const QUrl &from, const QUrl &to, const QList<int> &allowedPorts)
{
    if (!to.isValid() || !IsWebScheme(to) || !to.userInfo().isEmpty() || to.host().isEmpty())
        return false;
    // Even a move from http to https is refused.
    if (from.scheme().compare(to.scheme(), Qt::CaseInsensitive) != 0)
        return false;
    if (from.host().compare(to.host(), Qt::CaseInsensitive) != 0)
        return false;
    return allowedPorts.contains(EffectivePort(to));
}

SiteFetcher::Settings SiteFetcherSettings(const ServiceConfig &config)
{
    // The cap per site, the redirect limit and the default body limit are not taken from the
    // configuration and keep their defaults.
    SiteFetcher::Settings settings;
    settings.maxInFlight = config.maxSiteReads;
    settings.perSiteRate = config.siteReadsPerSecond;
    settings.perSiteBurst = config.siteReadBurst;
    settings.allowedPorts = config.sitePorts;
    settings.allowPrivate = config.allowPrivateSites;
    settings.fixedHosts = config.siteHosts;
    // At least one second, however small the configured timeout is.
    settings.longestReadMs = qMax(1000, config.maxTimeoutMs);
    return settings;
}

namespace {

OutboundClient::Limits TransportLimits(const SiteFetcher::Settings &settings)
{
    // Settings of zero or less are raised to a working minimum for the cap per origin, the burst
    // and the timeout.
    OutboundClient::Limits limits;
    limits.maxInFlight = settings.maxInFlight;
    limits.maxPerOrigin = qMax(1, settings.maxPerSite);
    limits.perOriginRate = settings.perSiteRate;
    limits.perOriginBurst = qMax(1, settings.perSiteBurst);
    // A site's 429 is an answer like another: nothing is held back.
    limits.backoffSeconds = 0;
    limits.maxBackoffSeconds = 0;
    limits.maxAnswerBytes = settings.maxAnswerBytes;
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
{
    // Deadlines are readings of this clock, so it must run before the first fetch.
    m_clock.start();
    // checkHost consults the same table in m_settings, so reads and checks agree on these names.
    m_client.setFixedHosts(settings.fixedHosts);
}

SiteFetcher::~SiteFetcher()
{
    // The transport's callbacks hold this, and m_reads is destroyed before m_client. Open requests
    // are therefore cancelled here, while both still exist.
    for (const auto &[ticket, read] : m_reads) {
        if (read.outboundTicket)
            m_client.cancel(read.outboundTicket);
    }
}

void SiteFetcher::setHostLookup(OutboundConnection::HostLookup lookup)
{
    // The client and checkHost must get the same lookup, or a check could judge other addresses
    // than a read connects to. The copy is made first because the next line moves the argument
    // away.
    m_lookup = lookup;
    m_client.setHostLookup(std::move(lookup));
}

void SiteFetcher::setAddressFilter(OutboundConnection::AddressFilter filter)
{
    // Kept in step with the client for the same reason as the lookup.
    m_filter = filter;
    m_client.setAddressFilter(std::move(filter));
}

quint64 SiteFetcher::fetch(const QUrl &url, const SiteFetchOptions &options, Done done)
{
    // With empty chunks, send sets no body sink, and the body is gathered in the answer.
    return fetchStream(url, options, {}, std::move(done));
}

quint64 SiteFetcher::fetchStream(const QUrl &url, const SiteFetchOptions &options, Chunks chunks, Done done)
{
    // Tickets start at 1, which leaves 0 free to mean "no read", as FeedDiscovery uses it.
    const quint64 ticket = m_nextTicket++;
    Read &read = m_reads[ticket];
    read.url = url;
    read.options = options;
    read.done = std::move(done);
    read.chunks = std::move(chunks);
    // The time asked for is held between 1 ms and longestReadMs: with the default limit, 300000
    // becomes 120000 and 0 becomes 1.
    read.deadline = m_clock.elapsed() + qBound(1, options.timeoutMs, m_settings.longestReadMs);
    if (!IsWebScheme(url) || url.host().isEmpty() || !url.userInfo().isEmpty()
        || !m_settings.allowedPorts.contains(EffectivePort(url))) {
        SiteAnswer answer;
        answer.problem = SiteProblem::OffSite;
        answer.finalUrl = url;
        answer.detail = QStringLiteral("%1 is not on an allowed scheme and port: not read").arg(url.toString());
        // Queued so that the caller has its ticket before done runs. A cancel in between still
        // works, since finish looks the ticket up again.
        QMetaObject::invokeMethod(
            this, [this, ticket, answer] { finish(ticket, answer); }, Qt::QueuedConnection);
        return ticket;
    }
    send(ticket);
    return ticket;
}

void SiteFetcher::cancel(quint64 ticket)
{
    // A ticket already finished or cancelled is ignored, so a late or repeated cancel does
    // nothing.
    auto it = m_reads.find(ticket);
    if (it == m_reads.end())
        return;
    Read &read = it->second;
    // Erasing the entry now would destroy the chunks function while it is running. The mark is
    // acted on in answered, which removes the entry.
    if (read.inChunk) {
        // Within its own reader: the transport stops reading when the reader
        // returns, and nothing more is told.
        read.cancelledInChunk = true;
        return;
    }
    if (read.outboundTicket)
        m_client.cancel(read.outboundTicket);
    m_reads.erase(it);
}

void SiteFetcher::send(quint64 ticket)
{
    // The ticket must be in m_reads: both callers have just created or found it.
    Read &read = m_reads.at(ticket);
    OutboundRequest request;
    request.url = read.url;
    request.addressRule = m_settings.allowPrivate ? AddressRule::LookedUp : AddressRule::PublicOnly;
    // A redirect gets what is left, not a fresh allowance: of 10000 ms, a first hop of 3000 leaves
    // 7000 for the next.
    request.timeoutMs = int(qMax<qint64>(1, read.deadline - m_clock.elapsed()));
    request.maxAnswerBytes = qMax<qint64>(1, read.options.maxBytes);
    if (read.options.acceptGzip)
        request.acceptEncoding = "gzip";
    // Cleared for each hop, so that the head of a redirect is not taken for the head of the answer
    // after it.
    read.headSeen = false;
    read.head = HttpAnswer();
    if (read.chunks) {
        request.bodySink = [this, ticket](const HttpAnswer &head, const char *data, qsizetype size) {
            const auto it = m_reads.find(ticket);
            if (it == m_reads.end())
                return false;
            Read &r = it->second;
            // Stored before the status is judged, because answered needs the head of a body that
            // is refused here.
            if (!r.headSeen) {
                r.headSeen = true;
                r.head = head;
            }
            // Only a 2xx body is the reader's; any other is not read on.
            if (head.httpStatus < 200 || head.httpStatus >= 300 || r.cancelledInChunk)
                return false;
            SiteAnswer part;
            part.httpStatus = head.httpStatus;
            part.contentType = head.contentType;
            part.contentEncoding = head.contentEncoding;
            part.finalUrl = r.url;
            // The read stays in place meanwhile: a cancel from within the
            // reader only marks it.
            r.inChunk = true;
            // The reader may start other reads from here: adding entries to an unordered_map
            // leaves r valid.
            const bool more = r.chunks(part, data, size);
            r.inChunk = false;
            if (!more)
                r.readerStopped = true;
            // A cancel made inside the reader ends the body even if the reader returned true.
            return more && !r.cancelledInChunk;
        };
    }
    // The result is stored through read, so this relies on the transport calling back later and
    // not from within send.
    read.outboundTicket = m_client.send(request,
                                        [this, ticket](const HttpAnswer &answer) { answered(ticket, answer); });
}

void SiteFetcher::answered(quint64 ticket, const HttpAnswer &given)
{
    const auto it = m_reads.find(ticket);
    if (it == m_reads.end())
        return;
    Read &read = it->second;
    // The request is over; a later cancel or the destructor must not cancel it again.
    read.outboundTicket = 0;
    // Completes a cancel made inside the reader: the entry goes and done is not called.
    if (read.cancelledInChunk) {
        m_reads.erase(it);
        return;
    }
    HttpAnswer answer = given;
    SiteAnswer site;
    site.finalUrl = read.url;
    // Comes before the problem is worked out, so that a stop the reader asked for is reported as
    // stopped and not as a failure.
    if (read.readerStopped) {
        site.httpStatus = read.head.httpStatus;
        site.contentType = read.head.contentType;
        site.contentEncoding = read.head.contentEncoding;
        site.stopped = true;
        finish(ticket, site);
        return;
    }
    // For a streamed 404 the sink refuses the body and the answer comes back broken. With the
    // stored head in its place, the caller sees status 404 instead of Failed, and a 301 with a
    // body can still be followed.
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
    if (site.problem == SiteProblem::TimedOut) {
        site.detail = QStringLiteral("%1: no whole answer in time").arg(read.url.toString());
    } else if (site.problem != SiteProblem::None) {
        // The transport's own error text is preferred; the fixed wordings fill in when it is
        // empty.
        site.detail = QStringLiteral("%1: %2").arg(
            read.url.toString(),
            answer.errorText.isEmpty()
                ? (answer.tooLarge ? QStringLiteral("longer than %1 bytes").arg(read.options.maxBytes)
                                   : QStringLiteral("no answer"))
                : answer.errorText);
    }
    // A redirect status without a Location goes to the caller as an ordinary answer.
    if (site.problem == SiteProblem::None && IsRedirect(answer.httpStatus) && !answer.location.isEmpty()) {
        // A relative Location such as "/en/" is resolved against the address just read, not the
        // one first asked for.
        const QUrl next = read.url.resolved(QUrl::fromEncoded(answer.location));
        if (!RedirectAllowed(read.url, next, m_settings.allowedPorts)) {
            site.problem = SiteProblem::OffSite;
            site.detail = QStringLiteral("%1 redirects to %2: not followed").arg(read.url.toString(), next.toString());
        } else if (read.hops >= m_settings.maxRedirects) {
            // hops counts redirects already followed: with a limit of 5, the sixth ends the read.
            site.problem = SiteProblem::OffSite;
            site.detail =
                QStringLiteral("%1: more than %2 redirects").arg(read.url.toString()).arg(m_settings.maxRedirects);
        } else if (m_clock.elapsed() >= read.deadline) {
            site.problem = SiteProblem::TimedOut;
            site.detail = QStringLiteral("%1: no whole answer in time").arg(read.url.toString());
        } else {
            ++read.hops;
            // Set before send, which takes the request address from it; it also becomes finalUrl.
            // The ticket stays the same, so the caller can still cancel.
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
    // The callback is moved out and the entry erased before the call, so done may start new reads,
    // and cancelling this ticket from within it does nothing.
    Done done = std::move(it->second.done);
    m_reads.erase(it);
    if (answer.problem != SiteProblem::None && m_log)
        m_log(QStringLiteral("site read: ") + answer.detail);
    // These two give the caller something to use, so no detail goes with them. For the other
    // problems it is logged and also passed on.
    if (answer.problem == SiteProblem::None || answer.problem == SiteProblem::TooLarge)
        answer.detail.clear();
    done(answer);
}

void SiteFetcher::checkHost(const QString &host, QObject *context,
                            std::function<void(SiteProblem, const QString &)> done)
{
    // Tells the queued replies below whether the context still exists when they run.
    const QPointer<QObject> guard(context);
    // Fixed and looked-up addresses go through the same judgement.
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
        for (const QHostAddress &address : addresses) {
            // One address that is not public is enough to refuse the name, even beside public
            // ones. Without a filter no address passes.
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
    if (m_settings.allowPrivate) {
        // Queued although the result is known, so that done does not run inside checkHost.
        // FeedDiscovery can then start all its checks before the first reply.
        QMetaObject::invokeMethod(
            this,
            [guard, done] {
                if (guard)
                    done(SiteProblem::None, {});
            },
            Qt::QueuedConnection);
        return;
    }
    // The table's keys are lower case, so the name is folded before the search. A fixed address
    // spares the lookup but not the filter.
    const auto fixed = m_settings.fixedHosts.constFind(host.toLower());
    if (fixed != m_settings.fixedHosts.cend()) {
        QMetaObject::invokeMethod(
            this, [judge, address = fixed.value()] { judge({address}, {}); }, Qt::QueuedConnection);
        return;
    }
    m_lookup(host, context ? context : this, std::move(judge));
}
