// The contract between the client and the service: the client's own request
// building and reply reading, run on the real service's pages over a real
// connection, so that the two can never drift apart.
#include "EngineStatus.h"
#include "FakeEngine.h"
#include "ServiceTestKit.h"
#include "SiteKey.h"
#include "SiteTestKit.h"
#include "SubmissionService.h"

#include "service_client/ProfileUpdate.h"
#include "service_client/Reply.h"
#include "service_client/Request.h"
#include "service_client/SubmissionReport.h"
#include "service_client/SubmissionRun.h"

#include <QFile>
#include <QtTest>

#include <memory>

namespace {

ServiceConfig LoadConfig(const char *name)
{
    QFile file(QStringLiteral(QUILLOMAT_SOURCE_DIR "/service/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("%s is missing", name);
    const ConfigResult result = ParseServiceConfig(file.readAll(), "contract-test-secret-0123456789");
    if (!result.ok)
        qFatal("%s does not parse: %s", name, qPrintable(result.errors.join(QLatin1Char(' '))));
    return result.config;
}

QByteArray HeaderField(const QByteArray &response, const QByteArray &name)
{
    const QList<QByteArray> lines = response.left(response.indexOf("\r\n\r\n")).split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

class TestServiceContract : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void updatePageBecomesProfilesFile_data();
    void updatePageBecomesProfilesFile();
    void submissionStatusesReachResultsFile();
};

void TestServiceContract::updatePageBecomesProfilesFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("last");
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QByteArray>("adType");
    QTest::newRow("sample") << QStringLiteral("sample.conf") << QByteArray("Alpha_Search") << QByteArray("Nettle_Web")
                            << QByteArray("Brivonel Software") << QByteArray("banner");
    // The real engines' configuration is only served here, never sent to.
    QTest::newRow("real engines") << QStringLiteral("engines.conf") << QByteArray("Google") << QByteArray("Switchboard")
                                  << QByteArray("Quillomat") << QByteArray("text");
}

void TestServiceContract::updatePageBecomesProfilesFile()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, last);
    QFETCH(QByteArray, title);
    QFETCH(QByteArray, adType);
    const ServiceConfig config = LoadConfig(qPrintable(file));
    SubmissionService service(config, nullptr);
    const quint16 port = service.listenOn(QHostAddress::LocalHost, 0);
    QVERIFY(port != 0);

    const RequestTarget target = SplitServiceAddress(
        QStringLiteral("127.0.0.1:%1/cgi-bin/quillo/quillomat.cgi").arg(port), QByteArray());
    QCOMPARE(target.requestPath, QByteArray("/cgi-bin/quillo/quillomat.cgi"));
    const QByteArray response = Exchange(target.port, BuildRequestText(target));
    QVERIFY2(!response.isEmpty(), "the service did not close the connection after its reply");

    const HttpReply reply = CutReplyHeader(response);
    QVERIFY2(reply.ok, qPrintable(reply.problem));
    QVERIFY(HeaderField(response, "Transfer-Encoding").isEmpty());
    QCOMPARE(HeaderField(response, "Content-Length").toLongLong(), reply.body.size());

    // The read-back changes nothing: the page holds no comma and no CR.
    const QByteArray replyPage = ReadBackFields(SourceFileBytes(reply.body));
    QCOMPARE(replyPage, reply.body);

    const UpdatePage page = ParseUpdatePage(replyPage);
    QStringList wireNames;
    for (const EngineConfig &e : config.engines)
        wireNames.append(e.wireName);
    QCOMPARE(page.names, wireNames);
    QCOMPARE(page.title, config.sponsor.title);
    QCOMPARE(page.link, config.sponsor.link);
    QCOMPARE(page.message, config.sponsor.message);
    QCOMPARE(page.adType, config.sponsor.adType);
    QVERIFY(page.unclosedMarkers.isEmpty());

    const QByteArray profiles = ProfilesFileBytes(QStringLiteral("1/2/2031 10:00:00"), page);
    QVERIFY(profiles.endsWith("\r\n"));
    const QList<QByteArray> lines = profiles.chopped(2).split('\n');
    QCOMPARE(lines.size(), 46);
    QCOMPARE(lines.at(1), first + '\r');
    QCOMPARE(lines.at(40), last + '\r');
    QCOMPARE(lines.at(41), QByteArray("\r"));
    QCOMPARE(lines.at(42), title + '\r');
    QCOMPARE(lines.at(45), adType);
}

void TestServiceContract::submissionStatusesReachResultsFile()
{
    // Forty engines as the client knows them from the update page; the ticked
    // ones answer through fake engines that decide each status.
    FakeEngine accepted;
    accepted.setBehaviour({200, {}, {}, 0, false});
    FakeEngine refused;
    refused.setBehaviour({422, {}, {}, 0, false});
    FakeEngine silent;
    silent.setBehaviour({200, {}, {}, 0, true});
    FakeEngine ping;
    ping.setBehaviour({200, FakeEngine::xmlRpcAnswer(false, QStringLiteral("Thanks")), {}, 0, false});
    FakeEngine indexNow;
    indexNow.setBehaviour({202, {}, {}, 0, false});
    FakeEngine site; // the submitted site: it holds its IndexNow key file
    site.setBehaviour({404, {}, {}, 0, false});
    for (FakeEngine *engine : {&accepted, &refused, &silent, &ping, &indexNow, &site})
        QVERIFY(engine->listen());

    ServiceConfig config = TestConfig(
        {Engine(QStringLiteral("Alpha_Search"), Channel::IndexNow),
         Engine(QStringLiteral("Bravo_Find"), Channel::IndexNow),
         Engine(QStringLiteral("Raven_Dir"), Channel::GetTemplate,
                accepted.url(QStringLiteral("/add?url={url}&email={email}"))),
         Engine(QStringLiteral("Sable_Links"), Channel::GetTemplate, refused.url(QStringLiteral("/submit?site={url}"))),
         Engine(QStringLiteral("Tundra_List"), Channel::GetTemplate, silent.url(QStringLiteral("/add?u={url}"))),
         Engine(QStringLiteral("Iris_Blogs"), Channel::XmlRpc, ping.url(QStringLiteral("/RPC2"))),
         Engine(QStringLiteral("Vale_Search"), Channel::None), Engine(QStringLiteral("Willow_Web"), Channel::None)},
        {indexNow.url(QStringLiteral("/indexnow"))});
    UseLoopbackSite(config, site.port());
    ServeKeyFile(site, config);
    const QString typed = QStringLiteral("www.site.example:%1/shop?a=1&b=2").arg(site.port());
    const QString root = QStringLiteral("http://www.site.example:%1/").arg(site.port());
    SubmissionService service(config, nullptr);
    const quint16 port = service.listenOn(QHostAddress::LocalHost, 0);
    QVERIFY(port != 0);

    // Everything but Willow Web is ticked; the e-mail and address carry
    // characters the client encodes.
    QList<EngineSlot> slots;
    QStringList captions;
    for (const EngineConfig &e : config.engines) {
        captions.append(CaptionOf(e.wireName));
        slots.append(
            {captions.constLast(), e.wireName == QLatin1String("Willow_Web") ? TickState::Clear : TickState::Ticked});
    }
    const QByteArray query = BuildSubmissionQuery(QStringLiteral("web+owner@site.example"), typed, slots);
    const RequestTarget target = SplitServiceAddress(
        QStringLiteral("127.0.0.1:%1/cgi-bin/quillo/quillomat.cgi").arg(port), query);
    const QByteArray response = Exchange(target.port, BuildRequestText(target));
    QVERIFY2(!response.isEmpty(), "the service did not close the connection after its reply");

    const HttpReply reply = CutReplyHeader(response);
    QVERIFY2(reply.ok, qPrintable(reply.problem));
    QCOMPARE(HeaderField(response, "Content-Length").toLongLong(), reply.body.size());
    const QByteArray replyPage = ReadBackFields(SourceFileBytes(reply.body));
    QCOMPARE(replyPage, reply.body);
    const QList<QByteArray> statuses = ParseSubmissionReply(replyPage, captions);
    QCOMPARE(statuses.size(), qsizetype(EngineCount));

    QMap<QString, QByteArray> expected {
        {QStringLiteral("Alpha Search"), EngineStatus::KeyPending},
        {QStringLiteral("Bravo Find"), EngineStatus::KeyPending},
        {QStringLiteral("Raven Dir"), EngineStatus::Received},
        {QStringLiteral("Sable Links"), EngineStatus::Refused},
        {QStringLiteral("Tundra List"), EngineStatus::TimedOut},
        {QStringLiteral("Iris Blogs"), EngineStatus::Received},
        {QStringLiteral("Vale Search"), EngineStatus::NoChannel},
    };
    for (qsizetype i = 0; i < captions.size(); ++i) {
        // Unticked and filler slots with no channel: Willow Web was not ticked;
        // the fillers were ticked and are reported as having no channel.
        QByteArray want = expected.value(captions.at(i));
        if (want.isEmpty() && captions.at(i).startsWith(QLatin1String("Quiet ")))
            want = EngineStatus::NoChannel;
        QCOMPARE(statuses.at(i), want);
    }
    // The site's key reaches the client's own reading of the page, with the
    // file's name and the address the engines fetch it from.
    const SiteKeyInfo key = ParseSiteKey(replyPage, typed);
    const QString expectedKey = SiteKey(config.secret, QStringLiteral("www.site.example"),
                                        config.submission.indexNowKeyLength);
    QCOMPARE(key.key, expectedKey);
    QCOMPARE(key.fileName, expectedKey + QStringLiteral(".txt"));
    QCOMPARE(key.address, root + expectedKey + QStringLiteral(".txt"));
    // So do the counts of the site's pages: it has no sitemap, its address went.
    const SitePagesInfo pages = ParseSitePages(replyPage);
    QVERIFY(pages.present);
    QVERIFY(pages.noSitemap);
    QCOMPARE(pages.sent, 1);
    // A submission without IndexNow engines carries no key, and the client shows none.
    const QByteArray noIndexNow = Exchange(target.port,
                                           ClientSubmissionRequest(port, config, {QStringLiteral("Vale_Search")}));
    QVERIFY(ParseSiteKey(ReadBackFields(SourceFileBytes(CutReplyHeader(noIndexNow).body)),
                         QStringLiteral("www.site.example/"))
                .isEmpty());

    QCOMPARE(accepted.received().constFirst().target,
             "/add?url=" + QUrl::toPercentEncoding(QStringLiteral("http://") + typed)
                 + "&email=web%2Bowner%40site.example");
    QCOMPARE(indexNow.requestCount(), 1);

    // Results.dat as the client writes it: 81 lines, success only where an
    // engine really received the site.
    const QByteArray results = ResultsFileBytes(captions, statuses);
    const QList<QByteArray> lines = results.split('\n');
    QCOMPARE(lines.size(), 82); // 81 lines ended by CR LF, then nothing
    QCOMPARE(lines.at(4), QByteArray("Raven Dir\r"));
    QCOMPARE(lines.at(5), QByteArray("succ\r"));
    int successes = 0;
    for (qsizetype i = 1; i < 80; i += 2)
        successes += lines.at(i).toLower().contains("succ") ? 1 : 0;
    QCOMPARE(successes, 2);
}

QTEST_GUILESS_MAIN(TestServiceContract)
#include "tst_service_contract.moc"
