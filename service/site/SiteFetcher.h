#pragma once

#include "OutboundClient.h"
#include "SiteValidators.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QTimer>

#include <deque>
#include <functional>
#include <unordered_map>

struct SiteSettings;

// How one read of a site goes: the most body bytes taken (as they come on
// the wire), the time allowed for the whole read (redirects included), and
// whether a gzip-coded body is asked for (Accept-Encoding: gzip; the body
// is handed over as it came, still coded).
struct SiteFetchOptions
{
    qint64 maxBytes = 256 * 1024;
    int timeoutMs = 10000;
    bool acceptGzip = false;
    // A page check: no redirect followed (the 3xx is the answer), the
    // validators below sent as given rather than the kept ones, and nothing
    // kept for later conditional reads.
    bool pageCheck = false;
    QByteArray ifNoneMatch;
    QByteArray ifModifiedSince;
};

// Why a site read gave no usable answer, in the few words the owner is shown.
// The details (addresses, raw errors) go to the service's log only: an error
// text naming what an address leads to would tell a scanner about networks
// it cannot see.
enum class SiteProblem {
    None,      // an HTTP answer came (any status; see httpStatus)
    Refused,   // no connection: refused, unknown name, TLS, reset before any answer
    NotHttp,   // something answered that is not HTTP/1.x
    NotPublic, // the name leads to an address that is not public: not connected
    TimedOut,  // no whole answer within the time
    TooLarge,  // the body is longer than maxBytes (its first part is kept)
    OffSite,   // a redirect to another scheme, host or port, or too many of them
    Failed     // the answer began and was cut short or could not be read
};

struct SiteAnswer
{
    SiteProblem problem = SiteProblem::None;
    int httpStatus = 0;
    QByteArray body; // empty for a streamed read
    QByteArray contentType;
    QByteArray contentEncoding;
    QUrl finalUrl;        // the address that gave this answer (after redirects)
    QString detail;       // for the log only: never shown to the owner
    bool stopped = false; // a streamed read whose reader asked to stop
    // What a page check judges by: ETag, Last-Modified, Location, and every
    // X-Robots-Tag and Link field.
    QList<QPair<QByteArray, QByteArray>> fields;
};

// "the site could not be read: refused" and the like; empty for None. Never
// names an address.
QString OwnerReason(SiteProblem problem);

// Whether a redirect from `from` may be followed: the same scheme, the same
// host (without regard to case) and a port among allowedPorts (the scheme's
// default port when none is written).
bool RedirectAllowed(const QUrl &from, const QUrl &to, const QList<int> &allowedPorts);

// Reads a submitted site's pages for the service (the home page, robots.txt,
// sitemaps, the IndexNow key file), on an outbound client of its own: its
// own in-flight cap and its own pace per site origin, so that an engine
// request never waits behind a site read, and a site that stalls holds only
// site-read places. Every read goes to public addresses only (the name is
// looked up by the service and every address checked; the checked address
// is the one connected to), on an allowed port, and follows redirects only
// to the same scheme, host and an allowed port (at most five). A site's
// 429 does not hold anything back. Each read's callback is called exactly
// once, from the event loop, unless the read is cancelled first.
class SiteFetcher : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        int maxInFlight = 64;
        int maxPerSite = 4;       // requests (and so connections) to one site origin at once
        double perSiteRate = 5.0; // requests per second per site origin; 0 = unpaced
        int perSiteBurst = 5;
        QList<int> allowedPorts = {80, 443};
        bool allowPrivate = false;               // tests and demonstrations: no public-address check
        QHash<QString, QHostAddress> fixedHosts; // name (lower case) -> address, before any lookup
        int maxRedirects = 5;
        int longestReadMs = 120000;         // no read outlives this, whatever it asks
        qint64 maxAnswerBytes = 256 * 1024; // a read's default body limit
        // What a site may cost: body bytes taken while one reading of it runs
        // (beginReading), and from one site origin in a clock hour; 0 = no bound.
        qint64 bytesPerReading = 128 * 1024 * 1024;
        qint64 bytesPerSiteHour = 256 * 1024 * 1024;
        // The share (percent) of maxInFlight the reads of one client network
        // (beginReading) may hold at once; the rest wait. 0 = no share.
        int networkSharePercent = 25;
        // A read that has taken fewer than minBytesPerSecond a second on
        // average once minRateAfterMs have passed since it was sent is dropped
        // (timed out); 0 = never.
        qint64 minBytesPerSecond = 1024;
        int minRateAfterMs = 5000;
        // robots.txt: its own shorter time and size limits.
        int robotsTimeoutMs = 3000;
        qint64 robotsMaxBytes = 512 * 1024;
        // Requests per second to a site whose owner placed its key (raisePace).
        double ownedRate = 20.0;
        // The answers kept for conditional requests (SiteValidators); 0 = none.
        qint64 validatorBytes = 64 * 1024 * 1024;
    };

    // What the reads have cost, for the tests and the log.
    struct Traffic
    {
        qint64 bodyBytes = 0;        // body bytes taken from sites
        qint64 notModified = 0;      // 304 answers given the kept body
        qint64 overBudget = 0;       // reads stopped or not made: a byte budget spent
        qint64 tooSlow = 0;          // reads dropped below the least rate
        qint64 waitedForNetwork = 0; // reads that waited for their network's share
    };

    using Done = std::function<void(const SiteAnswer &answer)>;
    // Takes a streamed body as it comes: head carries the status and the
    // header fields of the final 2xx answer (no body). Returns false to
    // stop: the read then ends with `stopped` set. It must not cancel.
    using Chunks = std::function<bool(const SiteAnswer &head, const char *data, qsizetype size)>;
    // Writes one line of the service's log (the details of failed reads).
    using LogSink = std::function<void(const QString &line)>;

    explicit SiteFetcher(const Settings &settings, QObject *parent = nullptr);
    ~SiteFetcher() override;

    // A plain GET; the body (up to maxBytes) comes in the answer.
    quint64 fetch(const QUrl &url, const SiteFetchOptions &options, Done done);
    // A GET whose 2xx body is handed to chunks as it arrives and never kept;
    // the bytes on the wire are still bounded by maxBytes. Other answers
    // (3xx not followed, 4xx, 5xx) come to done with their status and no body.
    quint64 fetchStream(const QUrl &url, const SiteFetchOptions &options, Chunks chunks, Done done);
    // Drops a read; its callbacks are not called.
    void cancel(quint64 ticket);

    // A submission's reads of one site (scheme://host:port, as OriginOf
    // gives it) from now until endReading: they count under the client's
    // network (empty: none) for its share of the places, and together take
    // at most bytesPerReading. Reads of the site while several readings of
    // it run count under the first.
    quint64 beginReading(const QString &origin, const QString &network);
    void endReading(quint64 reading);
    // The site's owner placed its key: its reads are paced at ownedRate for
    // the next ms (never slower than perSiteRate).
    void raisePace(const QString &origin, qint64 ms);
    const Traffic &traffic() const { return m_traffic; }
    const SiteValidators &validators() const { return m_validators; }

    // Whether a host name leads to public addresses only (as a read would
    // check it), with the problem as for a read: None, Refused (no
    // address) or NotPublic. done is called once from the event loop unless
    // context is gone first. Without the check (allowPrivate), None at once.
    void checkHost(const QString &host, QObject *context, std::function<void(SiteProblem, const QString &)> done);

    // Seams for tests: how names are looked up and which addresses count as
    // public (the system's resolver and IsPublicAddress unless set).
    void setHostLookup(OutboundConnection::HostLookup lookup);
    void setAddressFilter(OutboundConnection::AddressFilter filter);
    void setLogSink(LogSink sink) { m_log = std::move(sink); }

    const Settings &settings() const { return m_settings; }
    // The transport underneath (its counters; the origin table).
    const OutboundClient &client() const { return m_client; }
    // Reads running or waiting now.
    int reads() const { return int(m_reads.size()); }

private:
    struct Read
    {
        QUrl url;
        SiteFetchOptions options;
        Done done;
        Chunks chunks;
        quint64 outboundTicket = 0;
        qint64 deadline = 0; // ms of m_clock
        int hops = 0;
        // A streamed answer that is not 2xx: its head, kept when its body is
        // refused.
        bool headSeen = false;
        HttpAnswer head;
        bool readerStopped = false;
        bool cancelledInChunk = false;
        bool inChunk = false;
        // Traffic.
        QString origin;
        quint64 reading = 0; // its beginReading, or 0
        QString network;
        bool holdsPlace = false;
        qint64 sentAt = -1; // ms of m_clock when it went to the transport
        qint64 bytes = 0;   // body bytes taken (this hop)
        bool overBudget = false;
        QByteArray body; // a plain read's body, as it comes
        // A conditional request: the kept answer it was asked against, and
        // the body being taken to be kept (while cacheable).
        bool conditional = false;
        bool cacheable = false;
        QByteArray taken;
        qint64 reserved = 0;
    };
    struct Reading
    {
        QString origin;
        QString network;
        qint64 bytesLeft = 0;
        int users = 0; // beginReading calls not yet ended
    };

    void send(quint64 ticket);
    void dispatch(quint64 ticket);
    void answered(quint64 ticket, const HttpAnswer &answer);
    void finish(quint64 ticket, SiteAnswer answer);
    void replay(quint64 ticket, const SiteValidators::Entry &entry);
    // Counts a body's bytes against its budgets; false when one is spent.
    bool take(Read &read, qsizetype size);
    bool budgetSpent(const Read &read);
    void keepTaken(Read &read, const char *data, qsizetype size);
    void dropTaken(Read &read);
    void freePlace(Read &read);
    void startWaiting();
    void watch();
    int networkShare() const;

    Settings m_settings;
    OutboundClient m_client;
    OutboundConnection::HostLookup m_lookup;
    OutboundConnection::AddressFilter m_filter;
    LogSink m_log;
    std::unordered_map<quint64, Read> m_reads; // entries stay in place while others come and go
    QElapsedTimer m_clock;
    quint64 m_nextTicket = 1;
    // Traffic: places held (all, per network), reads waiting for one, the
    // readings open, the bytes of each site this hour, owned sites.
    int m_places = 0;
    QHash<QString, int> m_networkPlaces;
    std::deque<quint64> m_waiting;
    std::unordered_map<quint64, Reading> m_readings;
    QHash<QString, quint64> m_readingOf; // origin -> its first open reading
    quint64 m_nextReading = 1;
    QHash<QString, qint64> m_siteBytes; // this hour's
    qint64 m_siteBytesHour = -1;
    QHash<QString, qint64> m_owned; // origin -> until (ms of m_clock)
    qsizetype m_ownedKept = 0;
    bool m_startQueued = false;
    SiteValidators m_validators;
    Traffic m_traffic;
    QTimer m_watch; // slow reads and reads waiting past their time
};

// The site reader's settings taken from the site's configured ones; no read
// outlives longestReadMs (the longest a submission may take).
SiteFetcher::Settings SiteFetcherSettings(const SiteSettings &site, int longestReadMs);
