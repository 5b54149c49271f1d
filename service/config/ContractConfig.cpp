/*
 * Reads and checks the settings that the service shares with its client and the engines.
 * ContractSettingKeys builds rows whose callbacks write a value into one ContractConfig and return
 * a problem text, empty when the value is fine. Once the whole file is read, ContractProblems
 * judges what a single line cannot show, such as the number of engines, clashing names and what
 * IndexNow needs. The rows hold bare pointers into the config, so it has to stay alive and in
 * place for as long as they are used.
 */
#include "ContractConfig.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

QString ChannelName(Channel channel)
{
    switch (channel) {
    case Channel::IndexNow: return QStringLiteral("indexnow");
    case Channel::XmlRpc: return QStringLiteral("xmlrpc");
    case Channel::WebSub: return QStringLiteral("websub");
    case Channel::GetTemplate: return QStringLiteral("get");
    case Channel::None: return QStringLiteral("none");
    }
    // Reached only by a value outside the enum. The switch has no default, which lets a compiler
    // warn when a new channel is given no name.
    return QStringLiteral("none");
}

// The name must match in case too, unlike in the clash check of ContractProblems. The pointer
// leads into the engines list, so a later append may leave it dangling; null means that no engine
// has the name.
const EngineConfig *ContractConfig::engine(const QString &wireName) const
{
    for (const EngineConfig &e : engines) {
        if (e.wireName == wireName)
            return &e;
    }
    return nullptr;
}

bool ContractConfig::usesIndexNow() const
{
    return std::any_of(engines.cbegin(), engines.cend(),
                       [](const EngineConfig &e) { return e.channel == Channel::IndexNow; });
}

// Shared endpoints A and B with IndexNow engines at B and C give A, B, C: the engine at B adds
// nothing and C goes last. An engine without an endpoint of its own relies on the shared ones.
QStringList ContractConfig::indexNowFallbackOrder() const
{
    QStringList order = indexNowEndpoints;
    for (const EngineConfig &e : engines) {
        if (e.channel == Channel::IndexNow && !e.endpoint.isEmpty() && !order.contains(e.endpoint))
            order.append(e.endpoint);
    }
    // The loop keeps the engines from adding repeats; this also drops repeats among the shared
    // endpoints, keeping the first of each.
    order.removeDuplicates();
    return order;
}

bool IsValidWireName(const QString &name)
{
    // Blanks are left out of the set, which fits the engine line, where a blank ends the name. The
    // hyphen stands last in the brackets so that it means itself and not a range.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]{1,20}$"));
    return pattern.match(name).hasMatch();
}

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

bool IsEngineAddress(const QString &text)
{
    // Strict mode refuses malformed text, where QUrl's tolerant default would try to repair it. An
    // empty text is not a valid QUrl, so a missing endpoint fails here as well.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

namespace {

// A GET template may carry {url} and {email} only in its query, so that no
// submitted value can change where the request goes.
QString TemplateProblem(const QString &tmpl)
{
    if (!tmpl.contains(QStringLiteral("{url}")))
        return QStringLiteral("a get template needs {url}");
    const qsizetype query = tmpl.indexOf(QLatin1Char('?'));
    for (const QString &placeholder : {QStringLiteral("{url}"), QStringLiteral("{email}")}) {
        // The first place is enough to check: if it lies after the first question mark, so do the
        // later ones. In /add/{url}?x=1 the placeholder is at 5 and the question mark at 10, so it
        // is refused.
        const qsizetype at = tmpl.indexOf(placeholder);
        if (at >= 0 && (query < 0 || at < query))
            return QStringLiteral("%1 may stand only in the query of a get template").arg(placeholder);
    }
    // A plain letter stands in for both placeholders, so any brace still left belongs to something
    // that would not be filled in, and the rest can be judged as an ordinary address.
    QString probe = tmpl;
    probe.replace(QStringLiteral("{url}"), QStringLiteral("x")).replace(QStringLiteral("{email}"), QStringLiteral("x"));
    if (probe.contains(QLatin1Char('{')) || probe.contains(QLatin1Char('}')))
        return QStringLiteral("unknown placeholder (only {url} and {email})");
    if (!IsEngineAddress(probe))
        return QStringLiteral("not an absolute http or https address");
    return {};
}

} // namespace

SettingRows ContractSettingKeys(ContractConfig *config)
{
    SettingRows rows;
    rows << CustomRow("engine", {}, [config](const QString &value) {
        // Runs of blanks count as one separator. A template with a blank inside makes a fourth
        // part and is refused by the count.
        const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() < 2 || parts.size() > 3)
            return QStringLiteral("engine needs a wire name, a channel and maybe an endpoint");
        EngineConfig e;
        e.wireName = parts.at(0);
        const QString channel = parts.at(1).toLower();
        e.endpoint = parts.size() > 2 ? parts.at(2) : QString();
        // A bad name, like an unknown channel below, returns before the append, so that engine is
        // also missing from the number ContractProblems compares.
        if (!IsValidWireName(e.wireName))
            return QStringLiteral("wire name must be 1 to 20 of A-Z a-z 0-9 _ . -");
        // A known channel with a bad endpoint still takes its place, so that
        // the count of engines says nothing misleading.
        QString problem;
        if (channel == QLatin1String("indexnow")) {
            e.channel = Channel::IndexNow;
            if (!e.endpoint.isEmpty() && !IsEngineAddress(e.endpoint))
                problem = QStringLiteral("endpoint is not an absolute http or https address");
        } else if (channel == QLatin1String("xmlrpc") || channel == QLatin1String("websub")) {
            e.channel = channel == QLatin1String("xmlrpc") ? Channel::XmlRpc : Channel::WebSub;
            if (!IsEngineAddress(e.endpoint))
                problem = QStringLiteral("%1 needs an absolute http or https endpoint").arg(channel);
        } else if (channel == QLatin1String("get")) {
            e.channel = Channel::GetTemplate;
            // Without an endpoint the template is empty and fails for its missing {url}.
            problem = TemplateProblem(e.endpoint);
        } else if (channel == QLatin1String("none")) {
            e.channel = Channel::None;
            if (!e.endpoint.isEmpty())
                problem = QStringLiteral("an engine without a channel takes no endpoint");
        } else {
            return QStringLiteral("unknown channel \"%1\"").arg(channel);
        }
        config->engines.append(e);
        return problem;
    });
    // Makes one row per sponsor field. The key and the target pointer are captured by value, since
    // the locals of this lambda are gone by the time the row is used.
    const auto sponsorRow = [](const char *name, QString *target) {
        const QString key = QLatin1String(name);
        return CustomRow(name, {}, [key, target](const QString &value) {
            *target = value;
            // The value is already stored by now: a problem is reported but does not undo the
            // assignment. The key goes in front because the problem text starts with a verb, as in
            // "sponsor-title contains a line break".
            const QString problem = SponsorTextProblem(value);
            return problem.isEmpty() ? QString() : key + QLatin1Char(' ') + problem;
        });
    };
    rows << sponsorRow("sponsor-title", &config->sponsor.title) << sponsorRow("sponsor-link", &config->sponsor.link)
         << sponsorRow("sponsor-message", &config->sponsor.message)
         << sponsorRow("sponsor-adtype", &config->sponsor.adType);
    rows << CustomRow("secret", {}, [config](const QString &value) {
        // A later secret line replaces an earlier one. The length is left to ContractProblems, as
        // it matters only when an engine uses IndexNow.
        config->secret = value.toUtf8();
        return QString();
    });
    rows << CustomRow("indexnow-endpoint", {}, [config](const QString &value) {
        if (!IsEngineAddress(value))
            return QStringLiteral("indexnow-endpoint is not an absolute http or https address");
        // Appending lets the key repeat, and the order of the lines becomes the order of fallback.
        config->indexNowEndpoints.append(value);
        return QString();
    });
    return rows;
}

QStringList ContractProblems(const ContractConfig &config)
{
    QStringList errors;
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
    // The first pass notes where each lower-case name first stands. Three equal names give two
    // errors, both against the first. It has to finish before the second pass, because the shorter
    // of two clashing names may come later in the list.
    for (qsizetype b = 0; b < config.engines.size(); ++b) {
        const QString name = config.engines.at(b).wireName.toLower();
        const auto same = firstByName.constFind(name);
        if (same != firstByName.cend())
            errors << QStringLiteral("engine \"%1\" clashes with \"%2\" (names must differ in more than case)")
                          .arg(config.engines.at(b).wireName, config.engines.at(*same).wireName);
        else
            firstByName.insert(name, b);
    }
    for (qsizetype b = 0; b < config.engines.size(); ++b) {
        const QString name = config.engines.at(b).wireName.toLower();
        // Tries each prefix in turn: for "foo.src.src" it looks up "foo" at 3 and "foo.src" at 7.
        // A prefix is shorter than the name itself, so a name cannot clash with itself here.
        for (qsizetype p = name.indexOf(QLatin1String(".src")); p > 0; p = name.indexOf(QLatin1String(".src"), p + 1)) {
            const auto a = firstByName.constFind(name.left(p));
            if (a != firstByName.cend())
                errors << QStringLiteral("engine \"%1\" clashes with \"%2\" (names must differ in more than case)")
                              .arg(config.engines.at(b).wireName, config.engines.at(*a).wireName);
        }
    }

    if (!config.sponsor.link.isEmpty() && !IsEngineAddress(config.sponsor.link))
        errors << QStringLiteral("sponsor-link must be an http or https address");

    // Endpoints and secret are demanded only when some engine uses IndexNow; a file without such
    // engines may leave both out.
    if (config.usesIndexNow()) {
        if (config.indexNowFallbackOrder().isEmpty())
            errors << QStringLiteral("IndexNow engines need an indexnow-endpoint");
        if (config.secret.size() < 16)
            errors << QStringLiteral("IndexNow engines need a secret of at least 16 characters (the %1 environment "
                                     "variable, the credential \"secret\" or a secret entry)")
                          .arg(QLatin1String(SecretEnvironmentVariable));
    }

    return errors;
}
