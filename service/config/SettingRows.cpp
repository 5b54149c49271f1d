/*
 * Turns "key = value" text into typed settings through a table of rows. Each builder pairs a key
 * and its default text with a reader that checks a value, stores it through the caller's pointer
 * and returns an empty string, or returns the problem and leaves the target as it was.
 * ReadSettingLines then matches each line to a row by key and gathers the problems under line
 * numbers. The built-in readers hold raw pointers, so the targets must outlive the rows. Rows must
 * also be built before any text is read, since most take their default text from the target's
 * current value.
 */
#include "SettingRows.h"

#include <utility>

// Both bounds are inclusive. Text that is no whole number or overflows an int fails too, and *out
// is written only on success, so callers may pass the live setting.
bool ParseBoundedInt(const QString &text, int low, int high, int *out)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return false;
    *out = value;
    return true;
}

SettingRow IntegerRow(const char *name, int *target, int low, int high, const QString &defaultText)
{
    const QString key = QLatin1String(name);
    // A non-empty defaultText is shown in place of the target's number, for a start value such as
    // -1 that would tell a reader little.
    return {key, defaultText.isEmpty() ? QString::number(*target) : defaultText,
            [key, target, low, high](const QString &value) {
                if (ParseBoundedInt(value, low, high, target))
                    return QString();
                return QStringLiteral("%1 must be a whole number from %2 to %3").arg(key).arg(low).arg(high);
            }};
}

SettingRow RateRow(const char *name, double *target)
{
    const QString key = QLatin1String(name);
    return {key, QString::number(*target), [key, target](const QString &value) {
                bool ok = false;
                const double rate = value.toDouble(&ok);
                if (!ok || rate < 0)
                    return QStringLiteral("%1 must be a number of 0 or more").arg(key);
                *target = rate;
                return QString();
            }};
}

SettingRow YesNoRow(const char *name, bool *target)
{
    const QString key = QLatin1String(name);
    return {key, *target ? QStringLiteral("yes") : QStringLiteral("no"), [key, target](const QString &value) {
                const QString word = value.toLower();
                if (word == QLatin1String("yes") || word == QLatin1String("true") || word == QLatin1String("1"))
                    *target = true;
                else if (word == QLatin1String("no") || word == QLatin1String("false") || word == QLatin1String("0"))
                    *target = false;
                else
                    return QStringLiteral("%1 must be yes or no").arg(key);
                return QString();
            }};
}

SettingRow AbsolutePathRow(const char *name, QString *target)
{
    const QString key = QLatin1String(name);
    // Only the leading slash is checked, not whether the path exists.
    return {key, QString(), [key, target](const QString &value) {
                if (!value.startsWith(QLatin1Char('/')))
                    return QStringLiteral("%1 must be an absolute path").arg(key);
                *target = value;
                return QString();
            }};
}

SettingRow PortListRow(const char *name, QList<int> *target)
{
    const QString key = QLatin1String(name);
    QStringList shown;
    for (const int port : std::as_const(*target))
        shown << QString::number(port);
    return {key, shown.join(QLatin1Char(' ')), [key, target](const QString &value) {
                QList<int> ports;
                for (const QString &part : value.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                    int port = 0;
                    if (!ParseBoundedInt(part, 1, 65535, &port)) {
                        // One bad entry voids the whole list: "80 x 443" ends up empty here and
                        // gets the same error as an empty value.
                        ports.clear();
                        break;
                    }
                    ports.append(port);
                }
                if (ports.isEmpty())
                    return QStringLiteral("%1 must be port numbers from 1 to 65535 separated by blanks").arg(key);
                *target = ports;
                return QString();
            }};
}

SettingRow CustomRow(const char *name, const QString &defaultText, std::function<QString(const QString &value)> read)
{
    return {QLatin1String(name), defaultText, std::move(read)};
}

void ReadSettingLines(const QByteArray &text, const SettingRows &rows, QStringList *errors)
{
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Trimming also drops the CR of a CR LF line end.
        const QString line = QString::fromUtf8(lines.at(i)).trimmed();
        const QString where = QStringLiteral("line %1: ").arg(i + 1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Refuses a line without "=" (-1) and one with nothing before it (0). Only the first "="
        // splits, so a value may contain more of them.
        if (eq <= 0) {
            *errors << where + QStringLiteral("expected \"key = value\"");
            continue;
        }
        // Keys are lower-cased before the comparison, so row names must be in lower case to match.
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed();
        bool known = false;
        for (const SettingRow &row : rows) {
            if (row.name == key) {
                known = true;
                // A value of several items may have several problems, one a line.
                const QString problems = row.read(value);
                if (!problems.isEmpty()) {
                    for (const QString &problem : problems.split(QLatin1Char('\n')))
                        *errors << where + problem;
                }
                break;
            }
        }
        if (!known)
            *errors << where + QStringLiteral("unknown key \"%1\"").arg(key);
    }
}
