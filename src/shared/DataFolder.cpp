#include "shared/DataFolder.h"

#include <QCoreApplication>

namespace {
QString &overridePath()
{
    static QString folder;
    return folder;
}
} // namespace

namespace DataFolder {

QString path()
{
    if (!overridePath().isEmpty())
        return overridePath();
    return QCoreApplication::applicationDirPath();
}

QString file(const QString &name) { return path() + QLatin1Char('/') + name; }

void setPath(const QString &folder) { overridePath() = folder; }

} // namespace DataFolder
