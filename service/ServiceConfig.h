#pragma once

#include <QByteArray>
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
    QString wireName;   // 1 to 20 of A-Z a-z 0-9 _ . -
    Channel channel = Channel::None;
    QString endpoint;   // xmlrpc, websub: the URL; get: the template with {url} and {email};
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
constexpr int EngineCount = 40;
// The longest wire name the client takes.
constexpr int MaxWireNameLength = 20;

// The environment variable that holds the IndexNow key secret; it wins over
// a "secret" entry of the configuration file.
inline constexpr char SecretEnvironmentVariable[] = "QUILLOMAT_SERVICE_SECRET";

struct ServiceConfig
{
    QList<EngineConfig> engines;
    SponsorConfig sponsor;
    QStringList indexNowEndpoints;   // in fallback order
    QByteArray secret;               // key derivation secret; never logged

    int maxTimeoutMs = 15000;        // caps the timeout a request asks for
    int submissionsPerMinute = 10;   // per client address; 0 = no limit
    int maxOutboundRequests = 200;   // requests to engines in flight at once
    int maxConnectionsPerHost = 6;   // in flight to one engine origin at once
    double engineRequestsPerSecond = 10.0; // pacing per engine origin; 0 = no pacing
    int engineBurst = 10;            // requests an idle origin may take at once
    int backoffSeconds = 60;         // hold-back after a 429 without Retry-After
    int maxBackoffSeconds = 3600;    // longest Retry-After honoured
    int indexNowKeyLength = 32;      // 8 to 64 hexadecimal characters

    // The record: an SQLite file, or a postgresql:// address shared by
    // several instances; empty = the command line's choice.
    QString database;
    // redis://host:port/db: the client count, the engines' pace and their
    // hold-back kept in Redis for every instance; empty = in this process.
    QString redis;
    QString redisKeyPrefix = QStringLiteral("quillomat:");

    const EngineConfig *engine(const QString &wireName) const;
    bool usesIndexNow() const;
    // The shared endpoints, then each participant's own, without repeats.
    QStringList indexNowFallbackOrder() const;
};

struct ConfigResult
{
    bool ok = false;
    ServiceConfig config;
    QStringList errors;   // "line 12: ..." texts; never quote the secret
};

// Parses the configuration text. environmentSecret, when not empty, replaces
// the file's "secret" entry.
ConfigResult ParseServiceConfig(const QByteArray &text, const QByteArray &environmentSecret);
// Reads the file and the secret from the environment variable.
ConfigResult LoadServiceConfig(const QString &path);

// True for a wire name the client can carry: 1 to 20 of A-Z a-z 0-9 _ . -
bool IsValidWireName(const QString &name);
// Sponsor texts travel inside HTML comments that the client reads after
// dropping commas and CR LF: empty text or error text saying what is wrong.
QString SponsorTextProblem(const QString &text);
