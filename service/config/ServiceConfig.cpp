/*
 * Turns the text of the service's configuration file into a ServiceConfig and a list of the
 * problems found in it. LoadServiceConfig reads the file and hands its bytes to
 * ParseServiceConfig, which goes through them line by line, stores values and notes problems with
 * their line number. A bad line does not stop the reading, so an operator sees the problems
 * together. Checks that need the whole file come after the loop, as does the choice between the
 * environment's secret and the file's. The result is ok only when the list of errors is empty.
 */
#include "ServiceConfig.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

// Gives back the word that the engine line uses for the channel, so this switch and the channel
// branches of ParseServiceConfig have to change together.
QString ChannelName(Channel channel)
{
    switch (channel) {
    case Channel::IndexNow: return QStringLiteral("indexnow");
    case Channel::XmlRpc: return QStringLiteral("xmlrpc");
    case Channel::WebSub: return QStringLiteral("websub");
    case Channel::GetTemplate: return QStringLiteral("get");
    case Channel::None: return QStringLiteral("none");
    }
    return QStringLiteral("none");
}

// Compares with case, although ParseServiceConfig refuses two names that differ only in case. The
// result points into the engines list and lasts only until that list changes or the config goes
// away; callers have to expect null for an unknown name.
const EngineConfig *ServiceConfig::engine(const QString &wireName) const
{
    for (const EngineConfig &e : engines) {
        if (e.wireName == wireName)
            return &e;
    }
    return nullptr;
}

bool ServiceConfig::usesIndexNow() const
{
    return std::any_of(engines.cbegin(), engines.cend(),
                       [](const EngineConfig &e) { return e.channel == Channel::IndexNow; });
}

QStringList ServiceConfig::indexNowFallbackOrder() const
{
    // Starts from a copy of the shared endpoints, so those keep their place at the front and the
    // config itself stays unchanged.
    QStringList order = indexNowEndpoints;
    for (const EngineConfig &e : engines) {
        // An engine whose endpoint is already listed adds nothing: shared A with engines at A, D
        // and D gives A, D.
        if (e.channel == Channel::IndexNow && !e.endpoint.isEmpty() && !order.contains(e.endpoint))
            order.append(e.endpoint);
    }
    // Still needed after the loop, since the same indexnow-endpoint line may stand twice in the
    // file and the parser appends both.
    order.removeDuplicates();
    return order;
}

bool IsValidWireName(const QString &name)
{
    // Being static, the pattern is compiled on the first call only. It needs at least one
    // character, so an empty name fails.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]{1,20}$"));
    return pattern.match(name).hasMatch();
}

// Returns the first problem it meets, so a text with both a comma and a line break is reported for
// the comma alone. The result begins with a verb because the caller puts the key in front.
QString SponsorTextProblem(const QString &text)
{
    if (text.contains(QLatin1Char(',')))
        return QStringLiteral("contains a comma, which the client drops");
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
        return QStringLiteral("contains a line break");
    if (text.contains(QStringLiteral("-->")) || text.contains(QStringLiteral("--")))
        return QStringLiteral("contains \"--\", which would end the marker's comment");
    return {};
}

namespace {

// An absolute http or https address with a host; no user name or password.
bool IsEngineAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // A user name or password in the address is refused, which keeps credentials out of the
    // endpoints. The host test turns away relative addresses, which can be valid for QUrl.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Both limits are included. The target is written only on success, so a refused value leaves the
// setting as it was before the line.
bool ParseInt(const QString &text, int low, int high, int *out)
{
    bool ok = false;
    // The conversion fails for empty text, for fractions such as 1.5, for units such as 10s and
    // for numbers too large for an int; ok tells these from a real 0.
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// A GET template may carry {url} and {email} only in its query, so that no
// submitted value can change where the request goes.
QString TemplateProblem(const QString &tmpl)
{
    if (!tmpl.contains(QStringLiteral("{url}")))
        return QStringLiteral("a get template needs {url}");
    // This is -1 when the template has no query, and then a placeholder found anywhere is refused
    // by the test below.
    const qsizetype query = tmpl.indexOf(QLatin1Char('?'));
    for (const QString &placeholder : {QStringLiteral("{url}"), QStringLiteral("{email}")}) {
        const qsizetype at = tmpl.indexOf(placeholder);
        if (at >= 0 && (query < 0 || at < query))
            return QStringLiteral("%1 may stand only in the query of a get template").arg(placeholder);
    }
    // The address is checked with the placeholders filled in, since the template itself is not yet
    // an address. A misspelt {mail} survives the replacement and is caught by its braces.
    QString probe = tmpl;
    probe.replace(QStringLiteral("{url}"), QStringLiteral("x")).replace(QStringLiteral("{email}"), QStringLiteral("x"));
    if (probe.contains(QLatin1Char('{')) || probe.contains(QLatin1Char('}')))
        return QStringLiteral("unknown placeholder (only {url} and {email})");
    if (!IsEngineAddress(probe))
        return QStringLiteral("not an absolute http or https address");
    return {};
}

} // namespace

// Single values may be given again, and the last accepted one counts; engine, trusted-proxy and
// indexnow-endpoint lines add up instead. A key that is absent leaves its field at the value a new
// ServiceConfig starts with.
ConfigResult ParseServiceConfig(const QByteArray &text, const QByteArray &environmentSecret)
{
    ConfigResult result;
    ServiceConfig &config = result.config;
    QStringList &errors = result.errors;
    QByteArray fileSecret;

    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Trimming also removes the carriage return that a file with CR LF line ends leaves after
        // the split.
        const QString line = QString::fromUtf8(lines.at(i)).trimmed();
        // Editors count lines from 1 and the loop from 0. Blank and comment lines are counted too,
        // so the number matches the file.
        const QString where = QStringLiteral("line %1: ").arg(i + 1);
        // A # starts a comment only at the beginning of a line; after a value it is part of that
        // value.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The first equals sign ends the key and later ones belong to the value, which a get
        // template with a query such as ?u={url} depends on.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Covers both a line without an equals sign (-1) and one with nothing before it (0).
        if (eq <= 0) {
            errors << where + QStringLiteral("expected \"key = value\"");
            continue;
        }
        // Keys are compared in lower case, so they may be written in any case. The value keeps its
        // case, and branches that do not care about it lower it themselves.
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed();

        if (key == QLatin1String("engine")) {
            const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // A get template must not contain a blank, because the blank would split it into a
            // further part.
            if (parts.size() < 2 || parts.size() > 3) {
                errors << where + QStringLiteral("engine needs a wire name, a channel and maybe an endpoint");
                continue;
            }
            EngineConfig e;
            e.wireName = parts.at(0);
            const QString channel = parts.at(1).toLower();
            e.endpoint = parts.size() > 2 ? parts.at(2) : QString();
            // A bad name, and likewise an unknown channel, skips the append. The engine then
            // counts as absent, so the check of the number of engines after the loop can report a
            // second error for the same line.
            if (!IsValidWireName(e.wireName)) {
                errors << where + QStringLiteral("wire name must be 1 to 20 of A-Z a-z 0-9 _ . -");
                continue;
            }
            if (channel == QLatin1String("indexnow")) {
                e.channel = Channel::IndexNow;
                // The endpoint is optional here, because an IndexNow engine can use the shared
                // ones. Whether there is any endpoint at all is known only after the loop.
                if (!e.endpoint.isEmpty() && !IsEngineAddress(e.endpoint))
                    errors << where + QStringLiteral("endpoint is not an absolute http or https address");
            } else if (channel == QLatin1String("xmlrpc") || channel == QLatin1String("websub")) {
                e.channel = channel == QLatin1String("xmlrpc") ? Channel::XmlRpc : Channel::WebSub;
                // A left-out endpoint is an empty text, which is no engine address, so this one
                // test covers missing and malformed.
                if (!IsEngineAddress(e.endpoint))
                    errors << where + QStringLiteral("%1 needs an absolute http or https endpoint").arg(channel);
            } else if (channel == QLatin1String("get")) {
                e.channel = Channel::GetTemplate;
                const QString problem = TemplateProblem(e.endpoint);
                if (!problem.isEmpty())
                    errors << where + problem;
            } else if (channel == QLatin1String("none")) {
                e.channel = Channel::None;
                if (!e.endpoint.isEmpty())
                    errors << where + QStringLiteral("an engine without a channel takes no endpoint");
            } else {
                errors << where + QStringLiteral("unknown channel \"%1\"").arg(channel);
                continue;
            }
            // Reached with a bad endpoint too: the error is already noted, and the engine keeps
            // its place so that the number of engines still comes out right.
            config.engines.append(e);
        } else if (key.startsWith(QLatin1String("sponsor-"))) {
            // The text is checked before the key is known to exist, so a misspelt sponsor key with
            // a comma in its value gives two errors. A text with a problem is stored all the same;
            // the error keeps the result from being ok.
            const QString problem = SponsorTextProblem(value);
            if (!problem.isEmpty())
                errors << where + key + QLatin1Char(' ') + problem;
            if (key == QLatin1String("sponsor-title"))
                config.sponsor.title = value;
            else if (key == QLatin1String("sponsor-link"))
                config.sponsor.link = value;
            else if (key == QLatin1String("sponsor-message"))
                config.sponsor.message = value;
            else if (key == QLatin1String("sponsor-adtype"))
                config.sponsor.adType = value;
            else
                errors << where + QStringLiteral("unknown key \"%1\"").arg(key);
        } else if (key == QLatin1String("secret")) {
            // Kept aside and not put into the config yet, since the environment's secret may take
            // its place after the loop.
            fileSecret = value.toUtf8();
        } else if (key == QLatin1String("trusted-proxy")) {
            // Addresses or networks, separated by blanks or commas; the key may
            // repeat. "unix" stands for a peer on the service's Unix socket.
            const QStringList items = value.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
            // A value of nothing but separators leaves no items and would otherwise pass without a
            // word.
            if (items.isEmpty())
                errors << where + QStringLiteral("trusted-proxy needs at least one address");
            // Each item is judged alone: a bad one adds an error while the good ones around it are
            // still taken.
            for (const QString &item : items) {
                if (item == QLatin1String("unix")) {
                    config.trustUnixPeers = true;
                    continue;
                }
                AddressRange range;
                QString problem;
                if (ParseAddressRange(item, &range, &problem))
                    config.trustedProxies.append(range);
                else
                    errors << where + QStringLiteral("trusted-proxy ") + problem;
            }
        } else if (key == QLatin1String("site-host")) {
            const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // A name is one letter or digit, or up to 253 characters (1 + 251 + 1) that begin and
            // end with one; underscores are refused.
            static const QRegularExpression name(QStringLiteral("^[a-z0-9]([a-z0-9.-]{0,251}[a-z0-9])?$"));
            // value(1) gives an empty text when the second part is missing, where at(1) would be
            // out of range. QHostAddress does not resolve names, so anything but a literal IP
            // address leaves it null.
            const QHostAddress address(parts.value(1));
            // The number of parts is tested first because at(0) may be read only when there is a
            // part; the short circuit keeps an empty value from reaching it.
            if (parts.size() != 2 || !name.match(parts.at(0).toLower()).hasMatch() || address.isNull())
                errors << where + QStringLiteral("site-host takes a host name and an IP address");
            else
                config.siteHosts.insert(parts.at(0).toLower(), address);
        } else if (key == QLatin1String("allow-private-sites")) {
            // Takes yes, true and 1 or no, false and 0 in any case. Any other word is an error and
            // leaves the setting alone, so a typing mistake cannot switch it.
            const QString word = value.toLower();
            if (word == QLatin1String("yes") || word == QLatin1String("true") || word == QLatin1String("1"))
                config.allowPrivateSites = true;
            else if (word == QLatin1String("no") || word == QLatin1String("false") || word == QLatin1String("0"))
                config.allowPrivateSites = false;
            else
                errors << where + QStringLiteral("allow-private-sites must be yes or no");
        } else if (key == QLatin1String("database")) {
            // Only emptiness is checked here; whether the file or the server can be used does not
            // show at this point.
            if (value.isEmpty())
                errors << where + QStringLiteral("database needs a file or a postgresql:// address");
            else
                config.database = value;
        } else if (key == QLatin1String("database-password-file") || key == QLatin1String("redis-password-file")) {
            // An absolute path does not depend on the directory the service is started in. Only
            // the path is stored; the password file is not opened here.
            if (!value.startsWith(QLatin1Char('/')))
                errors << where + QStringLiteral("%1 must be an absolute path").arg(key);
            else if (key == QLatin1String("database-password-file"))
                config.databasePasswordFile = value;
            else
                config.redisPasswordFile = value;
        } else if (key == QLatin1String("redis")) {
            // Looks at the beginning only, and with case: host, port and database number are not
            // checked here.
            if (!value.startsWith(QLatin1String("redis://")))
                errors << where + QStringLiteral("redis must be an address of the form redis://host:port/db");
            else
                config.redis = value;
        } else if (key == QLatin1String("redis-key-prefix")) {
            static const QRegularExpression prefix(QStringLiteral("^[A-Za-z0-9_.:-]{1,64}$"));
            if (!prefix.match(value).hasMatch())
                errors << where + QStringLiteral("redis-key-prefix must be 1 to 64 of A-Z a-z 0-9 _ . : -");
            else
                config.redisKeyPrefix = value;
        } else if (key == QLatin1String("robots-agent")) {
            // Either a lone asterisk or a word of letters, underscores and hyphens. Digits, dots
            // and slashes are refused, so a name with a version behind it does not pass.
            static const QRegularExpression token(QStringLiteral("^(\\*|[A-Za-z_-]{1,64})$"));
            if (!token.match(value).hasMatch())
                errors << where + QStringLiteral("robots-agent must be * or 1 to 64 of A-Z a-z _ -");
            else
                config.robotsAgent = value;
        } else if (key == QLatin1String("indexnow-endpoint")) {
            // Each accepted line goes to the end of the list, which makes the order in the file
            // the order of fallback.
            if (!IsEngineAddress(value))
                errors << where + QStringLiteral("indexnow-endpoint is not an absolute http or https address");
            else
                config.indexNowEndpoints.append(value);
        } else {
            // Ties a key to the field it sets and its limits, so a further whole-number setting
            // needs one more row and no new branch. The target must be an int field of this
            // config.
            struct IntKey
            {
                const char *name;
                int *target;
                int low;
                int high;
            };
            // The table points into the config of this very call and is therefore built anew, not
            // static. Both limits of a row are allowed values, and the highest ones used are the
            // largest a 32-bit int can hold.
            const IntKey intKeys[] = {
                {"max-timeout-ms", &config.maxTimeoutMs, 50, 120000},
                {"submissions-per-minute", &config.submissionsPerMinute, 0, 1000000},
                {"submissions-per-minute-per-48", &config.submissionsPerMinutePer48, 0, 4000000},
                {"max-outbound-requests", &config.maxOutboundRequests, 1, 100000},
                {"max-connections-per-host", &config.maxConnectionsPerHost, 1, 1000},
                {"engine-burst", &config.engineBurst, 1, 100000},
                {"backoff-seconds", &config.backoffSeconds, 0, 86400},
                {"max-backoff-seconds", &config.maxBackoffSeconds, 0, 86400},
                {"indexnow-key-length", &config.indexNowKeyLength, 8, 64},
                {"retention-days", &config.retentionDays, 0, 36500},
                {"first-submission-days", &config.firstSubmissionDays, 1, 36500},
                {"indexnow-batch-size", &config.indexNowBatchSize, 1, 10000},
                {"key-match-seconds", &config.keyMatchSeconds, 0, 604800},
                {"resend-minutes", &config.resendMinutes, 0, 10080},
                {"site-checks-per-day", &config.siteChecksPerDay, 0, 10000000},
                {"indexnow-urls-per-submission", &config.indexNowUrlsPerSubmission, 0, 100000000},
                {"indexnow-urls-per-site-per-day", &config.indexNowUrlsPerSiteDay, 0, 1000000000},
                {"indexnow-urls-per-network-per-day", &config.indexNowUrlsPerNetworkDay, 0, 1000000000},
                {"indexnow-urls-per-hour", &config.indexNowUrlsPerHour, 0, 1000000000},
                {"max-connections", &config.maxConnections, 1, 1000000},
                {"max-connections-per-client", &config.maxConnectionsPerClient, 1, 1000000},
                {"max-connections-per-48", &config.maxConnectionsPer48, 1, 4000000},
                {"request-time-limit-ms", &config.requestTimeLimitMs, 100, 600000},
                {"idle-time-limit-ms", &config.idleTimeLimitMs, 100, 600000},
                {"refusal-records-per-minute", &config.refusalRecordsPerMinute, 0, 1000000},
                {"database-check-ms", &config.databaseCheckMs, 50, 3600000},
                {"page-retention-days", &config.pageRetentionDays, 1, 36500},
                {"page-report-days", &config.pageReportDays, 0, 3650},
                {"stop-seconds", &config.stopSeconds, 0, 3600},
                {"max-site-reads", &config.maxSiteReads, 1, 100000},
                {"site-read-burst", &config.siteReadBurst, 1, 100000},
                {"site-bytes-per-reading", &config.siteBytesPerReading, 0, 2147483647},
                {"site-bytes-per-site-per-hour", &config.siteBytesPerSiteHour, 0, 2147483647},
                {"site-reads-share-per-network", &config.siteReadsSharePerNetwork, 0, 100},
                {"site-read-min-bytes-per-second", &config.siteReadMinBytesPerSecond, 0, 1073741824},
                {"site-read-min-rate-after-ms", &config.siteReadMinRateAfterMs, 100, 600000},
                {"robots-time-limit-ms", &config.robotsTimeLimitMs, 100, 120000},
                {"robots-max-bytes", &config.robotsMaxBytes, 1024, 52428800},
                {"key-file-time-limit-ms", &config.keyFileTimeLimitMs, 100, 120000},
                {"site-cache-bytes", &config.siteCacheBytes, 0, 2147483647},
                {"sitemap-urls-per-file", &config.sitemapUrlsPerFile, 1, 50000000},
                {"sitemap-bytes-per-file", &config.sitemapBytesPerFile, 1024, 1073741824},
                {"sitemap-files-per-site", &config.sitemapFilesPerSite, 1, 100000},
                {"sitemap-urls-per-site", &config.sitemapUrlsPerSite, 1, 100000000},
                {"site-reading-memory", &config.siteReadingMemoryMiB, 16, 1048576},
            };
            // The integer table, site-ports and the rates are tried one after the other; each sets
            // this when it knows the key, even if the value is bad, so a bad value is not also
            // reported as an unknown key.
            bool known = false;
            for (const IntKey &k : intKeys) {
                if (key == QLatin1String(k.name)) {
                    known = true;
                    // With max-timeout-ms = 20 the value is below 50: the error names the range
                    // from 50 to 120000 and the field keeps what it had.
                    if (!ParseInt(value, k.low, k.high, k.target))
                        errors << where
                                + QStringLiteral("%1 must be a whole number from %2 to %3")
                                      .arg(key)
                                      .arg(k.low)
                                      .arg(k.high);
                }
            }
            if (key == QLatin1String("site-ports")) {
                known = true;
                // Collected apart from the config, so that the ports are replaced as a whole or
                // not at all.
                QList<int> ports;
                for (const QString &part : value.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                    int port = 0;
                    if (!ParseInt(part, 1, 65535, &port)) {
                        // One bad port empties the list, and the test below then reports it just
                        // as it does an empty value. For "80 443 70000" the first two are dropped
                        // as well and the earlier ports stay in force.
                        ports.clear();
                        break;
                    }
                    ports.append(port);
                }
                if (ports.isEmpty())
                    errors << where
                            + QStringLiteral("site-ports must be port numbers from 1 to 65535 separated by blanks");
                else
                    config.sitePorts = ports;
            }
            if (key == QLatin1String("engine-requests-per-second") || key == QLatin1String("site-reads-per-second")
                || key == QLatin1String("site-reads-per-second-owned")) {
                known = true;
                bool ok = false;
                // Rates may be fractions: 0.5 is one request in two seconds. All three keys share
                // this check, and only the branches below tell them apart.
                const double rate = value.toDouble(&ok);
                if (!ok || rate < 0)
                    errors << where + QStringLiteral("%1 must be a number of 0 or more").arg(key);
                else if (key == QLatin1String("site-reads-per-second-owned"))
                    config.siteReadsPerSecondOwned = rate;
                else if (key == QLatin1String("site-reads-per-second"))
                    config.siteReadsPerSecond = rate;
                else
                    config.engineRequestsPerSecond = rate;
            }
            // Tested after all the lookups above, so a misspelt key is reported and not silently
            // ignored.
            if (!known)
                errors << where + QStringLiteral("unknown key \"%1\"").arg(key);
        }
    }

    // An empty environment secret counts as not set. The choice has to be made before the length
    // check below, which must see the secret that will really be used.
    config.secret = environmentSecret.isEmpty() ? fileSecret : environmentSecret;

    // These errors carry no line number, since they concern the file as a whole.
    if (config.engines.size() != EngineCount)
        errors << QStringLiteral("the client reads exactly %1 engines; the file names %2")
                      .arg(EngineCount)
                      .arg(config.engines.size());

    // Wire names are found in the page without regard to case, and the client
    // takes the first "--\ndocument.<name>.src" it finds: no name may repeat
    // another in any case, nor begin with another name followed by ".src".
    // Each name is looked up under its own lower-case form and under every
    // prefix that a ".src" follows, so the check is linear in the names.
    QHash<QString, qsizetype> firstByName;
    // Maps each lower-case name to the index of its first engine. A repeat is reported and not
    // inserted, so later repeats are also compared with the first one.
    for (qsizetype b = 0; b < config.engines.size(); ++b) {
        const QString name = config.engines.at(b).wireName.toLower();
        const auto same = firstByName.constFind(name);
        if (same != firstByName.cend())
            errors << QStringLiteral("engine \"%1\" clashes with \"%2\" (names must differ in more than case)")
                          .arg(config.engines.at(b).wireName, config.engines.at(*same).wireName);
        else
            firstByName.insert(name, b);
    }
    // Needs the finished map: with "foo.src" on an earlier line than "foo", a single pass would
    // not yet know the shorter name.
    for (qsizetype b = 0; b < config.engines.size(); ++b) {
        const QString name = config.engines.at(b).wireName.toLower();
        // Starting again at p + 1 finds each further ".src". For "bar.src.src" the lookups are
        // "bar" and "bar.src", and each one that is another engine's name gives its own error.
        for (qsizetype p = name.indexOf(QLatin1String(".src")); p > 0; p = name.indexOf(QLatin1String(".src"), p + 1)) {
            const auto a = firstByName.constFind(name.left(p));
            if (a != firstByName.cend())
                errors << QStringLiteral("engine \"%1\" clashes with \"%2\" (names must differ in more than case)")
                              .arg(config.engines.at(b).wireName, config.engines.at(*a).wireName);
        }
    }

    // The link may be left out. Its text was checked for commas and dashes when the line was read;
    // here it must also be an address.
    if (!config.sponsor.link.isEmpty() && !IsEngineAddress(config.sponsor.link))
        errors << QStringLiteral("sponsor-link must be an http or https address");

    if (config.usesIndexNow()) {
        // Empty only if there is no shared endpoint and no IndexNow engine brings its own; one of
        // either is enough.
        if (config.indexNowFallbackOrder().isEmpty())
            errors << QStringLiteral("IndexNow engines need an indexnow-endpoint");
        // The size is that of the byte array, so a secret from the file is measured in its UTF-8
        // bytes. A missing secret has size 0 and fails here too.
        if (config.secret.size() < 16)
            errors << QStringLiteral("IndexNow engines need a secret of at least 16 characters (the %1 environment "
                                     "variable, the credential \"secret\" or a secret entry)")
                          .arg(QLatin1String(SecretEnvironmentVariable));
    }

    // Set last, after the checks on the whole file, because any error added later would not be
    // reflected in it.
    result.ok = errors.isEmpty();
    return result;
}

// Only opens and reads the file; the environment's secret is passed through to the parser. An
// error in opening is returned in the same list as parse errors, so a caller has one place to
// look.
ConfigResult LoadServiceConfig(const QString &path, const QByteArray &environmentSecret)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ConfigResult result;
        // The two-argument form of arg fills both places in one step, so a percent sign in the
        // path is not taken for a placeholder.
        result.errors << QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return result;
    }
    return ParseServiceConfig(file.readAll(), environmentSecret);
}
