#include "wire/StatusWords.h"

#include "wire/WireContract.h"

namespace Wire {

const QList<StatusWords> &AllStatusWords()
{
    static const QList<StatusWords> table = {
        {Status::Received, Outcome::Accepted, QStringLiteral("received"),
         QStringLiteral("Nothing to do: the engine took the site and will visit it in its own time.")},
        {Status::KeyPending, Outcome::Pending, QStringLiteral("received and waiting for the key check"),
         QStringLiteral("Place the key file shown in this report at the root of the site. The engine uses the "
                        "submission once it has fetched the file.")},
        {Status::KeyInvalid, Outcome::NotAccepted, QStringLiteral("key file not found"),
         QStringLiteral("Place the key file shown in this report at the root of the site and submit again.")},
        {Status::Refused, Outcome::NotAccepted, QStringLiteral("refused"),
         QStringLiteral("Check that the address is right and that the site opens from the internet. The engine may "
                        "refuse sites it already knows; submit again later.")},
        {Status::RateLimited, Outcome::NotAccepted, QStringLiteral("rate-limited, try later"),
         QStringLiteral("The engine asked for fewer requests. Submit again in a few hours.")},
        {Status::TimedOut, Outcome::NotAccepted, QStringLiteral("timed out"),
         QStringLiteral("The engine did not answer in time; the submission may still have arrived. Submit again "
                        "later.")},
        {Status::Unreachable, Outcome::NotAccepted, QStringLiteral("could not be reached"),
         QStringLiteral("The engine may be down for a while. Submit again later.")},
        {Status::Failed, Outcome::NotAccepted, QStringLiteral("failed"),
         QStringLiteral("The engine had an error or gave an answer that could not be read. Submit again later.")},
        {Status::NoChannel, Outcome::NotSent, QStringLiteral("no public channel, nothing was sent"),
         QStringLiteral("This engine finds sites by following links: get the site linked from pages it already "
                        "knows.")},
        {Status::NoFeed, Outcome::NotSent, QStringLiteral("no feed found"),
         QStringLiteral("Name the site's RSS or Atom feed in the head of its home page and submit again.")},
        {Status::SiteUnread, Outcome::NotSent, QStringLiteral("home page could not be read, nothing was sent"),
         QStringLiteral("Check that the home page opens from the internet and submit again.")},
        {Status::DryRun, Outcome::NotSent, QStringLiteral("not sent (dry run)"),
         QStringLiteral("A dry run only works out what a submission would send. Submit without it to send.")},
    };
    return table;
}

const StatusWords *FindStatusWords(QByteArrayView code)
{
    for (const StatusWords &entry : AllStatusWords()) {
        if (entry.code == code)
            return &entry;
    }
    return nullptr;
}

} // namespace Wire
