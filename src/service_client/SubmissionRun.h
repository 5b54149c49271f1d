#pragma once

#include "shared/EngineSlot.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The Submit command's checks and the reading of a submission reply.

// Message texts of the three refusals.
QString NoAddressMessage();   // "You must enter a web site URL Address to submit"
QString NoEmailMessage();     // "You must enter an email address to be used as web site contact."
QString NoEngineMessage();    // "You must select at least 1 search engine to submit to"

// The address as it is sent: every "http://" (exact case) removed, then outer blanks.
QString CleanSubmitAddress(const QString &text);
// The e-mail as it is sent: outer blanks removed.
QString CleanSubmitEmail(const QString &text);

enum class SubmitRefusal { None, NoAddress, NoEmail, NoEngine };

// The checks on the cleaned texts and the count label's caption, in order:
// empty address, empty e-mail, a count caption beginning with "0 ".
SubmitRefusal CheckSubmitInputs(const QString &cleanAddress, const QString &cleanEmail,
                                const QString &countCaption);

// The status of each slot in the reply page: for slot i the key is "--", LF,
// "document.", the slot's wire name, ".src"; found ignoring case (ASCII letters),
// the status is the (up to) four characters at p + 2*L + 67 (p counted from 1,
// L the key's length in bytes). Empty when the key does not occur.
// The page is read as UTF-8 when it is valid UTF-8, else as Windows-1252: the
// key is looked for in that coding, and the status comes back as UTF-8.
// Returns one status per caption, in the captions' order.
QList<QByteArray> ParseSubmissionReply(const QByteArray &replyPage, const QStringList &captions);

// Results.dat: for each slot, its caption and its status on a line each, then
// one empty line; every line ended by CR LF (81 lines for forty slots). A CR or
// LF inside a status is written as a blank, so that every pair keeps its lines.
QByteArray ResultsFileBytes(const QStringList &captions, const QList<QByteArray> &statuses);
