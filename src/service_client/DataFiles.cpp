#include "service_client/DataFiles.h"

#include "shared/DataFolder.h"
#include "shared/TextFile.h"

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

} // namespace DataFiles
