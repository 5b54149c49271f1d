#pragma once

// A data folder of its own for a test: a fresh temporary folder holding the
// report template, and the clock fixed at 14 December 2026, 9:30:05.
#include "shared/Clock.h"
#include "shared/DataFolder.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

// False when the folder or the template copy could not be made.
inline bool UseFreshDataFolder(std::unique_ptr<QTemporaryDir> &dir, const QString &assetsDir)
{
    dir.reset(new QTemporaryDir);
    if (!dir->isValid())
        return false;
    DataFolder::SetPath(dir->path());
    Clock::SetFixedTime(QDateTime(QDate(2026, 12, 14), QTime(9, 30, 5)));
    return QFile::copy(assetsDir + QStringLiteral("/ReportTemplate.htm"),
                       DataFolder::File(QStringLiteral("ReportTemplate.htm")));
}
