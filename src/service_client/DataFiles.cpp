#include "service_client/DataFiles.h"

#include "shared/DataFolder.h"
#include "shared/TextFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace {

std::optional<QByteArray> readOptional(const QString &name)
{
    const TextFile::ReadResult file = TextFile::readBytes(DataFiles::path(name));
    return file.ok() ? std::optional<QByteArray>(file.bytes) : std::nullopt;
}

} // namespace

namespace DataFiles {

QString path(const QString &name) { return DataFolder::file(name); }

QString profilesName() { return QStringLiteral("Profiles.dat"); }
ProfileRead readProfiles() { return ReadProfileFile(readOptional(profilesName())); }
bool writeProfiles(const QByteArray &bytes, QString *errorText)
{
    return TextFile::writeAtomically(path(profilesName()), bytes, errorText);
}

QString settingsName() { return QStringLiteral("App.ini"); }
SettingsRead readSettings() { return ReadSettingsFile(readOptional(settingsName())); }
bool writeSettings(const SettingsValues &values)
{
    return TextFile::writeAtomically(path(settingsName()), SettingsFileBytes(values));
}

QString sourceName() { return QStringLiteral("Source.htm"); }
bool writeSource(const QByteArray &bytes) { return TextFile::writeAtomically(path(sourceName()), bytes); }

QString resultsName() { return QStringLiteral("Results.dat"); }
bool writeResults(const QByteArray &bytes, QString *errorText)
{
    return TextFile::writeAtomically(path(resultsName()), bytes, errorText);
}
std::optional<QStringList> readResultsLines() { return TextFile::readLines(path(resultsName())); }

QString reportTemplateName() { return QStringLiteral("ReportTemplate.htm"); }
std::optional<QStringList> readReportTemplateLines() { return TextFile::readLines(path(reportTemplateName())); }

QString reportName() { return QStringLiteral("Report.htm"); }
bool writeReport(const QByteArray &bytes, QString *errorText)
{
    return TextFile::writeAtomically(path(reportName()), bytes, errorText);
}

QString historyFolderName() { return QStringLiteral("History"); }

QString historyStamp(const QDateTime &time) { return time.toString(QStringLiteral("yyyyMMdd-HHmmss")); }

QString historyReportName(const QString &stamp) { return QStringLiteral("Report-") + stamp + QStringLiteral(".htm"); }

QString historyResultsName(const QString &stamp) { return QStringLiteral("Results-") + stamp + QStringLiteral(".dat"); }

namespace {

// The stamps of the history's files of one kind ("Report" or "Results"), oldest first.
QStringList historyStamps(const QString &kind, const QString &suffix)
{
    const QRegularExpression pattern(QStringLiteral("^%1-(\\d{8}-\\d{6})\\.%2$").arg(kind, suffix));
    const QStringList names = QDir(path(historyFolderName())).entryList(QDir::Files, QDir::Name);
    QStringList stamps;
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (match.hasMatch())
            stamps.append(match.captured(1));
    }
    return stamps;
}

} // namespace

QStringList historyReportStamps() { return historyStamps(QStringLiteral("Report"), QStringLiteral("htm")); }

bool keepInHistory(const QString &stamp, const QByteArray &report, const QByteArray &results, QString *errorText)
{
    const QString folder = path(historyFolderName());
    if (!QDir().mkpath(folder)) {
        if (errorText)
            *errorText = QStringLiteral("the folder %1 cannot be made").arg(folder);
        return false;
    }
    const QString prefix = folder + QLatin1Char('/');
    if (!TextFile::writeAtomically(prefix + historyReportName(stamp), report, errorText)
        || !TextFile::writeAtomically(prefix + historyResultsName(stamp), results, errorText))
        return false;

    // The newest pairs stay; a report or results file of an older stamp goes,
    // also when its partner is already gone.
    QStringList stamps = historyReportStamps() + historyStamps(QStringLiteral("Results"), QStringLiteral("dat"));
    stamps.sort();
    stamps.removeDuplicates();
    for (qsizetype i = 0; i + HistoryKept < stamps.size(); ++i) {
        QFile::remove(prefix + historyReportName(stamps.at(i)));
        QFile::remove(prefix + historyResultsName(stamps.at(i)));
    }
    return true;
}

} // namespace DataFiles
