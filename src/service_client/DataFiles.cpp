#include "service_client/DataFiles.h"

#include "shared/DataFolder.h"
#include "shared/TextFile.h"

#include <QDir>

namespace {

std::optional<QByteArray> readOptional(const QString &name)
{
    const TextFile::ReadResult file = TextFile::readBytes(DataFiles::path(name));
    return file.ok() ? std::optional<QByteArray>(file.bytes) : std::nullopt;
}

bool write(const QString &name, const QByteArray &bytes, QString *errorText)
{
    if (!DataFolder::prepare(errorText))
        return false;
    return TextFile::writeAtomically(DataFiles::path(name), bytes, errorText);
}

} // namespace

namespace DataFiles {

QString path(const QString &name) { return DataFolder::file(name); }

QString writeFailureMessage(const QString &name, const QString &reason)
{
    return QStringLiteral("75 Path/File access error: %1 could not be written (%2)")
        .arg(QDir::toNativeSeparators(path(name)), reason);
}

QString readFailureMessage(const QString &fullPath, const QString &reason)
{
    return QStringLiteral("75 Path/File access error: %1 could not be read (%2)")
        .arg(QDir::toNativeSeparators(fullPath), reason);
}

QString profilesName() { return QStringLiteral("Profiles.dat"); }
ProfileRead readProfiles() { return ReadProfileFile(readOptional(profilesName())); }
bool writeProfiles(const QByteArray &bytes, QString *errorText) { return write(profilesName(), bytes, errorText); }

QString settingsName() { return QStringLiteral("App.ini"); }
SettingsRead readSettings() { return ReadSettingsFile(readOptional(settingsName())); }
bool writeSettings(const SettingsValues &values, QString *errorText)
{
    return write(settingsName(), SettingsFileBytes(values), errorText);
}

QString sourceName() { return QStringLiteral("Source.htm"); }
bool writeSource(const QByteArray &bytes, QString *errorText) { return write(sourceName(), bytes, errorText); }

QString resultsName() { return QStringLiteral("Results.dat"); }
bool writeResults(const QByteArray &bytes, QString *errorText) { return write(resultsName(), bytes, errorText); }

QString reportTemplateName() { return DataFolder::templateName(); }
QString reportTemplatePath() { return DataFolder::templateFile(); }
TemplateRead readReportTemplate()
{
    TemplateRead read;
    const TextFile::ReadResult file = TextFile::readBytes(reportTemplatePath());
    if (file.ok())
        read.lines = TextFile::splitLines(file.bytes);
    read.missing = file.error == TextFile::ReadError::NotFound;
    read.errorText = file.errorText;
    return read;
}

QString reportName() { return QStringLiteral("Report.htm"); }
bool writeReport(const QByteArray &bytes, QString *errorText) { return write(reportName(), bytes, errorText); }

} // namespace DataFiles
