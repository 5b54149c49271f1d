#include "Channels.h"

#include "EngineStatus.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// A short, single-line text of what came back, for people.
QString AnswerText(const HttpAnswer &answer, const QString &detail = {})
{
    if (answer.heldBack)
        return QStringLiteral("not sent: the engine asked for a pause after an earlier request");
    if (answer.timedOut)
        return QStringLiteral("no answer in time");
    if (answer.tooLarge)
        return QStringLiteral("HTTP %1 with an answer too long to read").arg(answer.httpStatus);
    if (answer.networkError)
        return answer.errorText.isEmpty() ? QStringLiteral("network error") : answer.errorText;
    if (answer.broken) {
        const QString why = answer.errorText.isEmpty() ? QStringLiteral("unreadable answer") : answer.errorText;
        return answer.httpStatus > 0 ? QStringLiteral("HTTP %1 cut short: %2").arg(answer.httpStatus).arg(why) : why;
    }
    QString text = QStringLiteral("HTTP %1").arg(answer.httpStatus);
    if (!detail.isEmpty())
        text += QStringLiteral(": ") + detail;
    return text;
}

// The status for an HTTP answer where the channel has nothing special to say.
QByteArray CommonStatus(const HttpAnswer &answer)
{
    if (answer.heldBack)
        return EngineStatus::RateLimited;
    if (answer.timedOut)
        return EngineStatus::TimedOut;
    if (answer.networkError)
        return EngineStatus::Unreachable;
    if (answer.tooLarge || answer.broken)
        return EngineStatus::Failed;
    const int code = answer.httpStatus;
    if (code >= 200 && code < 300)
        return EngineStatus::Received;
    if (code == 429)
        return EngineStatus::RateLimited;
    if (code >= 400 && code < 500)
        return EngineStatus::Refused;
    return EngineStatus::Failed;
}

QByteArray FormEncoded(const QString &value) { return QUrl::toPercentEncoding(value); }

} // namespace

OutboundRequest IndexNowRequest(const QString &endpoint, const QString &host, const QString &key,
                                const QString &keyLocation, const QStringList &urls)
{
    OutboundRequest request;
    request.method = "POST";
    request.url = QUrl(endpoint);
    request.contentType = "application/json; charset=utf-8";
    QJsonObject json;
    json.insert(QStringLiteral("host"), host);
    json.insert(QStringLiteral("key"), key);
    json.insert(QStringLiteral("keyLocation"), keyLocation);
    json.insert(QStringLiteral("urlList"), QJsonArray::fromStringList(urls));
    request.body = QJsonDocument(json).toJson(QJsonDocument::Compact);
    return request;
}

Verdict IndexNowVerdict(const HttpAnswer &answer)
{
    Verdict v;
    v.status = CommonStatus(answer);
    if (!answer.networkError && !answer.timedOut && !answer.heldBack && !answer.tooLarge && !answer.broken) {
        switch (answer.httpStatus) {
        case 200: v.status = EngineStatus::Received; break;
        case 202: v.status = EngineStatus::KeyPending; break;
        case 403: v.status = EngineStatus::KeyInvalid; break;
        default:
            // Any other 2xx is not one of the protocol's answers: take it as
            // received only when it is 200, so nothing is claimed by guess.
            if (answer.httpStatus > 200 && answer.httpStatus < 300)
                v.status = EngineStatus::Failed;
            break;
        }
    }
    v.answer = AnswerText(answer);
    return v;
}

QList<QStringList> IndexNowBatches(const QStringList &urls, int batchSize)
{
    const qsizetype size = qBound(1, batchSize, IndexNowMaxBatch);
    QList<QStringList> batches;
    batches.reserve((urls.size() + size - 1) / size);
    for (qsizetype from = 0; from < urls.size(); from += size)
        batches.append(urls.mid(from, size));
    return batches;
}

bool IndexNowAsksToWait(const HttpAnswer &answer)
{
    return !answer.timedOut && !answer.networkError && !answer.heldBack && !answer.broken
        && (answer.httpStatus == 429 || answer.httpStatus == 503);
}

bool IndexNowFallsBack(const HttpAnswer &answer)
{
    if (answer.timedOut)
        return false;
    return answer.heldBack || answer.networkError || answer.broken || answer.httpStatus == 429
        || answer.httpStatus >= 500 || answer.httpStatus == 0;
}

OutboundRequest XmlRpcPingRequest(const QString &endpoint, const QString &siteName, const QString &siteUrl)
{
    OutboundRequest request;
    request.method = "POST";
    request.url = QUrl(endpoint);
    request.contentType = "text/xml";
    QXmlStreamWriter xml(&request.body);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("methodCall"));
    xml.writeTextElement(QStringLiteral("methodName"), QStringLiteral("weblogUpdates.ping"));
    xml.writeStartElement(QStringLiteral("params"));
    for (const QString &value : {siteName, siteUrl}) {
        xml.writeStartElement(QStringLiteral("param"));
        xml.writeStartElement(QStringLiteral("value"));
        xml.writeTextElement(QStringLiteral("string"), value);
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return request;
}

Verdict XmlRpcVerdict(const HttpAnswer &answer)
{
    Verdict v;
    v.status = CommonStatus(answer);
    if (v.status != EngineStatus::Received) {
        v.answer = AnswerText(answer);
        return v;
    }
    // <methodResponse><params><param><value><struct>
    //   <member><name>flerror</name><value><boolean>0</boolean></value></member>
    //   <member><name>message</name><value>Thanks for the ping.</value></member>
    // A <fault> or a missing flerror is not an acceptance.
    // Read element by element with the depth counted: an answer is a few
    // levels deep, and one nested past MaxXmlRpcDepth is not read further
    // (the reader keeps every open element, so deep nesting costs memory).
    constexpr int MaxXmlRpcDepth = 32;
    QXmlStreamReader xml(answer.body);
    QString memberName;
    QString flerror;
    QString message;
    bool fault = false;
    bool tooDeep = false;
    int depth = 0;
    int valueDepth = -1; // the depth of the <value> whose text is read, or -1
    QString valueText;
    while (!xml.atEnd() && !tooDeep) {
        xml.readNext();
        if (xml.isEndElement()) {
            if (depth == valueDepth) {
                const QString text = valueText.trimmed();
                if (memberName == QLatin1String("flerror"))
                    flerror = text;
                else if (memberName == QLatin1String("message"))
                    message = text;
                memberName.clear();
                valueDepth = -1;
                valueText.clear();
            }
            --depth;
            continue;
        }
        if (xml.isCharacters()) {
            if (valueDepth >= 0 && valueText.size() < 4096)
                valueText += xml.text().left(4096 - valueText.size());
            continue;
        }
        if (!xml.isStartElement())
            continue;
        if (++depth > MaxXmlRpcDepth) {
            tooDeep = true;
            break;
        }
        if (valueDepth >= 0)
            continue; // inside the value read: its text counts, its elements do not
        const auto name = xml.name();
        if (name == QLatin1String("fault")) {
            fault = true;
        } else if (name == QLatin1String("name")) {
            memberName = xml.readElementText().trimmed();
            --depth; // readElementText ends on the element's end
        } else if (name == QLatin1String("value") && !memberName.isEmpty()) {
            valueDepth = depth;
        }
    }
    if (tooDeep) {
        v.status = EngineStatus::Failed;
        v.answer = AnswerText(answer, QStringLiteral("nested more than %1 deep").arg(MaxXmlRpcDepth));
        return v;
    }
    if (xml.hasError() || fault || flerror.isEmpty()) {
        v.status = EngineStatus::Failed;
        v.answer = AnswerText(answer,
                              fault ? QStringLiteral("XML-RPC fault") : QStringLiteral("no flerror in the answer"));
        return v;
    }
    const bool error = flerror == QLatin1String("1")
        || flerror.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    const bool fine = flerror == QLatin1String("0")
        || flerror.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
    if (!error && !fine) {
        v.status = EngineStatus::Failed;
        v.answer = AnswerText(answer, QStringLiteral("unreadable flerror"));
        return v;
    }
    v.status = error ? EngineStatus::Refused : EngineStatus::Received;
    v.answer = AnswerText(answer, QStringLiteral("flerror %1 %2").arg(error ? 1 : 0).arg(message.left(200)).trimmed());
    return v;
}

OutboundRequest WebSubPublishRequest(const QString &endpoint, const QString &siteUrl)
{
    OutboundRequest request;
    request.method = "POST";
    request.url = QUrl(endpoint);
    request.contentType = "application/x-www-form-urlencoded";
    request.body = "hub.mode=publish&hub.url=" + FormEncoded(siteUrl);
    return request;
}

Verdict WebSubVerdict(const HttpAnswer &answer) { return {CommonStatus(answer), AnswerText(answer)}; }

namespace {

// The values put into a GET template; each is encoded only for a template
// that takes it.
QString FilledIn(QString text, const QString &siteUrl, const QString &email)
{
    if (text.contains(QLatin1String("{url}")))
        text.replace(QLatin1String("{url}"), QString::fromLatin1(FormEncoded(siteUrl)));
    if (text.contains(QLatin1String("{email}")))
        text.replace(QLatin1String("{email}"), QString::fromLatin1(FormEncoded(email)));
    return text;
}

// A GET template taken apart once: the address before its query, parsed,
// and the query the values go into. Reading the whole address again for
// every request was the largest part of preparing a submission.
struct TemplateParts
{
    QUrl head;          // without the query
    QString query;      // with its placeholders
    bool split = false; // false: values outside the query (or a fragment), so the whole is read each time
};

const TemplateParts &PartsOf(const QString &urlTemplate)
{
    // Templates come from the configuration, so there are few; the bound
    // only keeps a changing configuration from growing this for good.
    thread_local QHash<QString, TemplateParts> known;
    const auto found = known.constFind(urlTemplate);
    if (found != known.cend())
        return *found;
    if (known.size() >= 1024)
        known.clear();
    TemplateParts parts;
    const qsizetype mark = urlTemplate.indexOf(QLatin1Char('?'));
    if (mark >= 0 && !urlTemplate.contains(QLatin1Char('#'))) {
        const QString head = urlTemplate.left(mark);
        if (!head.contains(QLatin1String("{url}")) && !head.contains(QLatin1String("{email}"))) {
            parts.head = QUrl(head, QUrl::StrictMode);
            parts.query = urlTemplate.mid(mark + 1);
            parts.split = parts.head.isValid() && !parts.head.hasQuery() && !parts.head.hasFragment();
        }
    }
    return *known.insert(urlTemplate, parts);
}

} // namespace

OutboundRequest GetTemplateRequest(const QString &urlTemplate, const QString &siteUrl, const QString &email)
{
    OutboundRequest request;
    const TemplateParts &parts = PartsOf(urlTemplate);
    if (parts.split) {
        // The same address as reading the filled-in template whole: the
        // query is read by the same rules.
        request.url = parts.head;
        request.url.setQuery(FilledIn(parts.query, siteUrl, email), QUrl::StrictMode);
    } else {
        request.url = QUrl(FilledIn(urlTemplate, siteUrl, email), QUrl::StrictMode);
    }
    return request;
}

Verdict GetTemplateVerdict(const HttpAnswer &answer) { return {CommonStatus(answer), AnswerText(answer)}; }
