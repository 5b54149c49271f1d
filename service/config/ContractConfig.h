#pragma once

#include "SettingRows.h"
#include "wire/WireContract.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// The service's configuration is a plain text file of "key = value" lines
// (SettingRows.h). Engine lines read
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

// The keys of the contract with the client and the engines: the engines and
// their channels, the sponsor, the shared IndexNow endpoints and the secret
// the site keys come from. Every room's own settings live in that room.
struct ContractConfig
{
    QList<EngineConfig> engines;
    SponsorConfig sponsor;
    QStringList indexNowEndpoints; // in fallback order
    QByteArray secret;             // key derivation secret; never logged

    const EngineConfig *engine(const QString &wireName) const;
    bool usesIndexNow() const;
    // The shared endpoints, then each participant's own, without repeats.
    QStringList indexNowFallbackOrder() const;
};

// The rows of the contract's keys (engine, sponsor-*, indexnow-endpoint,
// secret), reading into config.
SettingRows ContractSettingKeys(ContractConfig *config);
// What is wrong with the contract once the whole file is read (the number of
// engines, clashing wire names, the sponsor link, what IndexNow needs).
QStringList ContractProblems(const ContractConfig &config);

// An absolute http or https address with a host; no user name or password.
bool IsEngineAddress(const QString &text);

// True for a wire name the client can carry: 1 to 20 of A-Z a-z 0-9 _ . -
bool IsValidWireName(const QString &name);
// Sponsor texts travel inside HTML comments that the client reads after
// dropping commas and CR LF: empty text or error text saying what is wrong.
QString SponsorTextProblem(const QString &text);
