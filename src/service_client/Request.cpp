#include "service_client/Request.h"

#include "wire/TextCoding.h"

namespace {

// Bytes that go out as they are in a query value.
bool IsPlainQueryByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
        || c == '.' || c == '_' || c == '~' || c == '/' || c == ':' || c == '@';
}

} // namespace


QByteArray EncodeQueryValue(const QString &text)
{
    return PercentEncode(text.toUtf8(), IsPlainQueryByte);
}

QByteArray BuildSubmissionQuery(const QString &email, const QString &address,
                                const QList<EngineSlot> &slots)
{
    QByteArray query = "?submit&timeout=15&email=";
    query += EncodeQueryValue(email);
    query += "&url=http://";
    query += EncodeQueryValue(address);
    for (const EngineSlot &slot : slots) {
        if (slot.tickState != 1)
            continue;
        query += '&';
        query += EncodeQueryValue(slot.wireName());
        query += "=1";
    }
    return query;
}

RequestTarget SplitServiceAddress(const QString &serviceAddress, const QByteArray &query)
{
    RequestTarget target;
    // The host ends at the first "/" of the service address itself, so nothing
    // in the query (an e-mail with "/" in it, say) can move the split.
    const qsizetype slash = serviceAddress.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        target.serviceHost = serviceAddress;
        target.requestPath = "/" + query;
    } else {
        target.serviceHost = serviceAddress.left(slash);
        target.requestPath = serviceAddress.mid(slash).toUtf8() + query;
    }

    // host:port, or [v6-address]:port; without a port the exchange uses port 80.
    const QString &host = target.serviceHost;
    qsizetype colon = -1;
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close > 0) {
            target.connectHost = host.mid(1, close - 1);
            if (close + 1 < host.size() && host.at(close + 1) == QLatin1Char(':'))
                colon = close + 1;
        } else {
            target.connectHost = host;
        }
    } else {
        colon = host.lastIndexOf(QLatin1Char(':'));
        target.connectHost = colon < 0 ? host : host.left(colon);
    }
    if (colon >= 0) {
        bool ok = false;
        const uint port = host.mid(colon + 1).toUInt(&ok);
        // A port that is no number from 1 to 65535 leaves the default port 80.
        if (ok && port >= 1 && port <= 65535)
            target.port = static_cast<quint16>(port);
    }
    return target;
}

QByteArray BuildRequestText(const RequestTarget &target)
{
    QByteArray text = "GET ";
    text += target.requestPath;
    text += " HTTP/1.1\r\nHost: ";
    text += target.serviceHost.toUtf8();
    text += "\r\nConnection: close\r\nAccept: */*\r\n\r\n";
    return text;
}
