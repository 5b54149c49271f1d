// quillomat-submit: the window's submission from a terminal, a cron job or a
// deploy pipeline, through the same session (see SubmitCommand.h for the
// logic and the README for the output and the exit codes).
#include "profiles/DataFiles.h"
#include "profiles/EngineSlot.h"
#include "service_client/Request.h"
#include "service_client/SubmissionRun.h"
#include "service_client/SubmissionSession.h"
#include "shared/Clock.h"
#include "shared/DataFolder.h"
#include "shared/TextFile.h"
#include "submit/CommandView.h"
#include "submit/SubmitCommand.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#define QUILLOMAT_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define QUILLOMAT_ISATTY(f) isatty(fileno(f))
#endif

namespace {

void Print(std::FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void PrintError(const QString &text)
{
    Print(stderr, (text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n')).toUtf8());
}

// The messages the session gave, each on standard error.
void PrintMessages(CommandView &view)
{
    for (const QString &message : view.takeMessages())
        PrintError(SubmitProgramName() + QStringLiteral(": ") + message);
}

// Follows the ends of the session's requests. An exchange can end while it
// starts (an address that cannot be used), so the end is caught from the start.
class RequestWatch
{
public:
    explicit RequestWatch(SubmissionSession &session)
    {
        QObject::connect(&session, &SubmissionSession::requestEnded, &session, [this](OperationKind, bool handled) {
            m_ended = true;
            m_handled = handled;
            m_loop.quit();
        });
    }
    // Forgets the last end: a request is about to start.
    void reset() { m_ended = false; }
    // Turns the event loop until the request started last ends; true when its reply was handled.
    bool wait()
    {
        if (!m_ended)
            m_loop.exec();
        m_ended = false;
        return m_handled;
    }

private:
    QEventLoop m_loop;
    bool m_ended = false;
    bool m_handled = false;
};

int Fail(CommandView &view, SubmissionSession &session)
{
    QStringList messages = view.takeMessages();
    const QString last = messages.isEmpty() ? QStringLiteral("The submission service sent no usable reply.")
                                            : messages.takeLast();
    for (const QString &message : messages)
        PrintError(SubmitProgramName() + QStringLiteral(": ") + message);
    const FailureVerdict verdict = ClassifyFailure(session.exchange().UnusableReply, last);
    PrintError(SubmitProgramName() + QStringLiteral(": ") + verdict.message);
    return verdict.exitCode;
}

int Run(const SubmitOptions &options)
{
    const ServiceChoice choice = ChooseServiceAddress(options.service, qEnvironmentVariable("QUILLOMAT_SERVICE"));
    if (!choice.problem.isEmpty()) {
        PrintError(SubmitUsageError(QStringLiteral("the service address \"%1\" (%2) cannot be used: %3.")
                                        .arg(choice.address, choice.source, choice.problem)));
        return SubmitExit::Usage;
    }

    // The address and the e-mail are checked before anything is fetched, with
    // the window's messages; the engines are checked once the profile names them.
    const QString address = CleanSubmitAddress(options.site);
    const QString email = CleanSubmitEmail(options.email);
    const SubmitRefusal early = CheckSubmitInputs(address, email, 1);
    if (early != SubmitRefusal::None) {
        PrintError(SubmitRefusalMessage(early));
        return SubmitExit::Usage;
    }

    // The data files go to --data-dir, or to a temporary folder that is removed
    // at the end; the report template is the installed one.
    QTemporaryDir temporary;
    DataFolder::Place place = DataFolder::PlaceFor(QCoreApplication::applicationDirPath(), QString());
    if (options.dataDir.isEmpty()) {
        if (!temporary.isValid()) {
            PrintError(SubmitProgramName() + QStringLiteral(": no temporary folder could be made: ")
                       + temporary.errorString());
            return SubmitExit::Usage;
        }
        place.dataFolder = temporary.path();
    } else {
        place.dataFolder = QDir(options.dataDir).absolutePath();
    }
    place.besideProgram = false;
    DataFolder::SetPlace(place);
    QString prepareError;
    if (!DataFolder::Prepare(&prepareError)) {
        PrintError(SubmitProgramName() + QStringLiteral(": ") + prepareError);
        return SubmitExit::Usage;
    }

    std::FILE *progress = QUILLOMAT_ISATTY(stderr) ? stderr : nullptr;
    CommandView view(choice.address, progress, stderr);
    SubmissionSession session(view, choice.address);
    session.exchange().setAnswerLimit(options.timeoutSeconds * 1000);
    session.setDryRun(options.dryRun);
    RequestWatch watch(session);

    // The engine profile: the data folder's when it is whole, else the
    // service's update page (the view says yes to the offer).
    watch.reset();
    if (!session.LoadProfiles()) {
        if (!view.updateOffered() || !watch.wait() || !session.engineSlots().hasProfile())
            return Fail(view, session);
    }
    PrintMessages(view);

    const QList<EngineSlot> slots = session.engineSlots().values();
    const EngineChoice engines = ChooseEngines(options.engines, slots);
    if (!engines.unknown.isEmpty()) {
        PrintError(SubmitUsageError(UnknownEnginesMessage(engines.unknown, slots)));
        return SubmitExit::Usage;
    }
    session.UncheckAllEngines();
    for (const int slot : engines.slots)
        session.setTickState(slot, TickState::Ticked);

    watch.reset();
    const SubmitOutcome outcome = session.SubmitSite(options.site, options.email);
    if (!outcome.started()) {
        PrintError(outcome.message.isEmpty() ? SubmitRefusalMessage(outcome.refusal) : outcome.message);
        return SubmitExit::Usage;
    }
    watch.wait();
    if (session.outcomes().isEmpty())
        return Fail(view, session);
    // A step after the results (the report, the history) that failed is told,
    // and the results still count.
    PrintMessages(view);

    SubmitResult result;
    result.site = session.inputs().address;
    result.email = session.inputs().email;
    result.service = choice.address;
    result.time = Clock::Now();
    result.dryRun = options.dryRun;
    const SubmissionReply &reply = session.reply();
    result.engines = EngineLines(reply.outcomes, session.inputs().slots);
    if (!IsSubmissionReply(result.engines)) {
        PrintError(SubmitProgramName()
                   + QStringLiteral(": the submission service at %1 answered with something other than a "
                                    "submission reply: it named none of the ticked engines.")
                         .arg(choice.address));
        return SubmitExit::NoService;
    }
    result.summary = SummariseOutcomes(reply.outcomes);
    result.key = reply.key;
    result.pages = reply.pages;
    result.keyCheck = KeyFileCheckOf(reply.pages, result.engines);
    result.pageList = session.pageList();
    if (!session.pageListFile().isEmpty() && !options.dataDir.isEmpty())
        result.pageListFile = QDir::toNativeSeparators(DataFiles::Path(DataFiles::PagesName()));
    if (!options.pagesFile.isEmpty()) {
        // The list the session checked and kept, in the form the file's name asks for.
        const QString target = QFileInfo(options.pagesFile).absoluteFilePath();
        QString error;
        if (session.pageListFile().isEmpty()) {
            PrintError(SubmitProgramName()
                       + QStringLiteral(": no page list was written to %1: %2.")
                             .arg(QDir::toNativeSeparators(target),
                                  session.pageListProblem().isEmpty() ? QStringLiteral("the service's reply names none")
                                                                      : session.pageListProblem()));
        } else if (!TextFile::WriteAtomically(target,
                                              WantsJsonLines(target) ? PageListJsonLines(session.pageListBody())
                                                                     : session.pageListFile(),
                                              &error)) {
            PrintError(SubmitProgramName()
                       + QStringLiteral(": the page list could not be written to %1: %2.")
                             .arg(QDir::toNativeSeparators(target), error));
        } else {
            result.pageListFile = QDir::toNativeSeparators(target);
        }
    }

    Print(stdout, options.json ? JsonOutput(result) : TextOutput(result).toUtf8());
    return ExitCodeForResults(result.engines);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
#ifdef Q_OS_WIN
    // The same bytes as on other systems: a line ends in LF, also in a pipe or a file.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const SubmitCommand command = ParseSubmitArguments(QCoreApplication::arguments());
    switch (command.action) {
    case SubmitCommand::Action::Help:
    case SubmitCommand::Action::Version: Print(stdout, command.output.toUtf8()); return 0;
    case SubmitCommand::Action::Usage: Print(stderr, command.error.toUtf8()); return SubmitExit::Usage;
    case SubmitCommand::Action::Run: break;
    }
    return Run(command.options);
}
