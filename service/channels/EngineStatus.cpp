#include "EngineStatus.h"

#include "wire/StatusWords.h"

namespace EngineStatus {

QList<QByteArray> All()
{
    return {Received,    KeyPending, KeyInvalid, Refused, RateLimited, TimedOut,
            Unreachable, Failed,     NoChannel,  NoFeed,  SiteUnread,  DryRun};
}

QString Explanation(const QByteArray &status)
{
    if (status == Received)
        return QStringLiteral("The engine received the submission.");
    if (status == KeyPending)
        return QStringLiteral(
            "The engine received the submission and will use it once it has fetched the key file from the site.");
    if (status == KeyInvalid)
        return QStringLiteral(
            "The engine could not confirm the key: place the key file shown below on the site and submit again.");
    if (status == Refused)
        return QStringLiteral("The engine refused the submission.");
    if (status == RateLimited)
        return QStringLiteral("The engine asked for fewer requests and did not take this one: try again later.");
    if (status == TimedOut)
        return QStringLiteral(
            "The engine did not answer within the time limit: the submission may or may not have arrived.");
    if (status == Unreachable)
        return QStringLiteral("The engine could not be reached.");
    if (status == Failed)
        return QStringLiteral("The engine had an error or sent an answer that could not be read.");
    if (status == NoChannel)
        return QStringLiteral("This engine offers no public way to submit a site: it finds sites by following links.");
    if (status == NoFeed)
        return QStringLiteral("The hub takes feeds and the site's home page names none: nothing was sent. "
                              "Add a feed link to the home page as shown below and submit again.");
    if (status == SiteUnread)
        return QStringLiteral("The hub takes the site's feeds but the home page that names them could not be read: "
                              "nothing was sent.");
    if (status == DryRun)
        return QStringLiteral("A dry run: the service worked out what it would send and sent nothing.");
    return QStringLiteral("Unknown status.");
}

QString Explanation(const QByteArray &status, const QString &answer)
{
    if (status == TimedOut && answer.startsWith(QLatin1String("nothing sent")))
        return QStringLiteral("The time limit ran out before anything was sent to the engine: nothing was sent.");
    return Explanation(status);
}

QString Label(const QByteArray &status)
{
    const Wire::StatusWords *words = Wire::FindStatusWords(status);
    return words ? words->words : QStringLiteral("unknown");
}

} // namespace EngineStatus
