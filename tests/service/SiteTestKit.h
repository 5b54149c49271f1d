#pragma once

#include "FakeEngine.h"
#include "ServiceConfig.h"
#include "SiteKey.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// A submitted site served on loopback: its name fixed to 127.0.0.1 for the
// service's own reads, private addresses allowed for them, their pace off,
// and its port among those a submitted address may name.

inline const QString LoopbackSiteHost = QStringLiteral("www.site.example");

inline void UseLoopbackSite(ServiceConfig &config, quint16 sitePort)
{
    config.site.siteHosts.insert(LoopbackSiteHost, QHostAddress(QHostAddress::LocalHost));
    config.site.allowPrivateSites = true;
    config.site.siteReadsPerSecond = 0; // unpaced: a test's submissions read the same site often
    // The pages go as the sitemaps date them, unchecked: the checks before
    // announcing have tests of their own, which turn them on.
    config.submission.siteChecksPerDay = 0;
    if (!config.site.sitePorts.contains(sitePort))
        config.site.sitePorts.append(sitePort);
}

// "http://www.site.example:PORT" and the submitted address, its root.
inline QString LoopbackSiteOrigin(quint16 sitePort)
{
    return QStringLiteral("http://%1:%2").arg(LoopbackSiteHost).arg(sitePort);
}
inline QString LoopbackSiteAddress(quint16 sitePort) { return LoopbackSiteOrigin(sitePort) + QLatin1Char('/'); }

// The site's IndexNow key as the service derives it, and its file's path.
inline QString LoopbackSiteKey(const ServiceConfig &config)
{
    return SiteKey(config.secret, LoopbackSiteHost, config.submission.indexNowKeyLength);
}
inline QByteArray KeyFilePath(const ServiceConfig &config)
{
    return '/' + KeyFileName(LoopbackSiteKey(config)).toUtf8();
}

// The site answers its key file with the key (or with what is given).
inline void ServeKeyFile(FakeEngine &site, const ServiceConfig &config, int status = 200, const QByteArray &body = {})
{
    FakeEngine::Behaviour behaviour;
    behaviour.status = status;
    behaviour.body = body.isNull() ? LoopbackSiteKey(config).toUtf8() + "\n" : body;
    behaviour.headers = {{"Content-Type", "text/plain"}};
    site.setBehaviour(KeyFilePath(config), behaviour);
}

// The addresses of an IndexNow POST's urlList.
inline QStringList UrlListOf(const FakeEngine::Received &request)
{
    QStringList urls;
    const QJsonArray list = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("urlList")).toArray();
    for (const QJsonValue &value : list)
        urls.append(value.toString());
    return urls;
}
