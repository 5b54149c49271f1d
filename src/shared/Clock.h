#pragma once

#include <QDateTime>
#include <QString>

// The clock and the date-time texts of the system's locale. Tests fix the time.
namespace Clock {

QDateTime Now();
// Fixes the time returned by now() (tests); an invalid QDateTime restores the real clock.
void SetFixedTime(const QDateTime &time);

// Short date, one blank, long time: the "general" date-time form.
QString GeneralDateTime(const QDateTime &time);
// Long date, one blank, long time.
QString LongDateTime(const QDateTime &time);

} // namespace Clock
