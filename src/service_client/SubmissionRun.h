#pragma once

#include <QString>

// The Submit command's checks on what the user typed; the reply is read in
// SubmissionReply.h.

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
