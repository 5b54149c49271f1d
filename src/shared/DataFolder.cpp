#include "shared/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <optional>
#include <system_error>

namespace {

struct State
{
    QString overrideFolder;
    QString programFolder;
    QString userDataFolder;
    std::optional<DataFolder::Place> decided;
};

State &CurrentState()
{
    static State s;
    return s;
}

const DataFolder::Place &CurrentPlace()
{
    State &s = CurrentState();
    if (!s.decided) {
        if (!s.overrideFolder.isEmpty()) {
            s.decided = DataFolder::Place {s.overrideFolder,
                                           s.overrideFolder + QLatin1Char('/') + DataFolder::TemplateName(), true};
        } else {
            const QString program = s.programFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                              : s.programFolder;
            const QString user = s.userDataFolder.isEmpty()
                ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                : s.userDataFolder;
            s.decided = DataFolder::PlaceFor(program, user);
        }
    }
    return *s.decided;
}

} // namespace

namespace DataFolder {

QString TemplateName() { return QStringLiteral("ReportTemplate.htm"); }

QStringList InstalledTemplateFiles(const QString &programFolder)
{
    const QDir program(programFolder);
    return {
        QDir::cleanPath(program.filePath(QStringLiteral("../share/quillomat/")) + QLatin1Char('/') + TemplateName()),
        QDir::cleanPath(program.filePath(QStringLiteral("share/quillomat/")) + QLatin1Char('/') + TemplateName())};
}

Place PlaceFor(const QString &programFolder, const QString &userDataFolder)
{
    const QString beside = QDir(programFolder).filePath(TemplateName());
    if (QFileInfo(beside).isFile())
        return Place {programFolder, beside, true};
    const QStringList installed = InstalledTemplateFiles(programFolder);
    QString found = installed.first();
    for (const QString &candidate : installed) {
        if (QFileInfo(candidate).isFile()) {
            found = candidate;
            break;
        }
    }
    // Without a user's data folder the system could name, the data stay beside the program.
    if (userDataFolder.isEmpty())
        return Place {programFolder, found, true};
    return Place {userDataFolder, found, false};
}

QString Path() { return CurrentPlace().dataFolder; }

QString File(const QString &name) { return Path() + QLatin1Char('/') + name; }

QString TemplateFile() { return CurrentPlace().templateFile; }

bool Prepare(QString *errorText)
{
    // The program's own folder is there already; only the user's data folder
    // may still have to be made.
    const QString folder = Path();
    if (CurrentPlace().besideProgram || QFileInfo(folder).isDir())
        return true;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), error);
    if (!error && QFileInfo(folder).isDir())
        return true;
    if (errorText) {
        const QString reason = error ? QString::fromLocal8Bit(error.message())
                                     : QStringLiteral("a file of that name is in the way");
        *errorText = QStringLiteral("the folder %1 could not be made: %2")
                         .arg(QDir::toNativeSeparators(folder), reason);
    }
    return false;
}

void SetPath(const QString &folder)
{
    CurrentState().overrideFolder = folder;
    CurrentState().decided.reset();
}

void SetProgramFolder(const QString &programFolder, const QString &userDataFolder)
{
    CurrentState().programFolder = programFolder;
    CurrentState().userDataFolder = userDataFolder;
    CurrentState().decided.reset();
}

} // namespace DataFolder
