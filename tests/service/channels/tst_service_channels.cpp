// Each channel's plain functions: the GET template filled in, the verdict on
// an engine's answer, the XML-RPC answers, the IndexNow body and Retry-After.
#include "Channels.h"
#include "EngineStatus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Runs the channel functions on hand-made input, with no server and no network, and compares what
// they return with fixed expectations. Qt Test pairs a slot with the one of the same name ending
// in _data: the _data slot declares columns and adds rows, then the slot runs once per row and
// fetches its columns by name. Those names and types are matched only at run time, so a column
// changed in one slot must be changed in its partner too. The slots share no state, so their order
// does not matter.
class TestServiceChannels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void getTemplateFilledIn_data();
    void getTemplateFilledIn();

    void verdicts_data();
    void verdicts();
    void xmlRpcAnswers_data();
    void xmlRpcAnswers();
    void getTemplateKeepsItsOrigin();
    void indexNowBody();
    void retryAfter_data();
    void retryAfter();
};

// A GET template's address is the filled-in template read whole, however
// the template is built (the query is read on its own for the templates
// that allow it); each template is asked twice, once more from what was
// kept of it.
void TestServiceChannels::getTemplateFilledIn_data()
{
    QTest::addColumn<QString>("urlTemplate");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("expected"); // empty: not a valid address

    // The space, the "?", the "&" and the non-ASCII letter must all reach the engine escaped. Left
    // raw, the "&" would end the url parameter and turn y into a parameter of its own; escaped it
    // is %26, and the letter becomes its two UTF-8 bytes, %C3%A9.
    const QString site = QStringLiteral("http://www.site.example/a b?x=1&y=\u00e9");
    // The plus sign must become %2B, since form decoding commonly reads a bare "+" as a space.
    const QString mail = QStringLiteral("owner+tag@site.example");
    QTest::newRow("query, both")
        << QStringLiteral("http://127.0.0.1:8001/add?url={url}&mail={email}") << site << mail
        << QStringLiteral(
               "http://127.0.0.1:8001/"
               "add?url=http%3A%2F%2Fwww.site.example%2Fa%20b%3Fx%3D1%26y%3D%C3%A9&mail=owner%2Btag%40site.example");
    QTest::newRow("query, twice")
        << QStringLiteral("https://engine.example/ping?u={url}&again={url}") << QStringLiteral("http://a.example/")
        << mail
        << QStringLiteral("https://engine.example/ping?u=http%3A%2F%2Fa.example%2F&again=http%3A%2F%2Fa.example%2F");
    QTest::newRow("no placeholder") << QStringLiteral("https://engine.example/ping?static=1") << site << mail
                                    << QStringLiteral("https://engine.example/ping?static=1");
    // Slashes in the value are escaped as well, so the whole site address stays a single path
    // segment after /add/.
    QTest::newRow("in the path") << QStringLiteral("https://engine.example/add/{url}")
                                 << QStringLiteral("http://a.example/") << mail
                                 << QStringLiteral("https://engine.example/add/http%3A%2F%2Fa.example%2F");
    QTest::newRow("path and query") << QStringLiteral("https://engine.example/{email}/add?u={url}")
                                    << QStringLiteral("http://a.example/") << QStringLiteral("o@a.example")
                                    << QStringLiteral(
                                           "https://engine.example/o%40a.example/add?u=http%3A%2F%2Fa.example%2F");
    QTest::newRow("fragment") << QStringLiteral("https://engine.example/add?u={url}#top")
                              << QStringLiteral("http://a.example/") << mail
                              << QStringLiteral("https://engine.example/add?u=http%3A%2F%2Fa.example%2F#top");
    // The bare "?" has to survive: QUrl tells an empty query from an absent one, and the two
    // addresses compare as different.
    QTest::newRow("empty query") << QStringLiteral("https://engine.example/add?") << site << mail
                                 << QStringLiteral("https://engine.example/add?");
    // The space belongs to the template, not to a filled-in value, so nothing escapes it and
    // strict parsing rejects the address.
    QTest::newRow("bad query text") << QStringLiteral("https://engine.example/add?u={url}&x=a b") << site << mail
                                    << QString();
    QTest::newRow("bad head") << QStringLiteral("https://engine example/add?u={url}") << site << mail << QString();
    // Only {url} and {email} are replaced. The braces of any other name stay in the text, and
    // strict parsing refuses them.
    QTest::newRow("unknown placeholder") << QStringLiteral("https://engine.example/add?u={site}") << site << mail
                                         << QString();
}

void TestServiceChannels::getTemplateFilledIn()
{
    QFETCH(QString, urlTemplate);
    QFETCH(QString, site);
    QFETCH(QString, email);
    QFETCH(QString, expected);
    // What reading the filled-in template whole gives.
    QString whole = urlTemplate;
    // The order of the two replacements does not matter: percent-encoding also escapes braces, so
    // a site holding "{email}" turns into %7Bemail%7D and the second replacement cannot match it.
    whole.replace(QLatin1String("{url}"), QString::fromLatin1(QUrl::toPercentEncoding(site)));
    whole.replace(QLatin1String("{email}"), QString::fromLatin1(QUrl::toPercentEncoding(email)));
    const QUrl reference(whole, QUrl::StrictMode);
    for (int round = 0; round < 2; ++round) {
        const QUrl url = GetTemplateRequest(urlTemplate, site, email).url;
        QCOMPARE(url.isValid(), reference.isValid());
        // Validity is checked against the table as well as the reference, so a row fails if QUrl
        // itself judges the address differently from what the row states.
        QCOMPARE(url.isValid(), !expected.isEmpty());
        if (url.isValid()) {
            // Fully encoded output keeps escapes such as %C3%A9 as they are; the default form
            // would decode some of them and no longer match the column.
            QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
            QCOMPARE(url, reference);
        }
    }
}

void TestServiceChannels::verdicts_data()
{
    QTest::addColumn<int>("http");
    QTest::addColumn<int>("flags"); // 1 timed out, 2 network error, 4 held back
    QTest::addColumn<QByteArray>("indexNow");
    // One column serves both the GET template and the WebSub verdict, which must agree on every
    // row.
    QTest::addColumn<QByteArray>("generic");
    QTest::addColumn<bool>("fallsBack");
    QTest::newRow("200") << 200 << 0 << EngineStatus::Received << EngineStatus::Received << false;
    // The codes 202, 204 and 403 are where the channels part: IndexNow gives 202 and 403 a meaning
    // about the key and does not count 204 as success, while the generic verdict takes 202 and 204
    // as received and 403 as a plain refusal.
    QTest::newRow("202") << 202 << 0 << EngineStatus::KeyPending << EngineStatus::Received << false;
    QTest::newRow("204") << 204 << 0 << EngineStatus::Failed << EngineStatus::Received << false;
    QTest::newRow("400") << 400 << 0 << EngineStatus::Refused << EngineStatus::Refused << false;
    QTest::newRow("403") << 403 << 0 << EngineStatus::KeyInvalid << EngineStatus::Refused << false;
    QTest::newRow("422") << 422 << 0 << EngineStatus::Refused << EngineStatus::Refused << false;
    QTest::newRow("429") << 429 << 0 << EngineStatus::RateLimited << EngineStatus::RateLimited << true;
    QTest::newRow("500") << 500 << 0 << EngineStatus::Failed << EngineStatus::Failed << true;
    QTest::newRow("301") << 301 << 0 << EngineStatus::Failed << EngineStatus::Failed << false;
    // With no HTTP answer the status is 0 and the flag alone decides. A timeout does not fall
    // back, unlike a network error or a held-back request.
    QTest::newRow("timed out") << 0 << 1 << EngineStatus::TimedOut << EngineStatus::TimedOut << false;
    QTest::newRow("network") << 0 << 2 << EngineStatus::Unreachable << EngineStatus::Unreachable << true;
    QTest::newRow("held back") << 0 << 4 << EngineStatus::RateLimited << EngineStatus::RateLimited << true;
}

void TestServiceChannels::verdicts()
{
    QFETCH(int, http);
    QFETCH(int, flags);
    HttpAnswer answer;
    answer.httpStatus = http;
    // Each flag has its own bit, so 4 sets only heldBack: 4 & 1 and 4 & 2 are both 0.
    answer.timedOut = flags & 1;
    answer.networkError = flags & 2;
    answer.heldBack = flags & 4;
    // QTEST compares with the named column of the current row, and the expression's type must be
    // the column's type.
    QTEST(IndexNowVerdict(answer).status, "indexNow");
    QTEST(GetTemplateVerdict(answer).status, "generic");
    QTEST(WebSubVerdict(answer).status, "generic");
    QTEST(IndexNowFallsBack(answer), "fallsBack");
}

void TestServiceChannels::xmlRpcAnswers_data()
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
    // A fault counts as a failure of the call, not as the engine refusing the site, which is what
    // flerror 1 means.
    QTest::newRow("fault") << QByteArray(
        "<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>4</int></value></member></"
        "struct></value></fault></methodResponse>")
                           << EngineStatus::Failed;
    QTest::newRow("no flerror") << QByteArray("<methodResponse><params/></methodResponse>") << EngineStatus::Failed;
    QTest::newRow("not xml") << QByteArray("<html>hello") << EngineStatus::Failed;
    QTest::newRow("flerror's value with child elements and text around them") << QByteArray(
        "<methodResponse><params><param><value><struct><member><name>flerror</name><value> <boolean>0</boolean> "
        "</value></member></struct></value></param></params></methodResponse>")
                                                                              << EngineStatus::Received;
    // An answer nested far past any XML-RPC answer is not read further.
    QByteArray deep = "<methodResponse><params><param><value><struct><member><name>flerror</name><value>";
    // The elements open inside flerror's value and are never closed, so the depth is met just
    // where the verdict is being read.
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    QTest::newRow("nested 5,000 deep") << deep << EngineStatus::Failed;
}

void TestServiceChannels::xmlRpcAnswers()
{
    QFETCH(QByteArray, body);
    HttpAnswer answer;
    // The HTTP status is 200 for every row, leaving the body alone to decide the verdict.
    answer.httpStatus = 200;
    answer.body = body;
    QTEST(XmlRpcVerdict(answer).status, "status");
    // Every outcome must carry some answer text, including a body that is not XML.
    QVERIFY(!XmlRpcVerdict(answer).answer.isEmpty());
}

void TestServiceChannels::getTemplateKeepsItsOrigin()
{
    const QString tmpl = QStringLiteral("https://dir.example:8443/add?u={url}&e={email}");
    // The site holds "@", "/", "?", "&" and "#", characters that could shift the parts of an
    // address if they went in raw.
    const OutboundRequest request = GetTemplateRequest(
        tmpl, QStringLiteral("http://evil.example/@other.example/?x=1&y=2#f"), QStringLiteral("a+b@c.example"));
    QVERIFY(request.url.isValid());
    QCOMPARE(OriginOf(request.url), QStringLiteral("https://dir.example:8443"));
    QCOMPARE(request.url.path(), QStringLiteral("/add"));
    QUrlQuery query(request.url);
    // The count alone would not reveal a raw value: u would end at "&", y=2 would be the second
    // item and "#" would push e into the fragment, which is two items again. The value checks
    // below catch that.
    QCOMPARE(query.queryItems().size(), 2);
    QCOMPARE(query.queryItemValue(QStringLiteral("u"), QUrl::FullyDecoded),
             QStringLiteral("http://evil.example/@other.example/?x=1&y=2#f"));
    QCOMPARE(query.queryItemValue(QStringLiteral("e"), QUrl::FullyDecoded), QStringLiteral("a+b@c.example"));
}

void TestServiceChannels::indexNowBody()
{
    const OutboundRequest request = IndexNowRequest(
        QStringLiteral("https://api.example/indexnow"), QStringLiteral("s.example"), QStringLiteral("k123"),
        QStringLiteral("http://s.example/k123.txt"), {QStringLiteral("http://s.example/")});
    QCOMPARE(request.method, QByteArray("POST"));
    // Text that is not JSON parses to a null document and then an empty object, so a malformed
    // body fails the comparisons below instead of crashing.
    const QJsonObject json = QJsonDocument::fromJson(request.body).object();
    QCOMPARE(json.value(QStringLiteral("host")).toString(), QStringLiteral("s.example"));
    QCOMPARE(json.value(QStringLiteral("key")).toString(), QStringLiteral("k123"));
    QCOMPARE(json.value(QStringLiteral("keyLocation")).toString(), QStringLiteral("http://s.example/k123.txt"));
    // The list is an array even for a single address.
    QCOMPARE(json.value(QStringLiteral("urlList")).toArray(), QJsonArray {QStringLiteral("http://s.example/")});
}

void TestServiceChannels::retryAfter_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("seconds");
    // A missing field gives the default passed in, 60, and so does the unreadable one in the last
    // row.
    QTest::newRow("absent") << QByteArray() << 60;
    QTest::newRow("seconds") << QByteArray("120") << 120;
    // 999999 seconds exceeds the limit passed in and is cut to 3600.
    QTest::newRow("capped") << QByteArray("999999") << 3600;
    // A date is turned into the wait from now: 00:05:00 less the test's midnight is 300 seconds.
    QTest::newRow("date") << QByteArray("Wed, 01 Jan 2031 00:05:00 GMT") << 300;
    QTest::newRow("nonsense") << QByteArray("soon") << 60;
}

void TestServiceChannels::retryAfter()
{
    QFETCH(QByteArray, field);
    // The current time is a fixed argument, so the date row gives the same result whenever the
    // test runs.
    const QDateTime now(QDate(2031, 1, 1), QTime(0, 0), Qt::UTC);
    QTEST(RetryAfterSeconds(field, 60, 3600, now), "seconds");
}

// Runs the slots under QCoreApplication, so no display is needed. The moc output is included after
// it because the Q_OBJECT class is declared in a .cpp.
QTEST_GUILESS_MAIN(TestServiceChannels)
#include "tst_service_channels.moc"
