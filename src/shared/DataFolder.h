#pragma once

#include <QString>
#include <QStringList>

// Where the program's data files live, decided in this one place.
//
// A program with its report template beside it (a build folder or a portable
// copy) keeps every data file in its own folder. An installed program reads
// the template from its share folder and keeps its data files in the user's
// data folder (QStandardPaths::AppDataLocation), made when it is first written to.
// The decision is taken once per run, so deleting the template while the
// program runs does not move its data. Tests replace the folders.
namespace DataFolder {

// The file whose presence beside the program marks a build folder or a portable copy.
QString TemplateName(); // "ReportTemplate.htm"

struct Place
{
    QString dataFolder;   // where the data files are read and written
    QString templateFile; // the report template, only ever read
    bool besideProgram = false;
};

// Where the template of an installed program in programFolder may lie, in the
// order they are tried: programFolder/../share/quillomat (a Linux install) and
// programFolder/share/quillomat (the Windows installer).
QStringList InstalledTemplateFiles(const QString &programFolder);
// The rule itself, for a program in programFolder and a user whose data folder
// is userDataFolder. An installed program whose template is nowhere still reads
// it from the first installed place (its absence shows when a report is made).
Place PlaceFor(const QString &programFolder, const QString &userDataFolder);

// The data folder of this run.
QString Path();
// Path() + "/" + name.
QString File(const QString &name);
// The report template of this run.
QString TemplateFile();

// Makes the user's data folder when it is missing (the program's own folder
// is never made). False when it cannot be made; errorText (when given) then
// names the folder and the system's reason.
bool Prepare(QString *errorText = nullptr);

// ---- Seams for tests --------------------------------------------------------

// Data files and template both in folder for the rest of the run; an empty
// text gives the decision back to the rule.
void SetPath(const QString &folder);
// The rule applied as if the program lay in programFolder and the user's data
// folder were userDataFolder; empty texts restore the real ones.
void SetProgramFolder(const QString &programFolder, const QString &userDataFolder = QString());

} // namespace DataFolder
