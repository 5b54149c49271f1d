#include "shared/Clock.h"

#include <QLocale>

namespace {
QDateTime &FixedTime()
{
    static QDateTime time;
    return time;
}
} // namespace

namespace Clock {

QDateTime Now() { return FixedTime().isValid() ? FixedTime() : QDateTime::currentDateTime(); }

void SetFixedTime(const QDateTime &time) { FixedTime() = time; }

QString GeneralDateTime(const QDateTime &time)
{
    const QLocale locale = QLocale::system();
    return locale.toString(time.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(time.time(), QLocale::LongFormat);
}

QString LongDateTime(const QDateTime &time)
{
    const QLocale locale = QLocale::system();
    return locale.toString(time.date(), QLocale::LongFormat) + QLatin1Char(' ')
        + locale.toString(time.time(), QLocale::LongFormat);
}

} // namespace Clock
