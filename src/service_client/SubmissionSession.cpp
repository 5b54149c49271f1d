#include "service_client/SubmissionSession.h"

#include "service_client/DataFiles.h"
#include "service_client/ProfileUpdate.h"
#include "service_client/Request.h"
#include "service_client/SubmissionReport.h"
#include "service_client/SubmissionRun.h"
#include "shared/BuildInfo.h"
#include "shared/Clock.h"
#include "shared/TextFile.h"

namespace {

QStringList captionsOf(const QList<EngineSlot> &slots)
{
    QStringList captions;
    for (const EngineSlot &slot : slots)
        captions.append(slot.caption);
    return captions;
}

} // namespace

std::optional<OperationKind> OperationKindFromName(const QString &name)
{
    if (name == QLatin1String("Submission"))
        return OperationKind::Submission;
    if (name == QLatin1String("Update"))
        return OperationKind::Update;
    return std::nullopt;
}

QString FileNotFoundMessage() { return QStringLiteral("File Not Found, Unable to Complete Operation."); }

QString OperationKindName(OperationKind kind)
{
    return kind == OperationKind::Update ? QStringLiteral("Update") : QStringLiteral("Submission");
}

SubmissionSession::SubmissionSession(SessionView &view, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_exchange(this)
{
}

void SubmissionSession::start(OperationKind kind, const QString &serviceAddress, const SessionInputs &inputs)
{
    m_kind = kind;
    m_inputs = inputs;
    m_view.setBusy(true);
    const QByteArray query = kind == OperationKind::Submission
        ? BuildSubmissionQuery(m_inputs.email, m_inputs.address, m_inputs.slots)
        : QByteArray();
    m_view.setStatusTicking(true);
    m_exchange.Start(serviceAddress, query);
}

int SubmissionSession::socketState() const { return m_exchange.socket().State(); }

void SubmissionSession::HandleReply(const QByteArray &replyPage)
{
    if (m_kind == OperationKind::Update)
        applyProfileUpdate(replyPage);
    else
        reportSubmission(replyPage);
    m_view.setBusy(false);
}

void SubmissionSession::HandleExchangeFailure(const QString &message)
{
    // A reply that cannot be used ends the exchange visibly: the message says
    // why, and the window comes back as it was.
    m_view.setBusy(false);
    m_view.setStatusTicking(false);
    m_view.showMessage(message);
    m_view.showSelectedCount();
}

void SubmissionSession::HandleLateClose() { m_view.setBusy(false); }

void SubmissionSession::stopWith(const QString &message)
{
    m_view.setStatusTicking(false);
    m_view.showMessage(message);
    m_view.showSelectedCount();
}

void SubmissionSession::reportSubmission(const QByteArray &replyPage)
{
    const QStringList captions = captionsOf(m_inputs.slots);
    const QList<QByteArray> statuses = ParseSubmissionReply(replyPage, captions);
    m_resultsBytes = ResultsFileBytes(captions, statuses);
    QString error;
    if (!DataFiles::writeResults(m_resultsBytes, &error))
        m_view.showMessage(DataFiles::writeFailureMessage(DataFiles::resultsName(), error));
    // The report is made from this reply's results as they were put together,
    // never from a Results.dat that an earlier submission left behind.
    writeReport(TextFile::splitLines(m_resultsBytes), ParseSiteKey(replyPage, m_inputs.address.trimmed()));
}

void SubmissionSession::writeReport(const QStringList &resultsLines, const SiteKeyInfo &siteKey)
{
    const QDateTime now = Clock::now();
    const DataFiles::TemplateRead templateRead = DataFiles::readReportTemplate();
    if (!templateRead.lines) {
        stopWith(templateRead.missing
                     ? FileNotFoundMessage()
                     : DataFiles::readFailureMessage(DataFiles::reportTemplatePath(), templateRead.errorText));
        return;
    }
    ReportValues values;
    values.dateTime = Clock::longDateTime(now);
    values.siteName = BuildInfo::companyName();
    values.siteAddress = BuildInfo::partnerHost();
    values.softwareVersion = BuildInfo::versionText();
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
                               .arg(DataFiles::reportTemplateName()));

    const QString rows = ReportRows(resultsLines);

    // Every ticked engine's outcome, the key box and the link to the report
    // before this one; Report.htm reaches the history's copies in History/.
    ReportExtras extras;
    extras.outcomes = OutcomesFromResults(resultsLines, m_inputs.slots);
    extras.key = siteKey;
    const QString stamp = DataFiles::historyStamp(now);
    QStringList earlier = DataFiles::historyReportStamps();
    earlier.removeAll(stamp);
    if (!earlier.isEmpty()) {
        const QString previous = earlier.constLast();
        extras.previousLink = DataFiles::historyFolderName() + QLatin1Char('/')
            + DataFiles::historyReportName(previous);
        const QDateTime previousTime = QDateTime::fromString(previous, QStringLiteral("yyyyMMdd-HHmmss"));
        extras.previousTime = previousTime.isValid() ? Clock::longDateTime(previousTime) : previous;
    }
    const auto reportBytes = [&](const ReportExtras &parts) {
        return ReportFileBytes(FillReportParts(head, parts), rows, FillReportParts(tail, parts));
    };

    QString error;
    if (!DataFiles::writeReport(reportBytes(extras), &error)) {
        // A report that was not written is not offered: an older Report.htm
        // would show another submission.
        stopWith(DataFiles::writeFailureMessage(DataFiles::reportName(), error));
        return;
    }
    // The history's copy lies beside the earlier reports it links to.
    if (!earlier.isEmpty())
        extras.previousLink = DataFiles::historyReportName(earlier.constLast());
    if (!DataFiles::keepInHistory(stamp, reportBytes(extras), m_resultsBytes, &error))
        m_view.showMessage(DataFiles::writeFailureMessage(DataFiles::historyFolderName(), error));

    if (m_view.askYesNo(QStringLiteral("Do you want to open the submission report now?"),
                        BuildInfo::companyName() + QLatin1Char(' ') + BuildInfo::appTitle()))
        m_view.openTarget(DataFiles::path(DataFiles::reportName()));
    m_view.setStatusTicking(false);
    m_view.showSelectedCount();
}

void SubmissionSession::applyProfileUpdate(const QByteArray &replyPage)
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
    if (!DataFiles::writeProfiles(ProfilesFileBytes(Clock::generalDateTime(Clock::now()), page), &error)) {
        // The old profile stays in use: nothing is reloaded, no engine is
        // ticked, the sponsor is not offered, and the kind stays "Update".
        stopWith(DataFiles::writeFailureMessage(DataFiles::profilesName(), error));
        return;
    }
    m_view.setStatusTicking(false);

    if (page.adType == QLatin1String("popup on update")) {
        if (m_view.askYesNo(PopupQuestion(page), page.title) && IsWebAddress(page.link))
            m_view.openTarget(page.link);
    }
    m_view.profileApplied();
    m_kind = OperationKind::Submission;
}
