#pragma once

#include <QDateTime>
#include <QString>

// The clock and the date-time texts of the system's locale. Tests fix the time.
namespace Clock {

QDateTime now();
// Fixes the time returned by now() (tests); an invalid QDateTime restores the real clock.
void setFixedTime(const QDateTime &time);

// Short date, one blank, long time: the "general" date-time form.
QString generalDateTime(const QDateTime &time);
// Long date, one blank, long time.
QString longDateTime(const QDateTime &time);

} // namespace Clock
