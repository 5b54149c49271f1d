#pragma once

#include <QDateTime>
#include <QString>

// The acceptance record EULA-Accepted.txt in the data folder: one line,
// "EULA Agreed to on " + the general date-time form, CR LF.
namespace Acceptance {

QString FilePath();

// The first line of the file; empty when the file is missing, empty or unreadable.
QString ReadFirstLine();

// The splash opens the main window when the first line holds any character at all.
bool OpensMainWindow(const QString &firstLine);

// Acceptance is on record when a title starts with exactly "EULA" (case-sensitive).
bool AcceptanceOnRecord(const QString &title);

// "EULA Agreed to on " + the general date-time text of time.
QString AcceptanceLine(const QDateTime &time);

// Replaces the file with the acceptance line of time and CR LF, atomically.
bool WriteAcceptance(const QDateTime &time);

// Removes the file; false when it could not be removed or was not there.
bool DeleteAcceptance();

} // namespace Acceptance
