/*
 * Cleans the typed address and e-mail, checks them together with the tick count in a fixed order,
 * and turns the first refusal found into its message; nothing is stored between calls, so the
 * caller cleans first and passes the cleaned texts on.
 */
#include "service_client/SubmissionRun.h"

#include "shared/TextRules.h"

QString NoAddressMessage() { return QStringLiteral("You must enter a web site URL Address to submit"); }

QString NoEmailMessage() { return QStringLiteral("You must enter an email address to be used as web site contact."); }

QString NoEngineMessage() { return QStringLiteral("You must select at least 1 search engine to submit to"); }

QString CleanSubmitAddress(const QString &text)
{
    QString address = text;
    address.remove(QStringLiteral("http://"), Qt::CaseSensitive);
    return TrimBlanks(address);
}

QString CleanSubmitEmail(const QString &text) { return TrimBlanks(text); }

SubmitRefusal CheckSubmitInputs(const QString &cleanAddress, const QString &cleanEmail, int selectedCount)
{
    if (cleanAddress.isEmpty())
        return SubmitRefusal::NoAddress;
    if (cleanEmail.isEmpty())
        return SubmitRefusal::NoEmail;
    if (selectedCount < 1)
        return SubmitRefusal::NoEngine;
    return SubmitRefusal::None;
}

QString SubmitRefusalMessage(SubmitRefusal refusal)
{
    switch (refusal) {
    case SubmitRefusal::NoAddress: return NoAddressMessage();
    case SubmitRefusal::NoEmail: return NoEmailMessage();
    case SubmitRefusal::NoEngine: return NoEngineMessage();
    case SubmitRefusal::None:
    case SubmitRefusal::NoProfile: break;
    }
    return QString();
}
