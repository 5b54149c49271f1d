// The service's plain functions: configuration, query reading, status
// codes and blocks, pages, site keys, client limit and channel verdicts.
#include "Channels.h"
#include "EngineStatus.h"
#include "Pages.h"
#include "RateLimiter.h"
#include "RecordBudget.h"
#include "ServiceConfig.h"
#include "ServiceTestKit.h"
#include "SiteKey.h"
#include "SubmissionQuery.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

namespace {

// Builds a configuration text that meets the parser's rules when engines is 40: the sponsor lines,
// then Engine_0 up to Engine_39, then extra. A row that adds an engine line of its own passes 39,
// so that the total stays 40 and the count is not what fails.
QByteArray ConfigText(const QByteArray &extra, int engines = 40)
{
    QByteArray text = "# test\nsponsor-title = Title\nsponsor-link = https://s.example/\n"
                      "sponsor-message = Message\nsponsor-adtype = banner\n";
    for (int i = 0; i < engines; ++i)
        text += "engine = Engine_" + QByteArray::number(i) + " none\n";
    return text + extra;
}

// The status the client reads: the key found without regard to case, the four
// characters 2L + 67 after its first character.
QByteArray StatusAfterKey(const QByteArray &page, const QString &wire)
{
    // The key starts with the end of the line before it, so a bare mention of the name elsewhere
    // on the page is not taken for it. For the name "A" the key has 12 + 1 + 4 = 17 bytes.
    const QByteArray key = "--\ndocument." + wire.toUtf8() + ".src";
    // Lower-casing a QByteArray changes ASCII letters only and keeps the length, so the place
    // found in the lowered copy is valid in the page itself.
    const qsizetype at = page.toLower().indexOf(key.toLower());
    // For a key of 17 bytes the status starts 2 * 17 + 67 = 101 bytes after the key's first byte.
    // A missing key gives an empty result, which equals none of the four-character statuses.
    return at < 0 ? QByteArray() : page.mid(at + 2 * key.size() + 67, 4);
}

} // namespace

// Qt Test runs each private slot as a test, in the order declared here. A slot ending in _data is
// not a test: it fills the table from which the slot of the same name is run once per row,
// fetching the columns by name. The class has no fields, so nothing is carried from one test to
// the next.
class TestServiceLogic : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sampleConfigurationsParse_data();
    void sampleConfigurationsParse();
    void realEnginesConfiguration();
    void configErrors_data();
    void configErrors();
    void secretFromEnvironmentWins();
    void indexNowFallbackOrder();
    void getTemplateFilledIn_data();
    void getTemplateFilledIn();

    void submissionQuery_data();
    void submissionQuery();
    void dryRunField_data();
    void dryRunField();
    void siteAddressNormalised_data();
    void siteAddressNormalised();
    void refusedSiteNames_data();
    void refusedSiteNames();
    void refusalKeepsEveryGivenField();
    void recordBudgetPerClientAndMinute();
    void emails_data();
    void emails();
    void timeoutCappedByConfiguration();

    void onlyReceivedContainsSucc();
    void statusBlockPutsStatusWhereClientReads_data();
    void statusBlockPutsStatusWhereClientReads();
    void pagesHaveNoCommaNorCarriageReturn();
    void updatePageCarriesEnginesAndSponsor();
    void htmlTextEscapes();

    void siteKeyIsStableAndSecretBound();
    void rateLimiterSlidingWindow();
    void clientKeyGroupsIpv6Networks();
    void rateLimiterHoldsAnIpv6NetworkTogether();

    void verdicts_data();
    void verdicts();
    void xmlRpcAnswers_data();
    void xmlRpcAnswers();
    void getTemplateKeepsItsOrigin();
    void indexNowBody();
    void retryAfter_data();
    void retryAfter();
};

void TestServiceLogic::sampleConfigurationsParse_data()
{
    QTest::addColumn<QString>("file");
    // The path is pasted together from adjacent literals, so the source directory macro must
    // expand to a quoted string.
    QTest::newRow("sample") << QStringLiteral(QUILLOMAT_SOURCE_DIR "/service/sample.conf");
    QTest::newRow("loopback") << QStringLiteral(QUILLOMAT_SOURCE_DIR "/service/loopback.conf");
}

void TestServiceLogic::sampleConfigurationsParse()
{
    QFETCH(QString, file);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The second argument stands for the secret from the environment. It has to be given here,
    // because the same text is expected to fail further down without it.
    const ConfigResult result = ParseServiceConfig(f.readAll(), "sixteen-or-more-characters");
    QVERIFY2(result.ok, qPrintable(result.errors.join(QLatin1Char('\n'))));
    QCOMPARE(result.config.engines.size(), EngineCount);
    QVERIFY(result.config.usesIndexNow());
    // Ties both files to two of their engine names: renaming either one, or moving it to another
    // channel, fails here even if the file still parses.
    QCOMPARE(result.config.engine(QStringLiteral("Vale_Search"))->channel, Channel::None);
    QCOMPARE(result.config.engine(QStringLiteral("Iris_Blogs"))->channel, Channel::XmlRpc);
    // The sample keeps no secret of its own.
    const ConfigResult withoutSecret = ParseServiceConfig(f.reset() ? f.readAll() : QByteArray(), QByteArray());
    QVERIFY(!withoutSecret.ok);
    // The error has to name the environment variable, so that whoever starts the service learns
    // where the secret belongs.
    QVERIFY(withoutSecret.errors.join(QLatin1Char(' ')).contains(QLatin1String(SecretEnvironmentVariable)));
}

// The configuration of real engines is only read here, never used to send.
void TestServiceLogic::realEnginesConfiguration()
{
    QFile f(QStringLiteral(QUILLOMAT_SOURCE_DIR "/service/engines.conf"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    const ConfigResult result = ParseServiceConfig(text, "sixteen-or-more-characters");
    QVERIFY2(result.ok, qPrintable(result.errors.join(QLatin1Char('\n'))));
    const ServiceConfig &config = result.config;
    QCOMPARE(config.engines.size(), EngineCount);
    // The published setup must leave private sites switched off; a file that turns them on for a
    // local trial fails here.
    QVERIFY(!config.allowPrivateSites);
    // The leading line break ties the match to the start of a line, so a comment that mentions the
    // secret does not count.
    QVERIFY(!text.contains("\nsecret"));
    QCOMPARE(config.indexNowEndpoints, QStringList {QStringLiteral("https://api.indexnow.org/indexnow")});

    // Every line above an engine names the page that documents it.
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).startsWith("engine ="))
            continue;
        // The test for i > 0 comes first because an engine on the very first line would have no
        // line above it to look at.
        QVERIFY2(i > 0 && lines.at(i - 1).startsWith("# http"), lines.at(i).constData());
    }

    QSet<QString> names;
    QSet<QString> endpoints;
    QSet<Channel> channels;
    for (const EngineConfig &e : config.engines) {
        // Names are compared in lower case because the client finds its key without regard to
        // case: two names differing in case alone would share one status.
        QVERIFY2(!names.contains(e.wireName.toLower()), qPrintable(e.wireName));
        names.insert(e.wireName.toLower());
        channels.insert(e.channel);
        // An engine may have no endpoint of its own, for instance on channel none, or with
        // IndexNow when the shared endpoint serves it.
        if (e.endpoint.isEmpty())
            continue;
        // A QHostAddress made from a text that is not an IP address is null, so isNull() below
        // holds for host names and fails for an address such as 127.0.0.1.
        const QUrl url(e.endpoint);
        // Real hosts only: nothing reserved for examples or for this machine,
        // and no sitemap ping, which the engines have switched off.
        QVERIFY2(!url.host().endsWith(QLatin1String(".example")) && !url.host().contains(QLatin1String("localhost"))
                     && QHostAddress(url.host()).isNull(),
                 qPrintable(e.endpoint));
        QVERIFY2(!e.endpoint.contains(QLatin1String("ping?sitemap")) && !e.endpoint.contains(QLatin1String("sitemap")),
                 qPrintable(e.endpoint));
        // Two engine lines may not name the same endpoint, or one submission could reach it twice
        // under two names.
        QVERIFY2(!endpoints.contains(e.endpoint), qPrintable(e.endpoint));
        endpoints.insert(e.endpoint);
    }
    // Each of these four channels must be used by at least one engine. The get channel is not
    // asked for, so the file may do without it.
    for (Channel channel : {Channel::IndexNow, Channel::XmlRpc, Channel::WebSub, Channel::None})
        QVERIFY(channels.contains(channel));
}

// Each row breaks a rule of the configuration and gives a piece of the error text it must produce.
// The piece is matched as a part, so the wording around it may change.
void TestServiceLogic::configErrors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("39 engines") << ConfigText("", 39) << "exactly 40";
    // The default 40 engines plus this one make 41.
    QTest::newRow("41 engines") << ConfigText("engine = Extra none\n") << "exactly 40";
    // The name has 21 characters, one more than the 20-character name that the status block test
    // still uses.
    QTest::newRow("wire name too long") << ConfigText("engine = A23456789012345678901 none\n", 39) << "wire name";
    QTest::newRow("quote in wire name") << ConfigText("engine = A\"b none\n", 39) << "wire name";
    // Engine_0 is already in the text, so this differs from it in case alone.
    QTest::newRow("same name other case") << ConfigText("engine = engine_0 none\n", 39) << "clashes";
    // The client's key for Engine_1 ends in "Engine_1.src", which is also how the key for
    // Engine_1.src.x begins. A search for the first could stop at the second and read the wrong
    // status.
    QTest::newRow("name then .src") << ConfigText("engine = Engine_1.src.x none\n", 39) << "clashes";
    // The same clash with the longer name read first and the short one in another case, so the
    // check must look both ways. Two lines here and 38 from the helper make 40.
    QTest::newRow("name then .src, the longer first")
        << ("engine = Short.src.more none\n" + ConfigText("engine = SHORT none\n", 38)) << "clashes";
    // 80 is a valid port and 70000 lies above 65535, so one bad entry is enough to refuse the
    // list.
    QTest::newRow("site port out of range") << ConfigText("site-ports = 80 70000\n", 40) << "site-ports";
    QTest::newRow("comma in sponsor") << ConfigText("sponsor-message = Fast, cheap\n") << "comma";
    // Sponsor texts are written into HTML comments on the update page, where "--" could end the
    // comment early.
    QTest::newRow("comment end in sponsor") << ConfigText("sponsor-title = a-->b\n") << "--";
    // The first word is the name and the second the channel, so "pigeon" is what is refused.
    QTest::newRow("unknown channel") << ConfigText("engine = Carrier pigeon\n", 39) << "unknown channel";
    QTest::newRow("xmlrpc without endpoint") << ConfigText("engine = Pinger xmlrpc\n", 39) << "xmlrpc needs";
    QTest::newRow("ftp endpoint") << ConfigText("engine = Pinger websub ftp://hub.example/\n", 39) << "websub needs";
    QTest::newRow("template without url") << ConfigText("engine = Dir get https://d.example/add?x=1\n", 39) << "{url}";
    // The template has {url} in its query as well, so it does not fail for lack of one. A
    // placeholder in the host would let the submitted site decide where the request goes.
    QTest::newRow("placeholder in host") << ConfigText("engine = Dir get https://{url}/add?u={url}\n", 39)
                                         << "only in the query";
    QTest::newRow("unknown placeholder") << ConfigText("engine = Dir get https://d.example/add?u={url}&n={name}\n", 39)
                                         << "unknown placeholder";
    // The secret is given and long enough, which leaves the missing endpoint as the thing to
    // report.
    QTest::newRow("indexnow without endpoint")
        << ConfigText("engine = Idx indexnow\nsecret = 0123456789abcdef0\n", 39) << "indexnow-endpoint";
    // The counterpart of the row above: the endpoint is there and the secret has just five
    // characters.
    QTest::newRow("indexnow short secret")
        << ConfigText("engine = Idx indexnow\nindexnow-endpoint = https://i.example/in\nsecret = short\n", 39)
        << "secret";
    QTest::newRow("number out of range") << ConfigText("max-timeout-ms = 10\n") << "max-timeout-ms";
    QTest::newRow("unknown key") << ConfigText("colour = blue\n") << "unknown key";
    QTest::newRow("not key value") << ConfigText("just words\n") << "key = value";
}

void TestServiceLogic::configErrors()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    // The environment secret is left empty so that the secret lines in the rows are the ones
    // judged.
    const ConfigResult result = ParseServiceConfig(text, QByteArray());
    QVERIFY(!result.ok);
    // The errors are joined before the search, so the expected one may stand anywhere in the list
    // and others may stand beside it.
    QVERIFY2(result.errors.join(QLatin1Char('\n')).contains(expected),
             qPrintable(result.errors.join(QLatin1Char('\n'))));
}

// Reads one text twice: with an empty environment secret the file's own is used, and with one
// given the environment's replaces it.
void TestServiceLogic::secretFromEnvironmentWins()
{
    const QByteArray text = ConfigText("engine = Idx indexnow\nindexnow-endpoint = https://i.example/in\n"
                                       "secret = file-secret-0123456789\n",
                                       39);
    QCOMPARE(ParseServiceConfig(text, QByteArray()).config.secret, QByteArray("file-secret-0123456789"));
    const ConfigResult result = ParseServiceConfig(text, "environment-secret-0123");
    QVERIFY(result.ok);
    QCOMPARE(result.config.secret, QByteArray("environment-secret-0123"));
    // Errors never quote the secret.
    const ConfigResult bad = ParseServiceConfig(text + "max-timeout-ms = x\n", "environment-secret-0123");
    QVERIFY(!bad.errors.join(QLatin1Char(' ')).contains(QLatin1String("environment-secret")));
}

// A GET template's address is the filled-in template read whole, however
// the template is built (the query is read on its own for the templates
// that allow it); each template is asked twice, once more from what was
// kept of it.
void TestServiceLogic::getTemplateFilledIn_data()
{
    QTest::addColumn<QString>("urlTemplate");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("expected"); // empty: not a valid address

    // The blank, "?", "&", "=" and the non-ASCII letter would each change or break the query if
    // they were put in unencoded.
    const QString site = QStringLiteral("http://www.site.example/a b?x=1&y=\u00e9");
    // A raw "+" is read as a blank by many form readers, so it has to arrive as %2B.
    const QString mail = QStringLiteral("owner+tag@site.example");
    // Traced: the blank becomes %20, "?" %3F, "&" %26 and the letter e with its accent the two
    // UTF-8 bytes %C3%A9. The template's own "&" before mail stays as it is and goes on separating
    // the fields.
    QTest::newRow("query, both")
        << QStringLiteral("http://127.0.0.1:8001/add?url={url}&mail={email}") << site << mail
        << QStringLiteral(
               "http://127.0.0.1:8001/"
               "add?url=http%3A%2F%2Fwww.site.example%2Fa%20b%3Fx%3D1%26y%3D%C3%A9&mail=owner%2Btag%40site.example");
    // Each occurrence of a placeholder is filled in, not just the first.
    QTest::newRow("query, twice")
        << QStringLiteral("https://engine.example/ping?u={url}&again={url}") << QStringLiteral("http://a.example/")
        << mail
        << QStringLiteral("https://engine.example/ping?u=http%3A%2F%2Fa.example%2F&again=http%3A%2F%2Fa.example%2F");
    QTest::newRow("no placeholder") << QStringLiteral("https://engine.example/ping?static=1") << site << mail
                                    << QStringLiteral("https://engine.example/ping?static=1");
    // The slashes of the site become %2F, so the site stays one segment of the path. The function
    // is called directly here, without the configuration parser and its rule about where
    // placeholders may stand.
    QTest::newRow("in the path") << QStringLiteral("https://engine.example/add/{url}")
                                 << QStringLiteral("http://a.example/") << mail
                                 << QStringLiteral("https://engine.example/add/http%3A%2F%2Fa.example%2F");
    QTest::newRow("path and query") << QStringLiteral("https://engine.example/{email}/add?u={url}")
                                    << QStringLiteral("http://a.example/") << QStringLiteral("o@a.example")
                                    << QStringLiteral(
                                           "https://engine.example/o%40a.example/add?u=http%3A%2F%2Fa.example%2F");
    // The fragment must stay behind the filled-in query and not become part of the value.
    QTest::newRow("fragment") << QStringLiteral("https://engine.example/add?u={url}#top")
                              << QStringLiteral("http://a.example/") << mail
                              << QStringLiteral("https://engine.example/add?u=http%3A%2F%2Fa.example%2F#top");
    // The lone "?" is kept: QUrl tells an empty query from none at all.
    QTest::newRow("empty query") << QStringLiteral("https://engine.example/add?") << site << mail
                                 << QStringLiteral("https://engine.example/add?");
    // The blank stands in the template itself, not in a filled-in value. Nothing encodes it, and
    // strict reading refuses it.
    QTest::newRow("bad query text") << QStringLiteral("https://engine.example/add?u={url}&x=a b") << site << mail
                                    << QString();
    QTest::newRow("bad head") << QStringLiteral("https://engine example/add?u={url}") << site << mail << QString();
    // {site} is not replaced, and strict reading does not accept the braces that are left over.
    QTest::newRow("unknown placeholder") << QStringLiteral("https://engine.example/add?u={site}") << site << mail
                                         << QString();
}

void TestServiceLogic::getTemplateFilledIn()
{
    QFETCH(QString, urlTemplate);
    QFETCH(QString, site);
    QFETCH(QString, email);
    QFETCH(QString, expected);
    // What reading the filled-in template whole gives.
    QString whole = urlTemplate;
    // Encoded text holds no braces, as "{" becomes %7B, so a site that contains "{email}" is not
    // touched by the second replacement.
    whole.replace(QLatin1String("{url}"), QString::fromLatin1(QUrl::toPercentEncoding(site)));
    whole.replace(QLatin1String("{email}"), QString::fromLatin1(QUrl::toPercentEncoding(email)));
    const QUrl reference(whole, QUrl::StrictMode);
    for (int round = 0; round < 2; ++round) {
        const QUrl url = GetTemplateRequest(urlTemplate, site, email).url;
        QCOMPARE(url.isValid(), reference.isValid());
        // Checked against the row as well as against the reference, or a change that made both of
        // them wrong in the same way would pass.
        QCOMPARE(url.isValid(), !expected.isEmpty());
        if (url.isValid()) {
            QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
            QCOMPARE(url, reference);
        }
    }
}

// Three IndexNow engines: A with its own endpoint, B with none, and C naming the shared one. The
// shared endpoint comes first although its line is read last, and it appears once although C names
// it too. 37 lines from the helper and these 3 make 40.
void TestServiceLogic::indexNowFallbackOrder()
{
    const QByteArray text = ConfigText("engine = A indexnow https://a.example/in\nengine = B indexnow\n"
                                       "engine = C indexnow https://shared.example/in\n"
                                       "indexnow-endpoint = https://shared.example/in\nsecret = 0123456789abcdef0\n",
                                       37);
    const ConfigResult result = ParseServiceConfig(text, QByteArray());
    QVERIFY2(result.ok, qPrintable(result.errors.join(QLatin1Char('\n'))));
    QCOMPARE(result.config.indexNowFallbackOrder(),
             QStringList({QStringLiteral("https://shared.example/in"), QStringLiteral("https://a.example/in")}));
}

// Rows with ok true are judged by e-mail, address and engines. Rows with ok false are judged by
// the problem text alone, so their other columns stay empty.
void TestServiceLogic::submissionQuery_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("engines");
    QTest::addColumn<QString>("problem");
    const QStringList ab {QStringLiteral("Alpha"), QStringLiteral("Beta")};
    // The first field is a bare word without "=". %2B turns into a plus sign, and %3F, %3D and %26
    // turn into "?", "=" and "&" inside the address without splitting it.
    QTest::newRow("client form") << QByteArray(
        "submit&timeout=15&email=me%2Bweb@site.example&url=http://www.site.example/a%3Fb%3Dc%26d&Alpha=1&Beta=1")
                                 << true << "me+web@site.example"
                                 << "http://www.site.example/a?b=c&d" << ab << "";
    // Beta, Alpha, Beta gives Beta, Alpha: the first mention sets the place. The address also
    // gains the slash of its empty path.
    QTest::newRow("engine order kept and repeats dropped")
        << QByteArray("submit&email=a@b.example&url=http://s.example&Beta=1&Alpha=1&Beta=1") << true << "a@b.example"
        << "http://s.example/" << QStringList {QStringLiteral("Beta"), QStringLiteral("Alpha")} << "";
    QTest::newRow("value other than 1 not ticked")
        << QByteArray("submit&email=a@b.example&url=http://s.example&Alpha=0&Beta=1") << true << "a@b.example"
        << "http://s.example/" << QStringList {QStringLiteral("Beta")} << "";
    // The query must be cut at "&" before it is decoded. Decoding first would turn this address
    // into two fields and tick Alpha.
    QTest::newRow("encoded ampersand stays in the value")
        << QByteArray("submit&email=a@b.example&url=http://s.example/%26Alpha%3D1&Beta=1") << true << "a@b.example"
        << "http://s.example/&Alpha=1" << QStringList {QStringLiteral("Beta")} << "";
    QTest::newRow("no email") << QByteArray("submit&url=http://s.example&Alpha=1") << false << ""
                              << "" << QStringList() << "e-mail address is missing";
    QTest::newRow("bad email") << QByteArray("submit&email=nobody&url=http://s.example&Alpha=1") << false << ""
                               << "" << QStringList() << "not a valid address";
    QTest::newRow("no url") << QByteArray("submit&email=a@b.example&Alpha=1") << false << ""
                            << "" << QStringList() << "address is missing";
    QTest::newRow("ip address") << QByteArray("submit&email=a@b.example&url=http://127.0.0.1/&Alpha=1") << false << ""
                                << "" << QStringList() << "public host name";
    QTest::newRow("localhost") << QByteArray("submit&email=a@b.example&url=http://localhost:8080/&Alpha=1") << false
                               << ""
                               << "" << QStringList() << "public host name";
    QTest::newRow("ftp") << QByteArray("submit&email=a@b.example&url=ftp://s.example/&Alpha=1") << false << ""
                         << "" << QStringList() << "http or https";
    QTest::newRow("user info") << QByteArray("submit&email=a@b.example&url=http://u:p@s.example/&Alpha=1") << false
                               << ""
                               << "" << QStringList() << "user name";
    // The blank arrives encoded, so the check has to look at the decoded address.
    QTest::newRow("blank in address") << QByteArray("submit&email=a@b.example&url=http://s.example/a%20b&Alpha=1")
                                      << false << ""
                                      << "" << QStringList() << "blanks";
    // Gamma is not configured. A ticked name that no engine bears does not count as a choice.
    QTest::newRow("no engine") << QByteArray("submit&email=a@b.example&url=http://s.example/&Gamma=1") << false << ""
                               << "" << QStringList() << "No search engine";
    QTest::newRow("email twice") << QByteArray(
        "submit&email=a@b.example&email=c@d.example&url=http://s.example/&Alpha=1")
                                 << false << ""
                                 << "" << QStringList() << "given twice";
    QTest::newRow("bad timeout") << QByteArray("submit&timeout=soon&email=a@b.example&url=http://s.example/&Alpha=1")
                                 << false << ""
                                 << "" << QStringList() << "timeout";
    QByteArray many = "submit&email=a@b.example&url=http://s.example/&Alpha=1";
    // Submit, email, url and Alpha are four fields, so adding the maximum less 3 gives one field
    // too many: with 45 allowed, 4 + 42 = 46.
    for (int i = 0; i < MaxSubmissionPairs - 3; ++i)
        many += "&X" + QByteArray::number(i) + "=1";
    QTest::newRow("more fields than engines and names") << many << false << ""
                                                        << "" << QStringList() << "more than 45 fields";
    // Unlike plain localhost above, this name has a dot, so it passes for a public name by its
    // form and has to be refused by its ending.
    QTest::newRow("site name of this machine")
        << QByteArray("submit&email=a@b.example&url=http://www.localhost/&Alpha=1") << false << ""
        << "" << QStringList() << "this machine or a private network";
    QTest::newRow("port outside the list")
        << QByteArray("submit&email=a@b.example&url=http://s.example:22/&Alpha=1") << false << ""
        << "" << QStringList() << "port 80 or 443 only";
}

// A value of 0 is accepted and means no dry run, while other words and a repeated field are
// refused. For refused rows the dryRun column is not compared.
void TestServiceLogic::dryRunField_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("dryRun");
    QTest::newRow("absent") << QByteArray() << true << false;
    QTest::newRow("asked") << QByteArray("&dryrun=1") << true << true;
    QTest::newRow("asked first") << QByteArray("&dryrun=0") << true << false;
    QTest::newRow("twice") << QByteArray("&dryrun=1&dryrun=1") << false << true;
    QTest::newRow("other value") << QByteArray("&dryrun=yes") << false << false;
}

// "dryrun" is a field of the query, not an engine, and it takes the place
// of one more field than the forty engines and four names.
void TestServiceLogic::dryRunField()
{
    QFETCH(QByteArray, tail);
    const ServiceConfig config = TestConfig({Engine(QStringLiteral("Alpha"), Channel::None)});
    const SubmissionDecode decoded = DecodeSubmission(
        "submit&timeout=15&email=a@b.example&url=http://s.example/&Alpha=1" + tail, config);
    QTEST(decoded.ok, "ok");
    // After a refusal the decoded request is not looked at.
    if (decoded.ok) {
        QTEST(decoded.request.dryRun, "dryRun");
        QCOMPARE(decoded.request.engines, QStringList {QStringLiteral("Alpha")});
        // The field must not turn up among the unknown engine names either.
        QVERIFY(decoded.request.unknownEngines.isEmpty());
    }
    // Submit, timeout, email, url and dryrun are 5 fields, and the loop adds one for each of the
    // 40 engines. That makes 45, exactly what is allowed, so a single extra field tips it over.
    QByteArray full = "submit&timeout=15&email=a@b.example&url=http://s.example/&dryrun=1";
    for (const EngineConfig &e : config.engines)
        full += '&' + e.wireName.toLatin1() + "=1";
    QVERIFY(DecodeSubmission(full, config).ok);
    QVERIFY(!DecodeSubmission(full + "&extra=1", config).ok);
}

// The address itself serves as the row's name, so the lists must not hold the same address twice
// if a failure is to be traced to its row.
void TestServiceLogic::refusedSiteNames_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("refused");
    const char *const refused[] = {"http://localhost/",
                                   "http://www.localhost/",
                                   "http://foo.LOCALHOST/",
                                   "http://localhost.localdomain/",
                                   "http://box.localdomain/",
                                   "http://printer.local/",
                                   "http://db.internal/",
                                   "http://nas.home.arpa/",
                                   "http://router.lan/",
                                   "http://x.corp/",
                                   "http://x.intranet/",
                                   "http://x.invalid/",
                                   "http://x.onion/",
                                   "http://s.example:0/",
                                   "http://s.example:22/",
                                   "http://s.example:8080/",
                                   "https://s.example:65535/",
                                   "http://127.0.0.1/",
                                   "http://2130706433/",
                                   "http://0x7f.1/",
                                   "http://[::1]/"};
    for (const char *url : refused)
        QTest::newRow(url) << QString::fromLatin1(url) << true;
    // Here the reserved words are just a part of a label, a label that is not the last one, or
    // part of the path. A check that merely searched the text for them would refuse these.
    const char *const accepted[] = {"http://s.example/",
                                    "http://s.example:80/",
                                    "https://s.example:443/",
                                    "http://localhost-news.example/",
                                    "http://local.example/",
                                    "http://internal.example/",
                                    "http://mylocal.example/x.local"};
    for (const char *url : accepted)
        QTest::newRow(url) << QString::fromLatin1(url) << false;
}

void TestServiceLogic::refusedSiteNames()
{
    QFETCH(QString, url);
    QFETCH(bool, refused);
    QString problem;
    // CheckSiteAddress reports through problem: an empty text means the address was accepted.
    CheckSiteAddress(url, &problem);
    QCOMPARE(!problem.isEmpty(), refused);
    // The problem text ends up on a page, and pages hold no comma.
    QVERIFY(!problem.contains(QLatin1Char(',')));
    // A list of its own replaces 80 and 443.
    if (url == QLatin1String("http://s.example:8080/")) {
        // problem still holds the refusal from the call above, so this also shows that an accepted
        // address clears it.
        CheckSiteAddress(url, &problem, {8080});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        CheckSiteAddress(QStringLiteral("http://s.example:443/"), &problem, {8080});
        QVERIFY(problem.contains(QLatin1String("8080 only")));
    }
}

// A refused query must still give back the e-mail and address that came with it, so decoding may
// not stop at the first bad field.
void TestServiceLogic::refusalKeepsEveryGivenField()
{
    const ServiceConfig config = TestConfig({Engine(QStringLiteral("Alpha"), Channel::None)});
    // The timeout comes first, as the client sends it; the fields after it are kept all the same.
    const SubmissionDecode decoded = DecodeSubmission(
        "submit&timeout=soon&email=owner@site.example&url=http://www.site.example/&Alpha=1", config);
    QVERIFY(!decoded.ok);
    QVERIFY(decoded.problem.contains(QLatin1String("timeout")));
    QCOMPARE(decoded.givenEmail, QStringLiteral("owner@site.example"));
    QCOMPARE(decoded.givenUrl, QStringLiteral("http://www.site.example/"));
    const SubmissionDecode twice = DecodeSubmission(
        "submit&url=http://www.site.example/&url=http://other.example/&email=owner@site.example&Alpha=1", config);
    QVERIFY(twice.problem.contains(QLatin1String("twice")));
    // When a field is given twice, its first value is the one kept.
    QCOMPARE(twice.givenUrl, QStringLiteral("http://www.site.example/"));
    QCOMPARE(twice.givenEmail, QStringLiteral("owner@site.example"));
}

// Plays one client through a window of three records. Takes at 1000, 1001 and 1002 fill it, and
// the refusals that follow are counted until a new window opens.
void TestServiceLogic::recordBudgetPerClientAndMinute()
{
    RecordBudget budget(3);
    // Starts at -1, a value no count can have, so that the zeros compared below must have been
    // written by take.
    int dropped = -1;
    for (int i = 0; i < 3; ++i)
        QVERIFY(budget.take(QStringLiteral("10.0.0.1"), 1000 + i, &dropped));
    QVERIFY(!budget.take(QStringLiteral("10.0.0.1"), 2000, &dropped));
    QVERIFY(!budget.take(QStringLiteral("10.0.0.1"), 3000, &dropped));
    // Another client has its own share.
    QVERIFY(budget.take(QStringLiteral("10.0.0.2"), 3000, &dropped));
    // The total runs over all clients. Here both refusals belong to 10.0.0.1.
    QCOMPARE(budget.notRecorded(), qint64(2));
    // A minute after the window opened: recorded again, and told once how many were not.
    QVERIFY(!budget.take(QStringLiteral("10.0.0.1"), 1000 + RecordBudget::WindowMs - 1, &dropped));
    QCOMPARE(dropped, 0);
    QVERIFY(budget.take(QStringLiteral("10.0.0.1"), 1000 + RecordBudget::WindowMs, &dropped));
    // The refusals at 2000, at 3000 and in the last millisecond of the window make 3.
    QCOMPARE(dropped, 3);
    QVERIFY(budget.take(QStringLiteral("10.0.0.1"), 1000 + RecordBudget::WindowMs + 1, &dropped));
    QCOMPARE(dropped, 0);
    // No share at all: nothing is recorded, everything counted.
    RecordBudget none(0);
    // The dropped argument may be left out.
    QVERIFY(!none.take(QStringLiteral("10.0.0.1"), 0));
    QCOMPARE(none.notRecorded(), qint64(1));
}

void TestServiceLogic::submissionQuery()
{
    QFETCH(QByteArray, query);
    QFETCH(bool, ok);
    const ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Alpha"), Channel::None), Engine(QStringLiteral("Beta"), Channel::None)});
    // Rows that are refused later must pass here too: recognising a submission is separate from
    // judging what it contains.
    QVERIFY(IsSubmissionQuery(query));
    const SubmissionDecode decoded = DecodeSubmission(query, config);
    QCOMPARE(decoded.ok, ok);
    if (!ok) {
        QFETCH(QString, problem);
        QVERIFY2(decoded.problem.contains(problem), qPrintable(decoded.problem));
        // The text is shown to the client on a page, so it may hold no comma.
        QVERIFY(!decoded.problem.contains(QLatin1Char(',')));
        return;
    }
    QTEST(decoded.request.email, "email");
    // The address is compared in its normalised form, not as it was typed.
    QTEST(decoded.request.site.url, "url");
    QTEST(decoded.request.engines, "engines");
}

// url, host and origin are three forms of one address: the whole, the bare name, and scheme with
// name and port.
void TestServiceLogic::siteAddressNormalised_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("origin");
    QTest::newRow("plain") << "http://www.site.example"
                           << "http://www.site.example/"
                           << "www.site.example"
                           << "http://www.site.example";
    // When a scheme is typed behind the first one, the second counts, so this becomes an https
    // address. The host is put in lower case.
    QTest::newRow("typed https") << "http://https://Shop.Site.example/x"
                                 << "https://shop.site.example/x"
                                 << "shop.site.example"
                                 << "https://shop.site.example";
    QTest::newRow("typed capitals") << "http://HTTP://site.example"
                                    << "http://site.example/"
                                    << "site.example"
                                    << "http://site.example";
    // 443 is not the default port of http, so it stays in url and origin. The host is without it
    // in either case.
    QTest::newRow("port kept fragment dropped") << "http://site.example:443/p#top"
                                                << "http://site.example:443/p"
                                                << "site.example"
                                                << "http://site.example:443";
    // The name is turned into its ASCII form, so host and origin can be used as they are in
    // requests and keys.
    QTest::newRow("international name") << QString::fromUtf8("http://bücher.example/")
                                        << "http://xn--bcher-kva.example/"
                                        << "xn--bcher-kva.example"
                                        << "http://xn--bcher-kva.example";
}

void TestServiceLogic::siteAddressNormalised()
{
    QFETCH(QString, given);
    QString problem;
    const SiteAddress site = CheckSiteAddress(given, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QTEST(site.url, "url");
    QTEST(site.host, "host");
    QTEST(site.origin, "origin");
}

void TestServiceLogic::emails_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "owner@site.example" << true;
    QTest::newRow("plus and dots") << "first.last+web@mail.site.example" << true;
    QTest::newRow("no at") << "owner.site.example" << false;
    QTest::newRow("two ats") << "a@b@site.example" << false;
    QTest::newRow("no domain dot") << "owner@localhost" << false;
    QTest::newRow("leading dot") << ".owner@site.example" << false;
    QTest::newRow("double dot") << "a..b@site.example" << false;
    QTest::newRow("blank") << "a b@site.example" << false;
    // The part before the line break would be valid alone. The whole text has to be judged, or
    // what follows the break would be carried along.
    QTest::newRow("line break") << "a@site.example\r\nBcc: x@y.example" << false;
    // One character above the 64 that the mail standard allows before the "@".
    QTest::newRow("local part too long") << QString(65, QLatin1Char('a')) + "@site.example" << false;
    QTest::newRow("numeric tld") << "a@10.0.0.1" << false;
}

void TestServiceLogic::emails()
{
    QFETCH(QString, email);
    QTEST(IsValidEmail(email), "valid");
}

// The field is in seconds, may have a fraction, and is capped: 15 becomes 15000 and is cut to
// 5000, 2 gives 2000 and 0.25 gives 250. Without the field the result here is the cap, and a
// negative value refuses the query.
void TestServiceLogic::timeoutCappedByConfiguration()
{
    ServiceConfig config = TestConfig({Engine(QStringLiteral("Alpha"), Channel::None)});
    config.maxTimeoutMs = 5000;
    const QByteArray tail = "&email=a@b.example&url=http://s.example&Alpha=1";
    QCOMPARE(DecodeSubmission("submit&timeout=15" + tail, config).request.timeoutMs, 5000);
    QCOMPARE(DecodeSubmission("submit&timeout=2" + tail, config).request.timeoutMs, 2000);
    QCOMPARE(DecodeSubmission("submit&timeout=0.25" + tail, config).request.timeoutMs, 250);
    QCOMPARE(DecodeSubmission("submit" + tail, config).request.timeoutMs, 5000);
    QVERIFY(!DecodeSubmission("submit&timeout=-1" + tail, config).ok);
}

void TestServiceLogic::onlyReceivedContainsSucc()
{
    for (const QByteArray &status : EngineStatus::All()) {
        QCOMPARE(status.size(), 4);
        // Works in both directions: Received must contain "succ" and no other status may, in
        // whatever case it is written. A new status has to keep to this.
        QCOMPARE(status.toLower().contains("succ"), status == EngineStatus::Received);
        QVERIFY(!EngineStatus::Explanation(status).contains(QLatin1Char(',')));
        QVERIFY(!EngineStatus::Label(status).isEmpty());
        QVERIFY(!StatusIcon(status).isEmpty());
    }
    const QList<QByteArray> all = EngineStatus::All();
    // A set drops duplicates, so equal sizes mean that no two statuses share a text.
    QCOMPARE(QSet<QByteArray>(all.cbegin(), all.cend()).size(), all.size());
}

// Names of different lengths matter because the offset grows by two bytes for each character: 101
// bytes for "A" and 2 * 36 + 67 = 139 for the name of twenty.
void TestServiceLogic::statusBlockPutsStatusWhereClientReads_data()
{
    QTest::addColumn<QString>("wire");
    QTest::newRow("one letter") << "A";
    QTest::newRow("usual") << "Alpha_Search";
    QTest::newRow("twenty") << "A2345678901234567890";
    QTest::newRow("dots") << "Ask.example";
}

void TestServiceLogic::statusBlockPutsStatusWhereClientReads()
{
    QFETCH(QString, wire);
    for (const QByteArray &status : EngineStatus::All()) {
        // The text in front moves the block away from the start of the page, so the status must
        // lie right in relation to its key and not to the page.
        const QByteArray block = "<p>before</p>\n" + StatusScript(wire, status) + "\n<p>after</p>";
        QCOMPARE(StatusAfterKey(block, wire), status);
        QVERIFY(!block.contains(',') && !block.contains('\r'));
    }
}

// The error page is given a comma and a carriage return on purpose, since both may arrive in texts
// that the service did not write itself. The key page receives its site as url, host and origin,
// in that order.
void TestServiceLogic::pagesHaveNoCommaNorCarriageReturn()
{
    const ServiceConfig config = TestConfig({Engine(QStringLiteral("Alpha"), Channel::None)});
    const QByteArray pages[] = {
        UpdatePage(config),
        ErrorPage(QStringLiteral("Heading, with comma"), QStringLiteral("Detail,\r\nmore")),
        KeyPage({QStringLiteral("http://s.example/"), QStringLiteral("s.example"), QStringLiteral("http://s.example")},
                QStringLiteral("abc"), QStringLiteral("http://s.example/abc.txt")),
    };
    for (const QByteArray &page : pages) {
        QVERIFY(!page.contains(','));
        QVERIFY(!page.contains('\r'));
    }
}

void TestServiceLogic::updatePageCarriesEnginesAndSponsor()
{
    const ServiceConfig config = TestConfig({Engine(QStringLiteral("Alpha_Search"), Channel::None)});
    const QByteArray page = UpdatePage(config);
    // One engine was asked for, yet the page shows the full number: the test configuration is
    // filled up with others such as Quiet_01.
    QCOMPARE(page.count("type=\"checkbox\" NAME=\""), qsizetype(EngineCount));
    QVERIFY(page.contains("<input type=\"checkbox\" NAME=\"Alpha_Search\" VALUE=\"1\""));
    // The engine given by the test comes before the fillers. Its presence is checked on the line
    // above, and a missing Quiet_01 gives -1 and fails too.
    QVERIFY(page.indexOf("NAME=\"Alpha_Search\"") < page.indexOf("NAME=\"Quiet_01\""));
    QVERIFY(page.contains("<!--gfdtitle=\"Test Sponsor\"-->"));
    QVERIFY(page.contains("<!--gfdlink=\"https://sponsor.example/\"-->"));
    QVERIFY(page.contains("<!--gfdmessage=\"Sponsor message\"-->"));
    QVERIFY(page.contains("<!--gfdadtype=\"banner\"-->"));
}

void TestServiceLogic::htmlTextEscapes()
{
    // A comma becomes &#44; and the carriage return with its line feed becomes a single blank,
    // which is how free text is kept from breaking the rule for pages.
    QCOMPARE(HtmlText(QStringLiteral("<a href=\"x\">&,\r\n")),
             QStringLiteral("&lt;a href=&quot;x&quot;&gt;&amp;&#44; "));
    // Appended straight into a page, the same bytes as HtmlText's text in
    // UTF-8: plain, escaped, non-ASCII next to escapes, a pair of surrogates,
    // a lone one, control characters and DEL.
    const QString texts[] = {
        QString(),
        QStringLiteral("plain text"),
        QStringLiteral("<a href=\"x\">&,\r\n"),
        QStringLiteral("caf\u00e9, \u65e5\u672c<b>"),
        QString::fromUtf16(u"emoji \U0001F600 & more"),
        QString(QChar(0xd800)) + QStringLiteral(",x") + QChar(0xdc00),
        QStringLiteral("tab\there\x01\x7f end'"),
    };
    for (const QString &text : texts) {
        // Starting with some text shows that AppendHtml adds to the page and leaves what is
        // already there.
        QByteArray page("before|");
        AppendHtml(page, text);
        QCOMPARE(page, "before|" + HtmlText(text).toUtf8());
    }
}

// The key depends on secret and host and on nothing that changes between calls, so the key file a
// site has put up stays valid as long as the secret does. Changing the secret changes the keys.
void TestServiceLogic::siteKeyIsStableAndSecretBound()
{
    const QString key = SiteKey("secret-one-0123456789", QStringLiteral("www.site.example"), 32);
    QCOMPARE(key.size(), 32);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(key).hasMatch());
    // Host names are the same in any case, so the key must be too.
    QCOMPARE(SiteKey("secret-one-0123456789", QStringLiteral("WWW.Site.example"), 32), key);
    QVERIFY(SiteKey("secret-two-0123456789", QStringLiteral("www.site.example"), 32) != key);
    // The name with www and the one without are two hosts, each with its own key.
    QVERIFY(SiteKey("secret-one-0123456789", QStringLiteral("site.example"), 32) != key);
    // A shorter key is the beginning of the longer one.
    QCOMPARE(SiteKey("secret-one-0123456789", QStringLiteral("www.site.example"), 8), key.left(8));
    QCOMPARE(KeyFileUrl(QStringLiteral("https://site.example"), QStringLiteral("abc")),
             QStringLiteral("https://site.example/abc.txt"));
}

void TestServiceLogic::rateLimiterSlidingWindow()
{
    RateLimiter limiter(3);
    qint64 retry = 0;
    QVERIFY(limiter.allow(QStringLiteral("a"), 1000));
    QVERIFY(limiter.allow(QStringLiteral("a"), 2000));
    QVERIFY(limiter.allow(QStringLiteral("a"), 3000));
    QVERIFY(!limiter.allow(QStringLiteral("a"), 4000, &retry));
    // The first request, at 1000, leaves the window at 61000, so at 4000 the wait is 57000.
    QCOMPARE(retry, qint64(57000));
    QVERIFY(limiter.allow(QStringLiteral("b"), 4000)); // another client is counted apart
    // At 60999 the first request is 59999 ms old and still counts. One millisecond later it does
    // not, so the edge of the window is exactly 60000.
    QVERIFY(!limiter.allow(QStringLiteral("a"), 60999));
    // This also shows that refused requests take no place: had the one at 4000 been counted, the
    // window would still be full.
    QVERIFY(limiter.allow(QStringLiteral("a"), 61000)); // the first one has left the window
    // By now the last request of either client, at 61000 and at 4000, is older than the window, so
    // both are forgotten.
    limiter.prune(200000);
    QCOMPARE(limiter.trackedClients(), qsizetype(0));
    // A limit of 0 means no limit, not that nothing is allowed. For RecordBudget 0 means the
    // opposite.
    RateLimiter unlimited(0);
    for (int i = 0; i < 100; ++i)
        QVERIFY(unlimited.allow(QStringLiteral("a"), 0));
}

void TestServiceLogic::clientKeyGroupsIpv6Networks()
{
    QCOMPARE(ClientKey(QHostAddress(QStringLiteral("192.0.2.7"))), QStringLiteral("192.0.2.7"));
    // An IPv4 address written in its IPv6 form must give the plain IPv4 key, or one client would
    // have two windows.
    QCOMPARE(ClientKey(QHostAddress(QStringLiteral("::ffff:192.0.2.7"))), QStringLiteral("192.0.2.7"));
    // The two addresses share their first four groups and differ behind them, so they are the same
    // /64.
    QCOMPARE(ClientKey(QHostAddress(QStringLiteral("2001:db8:1:2:aaaa::1"))),
             ClientKey(QHostAddress(QStringLiteral("2001:db8:1:2:bbbb::9"))));
    QVERIFY(ClientKey(QHostAddress(QStringLiteral("2001:db8:1:2::1")))
            != ClientKey(QHostAddress(QStringLiteral("2001:db8:1:3::1"))));

    // The /48 of a /64 client; nothing for other keys.
    const struct
    {
        const char *client;
        const char *network;
    } cases[] = {
        {"2001:db8:1:2::/64", "2001:db8:1::/48"},
        {"2001:db8:1:ffff::/64", "2001:db8:1::/48"},
        {"2001:db8:2::/64", "2001:db8:2::/48"},
        {"192.0.2.7", ""},
        {"unix", ""},
        {"192.0.2.0/64", ""},
        {"nonsense/64", ""},
    };
    // The table holds well-formed /64 keys and others that are not. The ending "/64" alone is not
    // enough, as the IPv4 and the nonsense rows show.
    for (const auto &c : cases)
        QCOMPARE(NetworkKey(QLatin1String(c.client)), QLatin1String(c.network));
    // Feeds a real ClientKey result to NetworkKey, so the two cannot drift apart in how they write
    // a network.
    QCOMPARE(NetworkKey(ClientKey(QHostAddress(QStringLiteral("2001:db8:1:abcd:1:2:3:4")))),
             QStringLiteral("2001:db8:1::/48"));
}

// Each /64 of a /48 is a client, and the /48 a window of its own: a holder
// of many /64s gets the /48's share, not a client's share per /64.
void TestServiceLogic::rateLimiterHoldsAnIpv6NetworkTogether()
{
    // Puts network into the third group and subnet, in hexadecimal, into the fourth. client(6)
    // lies in 2001:db8:7::/48, and client(6, 8) has the same subnet number in another /48.
    const auto client = [](int subnet, int network = 7) {
        return ClientKey(QHostAddress(QStringLiteral("2001:db8:%1:%2::1").arg(network).arg(subnet, 0, 16)));
    };
    qint64 retry = 0;
    // Two requests for each client and five for each /48.
    RateLimiter limiter(2, 5);
    for (int i = 1; i <= 5; ++i)
        QVERIFY(limiter.allow(client(i), 1000 * i));
    // A sixth /64, its own window empty, is held by the /48 until its first leaves.
    QVERIFY(!limiter.allow(client(6), 10000, &retry));
    // The first request of the /48 was at 1000 and leaves at 61000, so the wait from 10000 is
    // 51000.
    QCOMPARE(retry, qint64(1000 + RateLimiter::WindowMs - 10000));
    // Another /48 and an IPv4 client are not touched.
    QVERIFY(limiter.allow(client(6, 8), 10000));
    QVERIFY(limiter.allow(QStringLiteral("192.0.2.7"), 10000));
    // The refusal took nothing: one place frees up, one more goes.
    QVERIFY(limiter.allow(client(6), 61000));
    // The /48 is full again: the requests at 2000, 3000, 4000 and 5000 are still inside, and the
    // one just allowed is the fifth.
    QVERIFY(!limiter.allow(client(7), 61000));

    // A client over its own limit is refused and counts nothing in its /48.
    RateLimiter own(2, 5);
    QVERIFY(own.allow(client(1), 0));
    QVERIFY(own.allow(client(1), 0));
    QVERIFY(!own.allow(client(1), 0));
    // Client 1 has used two of the five places, and these three fill the rest. Had its refused
    // third request been counted, the last of them would fail.
    for (int i = 2; i <= 4; ++i)
        QVERIFY(own.allow(client(i), 0));
    QVERIFY(!own.allow(client(5), 0));

    // Both full: the wait is until both have room.
    RateLimiter both(1, 2);
    QVERIFY(both.allow(client(2), 0));
    QVERIFY(both.allow(client(1), 30000));
    QVERIFY(!both.allow(client(1), 40000, &retry));
    // The /48 has room again at 60000, but client 1 has to wait for its own request of 30000 to
    // leave at 90000. The later time counts, so the wait from 40000 is 50000 and not 20000.
    QCOMPARE(retry, qint64(30000 + RateLimiter::WindowMs - 40000));

    // Without a /48 limit each /64 is on its own; with only one, it alone holds.
    RateLimiter perClientOnly(1, 0);
    for (int i = 1; i <= 100; ++i)
        QVERIFY(perClientOnly.allow(client(i), 0));
    RateLimiter networkOnly(0, 3);
    // With no limit per client a single /64 may use up the whole share, and then another /64 of
    // the same /48 is refused.
    for (int i = 1; i <= 3; ++i)
        QVERIFY(networkOnly.allow(client(1), 0));
    QVERIFY(!networkOnly.allow(client(2), 0));
    // An IPv4 client belongs to no /48, so a full network does not hold it.
    QVERIFY(networkOnly.allow(QStringLiteral("192.0.2.7"), 0));
}

// IndexNow answers are judged apart from the others, which share the generic column. An attempt
// falls back to another endpoint after 429, 500, a network error or being held back, but not after
// a clear refusal.
void TestServiceLogic::verdicts_data()
{
    QTest::addColumn<int>("http");
    QTest::addColumn<int>("flags"); // 1 timed out, 2 network error, 4 held back
    QTest::addColumn<QByteArray>("indexNow");
    QTest::addColumn<QByteArray>("generic");
    QTest::addColumn<bool>("fallsBack");
    QTest::newRow("200") << 200 << 0 << EngineStatus::Received << EngineStatus::Received << false;
    // For IndexNow, 202 means that the address was taken and the key is still to be checked. For
    // the other channels it is as good as 200.
    QTest::newRow("202") << 202 << 0 << EngineStatus::KeyPending << EngineStatus::Received << false;
    QTest::newRow("204") << 204 << 0 << EngineStatus::Failed << EngineStatus::Received << false;
    QTest::newRow("400") << 400 << 0 << EngineStatus::Refused << EngineStatus::Refused << false;
    // For IndexNow, 403 concerns the key, and another endpoint would be given the same one, so
    // there is no fallback.
    QTest::newRow("403") << 403 << 0 << EngineStatus::KeyInvalid << EngineStatus::Refused << false;
    QTest::newRow("422") << 422 << 0 << EngineStatus::Refused << EngineStatus::Refused << false;
    QTest::newRow("429") << 429 << 0 << EngineStatus::RateLimited << EngineStatus::RateLimited << true;
    QTest::newRow("500") << 500 << 0 << EngineStatus::Failed << EngineStatus::Failed << true;
    QTest::newRow("301") << 301 << 0 << EngineStatus::Failed << EngineStatus::Failed << false;
    // After a timeout the engine may already have the submission, and asking elsewhere would take
    // still more time. It does not fall back.
    QTest::newRow("timed out") << 0 << 1 << EngineStatus::TimedOut << EngineStatus::TimedOut << false;
    QTest::newRow("network") << 0 << 2 << EngineStatus::Unreachable << EngineStatus::Unreachable << true;
    QTest::newRow("held back") << 0 << 4 << EngineStatus::RateLimited << EngineStatus::RateLimited << true;
}

void TestServiceLogic::verdicts()
{
    QFETCH(int, http);
    QFETCH(int, flags);
    HttpAnswer answer;
    answer.httpStatus = http;
    // The flags column is a bit mask, so a row could set several of these at once.
    answer.timedOut = flags & 1;
    answer.networkError = flags & 2;
    answer.heldBack = flags & 4;
    QTEST(IndexNowVerdict(answer).status, "indexNow");
    QTEST(GetTemplateVerdict(answer).status, "generic");
    // WebSub is measured by the same column as the GET template, so the two verdicts have to agree
    // on every row.
    QTEST(WebSubVerdict(answer).status, "generic");
    QTEST(IndexNowFallsBack(answer), "fallsBack");
}

// HTTP status 200 says little here, as the outcome is inside the body. flerror 0 is a success and
// 1 a refusal, while a fault, a missing flerror or a body that is not XML counts as failed.
void TestServiceLogic::xmlRpcAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("flerror 0") << QByteArray(
        "<methodResponse><params><param><value><struct><member><name>flerror</name><value><boolean>0</boolean></"
        "value></member><member><name>message</name><value>Thanks</value></member></struct></value></param></params></"
        "methodResponse>") << EngineStatus::Received;
    QTest::newRow("flerror 1") << QByteArray(
        "<methodResponse><params><param><value><struct><member><name>flerror</name><value><boolean>1</boolean></"
        "value></member><member><name>message</name><value>Go "
        "away</value></member></struct></value></param></params></methodResponse>")
                               << EngineStatus::Refused;
    QTest::newRow("fault") << QByteArray(
        "<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>4</int></value></member></"
        "struct></value></fault></methodResponse>")
                           << EngineStatus::Failed;
    QTest::newRow("no flerror") << QByteArray("<methodResponse><params/></methodResponse>") << EngineStatus::Failed;
    QTest::newRow("not xml") << QByteArray("<html>hello") << EngineStatus::Failed;
}

void TestServiceLogic::xmlRpcAnswers()
{
    QFETCH(QByteArray, body);
    HttpAnswer answer;
    answer.httpStatus = 200;
    answer.body = body;
    QTEST(XmlRpcVerdict(answer).status, "status");
    // There must be some text to show even when the body could not be read.
    QVERIFY(!XmlRpcVerdict(answer).answer.isEmpty());
}

// The site contains "@", "?", "&" and "#", which would change the host, add fields or cut the
// query short if they went in unencoded. The request must still go to the template's own scheme,
// host and port.
void TestServiceLogic::getTemplateKeepsItsOrigin()
{
    const QString tmpl = QStringLiteral("https://dir.example:8443/add?u={url}&e={email}");
    const OutboundRequest request = GetTemplateRequest(
        tmpl, QStringLiteral("http://evil.example/@other.example/?x=1&y=2#f"), QStringLiteral("a+b@c.example"));
    QVERIFY(request.url.isValid());
    QCOMPARE(OriginOf(request.url), QStringLiteral("https://dir.example:8443"));
    QCOMPARE(request.url.path(), QStringLiteral("/add"));
    QUrlQuery query(request.url);
    // Exactly two fields: a raw "&" from the site would have made a third.
    QCOMPARE(query.queryItems().size(), 2);
    QCOMPARE(query.queryItemValue(QStringLiteral("u"), QUrl::FullyDecoded),
             QStringLiteral("http://evil.example/@other.example/?x=1&y=2#f"));
    // The plus sign of the address comes back as a plus sign and not as a blank.
    QCOMPARE(query.queryItemValue(QStringLiteral("e"), QUrl::FullyDecoded), QStringLiteral("a+b@c.example"));
}

void TestServiceLogic::indexNowBody()
{
    const OutboundRequest request = IndexNowRequest(
        QStringLiteral("https://api.example/indexnow"), QStringLiteral("s.example"), QStringLiteral("k123"),
        QStringLiteral("http://s.example/k123.txt"), {QStringLiteral("http://s.example/")});
    QCOMPARE(request.method, QByteArray("POST"));
    // Parsed instead of compared as text, so the order of the members and their spacing do not
    // matter.
    const QJsonObject json = QJsonDocument::fromJson(request.body).object();
    QCOMPARE(json.value(QStringLiteral("host")).toString(), QStringLiteral("s.example"));
    QCOMPARE(json.value(QStringLiteral("key")).toString(), QStringLiteral("k123"));
    QCOMPARE(json.value(QStringLiteral("keyLocation")).toString(), QStringLiteral("http://s.example/k123.txt"));
    // A single address is still sent as a list.
    QCOMPARE(json.value(QStringLiteral("urlList")).toArray(), QJsonArray {QStringLiteral("http://s.example/")});
}

// An absent or unreadable field gives the default of 60, and larger values are cut to 3600. A date
// counts as the distance from now: five minutes past midnight gives 300.
void TestServiceLogic::retryAfter_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("seconds");
    QTest::newRow("absent") << QByteArray() << 60;
    QTest::newRow("seconds") << QByteArray("120") << 120;
    QTest::newRow("capped") << QByteArray("999999") << 3600;
    QTest::newRow("date") << QByteArray("Wed, 01 Jan 2031 00:05:00 GMT") << 300;
    QTest::newRow("nonsense") << QByteArray("soon") << 60;
}

void TestServiceLogic::retryAfter()
{
    QFETCH(QByteArray, field);
    // The time is passed in and not read from the clock, so the row with a date gives the same
    // result whenever the test runs.
    const QDateTime now(QDate(2031, 1, 1), QTime(0, 0), Qt::UTC);
    QTEST(RetryAfterSeconds(field, 60, 3600, now), "seconds");
}

// Makes a main function without a graphical interface, so the tests run where there is no display.
// The include after it is needed because a class with Q_OBJECT is declared in a source file and
// not in a header.
QTEST_GUILESS_MAIN(TestServiceLogic)
#include "tst_service_logic.moc"
