#pragma once

#include "AddressRange.h"
#include "wire/WireContract.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// The service's configuration: a plain text file of "key = value" lines.
// Blank lines and lines starting with "#" are ignored. Engine lines read
//   engine = <wire name> <channel> [<endpoint>]
// with the channel one of indexnow, xmlrpc, websub, get, none.

enum class Channel { IndexNow, XmlRpc, WebSub, GetTemplate, None };

QString ChannelName(Channel channel);

struct EngineConfig
{
    QString wireName; // 1 to 20 of A-Z a-z 0-9 _ . -
    Channel channel = Channel::None;
    QString endpoint; // xmlrpc, websub: the URL; get: the template with {url} and {email};
                      // indexnow: optional participant endpoint, tried after the shared ones
};

struct SponsorConfig
{
    QString title;
    QString link;
    QString message;
    QString adType;
};

// The number of engines the client reads from the update page.
constexpr int EngineCount = EngineSlotCount;
// The longest wire name the client takes.
constexpr int MaxWireNameLength = int(Wire::MaxWireNameLength);

// The environment variable that holds the IndexNow key secret; it wins over
// the service manager's credential "secret", which wins over a "secret" entry
// of the configuration file.
inline constexpr char SecretEnvironmentVariable[] = "QUILLOMAT_SERVICE_SECRET";

struct ServiceConfig
{
    QList<EngineConfig> engines;
    SponsorConfig sponsor;
    QStringList indexNowEndpoints; // in fallback order
    QByteArray secret;             // key derivation secret; never logged

    int maxTimeoutMs = 15000;      // caps the timeout a request asks for
    int submissionsPerMinute = 10; // per client address; 0 = no limit
    // Per IPv6 /48, all its /64 clients together; -1 = four times submissionsPerMinute, 0 = no limit.
    int submissionsPerMinutePer48 = -1;
    int maxOutboundRequests = 200;         // requests to engines in flight at once
    int maxConnectionsPerHost = 6;         // in flight to one engine origin at once
    double engineRequestsPerSecond = 10.0; // pacing per engine origin; 0 = no pacing
    int engineBurst = 10;                  // requests an idle origin may take at once
    int backoffSeconds = 60;               // hold-back after a 429 without Retry-After
    int maxBackoffSeconds = 3600;          // longest Retry-After honoured
    int indexNowKeyLength = 32;            // 8 to 64 hexadecimal characters
    int retentionDays = 90;                // older records lose e-mail and client; 0 = kept
    // Sending a site's pages to IndexNow.
    int firstSubmissionDays = 30;  // a site's first submission sends the pages changed within this many days
    int indexNowBatchSize = 10000; // addresses per IndexNow POST (the protocol's most)
    int keyMatchSeconds = 3600;    // a key file found holding the key is not read again for this long; 0 = always
    // Page addresses sent to IndexNow at most (0 = no cap): the rest stay due.
    int indexNowUrlsPerSubmission = 50000;  // by one submission
    int indexNowUrlsPerSiteDay = 200000;    // for one site a UTC day
    int indexNowUrlsPerNetworkDay = 500000; // for the clients of one /24 or /48 a UTC day
    int indexNowUrlsPerHour = 1000000;      // for the whole service (every instance) an hour
    QList<AddressRange> trustedProxies;     // peers whose X-Forwarded-For is believed
    // "trusted-proxy = unix": a peer on the service's Unix socket is a trusted
    // proxy. Without it every connection there counts as one client, "unix".
    bool trustUnixPeers = false;
    // WebSub engines read the site's home page for its feeds: only on public
    // addresses unless this is set (tests and loopback demonstrations).
    bool allowPrivateSites = false;
    // Fixed addresses of site names, used before the system's resolver when
    // the service reads a site's page ("site-host = name address"): lets a
    // demonstration name a site on this machine without any DNS. The
    // address check above still applies to them.
    QHash<QString, QHostAddress> siteHosts;
    // Reading sites (the home page for feeds, robots.txt, sitemaps, the key
    // file) has a transport budget of its own, apart from the engines'.
    int maxSiteReads = 64;                 // site requests in flight at once, all sites
    double siteReadsPerSecond = 5.0;       // pace per site origin; 0 = unpaced
    int siteReadBurst = 5;                 // requests an idle site origin may take at once
    double siteReadsPerSecondOwned = 20.0; // pace of a site whose key file holds its key
    // What reading one site may cost it (body bytes on the wire; 0 = no bound).
    int siteBytesPerReading = 128 * 1048576;  // while one submission reads it
    int siteBytesPerSiteHour = 256 * 1048576; // in a clock hour, all submissions
    int siteReadsSharePerNetwork = 25;        // percent of max-site-reads one client network may hold
    int siteReadMinBytesPerSecond = 1024;     // a slower read is dropped ...
    int siteReadMinRateAfterMs = 5000;        // ... once this long has passed
    int robotsTimeLimitMs = 3000;             // robots.txt: its own time limit
    int robotsMaxBytes = 512 * 1024;          // and size limit
    int keyFileTimeLimitMs = 3000;            // the key file's time limit
    int siteCacheBytes = 64 * 1048576;        // answers kept for conditional requests
    // Bounds of reading a site's sitemaps.
    int sitemapUrlsPerFile = 50000;         // entries read from one file
    int sitemapBytesPerFile = 50 * 1048576; // uncompressed bytes read from one file
    int sitemapFilesPerSite = 200;          // urlset files read per site (indexes not counted)
    int sitemapUrlsPerSite = 1000000;       // entries kept per site
    // What goes to IndexNow besides the settings above: a page IndexNow
    // took is not sent again within resendMinutes; a site's pages are
    // checked at most siteChecksPerDay times a day; robotsAgent names the
    // robots.txt group and agent-named robots directives obeyed (a product
    // token, or "*" for what is said to all robots only).
    int resendMinutes = 10;
    int siteChecksPerDay = 20000;
    QString robotsAgent = QStringLiteral("*");
    int siteReadingMemoryMiB = 512; // all sitemap readings at once (pages, reading state)

    // Client connections and what a client may ask.
    int maxConnections = 512;         // open at once; more wait in the listen queue
    int maxConnectionsPerClient = 16; // open at once from one client (an IPv6 client: its /64)
    int maxConnectionsPer48 = -1;     // open at once from one IPv6 /48; -1 = four times maxConnectionsPerClient
    int requestTimeLimitMs = 10000;   // the request head must arrive within this (408)
    int idleTimeLimitMs = 5000;       // longest pause while the head arrives (408)
    int refusalRecordsPerMinute = 20; // refusals recorded per client and minute; the rest only counted
    QList<int> sitePorts = {80, 443}; // the ports a submitted site address may name

    // The record: an SQLite file, or a postgresql:// address shared by
    // several instances; empty = the command line's choice.
    QString database;
    // A file holding the database's password, when the address has none
    // (the credential "database-password" of the service manager comes first).
    QString databasePasswordFile;
    int databaseCheckMs = 5000; // the record is asked this often whether it answers
    int pageRetentionDays = 90; // rows of pages absent from their site's sitemaps this long are removed
    int pageReportDays = 7;     // a submission's page list is kept (and its token answers) this long
    int stopSeconds = 20;       // at the stop, queued page rows are written for at most this long
    // redis://host:port/db: the client count, the engines' pace and their
    // hold-back kept in Redis for every instance; empty = in this process.
    QString redis;
    QString redisKeyPrefix = QStringLiteral("quillomat:");
    // A file holding Redis's password, when the address has none (the
    // credential "redis-password" comes first).
    QString redisPasswordFile;

    const EngineConfig *engine(const QString &wireName) const;
    // The limits of an IPv6 /48, their defaults filled in.
    int networkSubmissionsPerMinute() const
    {
        return submissionsPerMinutePer48 >= 0 ? submissionsPerMinutePer48 : 4 * submissionsPerMinute;
    }
    int networkConnections() const
    {
        return maxConnectionsPer48 >= 0 ? maxConnectionsPer48 : 4 * maxConnectionsPerClient;
    }
    bool usesIndexNow() const;
    // The shared endpoints, then each participant's own, without repeats.
    QStringList indexNowFallbackOrder() const;
};

struct ConfigResult
{
    bool ok = false;
    ServiceConfig config;
    QStringList errors; // "line 12: ..." texts; never quote the secret
};

// Parses the configuration text. environmentSecret, when not empty, replaces
// the file's "secret" entry.
ConfigResult ParseServiceConfig(const QByteArray &text, const QByteArray &environmentSecret);
// Reads the file and parses it as above. The caller finds the secret (the
// program: the environment variable, else the service manager's credential).
ConfigResult LoadServiceConfig(const QString &path, const QByteArray &environmentSecret);

// True for a wire name the client can carry: 1 to 20 of A-Z a-z 0-9 _ . -
bool IsValidWireName(const QString &name);
// Sponsor texts travel inside HTML comments that the client reads after
// dropping commas and CR LF: empty text or error text saying what is wrong.
QString SponsorTextProblem(const QString &text);
