#pragma once

#include "profiles/ProfileFile.h"
#include "profiles/SettingsFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// The program's data files in one place: each file's name, its reader and its
// writer side by side, and the one rule for the folder they live in. Every
// writer replaces its file whole or leaves it as it was (errorText says why).
namespace DataFiles {

// Where a data file of this name lives: the program's data folder
// (the folder of the program itself unless a test replaced it).
QString path(const QString &name);

// Profiles.dat: the engine profiles and the sponsor lines of the last update.
QString profilesName();
ProfileRead readProfiles();
bool writeProfiles(const QByteArray &bytes, QString *errorText = nullptr);

// App.ini: the typed address and e-mail, the window position and the ticks.
QString settingsName();
SettingsRead readSettings();
bool writeSettings(const SettingsValues &values);

// Source.htm: the body of the last reply, kept to be read back.
QString sourceName();
bool writeSource(const QByteArray &bytes);

// Results.dat: caption and status of every slot after a submission.
QString resultsName();
bool writeResults(const QByteArray &bytes, QString *errorText = nullptr);
std::optional<QStringList> readResultsLines();

// ReportTemplate.htm: the report's page, installed beside the program.
QString reportTemplateName();
std::optional<QStringList> readReportTemplateLines();

// Report.htm: the filled report that the user may open.
QString reportName();
bool writeReport(const QByteArray &bytes, QString *errorText = nullptr);

// History/: a dated copy of the report and the results of each completed
// submission, "Report-YYYYMMDD-HHMMSS.htm" and "Results-YYYYMMDD-HHMMSS.dat",
// the newest HistoryKept of them.
constexpr int HistoryKept = 100;
QString historyFolderName();
// The stamp of a time in the history's names: "YYYYMMDD-HHMMSS".
QString historyStamp(const QDateTime &time);
QString historyReportName(const QString &stamp);
QString historyResultsName(const QString &stamp);
// The stamps of the reports in History, oldest first (names that do not
// follow the pattern are not the history's and are left alone).
QStringList historyReportStamps();
// Writes both copies (each whole or not at all; the folder is made when
// missing), then removes the pairs older than the newest HistoryKept.
bool keepInHistory(const QString &stamp, const QByteArray &report, const QByteArray &results,
                   QString *errorText = nullptr);

} // namespace DataFiles
