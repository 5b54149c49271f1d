#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// One key of the configuration file: its name, its default as the README and
// sample.conf give it, and how its value is read into the setting it names.
// Each room keeps the rows of its own settings beside its settings struct;
// the rows point into one instance of that struct, so a struct built with
// its defaults gives the defaults' rows.
struct SettingRow
{
    QString name;        // the key, in lower case
    QString defaultText; // the default as documented; empty when the key has none (unset, repeatable)
    // Reads the line's value into the setting: the error text without the
    // line's number (several, one a line), or empty when the value is taken.
    std::function<QString(const QString &value)> read;
};
using SettingRows = QList<SettingRow>;

// A whole number from low to high ("<name> must be a whole number from <low> to <high>").
SettingRow IntegerRow(const char *name, int *target, int low, int high, const QString &defaultText = {});
// A number of 0 or more ("<name> must be a number of 0 or more").
SettingRow RateRow(const char *name, double *target);
// yes/true/1 or no/false/0 ("<name> must be yes or no").
SettingRow YesNoRow(const char *name, bool *target);
// An absolute path ("<name> must be an absolute path"); empty by default.
SettingRow AbsolutePathRow(const char *name, QString *target);
// Port numbers from 1 to 65535 separated by blanks.
SettingRow PortListRow(const char *name, QList<int> *target);
// Any other kind of value: read returns the error text or empty.
SettingRow CustomRow(const char *name, const QString &defaultText, std::function<QString(const QString &value)> read);

// Reads "key = value" lines: blank lines and lines starting with "#" are
// skipped, keys are taken without regard to case, each value goes to its
// key's row. Errors read "line 12: ..."; a value is never quoted in them.
void ReadSettingLines(const QByteArray &text, const SettingRows &rows, QStringList *errors);

// A whole number from low to high, or false.
bool ParseBoundedInt(const QString &text, int low, int high, int *out);
