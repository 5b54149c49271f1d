// quillomat-fake-engines: answers for the engines of a service configuration
// on 127.0.0.1, so that the service can be run on loopback and submitted to
// from the real client. Every endpoint of the configuration that lies on
// 127.0.0.1 or localhost gets a fake engine on its port; each answers as the
// command line says, or as its channel normally does.
#include "FakeEngine.h"
#include "ServiceConfig.h"
#include "SiteKey.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

// One endpoint of the configuration and the names it answers for.
struct Endpoint
{
    QString name; // an engine's wire name, or indexnow-<n> for a shared IndexNow endpoint
    Channel channel = Channel::None;
    QUrl url;
    // For a shared endpoint these are the IndexNow engines that have no endpoint of their own; for
    // any other it is the engine's own name.
    QStringList serves; // the engines whose submissions reach it
};

// The word goes into the listing printed at the start. The switch has no default, so a compiler
// can warn when a new channel is not handled here.
QString ChannelWord(Channel channel)
{
    switch (channel) {
    case Channel::IndexNow: return QStringLiteral("IndexNow");
    case Channel::XmlRpc: return QStringLiteral("XML-RPC ping");
    case Channel::WebSub: return QStringLiteral("WebSub hub");
    case Channel::GetTemplate: return QStringLiteral("GET address");
    case Channel::None: break;
    }
    return QStringLiteral("none");
}

// An answer as written on the command line: an HTTP status (100 to 599),
// "flerror" (XML-RPC: 200 with flerror 1), "silent" (never answers) or
// "cut" (closes in the middle of its answer).
bool ParseAnswer(const QString &text, Channel channel, FakeEngine::Behaviour *behaviour, QString *problem)
{
    // The answer is built in a local and copied out at the end, so a refused text leaves the
    // caller's behaviour as it was and sets the problem instead.
    FakeEngine::Behaviour b;
    if (text == QLatin1String("silent")) {
        b.silent = true;
    } else if (text == QLatin1String("cut")) {
        b.status = 200;
        // The body alone is longer than the 20 bytes that are sent, so the connection closes
        // before the answer is complete.
        b.body = QByteArray(64, 'x');
        b.cutAfterBytes = 20;
    } else if (text == QLatin1String("flerror")) {
        if (channel != Channel::XmlRpc) {
            *problem = QStringLiteral("flerror is an answer of XML-RPC ping servers only");
            return false;
        }
        // The refusal sits in the body: the HTTP status stays 200, so a client that looks at the
        // status alone would take the ping as accepted.
        b.status = 200;
        b.body = FakeEngine::xmlRpcAnswer(true, QStringLiteral("Not a weblog."));
    } else {
        bool ok = false;
        const int status = text.toInt(&ok);
        // A text that is no number, an empty one included, leaves ok false. 101 is refused
        // although it lies in the range, because in HTTP it announces a change of protocol and not
        // a final answer.
        if (!ok || status < 100 || status > 599 || status == 101) {
            *problem = QStringLiteral("\"%1\" is not an answer: use an HTTP status, flerror, silent or cut").arg(text);
            return false;
        }
        b.status = status;
        // An XML-RPC client reads the outcome from the body, so a 200 needs one that says so.
        // Other statuses go out with an empty body.
        if (channel == Channel::XmlRpc && status == 200)
            b.body = FakeEngine::xmlRpcAnswer(false, QStringLiteral("Thanks for the ping."));
        // Retry-After counts in seconds, so a client that heeds it waits a minute before it asks
        // again.
        if (status == 429)
            b.headers = {{"Retry-After", "60"}};
    }
    *behaviour = b;
    return true;
}

// What an endpoint answers unless told: the first shared IndexNow endpoint is
// busy (429), so that the fallback to the second shows; the others accept as
// their protocol does.
QString NormalAnswer(const Endpoint &endpoint)
{
    // The name is looked at before the channel. The text returned goes through ParseAnswer like
    // one from the command line, so this 429 gets its Retry-After and a 200 from an XML-RPC
    // endpoint gets its accepting body.
    if (endpoint.name == QLatin1String("indexnow-1"))
        return QStringLiteral("429");
    if (endpoint.channel == Channel::WebSub)
        return QStringLiteral("202");
    return QStringLiteral("200");
}

bool IsLoopback(const QUrl &url)
{
    const QString host = url.host().toLower();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost");
}

} // namespace

// Everything is checked and set up before the event loop starts: read the configuration, list its
// endpoints, match the --answer names to them, open one server per port, then add the
// demonstration site. Main returns 2 when the configuration or an option's value cannot be used or
// nothing would be served, and 1 when a port cannot be opened.
int main(int argc, char *argv[])
{
    // Sockets and timers need the application object. Being declared first, it is also destroyed
    // last, after the engines and the site.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillomat-fake-engines"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Fake search engines on 127.0.0.1 for the endpoints of a quillomat-service configuration.\n"
        "An answer is an HTTP status (100-599), flerror (an XML-RPC ping refused), silent (never answers) "
        "or cut (closes in the middle of its answer). Names are engine wire names (Iris_Blogs) or "
        "indexnow-1, indexnow-2, ... for the shared IndexNow endpoints in their order."));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringList {QStringLiteral("c"), QStringLiteral("config")},
                                          QStringLiteral("Service configuration (default service/loopback.conf)."),
                                          QStringLiteral("file"), QStringLiteral("service/loopback.conf"));
    const QCommandLineOption answerOption(QStringList {QStringLiteral("a"), QStringLiteral("answer")},
                                          QStringLiteral("The answer of one engine or endpoint, e.g. Raven_Dir=404 "
                                                         "or indexnow-1=200. May be repeated."),
                                          QStringLiteral("name=answer"));
    const QCommandLineOption defaultOption(QStringList {QStringLiteral("d"), QStringLiteral("default")},
                                           QStringLiteral("The answer of every endpoint without an --answer "
                                                          "(otherwise each channel's usual acceptance, and 429 "
                                                          "from indexnow-1)."),
                                           QStringLiteral("answer"));
    const QCommandLineOption delayOption(QStringLiteral("delay"), QStringLiteral("Milliseconds before each answer."),
                                         QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption quietOption(QStringList {QStringLiteral("q"), QStringLiteral("quiet")},
                                         QStringLiteral("Do not print each request."));
    const QCommandLineOption exitOption(QStringLiteral("exit-after"),
                                        QStringLiteral("Quit after this many seconds (default: run until stopped)."),
                                        QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption siteOption(QStringLiteral("site-port"),
                                        QStringLiteral("Port of the demonstration site (a home page naming one "
                                                       "feed) served when the configuration has site-host entries; "
                                                       "0 = none (default 18731)."),
                                        QStringLiteral("port"), QStringLiteral("18731"));
    parser.addOptions({configOption, answerOption, defaultOption, delayOption, quietOption, exitOption, siteOption});
    parser.process(app);

    QFile file(parser.value(configOption));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "quillomat-fake-engines: cannot read %s\n", qPrintable(file.fileName()));
        return 2;
    }
    // The key secret is the service's business; a stand-in lets the file parse.
    const ConfigResult parsed = ParseServiceConfig(file.readAll(), "fake-engines-stand-in-secret");
    if (!parsed.ok) {
        for (const QString &error : parsed.errors)
            std::fprintf(stderr, "quillomat-fake-engines: %s: %s\n", qPrintable(file.fileName()), qPrintable(error));
        return 2;
    }
    const ServiceConfig &config = parsed.config;

    QList<Endpoint> endpoints;
    QStringList sharedParticipants;
    // An IndexNow engine without an endpoint of its own submits through the shared endpoints.
    // These names are gathered first because every shared endpoint added below carries the whole
    // list.
    for (const EngineConfig &engine : config.engines) {
        if (engine.channel == Channel::IndexNow && engine.endpoint.isEmpty())
            sharedParticipants.append(engine.wireName);
    }
    // Counting starts at 1, so the first address in the configuration becomes indexnow-1, the name
    // NormalAnswer looks for.
    for (qsizetype i = 0; i < config.indexNowEndpoints.size(); ++i)
        endpoints.append({QStringLiteral("indexnow-%1").arg(i + 1), Channel::IndexNow,
                          QUrl(config.indexNowEndpoints.at(i)), sharedParticipants});
    for (const EngineConfig &engine : config.engines) {
        // This leaves out engines that cannot be submitted to and those already covered by the
        // shared endpoints.
        if (engine.channel == Channel::None || engine.endpoint.isEmpty())
            continue;
        endpoints.append({engine.wireName, engine.channel, QUrl(engine.endpoint), {engine.wireName}});
    }

    bool delayOk = false;
    const int delayMs = parser.value(delayOption).toInt(&delayOk);
    // toInt gives 0 for a text that is no number, so without delayOk a mistyped delay would pass
    // as no delay. The upper bound is ten minutes.
    if (!delayOk || delayMs < 0 || delayMs > 600000) {
        std::fprintf(stderr, "quillomat-fake-engines: --delay takes 0 to 600000 milliseconds\n");
        return 2;
    }

    // The answers asked for, checked against the names there are.
    QMap<QString, QString> answers;
    for (const QString &item : parser.values(answerOption)) {
        // The text is split at the first equals sign. Without one, indexOf gives -1 and left
        // returns the whole text, which does no harm because the check below refuses it, along
        // with an empty name as in "=404".
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString name = item.left(equals).trimmed();
        if (equals <= 0) {
            std::fprintf(stderr, "quillomat-fake-engines: --answer takes name=answer, not \"%s\"\n", qPrintable(item));
            return 2;
        }
        // Names must match exactly, case included. A mistyped one stops the program here, before a
        // port is opened, rather than leaving the endpoint on its normal answer unnoticed.
        bool known = false;
        for (const Endpoint &endpoint : std::as_const(endpoints))
            known = known || endpoint.name == name;
        if (!known) {
            // Such an engine exists in the configuration but has no endpoint to answer for it, so
            // the message points to the names that do.
            if (sharedParticipants.contains(name))
                std::fprintf(stderr,
                             "quillomat-fake-engines: %s submits through the shared IndexNow call: "
                             "answer for it with indexnow-1=..., indexnow-2=...\n",
                             qPrintable(name));
            else
                std::fprintf(stderr, "quillomat-fake-engines: no endpoint is called %s in %s\n", qPrintable(name),
                             qPrintable(file.fileName()));
            return 2;
        }
        // When a name is given twice, the later answer replaces the earlier one.
        answers.insert(name, item.mid(equals + 1).trimmed());
    }

    // One fake engine per port; endpoints sharing a port are told apart by path.
    std::map<quint16, std::unique_ptr<FakeEngine>> engines;
    // The request loggers keep a pointer to a port's list. A std::map leaves its elements in place
    // when others are added, so these pointers hold while the loop goes on.
    std::map<quint16, QStringList> namesOnPort;
    const bool quiet = parser.isSet(quietOption);
    std::printf("quillomat-fake-engines: endpoints of %s\n", qPrintable(file.fileName()));
    for (const Endpoint &endpoint : std::as_const(endpoints)) {
        if (!IsLoopback(endpoint.url) || endpoint.url.port() <= 0) {
            std::printf("  not served (not on 127.0.0.1 with a port): %s %s\n", qPrintable(endpoint.name),
                        qPrintable(endpoint.url.toString()));
            continue;
        }
        // An --answer for this name comes first, then --default, then the normal answer. The text
        // is parsed for each endpoint's channel, so --default flerror stops the program at the
        // first served endpoint that is not XML-RPC.
        const QString answerText = answers.value(
            endpoint.name, parser.isSet(defaultOption) ? parser.value(defaultOption) : NormalAnswer(endpoint));
        FakeEngine::Behaviour behaviour;
        QString problem;
        if (!ParseAnswer(answerText, endpoint.channel, &behaviour, &problem)) {
            std::fprintf(stderr, "quillomat-fake-engines: %s: %s\n", qPrintable(endpoint.name), qPrintable(problem));
            return 2;
        }
        // Set after ParseAnswer, which overwrites the whole behaviour and would put the delay back
        // to 0.
        behaviour.delayMs = delayMs;
        const quint16 port = quint16(endpoint.url.port());
        // Indexing creates an empty pointer for a new port, so a null here marks the first
        // endpoint on it.
        auto &engine = engines[port];
        if (!engine) {
            engine = std::make_unique<FakeEngine>();
            // The program may run for a long time, and kept requests would pile up in memory. The
            // logger below sees each request even so.
            engine->setRecording(false);
            // The first endpoint's behaviour is also the default of its port. With /a and then /b
            // on one port, a request for /c is answered as /a is.
            engine->setBehaviour(behaviour);
            if (!engine->listen(port)) {
                std::fprintf(stderr, "quillomat-fake-engines: cannot listen on 127.0.0.1:%u (already in use?)\n",
                             unsigned(port));
                return 1;
            }
        }
        // The path is taken in its encoded form because it is matched against the request target
        // as sent. A later endpoint with the same port and path replaces this answer.
        engine->setBehaviour(endpoint.url.path(QUrl::FullyEncoded).toLatin1(), behaviour);
        namesOnPort[port].append(endpoint.name);
        if (!quiet) {
            // Each further endpoint on the port sets an equal logger again. The names are reached
            // through a pointer, so a request line shows all the names on the port, joined by
            // slashes, and not just the one whose path was asked for.
            engine->setRequestLogger([port, names = &namesOnPort[port]](const FakeEngine::Received &request) {
                std::printf("%u %s: %s %s\n", unsigned(port), qPrintable(names->join(QLatin1Char('/'))),
                            request.method.constData(), request.target.left(200).constData());
                // Output to a pipe or file is held back in a buffer, so without the flush requests
                // would show up there late.
                std::fflush(stdout);
            });
        }
        std::printf("  127.0.0.1:%-5u %-14s %-13s answers %s%s\n", unsigned(port), qPrintable(endpoint.name),
                    qPrintable(ChannelWord(endpoint.channel)), qPrintable(answerText),
                    endpoint.channel == Channel::IndexNow
                        ? qPrintable(QStringLiteral(" (for %1)").arg(endpoint.serves.join(QLatin1Char(' '))))
                        : "");
    }
    // A site for the WebSub hubs to read: the names the configuration fixes
    // on this machine lead here (e.g. http://www.demo-site.example:18731/).
    std::unique_ptr<FakeEngine> site;
    // A text that is no number gives 0, which means no site. The range is checked below before the
    // port is narrowed to 16 bits.
    const uint sitePort = parser.value(siteOption).toUInt();
    if (!config.site.siteHosts.isEmpty() && sitePort > 0 && sitePort <= 65535) {
        site = std::make_unique<FakeEngine>();
        site->setRecording(false);
        FakeEngine::Behaviour home;
        home.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        home.body = "<!DOCTYPE html>\n<html><head><title>Demonstration site</title>\n"
                    "<link rel=\"alternate\" type=\"application/rss+xml\" href=\"/feed.xml\">\n"
                    "</head><body><p>A site for the loopback demonstration.</p></body></html>\n";
        // The home page is the default behaviour, so it also answers for /news.html and
        // /archive.html, which the sitemap names. A path that should answer otherwise needs its
        // own behaviour.
        site->setBehaviour(home);
        FakeEngine::Behaviour feed;
        feed.headers = {{"Content-Type", "application/rss+xml"}};
        feed.body = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Demonstration site</title>"
                    "<link>/</link><description>Loopback demonstration</description></channel></rss>\n";
        site->setBehaviour("/feed.xml", feed);
        // A sitemap of three pages for each site name, and the IndexNow key
        // file the service derives from the secret it is given (the same
        // environment variable), so that IndexNow engines find it.
        const QByteArray secret = qgetenv(SecretEnvironmentVariable);
        const QString today = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd"));
        // The two dates give a first submission something to choose between: with
        // firstSubmissionDays at 30, the two pages dated today fall within it and the archive
        // page, a year old, does not.
        const QString lastYear = QDateTime::currentDateTimeUtc().addYears(-1).toString(QStringLiteral("yyyy-MM-dd"));
        // Behaviours are chosen by path and not by host, so all site names share one sitemap. With
        // two names it holds six entries, three for each.
        QByteArray urls;
        for (const QString &host : config.site.siteHosts.keys()) {
            const QString root = QStringLiteral("http://%1:%2").arg(host).arg(sitePort);
            for (const auto &[path, lastmod] :
                 {std::pair {QStringLiteral("/"), today}, std::pair {QStringLiteral("/news.html"), today},
                  std::pair {QStringLiteral("/archive.html"), lastYear}})
                urls += "<url><loc>" + (root + path).toUtf8() + "</loc><lastmod>" + lastmod.toUtf8()
                    + "</lastmod></url>\n";
            if (!secret.isEmpty()) {
                // The key depends on the secret, the host and the configured length, so the
                // service must run with the same secret and configuration to arrive at the same
                // file. Each host's key has its own path on the one server.
                const QString key = SiteKey(secret, host, config.submission.indexNowKeyLength);
                FakeEngine::Behaviour keyFile;
                keyFile.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
                keyFile.body = key.toUtf8() + "\n";
                site->setBehaviour('/' + KeyFileName(key).toUtf8(), keyFile);
            }
        }
        FakeEngine::Behaviour sitemap;
        sitemap.headers = {{"Content-Type", "application/xml"}};
        sitemap.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
            + urls + "</urlset>\n";
        site->setBehaviour("/sitemap.xml", sitemap);
        FakeEngine::Behaviour missing;
        // Without its own behaviour, /robots.txt would get the default one, an HTML page with
        // status 200 in place of a robots file.
        missing.status = 404;
        site->setBehaviour("/robots.txt", missing);
        if (secret.isEmpty())
            std::printf("  (no %s in the environment: the site has no IndexNow key file)\n", SecretEnvironmentVariable);
        // The site has a server of its own outside the engines map, so a site port that an
        // endpoint already uses fails here.
        if (!site->listen(quint16(sitePort))) {
            std::fprintf(stderr, "quillomat-fake-engines: cannot listen on 127.0.0.1:%u (already in use?)\n", sitePort);
            return 1;
        }
        std::printf("  127.0.0.1:%-5u demonstration site (home page naming /feed.xml, /sitemap.xml, key file) for %s\n",
                    sitePort, qPrintable(QStringList(config.site.siteHosts.keys()).join(QLatin1Char(' '))));
    }
    // The demonstration site does not count: without an endpoint to answer for, the program ends
    // even if the site was opened.
    if (engines.empty()) {
        std::fprintf(stderr, "quillomat-fake-engines: no endpoint of %s lies on 127.0.0.1\n",
                     qPrintable(file.fileName()));
        return 2;
    }
    std::printf("quillomat-fake-engines: %zu ports open; stop with Ctrl-C\n", engines.size());
    // The loop below may run until the program is stopped, so the listing is pushed out now for a
    // reader behind a pipe.
    std::fflush(stdout);

    bool exitOk = false;
    const int exitAfter = parser.value(exitOption).toInt(&exitOk);
    // Zero, a negative number or a text that is no number leaves the program running until
    // stopped. The seconds are widened before the multiplication: 3000000 seconds make 3000000000
    // milliseconds, more than a 32-bit int holds.
    if (exitOk && exitAfter > 0)
        QTimer::singleShot(qint64(exitAfter) * 1000, &app, &QCoreApplication::quit);
    return app.exec();
}
