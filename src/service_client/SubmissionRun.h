#pragma once

#include "profiles/EngineSlot.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The Submit command's checks and the reading of a submission reply.

// Message texts of the three refusals.
QString NoAddressMessage(); // "You must enter a web site URL Address to submit"
QString NoEmailMessage();   // "You must enter an email address to be used as web site contact."
QString NoEngineMessage();  // "You must select at least 1 search engine to submit to"

// The address as it is sent: every "http://" (exact case) removed, then outer blanks.
QString CleanSubmitAddress(const QString &text);
// The e-mail as it is sent: outer blanks removed.
QString CleanSubmitEmail(const QString &text);

// Why a Submit command sent nothing. NoProfile: no profile has named the
// engines yet, and the update was offered instead.
enum class SubmitRefusal { None, NoProfile, NoAddress, NoEmail, NoEngine };

// The checks on the cleaned texts and the number of ticked slots, in order:
// empty address, empty e-mail, no slot ticked. The number is counted from the
// slots themselves, never read from the count label, which shows a socket
// status for a while after an exchange. Never NoProfile: that check comes first.
SubmitRefusal CheckSubmitInputs(const QString &cleanAddress, const QString &cleanEmail, int selectedCount);

// What the user is told of a refusal: one of the three messages above; empty
// for None and for NoProfile, whose answer is the update offer itself.
QString SubmitRefusalMessage(SubmitRefusal refusal);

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

// The site's IndexNow key as a submission page carries it, and what the owner
// needs to place it. All empty when the page carries no usable key (an older
// service, or a value that cannot be a key).
struct SiteKeyInfo
{
    QString key;      // the exact one-line content of the key file
    QString fileName; // the name of the key file: "<key>.txt"
    QString address;  // where the engines fetch it: the site's root, same scheme and port

    bool isEmpty() const { return key.isEmpty(); }
};

// The key markers <!--gfdkey="..."-->, <!--gfdkeyfile="..."--> and
// <!--gfdkeyurl="..."--> of the page, read like the update page's markers.
// A key counts when it is 8 to 128 letters, digits or "-". The file name is
// always key + ".txt", and the address that file at the root of the submitted
// site: cleanAddress is the address as sent after "http://" (a typed
// "https://" keeps its scheme). A page may name them; when it names another
// file (".htaccess", "k.txt:ads") or another place (another host, scheme or
// port, a folder, a query), the page is not trusted and the result is empty,
// so that the owner is never told to create a file the service chose. The
// address is always made from the site as sent, never copied from the page.
SiteKeyInfo ParseSiteKey(const QByteArray &replyPage, const QString &cleanAddress);
