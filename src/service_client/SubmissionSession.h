#pragma once

#include "service_client/ServiceExchange.h"
#include "service_client/SubmissionRun.h"
#include "shared/EngineSlot.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// What an exchange with the service is for.
enum class OperationKind { Submission, Update };

// "Submission" or "Update"; nothing for any other text (exact case).
std::optional<OperationKind> OperationKindFromName(const QString &name);
QString OperationKindName(OperationKind kind);

// The message for a file the handling needs that is not there (the report template).
QString FileNotFoundMessage();

// The inputs of one request, taken when it starts: the reply is handled with
// these, whatever the window shows by the time it arrives.
struct SessionInputs
{
    QString address;         // as typed (the Submit command has cleaned it)
    QString email;           // as typed
    QList<EngineSlot> slots; // caption and tick state of every slot, in slot order
    QString profileVersion;  // the first line of Profiles.dat, for the report
};

// The window's side of a session. The session calls these, in the order the
// user sees them, while a request runs and when its reply is handled:
//
//   setBusy(true), setStatusTicking(true)      a request starts
//   showMessage / askYesNo                     a step has something to say or ask
//   openTarget                                 the user agreed to open the report or a link
//   profileApplied                             Profiles.dat was rewritten: read it again
//   setStatusTicking(false), showSelectedCount the status line returns to the count
//   setBusy(false)                             the request is over
//
// An exchange that fails (the service cannot be reached, the connection breaks
// off, the TLS handshake fails, no byte comes within the answer limit, the
// reply cannot be used) ends with setBusy(false), setStatusTicking(false), a
// message naming the service's address and the cause, and showSelectedCount.
// Every request that gets a close from the service ends with the status line
// stopped, the count shown again and the busy state off, whether its reply
// was handled or a step failed (then a message names what went wrong).
//
// A test implements it with a recorder; the main window with message boxes,
// the shell and its controls.
class SessionView
{
public:
    virtual ~SessionView() = default;
    // The wait cursor and the busy bar.
    virtual void setBusy(bool on) = 0;
    // The periodic status line (socket state in the count label) runs or
    // stops; on stopping it shows the socket's last state once more.
    virtual void setStatusTicking(bool on) = 0;
    // The count label shows the selected count again.
    virtual void showSelectedCount() = 0;
    // A message with the program's title and an OK button.
    virtual void showMessage(const QString &text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool askYesNo(const QString &text, const QString &caption) = 0;
    // A file or web address handed to the desktop.
    virtual void openTarget(const QString &target) = 0;
    // The update wrote a new Profiles.dat: the window reads it and ticks every engine.
    virtual void profileApplied() = 0;
};

// The submission and the profile update, step by step: it owns the exchange
// and the operation kind, takes the inputs when a request starts, and handles
// the reply (Results.dat, Report.htm, Profiles.dat) through the data files,
// telling its view what to show or ask. It needs no window.
class SubmissionSession : public QObject, private ReplyHandler
{
    Q_OBJECT

public:
    explicit SubmissionSession(SessionView &view, QObject *parent = nullptr);

    // Drops any running request and starts one of this kind to serviceAddress.
    // A submission sends the address, e-mail and ticked slots of inputs.
    void start(OperationKind kind, const QString &serviceAddress, const SessionInputs &inputs);

    // The kind of the running or last request; Submission again once an update
    // has been applied or refused.
    OperationKind kind() const { return m_kind; }
    // The inputs the running or last request was started with.
    const SessionInputs &inputs() const { return m_inputs; }
    // The socket state of the exchange (0 to 9), for the status line.
    int socketState() const;
    ServiceExchange &exchange() { return m_exchange; }

private:
    // ReplyHandler
    void HandleReply(const QByteArray &replyPage) override;
    void HandleExchangeFailure(const QString &message) override;
    void HandleLateClose() override;

    void reportSubmission(const QByteArray &replyPage);
    void writeReport(const QStringList &resultsLines, const SiteKeyInfo &siteKey);
    void applyProfileUpdate(const QByteArray &replyPage);
    // Ends the handling of a reply early, as every failure does: the status
    // line stops, the message says why, the count comes back.
    void stopWith(const QString &message);

    SessionView &m_view;
    ServiceExchange m_exchange;
    OperationKind m_kind = OperationKind::Submission;
    SessionInputs m_inputs;
    QByteArray m_resultsBytes; // Results.dat of the reply being handled, for the history's copy
};
