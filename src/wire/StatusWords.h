#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// What each status of the submission page means to a site owner, written once
// for the service's page and the client's report, so that both say the same.
namespace Wire {

// Where an engine stands after a submission.
enum class Outcome {
    Accepted,    // the engine took the site
    Pending,     // received; the engine still has to check the site's key file
    NotAccepted, // sent, and not taken this time
    NotSent,     // nothing reached the engine
};

struct StatusWords
{
    QByteArray code; // the four-character status
    Outcome outcome;
    QString words;  // the status in plain words ("refused")
    QString advice; // what the owner can do about it
};

// Every status the service sends, in the order of the wire contract.
const QList<StatusWords> &AllStatusWords();

// The words of a status, matched exactly; nothing for a code the table does not hold.
const StatusWords *FindStatusWords(QByteArrayView code);

} // namespace Wire
