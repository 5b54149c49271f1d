#include "OutboundTypes.h"

#include <QLocale>

QString OriginOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    // Every request asks for its origin: built in one piece.
    QString origin;
    origin.reserve(scheme.size() + host.size() + 9);
    origin += scheme;
    origin += QLatin1String("://");
    origin += host;
    origin += QLatin1Char(':');
    origin += QString::number(port);
    return origin;
}

int RetryAfterSeconds(const QByteArray &retryAfter, int fallbackSeconds, int maxSeconds, const QDateTime &now)
{
    const QByteArray text = retryAfter.trimmed();
    int seconds = fallbackSeconds;
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (ok && number >= 0) {
        seconds = int(qMin<qint64>(number, maxSeconds));
    } else if (!text.isEmpty()) {
        const QDateTime when = QLocale::c().toDateTime(
            QString::fromLatin1(text).replace(QLatin1String(" GMT"), QString()),
            QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
        if (when.isValid()) {
            const QDateTime utc(when.date(), when.time(), Qt::UTC);
            seconds = int(qBound<qint64>(0, now.secsTo(utc), qint64(maxSeconds)));
        }
    }
    return qMin(seconds, maxSeconds);
}
