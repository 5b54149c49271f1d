#include "service_client/SubmissionSession.h"

#include "profiles/DataFiles.h"
#include "profiles/ProfileFile.h"
#include "profiles/Selection.h"
#include "service_client/ProfileUpdate.h"
#include "service_client/Request.h"
#include "shared/BuildInfo.h"
#include "shared/Clock.h"

namespace {

// The caption of the questions that carry the program's name.
QString CompanyTitle() { return BuildInfo::CompanyName() + QLatin1Char(' ') + BuildInfo::AppTitle(); }

} // namespace

QString FileNotFoundMessage() { return QStringLiteral("File Not Found, Unable to Complete Operation."); }

QString OperationKindName(OperationKind kind)
{
    return kind == OperationKind::Update ? QStringLiteral("Update") : QStringLiteral("Submission");
}

SubmissionSession::SubmissionSession(SessionView &view, const QString &serviceAddress, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_serviceAddress(serviceAddress)
    , m_exchange(this)
{
    connect(&m_pageListDownload, &PageListDownload::finished, this, &SubmissionSession::onPageListFinished);
}

// ---- The commands ------------------------------------------------------------

bool SubmissionSession::LoadProfiles()
{
    const ProfileRead read = DataFiles::ReadProfiles();
    if (read.version)
        m_profile.version = *read.version;
    m_slots.setCaptions(read.captions);
    if (read.adTitle)
        m_profile.adTitle = read.adTitle;
    if (read.sponsorLink)
        m_profile.sponsorLink = read.sponsorLink;
    if (read.adMessage)
        m_profile.adMessage = read.adMessage;
    m_view.showProfile();
    if (!read.complete) {
        OfferProfileUpdate();
        return false;
    }
    m_view.ShowSelectedCount();
    return true;
}

bool SubmissionSession::OfferProfileUpdate()
{
    const bool yes = m_view.askYesNo(OfferProfileUpdateText(), CompanyTitle());
    if (yes)
        StartProfileUpdate();
    m_view.ShowSelectedCount();
    return yes;
}

SubmitOutcome SubmissionSession::SubmitSite(const QString &address, const QString &email)
{
    SubmitOutcome outcome;
    if (!m_slots.hasProfile()) {
        // Nothing changes but the offer: the texts stay as they were typed.
        outcome.refusal = SubmitRefusal::NoProfile;
        outcome.address = address;
        outcome.email = email;
        OfferProfileUpdate();
        return outcome;
    }
    outcome.address = CleanSubmitAddress(address);
    outcome.email = CleanSubmitEmail(email);
    outcome.refusal = CheckSubmitInputs(outcome.address, outcome.email, m_slots.selectedCount());
    outcome.message = SubmitRefusalMessage(outcome.refusal);
    if (outcome.started())
        StartRequest(OperationKind::Submission, outcome.address, outcome.email);
    return outcome;
}

void SubmissionSession::StartProfileUpdate()
{
    StartRequest(OperationKind::Update, QString(), QString());
    m_view.ShowSelectedCount();
}

void SubmissionSession::StartRequest(OperationKind kind, const QString &address, const QString &email)
{
    SessionInputs inputs;
    inputs.address = address;
    inputs.email = email;
    inputs.slots = m_slots.values();
    inputs.profileVersion = m_profile.version;
    inputs.dryRun = kind == OperationKind::Submission && m_dryRun;
    start(kind, inputs);
}

void SubmissionSession::CheckAllEngines()
{
    m_slots.setAllTickStates(TickState::Ticked);
    m_view.showTickStates();
}

void SubmissionSession::UncheckAllEngines()
{
    m_slots.setAllTickStates(TickState::Clear);
    m_view.showTickStates();
}

bool SubmissionSession::setTickState(int slot, TickState state) { return m_slots.setTickState(slot, state); }

SettingsRead SubmissionSession::LoadSettings()
{
    const SettingsRead read = DataFiles::ReadSettings();
    for (int slot = 0; slot < read.ticks.size(); ++slot)
        m_slots.setTickState(slot, read.ticks.at(slot));
    if (!read.ticks.isEmpty())
        m_view.showTickStates();
    return read;
}

bool SubmissionSession::SaveSettings(SettingsValues values)
{
    values.ticks = m_slots.tickStates();
    return DataFiles::WriteSettings(values);
}

void SubmissionSession::start(OperationKind kind, const SessionInputs &inputs)
{
    m_pageListDownload.abort();
    m_kind = kind;
    m_inputs = inputs;
    // Whoever is on the way reads a plain http exchange, the e-mail in it:
    // the first one of the run says so.
    if (!m_unencryptedWarned && IsUnencryptedRemoteService(m_serviceAddress)) {
        m_unencryptedWarned = true;
        m_view.showStatusWarning(UnencryptedServiceWarning());
    }
    m_view.SetBusy(true);
    const QByteArray query = kind == OperationKind::Submission
        ? BuildSubmissionQuery(m_inputs.email, m_inputs.address, m_inputs.slots, m_inputs.dryRun)
        : QByteArray();
    m_view.setStatusTicking(true);
    m_exchange.start(m_serviceAddress, query);
}

// ---- What the session holds ----------------------------------------------------

QString SubmissionSession::selectedCountText() const { return SelectedCountText(m_slots.selectedCount()); }

int SubmissionSession::socketState() const
{
    // While the page list comes, the status line follows its download.
    return m_pageListDownload.running() ? m_pageListDownload.exchange().socket().State() : m_exchange.socket().State();
}

// ---- The replies ---------------------------------------------------------------

void SubmissionSession::handleReply(const QByteArray &replyPage)
{
    m_stopped = false;
    if (m_kind == OperationKind::Update) {
        ApplyProfileUpdate(replyPage);
        endRequest(OperationKind::Update);
        return;
    }
    // The submission ends once its report is written, after the page list
    // when the reply has one.
    reportSubmission(replyPage);
}

void SubmissionSession::endRequest(OperationKind kind)
{
    m_view.SetBusy(false);
    Q_EMIT requestEnded(kind, !m_stopped);
}

void SubmissionSession::handleExchangeFailure(const QString &message)
{
    // A reply that cannot be used ends the exchange visibly: the message says
    // why, and the view comes back as it was.
    m_view.SetBusy(false);
    m_view.setStatusTicking(false);
    m_view.showMessage(message);
    m_view.ShowSelectedCount();
    Q_EMIT requestEnded(m_kind, false);
}

void SubmissionSession::handleLateClose() { m_view.SetBusy(false); }

void SubmissionSession::stopWith(const QString &message)
{
    m_stopped = true;
    m_view.setStatusTicking(false);
    m_view.showMessage(message);
    m_view.ShowSelectedCount();
}

void SubmissionSession::reportSubmission(const QByteArray &replyPage)
{
    m_reply = ReadSubmissionReply(replyPage, m_inputs.slots, m_inputs.address.trimmed());
    QString error;
    if (!DataFiles::WriteResults(m_reply.resultsFile, &error))
        m_view.showMessage(DataFiles::WriteFailureMessage(DataFiles::ResultsName(), error));
    // Pages.csv is this submission's or none: an earlier one's goes.
    m_pageListSummary.reset();
    m_pageListFile.clear();
    m_pageListBody.clear();
    m_pageListProblem.clear();
    if (!DataFiles::RemovePages(&error))
        m_view.showMessage(DataFiles::WriteFailureMessage(DataFiles::PagesName(), error));
    if (!m_reply.pageListToken.isEmpty()) {
        // The report waits for the list; the download may end before start returns.
        m_pageListDownload.start(m_serviceAddress, m_reply.pageListToken, m_exchange.answerLimit());
        return;
    }
    finishSubmission();
}

void SubmissionSession::onPageListFinished(bool ok, const QByteArray &body, const QString &problem)
{
    QString cause = problem;
    if (ok) {
        QString fault;
        std::optional<PageListSummary> summary = SummarisePageList(body, &fault);
        if (summary) {
            // The list has been read whole and strictly, CR LF after every record.
            m_pageListFile = PagesFileBytes(body, *summary);
            m_pageListBody = body;
            m_pageListSummary = std::move(summary);
            QString error;
            if (!DataFiles::WritePages(m_pageListFile, &error)) {
                m_pageListFile.clear();
                m_pageListBody.clear();
                m_view.showMessage(DataFiles::WriteFailureMessage(DataFiles::PagesName(), error));
            }
        } else {
            cause = QStringLiteral("the service's list cannot be read: ") + fault;
        }
    }
    if (!cause.isEmpty()) {
        m_pageListProblem = cause.trimmed();
        if (m_pageListProblem.endsWith(QLatin1Char('.')))
            m_pageListProblem.chop(1);
        m_view.showMessage(PageListFailureMessage(cause));
    }
    finishSubmission();
}

void SubmissionSession::finishSubmission()
{
    // The report is made from this reply's results as they were put together,
    // never from a Results.dat that an earlier submission left behind.
    WriteSubmissionReport();
    endRequest(OperationKind::Submission);
}

void SubmissionSession::WriteSubmissionReport()
{
    const QDateTime now = Clock::Now();
    const DataFiles::TemplateRead templateRead = DataFiles::ReadReportTemplate();
    if (!templateRead.lines) {
        stopWith(templateRead.missing
                     ? FileNotFoundMessage()
                     : DataFiles::ReadFailureMessage(DataFiles::ReportTemplatePath(), templateRead.errorText));
        return;
    }
    ReportValues values;
    values.dateTime = Clock::LongDateTime(now);
    values.siteName = BuildInfo::CompanyName();
    values.siteAddress = BuildInfo::PartnerHost();
    values.softwareVersion = BuildInfo::VersionText();
    values.profileVersion = m_inputs.profileVersion;
    values.submissionUrl = m_inputs.address.trimmed();
    values.email = m_inputs.email.trimmed();
    const QString text = FillPlaceholders(JoinTemplateLines(*templateRead.lines), values);

    const QString head = ReportHead(text);
    QString tail;
    if (const std::optional<QString> found = ReportTail(text))
        tail = *found;
    else
        m_view.showMessage(QStringLiteral("5 Invalid procedure call or argument (%1 has no <!--End Data-->)")
                               .arg(DataFiles::ReportTemplateName()));

    const QString rows = ReportRows(m_reply.outcomes);

    // Every ticked engine's outcome, the key box and the link to the report
    // before this one; Report.htm reaches the history's copies in History/.
    ReportExtras extras;
    extras.outcomes = m_reply.outcomes;
    extras.key = m_reply.key;
    extras.pages = m_reply.pages;
    extras.pageList = m_pageListSummary;
    extras.pageListProblem = m_pageListProblem;
    if (!m_pageListFile.isEmpty())
        extras.pageListLink = DataFiles::PagesName();
    const QString stamp = DataFiles::HistoryStamp(now);
    QStringList earlier = DataFiles::HistoryReportStamps();
    earlier.removeAll(stamp);
    if (!earlier.isEmpty()) {
        const QString previous = earlier.constLast();
        extras.previousLink = DataFiles::HistoryFolderName() + QLatin1Char('/')
            + DataFiles::HistoryReportName(previous);
        const QDateTime previousTime = QDateTime::fromString(previous, QStringLiteral("yyyyMMdd-HHmmss"));
        extras.previousTime = previousTime.isValid() ? Clock::LongDateTime(previousTime) : previous;
    }
    const auto reportBytes = [&](const ReportExtras &parts) {
        return ReportFileBytes(FillReportParts(head, parts), rows, FillReportParts(tail, parts));
    };

    QString error;
    if (!DataFiles::WriteReport(reportBytes(extras), &error)) {
        // A report that was not written is not offered: an older Report.htm
        // would show another submission.
        stopWith(DataFiles::WriteFailureMessage(DataFiles::ReportName(), error));
        return;
    }
    // The history's copy lies beside the earlier reports it links to.
    if (!earlier.isEmpty())
        extras.previousLink = DataFiles::HistoryReportName(earlier.constLast());
    std::optional<QByteArray> pagesCopy;
    if (!m_pageListFile.isEmpty()) {
        extras.pageListLink = DataFiles::HistoryPagesName(stamp);
        pagesCopy = m_pageListFile;
    }
    if (!DataFiles::KeepInHistory(stamp, reportBytes(extras), m_reply.resultsFile, &error, pagesCopy))
        m_view.showMessage(DataFiles::WriteFailureMessage(DataFiles::HistoryFolderName(), error));

    if (m_view.askYesNo(QStringLiteral("Do you want to open the submission report now?"), CompanyTitle()))
        m_view.openTarget(DataFiles::Path(DataFiles::ReportName()));
    m_view.setStatusTicking(false);
    m_view.ShowSelectedCount();
}

void SubmissionSession::ApplyProfileUpdate(const QByteArray &replyPage)
{
    const UpdatePage page = ParseUpdatePage(replyPage);
    if (page.names.size() != EngineSlotCount) {
        // A page that does not name every slot's engine would break the profile: keep the old one.
        stopWith(RefusedUpdateMessage(page.names.size()));
        m_kind = OperationKind::Submission;
        return;
    }
    for (const QString &marker : page.unclosedMarkers)
        m_view.showMessage(
            QStringLiteral("5 Invalid procedure call or argument (%1 has no closing \"-->)").arg(marker));

    QString error;
    if (!DataFiles::WriteProfiles(ProfilesFileBytes(Clock::GeneralDateTime(Clock::Now()), page), &error)) {
        // The old profile stays in use: nothing is reloaded, no engine is
        // ticked, the sponsor is not offered, and the kind stays "Update".
        stopWith(DataFiles::WriteFailureMessage(DataFiles::ProfilesName(), error));
        return;
    }
    m_view.setStatusTicking(false);

    if (page.adType == QLatin1String("popup on update")) {
        if (m_view.askYesNo(PopupQuestion(page), page.title) && IsWebAddress(page.link))
            m_view.openTarget(page.link);
    }
    // The new engines are read in and every one of them is ticked.
    LoadProfiles();
    CheckAllEngines();
    m_kind = OperationKind::Submission;
}
