#pragma once

#include "ServiceConfig.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>

// Helpers shared by the service tests: a forty-engine configuration and a
// raw exchange that reads until the server closes, as the client does.

// The given engines first, then unconfigured fillers ("Quiet_NN", no channel)
// up to forty. Short time limits, no pacing, no client limit, no share of
// the site reads per client network and no least rate of a site read unless set.
inline ServiceConfig TestConfig(const QList<EngineConfig> &engines, const QStringList &indexNowEndpoints = {})
{
    ServiceConfig config;
    config.engines = engines;
    for (int i = int(engines.size()); i < EngineCount; ++i)
        config.engines.append({QStringLiteral("Quiet_%1").arg(i, 2, 10, QLatin1Char('0')), Channel::None, QString()});
    config.indexNowEndpoints = indexNowEndpoints;
    config.secret = "test-secret-not-for-use-0123456789";
    config.sponsor = {QStringLiteral("Test Sponsor"), QStringLiteral("https://sponsor.example/"),
                      QStringLiteral("Sponsor message"), QStringLiteral("banner")};
    config.submission.maxTimeoutMs = 300;
    config.limits.submissionsPerMinute = 0;
    config.outbound.engineRequestsPerSecond = 0;
    config.outbound.backoffSeconds = 60;
    config.site.siteReadsSharePerNetwork = 0;
    config.site.siteReadMinBytesPerSecond = 0;
    return config;
}

inline EngineConfig Engine(const QString &wire, Channel channel, const QString &endpoint = {})
{
    return {wire, channel, endpoint};
}

// Sends the bytes to 127.0.0.1:port and returns all that came back before the
// server closed the connection (empty when it did not close within the limit).
inline QByteArray Exchange(quint16 port, const QByteArray &requestText, int limitMs = 5000)
{
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(limitMs))
        return {};
    socket.write(requestText);
    if (closed.isEmpty() && !closed.wait(limitMs))
        return {};
    received += socket.readAll();
    return received;
}

inline QByteArray Get(quint16 port, const QByteArray &target)
{
    return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAccept: */*\r\n\r\n");
}

inline int StatusCodeOf(const QByteArray &response)
{
    const QList<QByteArray> first = response.left(response.indexOf("\r\n")).split(' ');
    return first.value(1).toInt();
}

inline QByteArray BodyOf(const QByteArray &response)
{
    const qsizetype end = response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : response.mid(end + 4);
}

#include "service_client/Reply.h"
#include "service_client/Request.h"
#include "service_client/SubmissionReply.h"

#include <QMap>

// The client's caption of a wire name.
inline QString CaptionOf(const QString &wireName)
{
    QString caption = wireName;
    return caption.replace(QLatin1Char('_'), QLatin1Char(' '));
}

// The exact request the client sends for a submission of the ticked engines.
inline QByteArray ClientSubmissionRequest(quint16 port, const ServiceConfig &config, const QStringList &ticked,
                                          const QString &email = QStringLiteral("owner@site.example"),
                                          const QString &address = QStringLiteral("www.site.example/"))
{
    QList<EngineSlot> slots;
    for (const EngineConfig &e : config.engines)
        slots.append({CaptionOf(e.wireName), ticked.contains(e.wireName) ? TickState::Ticked : TickState::Clear});
    const RequestTarget target = SplitServiceAddress(
        QStringLiteral("127.0.0.1:%1/cgi-bin/quillo/quillomat.cgi").arg(port),
        BuildSubmissionQuery(email, address, slots));
    return BuildRequestText(target);
}

// What the client reads out of a submission reply, by wire name: the header
// cut, the body saved and read back field by field, each slot's status.
inline QMap<QString, QByteArray> ClientStatuses(const QByteArray &response, const ServiceConfig &config)
{
    QMap<QString, QByteArray> statuses;
    const HttpReply reply = CutReplyHeader(response);
    if (!reply.ok)
        return statuses;
    const QByteArray page = ReadBackFields(SourceFileBytes(reply.body));
    QStringList captions;
    for (const EngineConfig &e : config.engines)
        captions.append(CaptionOf(e.wireName));
    const QList<QByteArray> found = ParseSubmissionReply(page, captions);
    for (qsizetype i = 0; i < captions.size(); ++i) {
        if (!found.value(i).isEmpty())
            statuses.insert(config.engines.at(i).wireName, found.value(i));
    }
    return statuses;
}
