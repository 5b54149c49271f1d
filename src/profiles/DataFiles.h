#pragma once

#include "profiles/ProfileFile.h"
#include "profiles/SettingsFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// The program's data files in one place: each file's name, its reader and its
// writer side by side. Where they live is DataFolder's one rule. Every writer
// makes the data folder when it is missing and replaces its file whole or
// leaves it as it was; errorText then holds the reason, which
// writeFailureMessage turns into what the user is told.
namespace DataFiles {

// Where a data file of this name lives: in the data folder of this run.
QString Path(const QString &name);

// What the user is told when a data file could not be written or read: the
// file's full path and the reason, never "File Not Found" (that is for a
// file that is missing).
QString WriteFailureMessage(const QString &name, const QString &reason);
QString ReadFailureMessage(const QString &fullPath, const QString &reason);

// Profiles.dat: the engine profiles and the sponsor lines of the last update.
QString ProfilesName();
ProfileRead ReadProfiles();
bool WriteProfiles(const QByteArray &bytes, QString *errorText = nullptr);

// App.ini: the typed address and e-mail, the window position and the ticks.
QString SettingsName();
SettingsRead ReadSettings();
bool WriteSettings(const SettingsValues &values, QString *errorText = nullptr);

// Source.htm: the body of the last reply, kept so that it can be looked at.
QString SourceName();
bool WriteSource(const QByteArray &bytes, QString *errorText = nullptr);

// Results.dat: caption and status of every slot after a submission. Only
// written: the report is made from the reply itself.
QString ResultsName();
bool WriteResults(const QByteArray &bytes, QString *errorText = nullptr);

// Pages.csv: what became of each page of the last submission, as the
// service's page list gave it (CSV, CR LF, UTF-8). Removed when a submission
// brings no list, so that it never shows an earlier submission's pages.
QString PagesName();
bool WritePages(const QByteArray &bytes, QString *errorText = nullptr);
// True when there is no Pages.csv afterwards.
bool RemovePages(QString *errorText = nullptr);

// ReportTemplate.htm: the report's page that comes with the program (beside
// it, or in its installed share folder).
QString ReportTemplateName();
QString ReportTemplatePath();
struct TemplateRead
{
    std::optional<QStringList> lines; // nothing when the file could not be read
    bool missing = false;             // it is not there at all
    QString errorText;                // why it could not be read, when it is there
};
TemplateRead ReadReportTemplate();

// Report.htm: the filled report that the user may open.
QString ReportName();
bool WriteReport(const QByteArray &bytes, QString *errorText = nullptr);

// History/: a dated copy of the report and the results of each completed
// submission, "Report-YYYYMMDD-HHMMSS.htm" and "Results-YYYYMMDD-HHMMSS.dat"
// (and "Pages-YYYYMMDD-HHMMSS.csv" when it brought a page list), the newest
// HistoryKept of them.
constexpr int HistoryKept = 100;
QString HistoryFolderName();
// The stamp of a time in the history's names: "YYYYMMDD-HHMMSS".
QString HistoryStamp(const QDateTime &time);
QString HistoryReportName(const QString &stamp);
QString HistoryResultsName(const QString &stamp);
QString HistoryPagesName(const QString &stamp);
// The stamps of the reports in History, oldest first (names that do not
// follow the pattern are not the history's and are left alone).
QStringList HistoryReportStamps();
// Writes both copies, and the page list's when given (each whole or not at
// all; the folder is made when missing), then removes the copies of stamps
// older than the newest HistoryKept.
bool KeepInHistory(const QString &stamp, const QByteArray &report, const QByteArray &results,
                   QString *errorText = nullptr, const std::optional<QByteArray> &pages = std::nullopt);

} // namespace DataFiles
