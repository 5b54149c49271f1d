#pragma once

#include "OutboundClient.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <unordered_map>

struct ServiceConfig;

// How one read of a site goes: the most body bytes taken (as they come on
// the wire), the time allowed for the whole read (redirects included), and
// whether a gzip-coded body is asked for (Accept-Encoding: gzip; the body
// is handed over as it came, still coded).
struct SiteFetchOptions
{
    qint64 maxBytes = 256 * 1024;
    int timeoutMs = 10000;
    bool acceptGzip = false;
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
    };

    void send(quint64 ticket);
    void answered(quint64 ticket, const HttpAnswer &answer);
    void finish(quint64 ticket, SiteAnswer answer);

    Settings m_settings;
    OutboundClient m_client;
    OutboundConnection::HostLookup m_lookup;
    OutboundConnection::AddressFilter m_filter;
    LogSink m_log;
    std::unordered_map<quint64, Read> m_reads; // entries stay in place while others come and go
    QElapsedTimer m_clock;
    quint64 m_nextTicket = 1;
};

// The site reader's settings taken from the configuration.
SiteFetcher::Settings SiteFetcherSettings(const ServiceConfig &config);
