/*
 * Binds the submission limits and the Redis store's keys to the fields of their structs. Number
 * and path rows take a field's address, while the two custom rows check the text first and store
 * it only when it passes. Their parsers hold the raw pointer, so the struct must outlive the rows.
 */
#include "LimitSettings.h"

#include <QRegularExpression>

SettingRows LimitSettingKeys(LimitSettings *s)
{
    return {
        IntegerRow("submissions-per-minute", &s->submissionsPerMinute, 0, 1000000),
        IntegerRow("submissions-per-minute-per-48", &s->submissionsPerMinutePer48, 0, 4000000,
                   QStringLiteral("four times")),
    };
}

SettingRows RedisSettingKeys(RedisStoreSettings *s)
{
    return {
        CustomRow("redis", {},
                  [s](const QString &value) {
                      // Only the scheme is checked here; ParseRedisAddress is what takes host,
                      // port and database apart.
                      if (!value.startsWith(QLatin1String("redis://")))
                          return QStringLiteral("redis must be an address of the form redis://host:port/db");
                      s->address = value;
                      return QString();
                  }),
        CustomRow("redis-key-prefix", s->keyPrefix,
                  [s](const QString &value) {
                      // Compiled once, on first use. The pattern is anchored at both ends, so one
                      // character outside the set refuses the whole value.
                      static const QRegularExpression prefix(QStringLiteral("^[A-Za-z0-9_.:-]{1,64}$"));
                      if (!prefix.match(value).hasMatch())
                          return QStringLiteral("redis-key-prefix must be 1 to 64 of A-Z a-z 0-9 _ . : -");
                      s->keyPrefix = value;
                      return QString();
                  }),
        AbsolutePathRow("redis-password-file", &s->passwordFile),
    };
}
