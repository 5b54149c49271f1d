#include "profiles/DataFiles.h"

#include "shared/DataFolder.h"
#include "shared/TextFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace {

std::optional<QByteArray> ReadOptional(const QString &name)
{
    const TextFile::ReadResult file = TextFile::ReadBytes(DataFiles::Path(name));
    return file.ok() ? std::optional<QByteArray>(file.bytes) : std::nullopt;
}

bool Write(const QString &name, const QByteArray &bytes, QString *errorText)
{
    if (!DataFolder::Prepare(errorText))
        return false;
    return TextFile::WriteAtomically(DataFiles::Path(name), bytes, errorText);
}

} // namespace

namespace DataFiles {

QString Path(const QString &name) { return DataFolder::File(name); }

QString WriteFailureMessage(const QString &name, const QString &reason)
{
    return QStringLiteral("75 Path/File access error: %1 could not be written (%2)")
        .arg(QDir::toNativeSeparators(Path(name)), reason);
}

QString ReadFailureMessage(const QString &fullPath, const QString &reason)
{
    return QStringLiteral("75 Path/File access error: %1 could not be read (%2)")
        .arg(QDir::toNativeSeparators(fullPath), reason);
}

QString ProfilesName() { return QStringLiteral("Profiles.dat"); }
ProfileRead ReadProfiles() { return ReadProfileFile(ReadOptional(ProfilesName())); }
bool WriteProfiles(const QByteArray &bytes, QString *errorText) { return Write(ProfilesName(), bytes, errorText); }

QString SettingsName() { return QStringLiteral("App.ini"); }
SettingsRead ReadSettings() { return ReadSettingsFile(ReadOptional(SettingsName())); }
bool WriteSettings(const SettingsValues &values, QString *errorText)
{
    return Write(SettingsName(), SettingsFileBytes(values), errorText);
}

QString SourceName() { return QStringLiteral("Source.htm"); }
bool WriteSource(const QByteArray &bytes, QString *errorText) { return Write(SourceName(), bytes, errorText); }

QString ResultsName() { return QStringLiteral("Results.dat"); }
bool WriteResults(const QByteArray &bytes, QString *errorText) { return Write(ResultsName(), bytes, errorText); }

QString PagesName() { return QStringLiteral("Pages.csv"); }
bool WritePages(const QByteArray &bytes, QString *errorText) { return Write(PagesName(), bytes, errorText); }
bool RemovePages(QString *errorText)
{
    QFile file(Path(PagesName()));
    if (!file.exists() || file.remove())
        return true;
    if (errorText)
        *errorText = file.errorString();
    return false;
}

QString ReportTemplateName() { return DataFolder::TemplateName(); }
QString ReportTemplatePath() { return DataFolder::TemplateFile(); }
TemplateRead ReadReportTemplate()
{
    TemplateRead read;
    const TextFile::ReadResult file = TextFile::ReadBytes(ReportTemplatePath());
    if (file.ok())
        read.lines = TextFile::SplitLines(file.bytes);
    read.missing = file.error == TextFile::ReadError::NotFound;
    read.errorText = file.errorText;
    return read;
}

QString ReportName() { return QStringLiteral("Report.htm"); }
bool WriteReport(const QByteArray &bytes, QString *errorText) { return Write(ReportName(), bytes, errorText); }

QString HistoryFolderName() { return QStringLiteral("History"); }

QString HistoryStamp(const QDateTime &time) { return time.toString(QStringLiteral("yyyyMMdd-HHmmss")); }

QString HistoryReportName(const QString &stamp) { return QStringLiteral("Report-") + stamp + QStringLiteral(".htm"); }

QString HistoryResultsName(const QString &stamp) { return QStringLiteral("Results-") + stamp + QStringLiteral(".dat"); }

QString HistoryPagesName(const QString &stamp) { return QStringLiteral("Pages-") + stamp + QStringLiteral(".csv"); }

namespace {

// The stamps of the history's files of one kind ("Report" or "Results"), oldest first.
QStringList HistoryStamps(const QString &kind, const QString &suffix)
{
    const QRegularExpression pattern(QStringLiteral("^%1-(\\d{8}-\\d{6})\\.%2$").arg(kind, suffix));
    const QStringList names = QDir(Path(HistoryFolderName())).entryList(QDir::Files, QDir::Name);
    QStringList stamps;
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (match.hasMatch())
            stamps.append(match.captured(1));
    }
    return stamps;
}

} // namespace

QStringList HistoryReportStamps() { return HistoryStamps(QStringLiteral("Report"), QStringLiteral("htm")); }

bool KeepInHistory(const QString &stamp, const QByteArray &report, const QByteArray &results, QString *errorText,
                   const std::optional<QByteArray> &pages)
{
    const QString folder = Path(HistoryFolderName());
    if (!QDir().mkpath(folder)) {
        if (errorText)
            *errorText = QStringLiteral("the folder %1 cannot be made").arg(folder);
        return false;
    }
    const QString prefix = folder + QLatin1Char('/');
    if (!TextFile::WriteAtomically(prefix + HistoryReportName(stamp), report, errorText)
        || !TextFile::WriteAtomically(prefix + HistoryResultsName(stamp), results, errorText)
        || (pages && !TextFile::WriteAtomically(prefix + HistoryPagesName(stamp), *pages, errorText)))
        return false;

    // The newest pairs stay; a report or results file of an older stamp goes,
    // also when its partner is already gone.
    QStringList stamps = HistoryReportStamps() + HistoryStamps(QStringLiteral("Results"), QStringLiteral("dat"))
        + HistoryStamps(QStringLiteral("Pages"), QStringLiteral("csv"));
    stamps.sort();
    stamps.removeDuplicates();
    for (qsizetype i = 0; i + HistoryKept < stamps.size(); ++i) {
        QFile::remove(prefix + HistoryReportName(stamps.at(i)));
        QFile::remove(prefix + HistoryResultsName(stamps.at(i)));
        QFile::remove(prefix + HistoryPagesName(stamps.at(i)));
    }
    return true;
}

} // namespace DataFiles
