#include "shared/Clock.h"

#include <QLocale>

namespace {
QDateTime &fixedTime()
{
    static QDateTime time;
    return time;
}
} // namespace

namespace Clock {

QDateTime now() { return fixedTime().isValid() ? fixedTime() : QDateTime::currentDateTime(); }

void setFixedTime(const QDateTime &time) { fixedTime() = time; }

QString generalDateTime(const QDateTime &time)
{
    const QLocale locale = QLocale::system();
    return locale.toString(time.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(time.time(), QLocale::LongFormat);
}

QString longDateTime(const QDateTime &time)
{
    const QLocale locale = QLocale::system();
    return locale.toString(time.date(), QLocale::LongFormat) + QLatin1Char(' ')
        + locale.toString(time.time(), QLocale::LongFormat);
}

} // namespace Clock
