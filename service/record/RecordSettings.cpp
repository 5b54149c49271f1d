/*
 * Ties the name of each record setting to the field of the given RecordSettings that it fills,
 * with the limits for the numbers. The rows keep pointers into that object, so it must outlive
 * them.
 */
#include "RecordSettings.h"

SettingRows RecordSettingKeys(RecordSettings *s)
{
    return {
        CustomRow("database", {},
                  [s](const QString &value) {
                      // Empty is refused here although it is the field's default: leaving the
                      // setting out is what keeps the command line's choice.
                      if (value.isEmpty())
                          return QStringLiteral("database needs a file or a postgresql:// address");
                      s->database = value;
                      return QString();
                  }),
        AbsolutePathRow("database-password-file", &s->databasePasswordFile),
        IntegerRow("database-check-ms", &s->databaseCheckMs, 50, 3600000),
        IntegerRow("retention-days", &s->retentionDays, 0, 36500),
        IntegerRow("page-retention-days", &s->pageRetentionDays, 1, 36500),
        IntegerRow("stop-seconds", &s->stopSeconds, 0, 3600),
        IntegerRow("refusal-records-per-minute", &s->refusalRecordsPerMinute, 0, 1000000),
    };
}
