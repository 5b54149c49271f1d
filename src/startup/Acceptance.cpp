#include "startup/Acceptance.h"

#include "shared/Clock.h"
#include "shared/DataFolder.h"
#include "shared/TextFile.h"

#include <QFile>

namespace Acceptance {

QString filePath() { return DataFolder::file(QStringLiteral("EULA-Accepted.txt")); }

QString ReadFirstLine()
{
    const std::optional<QStringList> lines = TextFile::readLines(filePath());
    if (!lines || lines->isEmpty())
        return {};
    return lines->first();
}

bool OpensMainWindow(const QString &firstLine) { return !firstLine.left(4).isEmpty(); }

bool AcceptanceOnRecord(const QString &title) { return title.left(4) == QLatin1String("EULA"); }

QString AcceptanceLine(const QDateTime &time)
{
    return QStringLiteral("EULA Agreed to on ") + Clock::generalDateTime(time);
}

bool WriteAcceptance(const QDateTime &time)
{
    return DataFolder::prepare() && TextFile::writeAtomically(filePath(), TextFile::joinLines({AcceptanceLine(time)}));
}

bool DeleteAcceptance() { return QFile::remove(filePath()); }

} // namespace Acceptance
