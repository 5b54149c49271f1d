// A whole site sent to IndexNow: the service against a site on loopback
// (robots.txt, a sitemap index, its urlsets, the key file) and IndexNow
// endpoints that record what they receive. Which pages go on a first, an
// unchanged second and a changed third submission (the record on SQLite and
// on PostgreSQL), the batches, the key file checked before anything is
// sent, Retry-After on 429 and 503, 422, a site without a sitemap and a dry
// run. The client's own reading of the reply is used throughout.
#include "EngineStatus.h"
#include "FakeEngine.h"
#include "IndexNowSending.h"
#include "Pages.h"
#include "ServiceTestKit.h"
#include "SharedTestServers.h"
#include "SiteFixtures.h"
#include "SiteTestKit.h"
#include "SubmissionRecord.h"
#include "SubmissionService.h"
#include "support/FakeEngineAnswers.h"

#include "service_client/Reply.h"
#include "service_client/SubmissionReport.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

constexpr qint64 Day = 86400;

QString W3cTime(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC).toString(Qt::ISODate);
}

QString HttpDate(const QDateTime &time)
{
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) + QStringLiteral(" GMT");
}

// What the client reads out of a reply: the page markers.
SitePagesInfo PagesOf(const QByteArray &response)
{
    return ParseSitePages(ReadBackFields(SourceFileBytes(CutReplyHeader(response).body)));
}

QStringList PostedUrls(const FakeEngine &endpoint)
{
    QStringList urls;
    for (const FakeEngine::Received &request : endpoint.received())
        urls += UrlListOf(request);
    return urls;
}

// Answers the requests in turn with the given behaviours, the last one from
// then on.
void AnswerInTurn(FakeEngine &engine, const QList<FakeEngine::Behaviour> &answers)
{
    engine.setBehaviour(answers.constFirst());
    QObject::connect(&engine, &FakeEngine::requestReceived, &engine, [&engine, answers] {
        engine.setBehaviour(answers.value(engine.requestCount() - 1, answers.constLast()));
    });
}

} // namespace

class TestServiceSiteSubmission : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void changedPagesOnly_data();
    void changedPagesOnly();
    void twoInstancesAgree();
    void batchesOfTenThousand();
    void keyFileChecked_data();
    void keyFileChecked();
    void keyMatchRemembered();
    void retryAfter_data();
    void retryAfter();
    void notOnTheHost();
    void siteWithoutSitemap();
    void dryRunSendsNothing();
    void pageMarkers_data();
    void pageMarkers();

private:
    // The service with the IndexNow engines Idx_A and Idx_B (sent to
    // m_first, then m_second), a GET, an XML-RPC and a WebSub engine, and
    // the record at target (an SQLite file in the test's folder unless given).
    void startService(const QString &target = {}, bool secondEndpoint = true);
    QByteArray submit(const QStringList &engines, const QByteArray &extra = {});
    // The site's pages: robots.txt names the index, which names one urlset
    // per list given.
    void servePages(const QList<QList<QPair<QString, QString>>> &urlsets);
    QString page(const QString &path) const { return LoopbackSiteOrigin(m_site->port()) + path; }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeEngine> m_site;
    std::unique_ptr<FakeEngine> m_first;
    std::unique_ptr<FakeEngine> m_second;
    std::unique_ptr<FakeEngine> m_others;
    std::unique_ptr<SubmissionRecord> m_log;
    std::unique_ptr<SubmissionService> m_service;
    ServiceConfig m_config;
    quint16 m_port = 0;
    QList<QByteArray> m_logLines;
};

void TestServiceSiteSubmission::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_site = std::make_unique<FakeEngine>();
    m_first = std::make_unique<FakeEngine>();
    m_second = std::make_unique<FakeEngine>();
    m_others = std::make_unique<FakeEngine>();
    for (FakeEngine *engine : {m_site.get(), m_first.get(), m_second.get(), m_others.get()})
        QVERIFY(engine->listen());
    m_site->setBehaviour(Answer(404));
    m_first->setBehaviour(Answer(200));
    m_second->setBehaviour(Answer(200));
    m_others->setBehaviour(Answer(200));
}

void TestServiceSiteSubmission::cleanup()
{
    m_service.reset();
    m_log.reset();
    m_site.reset();
    m_first.reset();
    m_second.reset();
    m_others.reset();
    m_dir.reset();
    m_logLines.clear();
}

void TestServiceSiteSubmission::startService(const QString &target, bool secondEndpoint)
{
    QStringList endpoints {m_first->url(QStringLiteral("/indexnow"))};
    if (secondEndpoint)
        endpoints.append(m_second->url(QStringLiteral("/indexnow")));
    m_config = TestConfig(
        {Engine(QStringLiteral("Idx_A"), Channel::IndexNow), Engine(QStringLiteral("Idx_B"), Channel::IndexNow),
         Engine(QStringLiteral("Get_It"), Channel::GetTemplate, m_others->url(QStringLiteral("/get?u={url}"))),
         Engine(QStringLiteral("Ping_It"), Channel::XmlRpc, m_others->url(QStringLiteral("/rpc"))),
         Engine(QStringLiteral("Hub_It"), Channel::WebSub, m_others->url(QStringLiteral("/hub")))},
        endpoints);
    m_config.submission.maxTimeoutMs = 10000;
    UseLoopbackSite(m_config, m_site->port());
    ServeKeyFile(*m_site, m_config);
    m_log = std::make_unique<SubmissionRecord>();
    QString error;
    QVERIFY2(m_log->open(target.isEmpty() ? m_dir->filePath(QStringLiteral("record.db")) : target, &error),
             qPrintable(error));
    m_service = std::make_unique<SubmissionService>(m_config, m_log.get());
    m_service->setLogSink([this](const QByteArray &line) { m_logLines.append(line); });
    m_port = m_service->listenOn(QHostAddress::LocalHost, 0, &error);
    QVERIFY2(m_port != 0, qPrintable(error));
}

QByteArray TestServiceSiteSubmission::submit(const QStringList &engines, const QByteArray &extra)
{
    QByteArray target = "/cgi-bin/quillo/quillomat.cgi?submit&timeout=10&email=owner@site.example&url="
        + QUrl::toPercentEncoding(LoopbackSiteAddress(m_site->port())) + extra;
    for (const QString &engine : engines)
        target += '&' + engine.toLatin1() + "=1";
    QSignalSpy stored(m_service.get(), &SubmissionService::sitePagesStored);
    const QByteArray response = Exchange(
        m_port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 20000);
    // What IndexNow took is in the record before the next submission reads it
    // (the record's thread keeps the order anyway; this makes the test's
    // reading of the record safe too).
    if ((m_first->requestCount() > 0 || m_second->requestCount() > 0) && stored.isEmpty())
        stored.wait(2000);
    return response;
}

void TestServiceSiteSubmission::servePages(const QList<QList<QPair<QString, QString>>> &urlsets)
{
    QStringList files;
    for (qsizetype i = 0; i < urlsets.size(); ++i) {
        const QByteArray path = "/sitemaps/part-" + QByteArray::number(i) + ".xml";
        m_site->setBehaviour(path, Document(UrlSetXml(urlsets.at(i))));
        files.append(page(QString::fromLatin1(path)));
    }
    m_site->setBehaviour("/sitemap_index.xml", Document(SitemapIndexXml(files)));
    m_site->setBehaviour(
        "/robots.txt",
        Document("User-agent: *\nDisallow:\nSitemap: " + page(QStringLiteral("/sitemap_index.xml")).toUtf8() + "\n",
                 "text/plain"));
}

void TestServiceSiteSubmission::changedPagesOnly_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

// The first submission sends the address and the pages changed within 30
// days; a second with nothing changed only the address; a third the pages
// that changed since and the new ones. The record holds it, on either
// database.
void TestServiceSiteSubmission::changedPagesOnly()
{
    QFETCH(bool, postgres);
    const RecordTarget record(postgres);
    if (record.skip())
        QSKIP(record.skip());
    QVERIFY2(!record.address().isEmpty(), qPrintable(record.error()));
    // SQLite: the service's own file in the test's folder.
    startService(postgres ? record.address() : QString());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QList<QPair<QString, QString>> first = {{page(QStringLiteral("/new.html")), W3cTime(now - Day)},
                                            {page(QStringLiteral("/month.html")), W3cTime(now - 29 * Day)}};
    QList<QPair<QString, QString>> second = {{page(QStringLiteral("/old.html")), W3cTime(now - 200 * Day)},
                                             {page(QStringLiteral("/undated.html")), QString()},
                                             {QStringLiteral("http://elsewhere.example/x.html"), W3cTime(now)}};
    servePages({first, second});
    const QStringList idx {QStringLiteral("Idx_A"), QStringLiteral("Idx_B")};
    const QString address = LoopbackSiteAddress(m_site->port());

    const QByteArray one = submit(idx);
    QCOMPARE(StatusCodeOf(one), 200);
    QCOMPARE(ClientStatuses(one, m_config).value(QStringLiteral("Idx_A")), EngineStatus::Received);
    QCOMPARE(ClientStatuses(one, m_config).value(QStringLiteral("Idx_B")), EngineStatus::Received);
    QCOMPARE(m_first->requestCount(), 1);
    const FakeEngine::Received post = m_first->received().constFirst();
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(post.target, QByteArray("/indexnow"));
    const QJsonObject json = QJsonDocument::fromJson(post.body).object();
    QCOMPARE(json.value(QStringLiteral("host")).toString(), LoopbackSiteHost);
    QCOMPARE(json.value(QStringLiteral("key")).toString(), LoopbackSiteKey(m_config));
    QCOMPARE(json.value(QStringLiteral("keyLocation")).toString(),
             LoopbackSiteOrigin(m_site->port()) + QString::fromUtf8(KeyFilePath(m_config)));
    QCOMPARE(UrlListOf(post),
             QStringList({address, page(QStringLiteral("/new.html")), page(QStringLiteral("/month.html"))}));
    SitePagesInfo pages = PagesOf(one);
    QVERIFY(pages.present);
    QCOMPARE(pages.found, 5);
    QCOMPARE(pages.due, 3);
    QCOMPARE(pages.sent, 3);
    // The two older pages were never sent: they are not counted as unchanged
    // since IndexNow took them.
    QCOMPARE(pages.unchanged, 0);
    QCOMPARE(pages.neverSent, 2);
    QCOMPARE(pages.dropped, 1);
    QCOMPARE(pages.droppedReason, QStringLiteral("not on the site"));
    QCOMPARE(pages.waiting, 0);
    QVERIFY(!pages.noSitemap);
    QVERIFY2(m_logLines.constLast().contains(" found=5 due=3 sent=3 unchanged=0 dropped=1 ms="),
             m_logLines.constLast().constData());

    // A day later, nothing changed: only the address.
    m_service->setClockOffsetMs(Day * 1000);
    const QByteArray two = submit(idx);
    QCOMPARE(m_first->requestCount(), 2);
    QCOMPARE(UrlListOf(m_first->received().at(1)), QStringList {address});
    pages = PagesOf(two);
    QCOMPARE(pages.due, 1);
    QCOMPARE(pages.unchanged, 2);
    QCOMPARE(pages.neverSent, 2);

    // Two days later: the old page changed after the first submission, and a
    // new page came (without a date).
    second[0].second = W3cTime(now + Day / 2);
    second.append({page(QStringLiteral("/added.html")), QString()});
    servePages({first, second});
    m_service->setClockOffsetMs(2 * Day * 1000);
    const QByteArray three = submit(idx);
    QCOMPARE(m_first->requestCount(), 3);
    QCOMPARE(UrlListOf(m_first->received().at(2)),
             QStringList({address, page(QStringLiteral("/old.html")), page(QStringLiteral("/added.html"))}));
    pages = PagesOf(three);
    QCOMPARE(pages.found, 6);
    QCOMPARE(pages.due, 3);
    QCOMPARE(pages.sent, 3);
    QCOMPARE(pages.unchanged, 2);
    QCOMPARE(pages.neverSent, 1);
    QCOMPARE(m_second->requestCount(), 0);
    QCOMPARE(m_others->requestCount(), 0);
}

// Two instances sharing one PostgreSQL record: what one sent, the other
// does not send again.
void TestServiceSiteSubmission::twoInstancesAgree()
{
    if (TestPostgresAddress().isEmpty())
        QSKIP(NoPostgresReason);
    ScratchPostgres scratch;
    QVERIFY2(!scratch.address().isEmpty(), qPrintable(scratch.error()));
    startService(scratch.address());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    servePages({{{page(QStringLiteral("/a.html")), W3cTime(now - Day)},
                 {page(QStringLiteral("/b.html")), W3cTime(now - Day)}}});
    submit({QStringLiteral("Idx_A")});
    QCOMPARE(UrlListOf(m_first->received().at(0)).size(), 3);

    SubmissionRecord otherLog;
    QString error;
    QVERIFY2(otherLog.open(scratch.address(), &error), qPrintable(error));
    SubmissionService other(m_config, &otherLog);
    other.setLogSink([](const QByteArray &) {});
    const quint16 otherPort = other.listenOn(QHostAddress::LocalHost, 0, &error);
    QVERIFY2(otherPort != 0, qPrintable(error));
    const QByteArray response = Get(otherPort,
                                    "/cgi-bin/quillo/quillomat.cgi?submit&timeout=10&email=o@site.example"
                                    "&Idx_A=1&url="
                                        + QUrl::toPercentEncoding(LoopbackSiteAddress(m_site->port())));
    QCOMPARE(ClientStatuses(response, m_config).value(QStringLiteral("Idx_A")), EngineStatus::Received);
    QCOMPARE(m_first->requestCount(), 2);
    QCOMPARE(UrlListOf(m_first->received().at(1)), QStringList {LoopbackSiteAddress(m_site->port())});
    QCOMPARE(PagesOf(response).unchanged, 2);
}

// 25,000 addresses due go as three POSTs of at most 10,000, in order.
void TestServiceSiteSubmission::batchesOfTenThousand()
{
    startService();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QList<QPair<QString, QString>> first;
    QList<QPair<QString, QString>> second;
    QStringList expected {LoopbackSiteAddress(m_site->port())};
    for (int i = 0; i < 24999; ++i) {
        const QString url = page(QStringLiteral("/p/%1.html").arg(i));
        // A minute apart: lastmods all alike would read as a build's stamps.
        (i < 20000 ? first : second).append({url, W3cTime(now - 3600 - i * 60)});
        expected.append(url);
    }
    servePages({first, second});
    const QByteArray response = submit({QStringLiteral("Idx_A")});
    QCOMPARE(ClientStatuses(response, m_config).value(QStringLiteral("Idx_A")), EngineStatus::Received);
    QCOMPARE(m_first->requestCount(), 3);
    QList<qsizetype> sizes;
    for (const FakeEngine::Received &post : m_first->received()) {
        sizes.append(UrlListOf(post).size());
        const QJsonObject json = QJsonDocument::fromJson(post.body).object();
        QCOMPARE(json.keys(),
                 QStringList({QStringLiteral("host"), QStringLiteral("key"), QStringLiteral("keyLocation"),
                              QStringLiteral("urlList")}));
    }
    QCOMPARE(sizes, QList<qsizetype>({10000, 10000, 5000}));
    QCOMPARE(PostedUrls(*m_first), expected);
    const SitePagesInfo pages = PagesOf(response);
    QCOMPARE(pages.due, 25000);
    QCOMPARE(pages.sent, 25000);
    QVERIFY(BodyOf(response).contains("in 3 POSTs"));
}

void TestServiceSiteSubmission::keyFileChecked_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("redirect"); // a Location for a 302, "{key}" for the key file's path
    QTest::addColumn<QByteArray>("status1");  // the engines' status
    QTest::addColumn<QString>("reason");      // in the key problem, "" when sent

    QTest::newRow("the key") << 200 << QByteArray() << QByteArray() << EngineStatus::Received << "";
    QTest::newRow("the key after a byte-order mark")
        << 200 << QByteArray("\xEF\xBB\xBF{key}\r\n") << QByteArray() << EngineStatus::Received << "";
    QTest::newRow("missing") << 404 << QByteArray("<h1>Not Found</h1>") << QByteArray() << EngineStatus::KeyInvalid
                             << "{file} answered HTTP 404 instead of the key; it held \"<h1>Not Found</h1>\"";
    QTest::newRow("another key") << 200 << QByteArray("0000000000000000\n") << QByteArray() << EngineStatus::KeyInvalid
                                 << "{file} holds \"0000000000000000\\n\" instead of the key";
    QTest::newRow("a long page") << 200 << QByteArray(100, 'x') << QByteArray() << EngineStatus::KeyInvalid
                                 << "{file} holds \"" + QString(64, QLatin1Char('x')) + "...\" instead of the key";
    QTest::newRow("redirected off the site")
        << 302 << QByteArray() << QByteArray("http://elsewhere.example/key.txt") << EngineStatus::KeyInvalid
        << "{file} could not be read: redirected off the site";
    QTest::newRow("redirected on the site")
        << 301 << QByteArray() << QByteArray("/keys/current.txt") << EngineStatus::Received << "";
}

// Before any POST the key file is read; only the key, maybe with blanks and
// a byte-order mark around it, lets anything go to IndexNow. Otherwise the
// engines read "nkey", nothing is sent, and the page, its markers and the
// report say what the file held instead.
void TestServiceSiteSubmission::keyFileChecked()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, redirect);
    QFETCH(QByteArray, status1);
    QFETCH(QString, reason);
    startService();
    const QByteArray key = LoopbackSiteKey(m_config).toUtf8();
    body.replace("{key}", key);
    if (!redirect.isEmpty()) {
        FakeEngine::Behaviour moved = Answer(status, {}, {{"Location", redirect}});
        m_site->setBehaviour(KeyFilePath(m_config), moved);
        m_site->setBehaviour("/keys/current.txt", Document(key + "\n", "text/plain"));
    } else if (!body.isEmpty() || status != 200) {
        ServeKeyFile(*m_site, m_config, status, body);
    }
    const QByteArray response = submit({QStringLiteral("Idx_A"), QStringLiteral("Idx_B"), QStringLiteral("Get_It")});
    const QMap<QString, QByteArray> statuses = ClientStatuses(response, m_config);
    QCOMPARE(statuses.value(QStringLiteral("Idx_A")), status1);
    QCOMPARE(statuses.value(QStringLiteral("Idx_B")), status1);
    QCOMPARE(statuses.value(QStringLiteral("Get_It")), EngineStatus::Received);
    const SitePagesInfo pages = PagesOf(response);
    QVERIFY(pages.present);
    if (reason.isEmpty()) {
        QCOMPARE(m_first->requestCount(), 1);
        QVERIFY(pages.keyProblem.isEmpty());
        return;
    }
    QCOMPARE(m_first->requestCount() + m_second->requestCount(), 0);
    reason.replace(QStringLiteral("{file}"),
                   LoopbackSiteOrigin(m_site->port()) + QString::fromUtf8(KeyFilePath(m_config)));
    QCOMPARE(pages.keyProblem, reason);
    QCOMPARE(pages.sent, 0);
    QCOMPARE(pages.waiting, 1);
    QVERIFY(BodyOf(response).contains("Nothing was sent to the IndexNow engines"));
}

// A match is remembered: the next submission within the hour does not read
// the key file again.
void TestServiceSiteSubmission::keyMatchRemembered()
{
    startService();
    const QStringList idx {QStringLiteral("Idx_A")};
    auto keyReads = [this] {
        int reads = 0;
        for (const FakeEngine::Received &request : m_site->received())
            reads += request.target == KeyFilePath(m_config) ? 1 : 0;
        return reads;
    };
    submit(idx);
    QCOMPARE(keyReads(), 1);
    submit(idx);
    QCOMPARE(keyReads(), 1);
    QCOMPARE(m_first->requestCount(), 2);
}

void TestServiceSiteSubmission::retryAfter_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("retryAfter"); // "{soon}" / "{late}": an HTTP date 2 s / an hour from now
    QTest::addColumn<QByteArray>("engineStatus");
    QTest::addColumn<int>("posts");
    QTest::newRow("429, 1 s") << 429 << "1" << EngineStatus::Received << 2;
    QTest::newRow("503, 1 s") << 503 << "1" << EngineStatus::Received << 2;
    QTest::newRow("429, a date 2 s ahead") << 429 << "{soon}" << EngineStatus::Received << 2;
    QTest::newRow("429, an hour") << 429 << "3600" << EngineStatus::RateLimited << 1;
    QTest::newRow("429, a date an hour ahead") << 429 << "{late}" << EngineStatus::RateLimited << 1;
    QTest::newRow("503, an hour") << 503 << "3600" << EngineStatus::RateLimited << 1;
    // The hold kept is max-backoff-seconds (an hour) at most: so is the time shown.
    QTest::newRow("429, year 9999") << 429 << "Fri, 31 Dec 9999 23:59:59 GMT" << EngineStatus::RateLimited << 1;
    QTest::newRow("429, a year in seconds") << 429 << "31536000" << EngineStatus::RateLimited << 1;
}

// A 429 or 503 with a Retry-After that ends within the time limit: the
// batch goes again once after it. A longer one: the batch stays due, the
// engines read "rate" and the report says when to try again.
void TestServiceSiteSubmission::retryAfter()
{
    QFETCH(int, status);
    QFETCH(QString, retryAfter);
    QFETCH(int, posts);
    startService({}, false);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    retryAfter.replace(QStringLiteral("{soon}"), HttpDate(now.addSecs(2)));
    retryAfter.replace(QStringLiteral("{late}"), HttpDate(now.addSecs(3600)));
    AnswerInTurn(*m_first, {Answer(status, {}, {{"Retry-After", retryAfter.toLatin1()}}), Answer(200)});
    const QByteArray response = submit({QStringLiteral("Idx_A")});
    QTEST(ClientStatuses(response, m_config).value(QStringLiteral("Idx_A")), "engineStatus");
    QCOMPARE(m_first->requestCount(), posts);
    const SitePagesInfo pages = PagesOf(response);
    if (posts == 2) {
        QCOMPARE(m_first->received().at(0).body, m_first->received().at(1).body);
        QCOMPARE(pages.sent, 1);
        QVERIFY(pages.retryAfter.isEmpty());
        return;
    }
    QCOMPARE(pages.sent, 0);
    QCOMPARE(pages.waiting, 1);
    const QDateTime when = QDateTime::fromString(pages.retryAfter.chopped(4), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY2(when.isValid(), qPrintable(pages.retryAfter));
    QVERIFY(qAbs(QDateTime(when.date(), when.time(), Qt::UTC).secsTo(now.addSecs(3600))) < 10);
}

// 422: those addresses are not on the host; they are not sent again (not
// even to the next endpoint), until they change.
void TestServiceSiteSubmission::notOnTheHost()
{
    startService();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    servePages({{{page(QStringLiteral("/a.html")), W3cTime(now - Day)}}});
    m_first->setBehaviour(Answer(422));
    const QByteArray response = submit({QStringLiteral("Idx_A")});
    QCOMPARE(ClientStatuses(response, m_config).value(QStringLiteral("Idx_A")), EngineStatus::Refused);
    QCOMPARE(m_first->requestCount(), 1);
    QCOMPARE(m_second->requestCount(), 0);
    SitePagesInfo pages = PagesOf(response);
    QCOMPARE(pages.sent, 0);
    QCOMPARE(pages.dropped, 2);
    QCOMPARE(pages.waiting, 0);
    QCOMPARE(pages.droppedReason, QStringLiteral("not on the host (IndexNow 422)"));

    m_first->setBehaviour(Answer(200));
    m_service->setClockOffsetMs(1000 * 60);
    submit({QStringLiteral("Idx_A")});
    QCOMPARE(UrlListOf(m_first->received().at(1)), QStringList {LoopbackSiteAddress(m_site->port())});
}

// Without robots.txt and /sitemap.xml the address still goes, and the page
// says how to add a sitemap.
void TestServiceSiteSubmission::siteWithoutSitemap()
{
    startService();
    const QByteArray response = submit({QStringLiteral("Idx_A")});
    QCOMPARE(ClientStatuses(response, m_config).value(QStringLiteral("Idx_A")), EngineStatus::Received);
    QCOMPARE(PostedUrls(*m_first), QStringList {LoopbackSiteAddress(m_site->port())});
    const SitePagesInfo pages = PagesOf(response);
    QVERIFY(pages.noSitemap);
    QCOMPARE(pages.found, 0);
    QCOMPARE(pages.sent, 1);
    QVERIFY(BodyOf(response).contains("No sitemap was found"));
}

// A dry run reads the site (its sitemaps, its key file, its home page for
// feeds) and sends nothing to any engine; every engine reads "dryr"; the
// record keeps the submission as a dry run and nothing of the pages, so the
// real submission after it is still the site's first.
void TestServiceSiteSubmission::dryRunSendsNothing()
{
    startService();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    servePages({{{page(QStringLiteral("/a.html")), W3cTime(now - Day)},
                 {page(QStringLiteral("/b.html")), W3cTime(now - 90 * Day)}}});
    m_site->setBehaviour("/",
                         Document("<html><head><link rel=\"alternate\" type=\"application/rss+xml\" "
                                  "href=\"/feed.xml\"></head></html>",
                                  "text/html"));
    QStringList every;
    for (const EngineConfig &engine : m_config.engines)
        every.append(engine.wireName);
    QSignalSpy recorded(m_service.get(), &SubmissionService::submissionRecorded);
    const QByteArray response = submit(every, "&dryrun=1");
    QCOMPARE(StatusCodeOf(response), 200);
    const QMap<QString, QByteArray> statuses = ClientStatuses(response, m_config);
    QCOMPARE(statuses.size(), m_config.engines.size());
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        QVERIFY2(it.value() == EngineStatus::DryRun, qPrintable(it.key()));
    QCOMPARE(m_first->requestCount(), 0);
    QCOMPARE(m_second->requestCount(), 0);
    QCOMPARE(m_others->requestCount(), 0);
    const SitePagesInfo pages = PagesOf(response);
    QCOMPARE(pages.due, 2);
    QCOMPARE(pages.sent, 0);
    QVERIFY(BodyOf(response).contains("would publish"));
    QVERIFY(BodyOf(response).contains("2 addresses in 1 POST"));

    QTRY_VERIFY(!recorded.isEmpty());
    const QList<SubmissionRecord::Entry> entries = m_log->find(LoopbackSiteAddress(m_site->port()));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).outcome, QStringLiteral("dry run"));
    QCOMPARE(entries.at(0).results.size(), m_config.engines.size());

    submit({QStringLiteral("Idx_A")});
    QCOMPARE(PostedUrls(*m_first), QStringList({LoopbackSiteAddress(m_site->port()), page(QStringLiteral("/a.html"))}));
}

void TestServiceSiteSubmission::pageMarkers_data()
{
    QTest::addColumn<qint64>("live");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("checked");
    QTest::addColumn<QByteArray>("since"); // the marker as written; empty: none

    const qint64 from = QDateTime(QDate(2027, 1, 2), QTime(10, 0), Qt::UTC).toSecsSinceEpoch();
    QTest::newRow("no submission before") << qint64(0) << qint64(0) << qint64(120) << QByteArray();
    QTest::newRow("nothing checked since") << qint64(3) << from << qint64(0) << QByteArray();
    QTest::newRow("checks since")
        << qint64(4) << from << qint64(120)
        << QByteArray("<!--gfdsince=\"from=2027%2D01%2D02 10:00:00 UTC;checked=120;announced=7;moved=2;removed=1;"
                      "unchanged=100;noindex=3;canonical=2;failed=8\"-->\n");
}

void TestServiceSiteSubmission::pageMarkers()
{
    // What the checks since the last submission found, and the pages live
    // though no longer listed, reach the client's reading of the reply.
    QFETCH(qint64, live);
    QFETCH(qint64, from);
    QFETCH(qint64, checked);
    QFETCH(QByteArray, since);
    SitePageCounts counts;
    counts.known = true;
    counts.found = 10;
    counts.liveUnlisted = live;
    counts.since = {from, checked, 7, 2, 1, 100, 3, 2, 8};
    const QByteArray markers = PageMarkers(counts);
    QVERIFY(markers.contains(";live=" + QByteArray::number(live) + ";"));
    QCOMPARE(markers.contains("gfdsince"), !since.isEmpty());
    if (!since.isEmpty())
        QVERIFY2(markers.contains("\"-->\n" + since), markers.constData());
    const SitePagesInfo info = ParseSitePages(markers);
    QVERIFY(info.present);
    QCOMPARE(info.found, 10);
    QCOMPARE(info.live, live);
    QCOMPARE(info.since.present, !since.isEmpty());
    if (info.since.present) {
        QCOMPARE(info.since.from, QDateTime::fromSecsSinceEpoch(from, Qt::UTC));
        const qint64 read[] = {info.since.checked,   info.since.announced, info.since.moved,     info.since.removed,
                               info.since.unchanged, info.since.noindex,   info.since.canonical, info.since.failed};
        const qint64 written[] = {checked, 7, 2, 1, 100, 3, 2, 8};
        QVERIFY(std::equal(std::begin(read), std::end(read), std::begin(written)));
    }
}

QTEST_GUILESS_MAIN(TestServiceSiteSubmission)
#include "tst_service_site_submission.moc"
