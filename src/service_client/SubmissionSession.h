#pragma once

#include "profiles/EngineSlots.h"
#include "profiles/SettingsFile.h"
#include "service_client/PageListDownload.h"
#include "service_client/PageListSummary.h"
#include "service_client/ServiceExchange.h"
#include "service_client/SessionView.h"
#include "service_client/SubmissionReply.h"
#include "service_client/SubmissionReport.h"
#include "service_client/SubmissionRun.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// What an exchange with the service is for.
enum class OperationKind { Submission, Update };

// "Submission" or "Update", as people read it.
QString OperationKindName(OperationKind kind);

// The message for a file the handling needs that is not there (the report template).
QString FileNotFoundMessage();

// The inputs of one request, taken when it starts: the reply is handled with
// these, whatever the view shows by the time it arrives.
struct SessionInputs
{
    QString address;         // as it is sent (the Submit command has cleaned it)
    QString email;           // as it is sent
    QList<EngineSlot> slots; // caption and tick state of every slot, in slot order
    QString profileVersion;  // the first line of Profiles.dat, for the report
    bool dryRun = false;     // a submission that asks the service to send nothing (the command line's --dry-run)
};

// What Profiles.dat gave beside the captions. A value stays as it was until a
// reading of the file reaches its line.
struct ProfileInfo
{
    QString version;                    // line 1; empty until a profile has been read
    std::optional<QString> adTitle;     // the sponsor's title
    std::optional<QString> sponsorLink; // the sponsor's web address
    std::optional<QString> adMessage;   // the sponsor's message
};

// What a Submit command came to. For NoProfile the update was offered and the
// texts are as they were given; otherwise they are cleaned, and the view puts
// them back where the user typed them.
struct SubmitOutcome
{
    SubmitRefusal refusal = SubmitRefusal::None;
    QString address;
    QString email;
    QString message; // what the user is told of the refusal (SubmitRefusalMessage); empty when there is none

    bool started() const { return refusal == SubmitRefusal::None; }
};

// The submission and the profile update from the command to the handled reply,
// for any view: the engine slots and the profile of the run, the checks before
// a request, the request itself, and the handling of its reply (Results.dat,
// Report.htm, Profiles.dat), telling the view what to show or ask. It needs no
// window. The design's procedures keep their names here; the main window's
// procedures of the same names forward to them.
class SubmissionSession : public QObject, private ReplyHandler
{
    Q_OBJECT

public:
    // serviceAddress: where every request of this session goes (see
    // ChooseServiceAddress for the run's choice).
    SubmissionSession(SessionView &view, const QString &serviceAddress, QObject *parent = nullptr);

    // ---- The commands --------------------------------------------------------

    // Reads Profiles.dat into the captions and the profile and shows them.
    // Whatever was read keeps its new value; when the file is missing, its
    // first line empty or a line missing, the update is offered
    // (OfferProfileUpdate) and false comes back. Otherwise the count is shown.
    // The first start of a view calls it once the view is up.
    bool LoadProfiles();
    // Asks whether to fetch the engine profiles now; on Yes starts the update.
    // Then the count is shown. True when the user said Yes.
    bool OfferProfileUpdate();
    // The Submit command on the texts the user typed: without a profile only
    // the update offer; otherwise the texts cleaned ("http://" and outer
    // blanks removed from the address, outer blanks from the e-mail), checked
    // in order (address, e-mail, at least one engine ticked), and the
    // submission started when nothing is refused.
    SubmitOutcome SubmitSite(const QString &address, const QString &email);
    // Starts the update, then shows the count.
    void StartProfileUpdate();
    // Drops any running request and starts one of this kind with the texts as
    // they are (no check), the engine slots and the profile version.
    void StartRequest(OperationKind kind, const QString &address, const QString &email);

    // Every slot ticked, or every slot cleared; the view shows the new states.
    void CheckAllEngines();
    void UncheckAllEngines();
    // The user changed a slot's tick state in the view. False for a slot outside the slots.
    bool setTickState(int slot, TickState state);

    // Reads App.ini: its tick states go to the slots (and the view shows
    // them); the rest (address, e-mail, window place) is the view's to use.
    SettingsRead LoadSettings();
    // Writes App.ini from values and the slots' own tick states (whatever
    // values.ticks holds). False when it could not be written.
    bool SaveSettings(SettingsValues values);

    // Drops any running request and starts one of this kind with exactly these
    // inputs. The commands above call it; it checks nothing. The first request
    // of the session to a plain http service other than this machine first
    // shows UnencryptedServiceWarning (IsUnencryptedRemoteService).
    void start(OperationKind kind, const SessionInputs &inputs);

    // ---- What the session holds ----------------------------------------------

    const EngineSlots &engineSlots() const { return m_slots; }
    const ProfileInfo &profile() const { return m_profile; }
    // "<n> of 40 Search Engines Selected" for the slots as they are.
    QString selectedCountText() const;

    // Submissions started from now on ask the service for a dry run. Only a
    // program without a window sets it; the window never does.
    void setDryRun(bool on) { m_dryRun = on; }
    bool dryRun() const { return m_dryRun; }

    QString serviceAddress() const { return m_serviceAddress; }
    void setServiceAddress(const QString &serviceAddress) { m_serviceAddress = serviceAddress; }

    // The kind of the running or last request; Submission again once an update
    // has been applied or refused.
    OperationKind kind() const { return m_kind; }
    // The inputs the running or last request was started with.
    const SessionInputs &inputs() const { return m_inputs; }
    // The last submission reply that was handled, read once for the report,
    // the view and any program that drives the session; empty before one.
    const SubmissionReply &reply() const { return m_reply; }
    // Every slot's caption, status and tick of that reply (reply().outcomes).
    const QList<EngineOutcome> &outcomes() const { return m_reply.outcomes; }
    // The socket state of the exchange (0 to 9), for the status line; of the
    // page list's download while it runs.
    int socketState() const;
    ServiceExchange &exchange() { return m_exchange; }

    // The page list of the last submission reply that carried its token
    // (SubmissionReply::pageListToken): after the results are written, it is
    // fetched from the same service, checked, written to Pages.csv, shown in
    // the report and kept in History/ beside it. Nothing when the reply
    // carried no token, or the list could not be fetched or read (then
    // pageListProblem() says why, the view has been told, and the results
    // and the report stand without it).
    const std::optional<PageListSummary> &pageList() const { return m_pageListSummary; }
    // Pages.csv's bytes as written (PagesFileBytes); empty when none was written.
    const QByteArray &pageListFile() const { return m_pageListFile; }
    // The same list as the service sent it; empty when no Pages.csv was written.
    const QByteArray &pageListBody() const { return m_pageListBody; }
    QString pageListProblem() const { return m_pageListProblem; }
    PageListDownload &pageListDownload() { return m_pageListDownload; }

Q_SIGNALS:
    // The request started last is over, after the view's SetBusy(false).
    // handled: its reply was handled to the end (the report written, or the
    // profile applied); false when the exchange failed or a step stopped the
    // handling (the view has been told why). A request dropped by a new start
    // never ends.
    void requestEnded(OperationKind kind, bool handled);

private:
    // ReplyHandler
    void handleReply(const QByteArray &replyPage) override;
    void handleExchangeFailure(const QString &message) override;
    void handleLateClose() override;

    // The handling of a submission reply: Results.dat, the page list when
    // the reply has one, then the report.
    void reportSubmission(const QByteArray &replyPage);
    void onPageListFinished(bool ok, const QByteArray &body, const QString &problem);
    void finishSubmission();
    // The request is over: the busy state ends and requestEnded goes out.
    void endRequest(OperationKind kind);
    void WriteSubmissionReport();
    void ApplyProfileUpdate(const QByteArray &replyPage);
    // Ends the handling of a reply early, as every failure does: the status
    // line stops, the message says why, the count comes back.
    void stopWith(const QString &message);

    SessionView &m_view;
    QString m_serviceAddress;
    EngineSlots m_slots;
    ProfileInfo m_profile;
    ServiceExchange m_exchange;
    OperationKind m_kind = OperationKind::Submission;
    SessionInputs m_inputs;
    SubmissionReply m_reply; // the reply being handled, or the last one handled
    PageListDownload m_pageListDownload;
    std::optional<PageListSummary> m_pageListSummary;
    QByteArray m_pageListFile;
    QByteArray m_pageListBody;
    QString m_pageListProblem;
    bool m_stopped = false; // a step stopped the handling of the current reply
    bool m_dryRun = false;
    bool m_unencryptedWarned = false; // the view has had the warning of a plain http service
};
