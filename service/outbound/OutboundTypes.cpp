/*
 * Builds the origin key of a URL and turns a Retry-After field into a wait. RetryAfterSeconds()
 * rounds and limits what RetryAfterMs() finds, which reads plain digits itself and leaves other
 * text to HttpDate(). No state is kept; the caller passes in the current time.
 */
#include "OutboundTypes.h"

// The port is always written out, so host Example.org under https gives the same key with no port
// as with port 443. Schemes other than https default to port 80.
QString OriginOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    // Every request asks for its origin: built in one piece.
    QString origin;
    // The 9 is three characters for "://", one for the colon and up to five for the port.
    origin.reserve(scheme.size() + host.size() + 9);
    origin += scheme;
    origin += QLatin1String("://");
    origin += host;
    origin += QLatin1Char(':');
    origin += QString::number(port);
    return origin;
}

namespace {

// An HTTP date (RFC 9110 section 5.6.7) in UTC; invalid when it is none.
QDateTime HttpDate(const QByteArray &text)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // simplified() folds the double space asctime puts before a one-digit day, so that form splits
    // into five parts.
    const QList<QByteArray> parts = text.simplified().split(' ');
    auto month = [](const QByteArray &name) {
        for (int m = 0; m < 12; ++m) {
            if (name == months[m])
                return m + 1;
        }
        return 0;
    };
    auto number = [](const QByteArray &digits, int low, int high) {
        bool ok = false;
        const int value = digits.toInt(&ok);
        // toInt() accepts a sign, which a date must not have, so "+6" gives -1 like other
        // unreadable text.
        return ok && value >= low && value <= high && !digits.startsWith('+') && !digits.startsWith('-') ? value : -1;
    };
    int day = -1;
    int mon = 0;
    int year = -1;
    QByteArray clock;
    // The number of parts tells the three forms apart. The weekday name is not compared with the
    // date.
    if (parts.size() == 6 && parts.at(0).endsWith(',') && parts.at(5) == "GMT") {
        // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
        day = number(parts.at(1), 1, 31);
        mon = month(parts.at(2));
        year = parts.at(3).size() == 4 ? number(parts.at(3), 1900, 9999) : -1;
        clock = parts.at(4);
    } else if (parts.size() == 4 && parts.at(0).endsWith(',') && parts.at(3) == "GMT") {
        // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT (a two-digit year within 50 years of 2000)
        const QList<QByteArray> date = parts.at(1).split('-');
        if (date.size() == 3 && date.at(2).size() == 2) {
            day = number(date.at(0), 1, 31);
            mon = month(date.at(1));
            const int yy = number(date.at(2), 0, 99);
            // 94 becomes 1994 and 26 becomes 2026; the turn is at 70, which is 1970.
            year = yy < 0 ? -1 : (yy < 70 ? 2000 + yy : 1900 + yy);
        }
        clock = parts.at(2);
    } else if (parts.size() == 5) {
        // asctime: Sun Nov  6 08:49:37 1994
        mon = month(parts.at(1));
        day = number(parts.at(2), 1, 31);
        clock = parts.at(3);
        year = parts.at(4).size() == 4 ? number(parts.at(4), 1900, 9999) : -1;
    }
    const QList<QByteArray> hms = clock.split(':');
    if (day < 0 || mon == 0 || year < 0 || hms.size() != 3)
        return {};
    const int h = hms.at(0).size() == 2 ? number(hms.at(0), 0, 23) : -1;
    const int m = hms.at(1).size() == 2 ? number(hms.at(1), 0, 59) : -1;
    // 60 is let through for a leap second and lowered to 59 below, as QTime has no second 60.
    const int s = hms.at(2).size() == 2 ? number(hms.at(2), 0, 60) : -1;
    const QDate d(year, mon, day);
    // QDate rejects days the month lacks, such as 31 Feb, which passed the range check.
    if (!d.isValid() || h < 0 || m < 0 || s < 0)
        return {};
    return QDateTime(d, QTime(h, m, qMin(s, 59)), Qt::UTC);
}

} // namespace

std::optional<qint64> RetryAfterMs(const QByteArray &retryAfter, const QDateTime &now)
{
    const QByteArray text = retryAfter.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool digits = true;
    // A sign or a decimal point makes the text no number: "-5" goes on to HttpDate() and ends as
    // no value.
    for (const char c : text)
        digits = digits && c >= '0' && c <= '9';
    if (digits) {
        bool ok = false;
        const qint64 seconds = text.toLongLong(&ok);
        // Longer than a year is taken as a year: no answer holds anything longer.
        constexpr qint64 year = 366LL * 86400;
        // Digits too long for a qint64 also count as a year. "120" gives 120000 ms, and the limit
        // keeps the product far from overflow.
        return qMin(ok ? seconds : year, year) * 1000;
    }
    const QDateTime when = HttpDate(text);
    if (!when.isValid())
        return std::nullopt;
    return qMax<qint64>(0, now.toUTC().msecsTo(when));
}

int RetryAfterSeconds(const QByteArray &retryAfter, int fallbackSeconds, int maxSeconds, const QDateTime &now)
{
    const std::optional<qint64> ms = RetryAfterMs(retryAfter, now);
    // Rounded up, so the wait is never shorter than asked: 1500 ms gives 2 seconds.
    const qint64 seconds = ms ? (*ms + 999) / 1000 : qint64(fallbackSeconds);
    // The fallback is limited too. maxSeconds must not be negative, as 0 is the lower bound.
    return int(qBound<qint64>(0, seconds, qint64(maxSeconds)));
}
