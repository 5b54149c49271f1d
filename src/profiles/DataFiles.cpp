#include "profiles/DataFiles.h"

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
