#include "startup/Acceptance.h"

#include "shared/Clock.h"
#include "shared/DataFolder.h"
#include "shared/TextFile.h"

#include <QFile>

namespace Acceptance {

QString FilePath() { return DataFolder::File(QStringLiteral("EULA-Accepted.txt")); }

QString ReadFirstLine()
{
    const std::optional<QStringList> lines = TextFile::ReadLines(FilePath());
    if (!lines || lines->isEmpty())
        return {};
    return lines->first();
}

bool OpensMainWindow(const QString &firstLine) { return !firstLine.left(4).isEmpty(); }

bool AcceptanceOnRecord(const QString &title) { return title.left(4) == QLatin1String("EULA"); }

QString AcceptanceLine(const QDateTime &time)
{
    return QStringLiteral("EULA Agreed to on ") + Clock::GeneralDateTime(time);
}

bool WriteAcceptance(const QDateTime &time)
{
    return DataFolder::Prepare() && TextFile::WriteAtomically(FilePath(), TextFile::JoinLines({AcceptanceLine(time)}));
}

bool DeleteAcceptance() { return QFile::remove(FilePath()); }

} // namespace Acceptance
