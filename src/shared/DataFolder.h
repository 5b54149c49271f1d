#pragma once

#include <QString>

// The folder that holds the program's data files. By default the folder of the
// program itself; tests point it at a temporary folder.
namespace DataFolder {

QString path();
// DataFolder + "/" + name.
QString file(const QString &name);
// Replaces the folder for the rest of the run (tests); an empty text restores the default.
void setPath(const QString &folder);

} // namespace DataFolder
