#pragma once

#include "profiles/EngineSlot.h"
#include "service_client/PageListSummary.h"
#include "service_client/SubmissionReply.h"
#include "service_client/SubmissionReport.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// quillomat-submit's logic as plain functions of values: the command line,
// the engine names, the output and the exit code. The program itself
// (main.cpp) only connects them to the submission session.

// The program's exit codes.
namespace SubmitExit {
constexpr int AllAccepted = 0;    // no ticked engine is "not accepted"
constexpr int SomeRefused = 1;    // at least one ticked engine is "not accepted"
constexpr int Usage = 2;          // a usage or input error
constexpr int NoService = 3;      // unreachable, silent, or no submission reply
constexpr int ServiceRefused = 4; // the service refused the submission itself
} // namespace SubmitExit

QString SubmitProgramName(); // "quillomat-submit"

// The answer limit when --timeout is not given, in seconds.
constexpr int DefaultTimeoutSeconds = 60;

struct SubmitOptions
{
    std::optional<QString> service; // --service; nothing: QUILLOMAT_SERVICE or the build's
    QString email;
    std::optional<QString> engines; // --engines as given; nothing: all
    bool json = false;
    bool dryRun = false;
    QString dataDir; // empty: a temporary folder
    int timeoutSeconds = DefaultTimeoutSeconds;
    QString pagesFile; // --pages; empty: the page list is written to no file of the caller's
    QString site;
};

// What --pages writes: JSON lines when the file's name ends in ".jsonl" (any case), else CSV.
bool WantsJsonLines(const QString &pagesFile);

// What the command line asks for. For Help and Version, output is what goes to
// standard output; for Usage, error is what goes to standard error (exit 2).
struct SubmitCommand
{
    enum class Action { Run, Help, Version, Usage };
    Action action = Action::Run;
    SubmitOptions options;
    QString output;
    QString error;
};

// arguments: the whole command line, program name first.
SubmitCommand ParseSubmitArguments(const QStringList &arguments);

// A usage error as printed: "quillomat-submit: <message>" and the hint to --help.
QString SubmitUsageError(const QString &message);

// --engines: "all" (any case) ticks every slot; otherwise names separated by
// commas, each matched to a slot's caption or wire name ignoring case and outer
// blanks. An empty text or list ticks none (the session's own check then
// refuses the submission). unknown holds the names no slot carries, in the
// order given.
struct EngineChoice
{
    QList<int> slots; // slot indexes to tick, ascending, each once
    QStringList unknown;
};
EngineChoice ChooseEngines(const std::optional<QString> &spec, const QList<EngineSlot> &slots);

// The usage error of unknown engine names, listing the known ones (caption and wire name).
QString UnknownEnginesMessage(const QStringList &unknown, const QList<EngineSlot> &slots);

// One ticked engine's line of the output.
struct EngineLine
{
    QString name;   // the caption
    QString wire;   // the wire name
    QString status; // the four-character code; empty when the reply did not name the engine
    QString group;  // "accepted", "pending", "not accepted" or "not sent"
    QString words;  // the status in plain words
    QString advice; // what the owner can do
};

// Whether the service found the site's key in its key file, as the reply page
// tells it: a key problem marker, or an IndexNow engine reading "nkey", is a
// key file that did not hold the key; a page without page counts comes from a
// submission whose key file the service did not read before sending.
enum class KeyFileCheck { NotRead, Matched, NotMatched };
KeyFileCheck KeyFileCheckOf(const SitePagesInfo &pages, const QList<EngineLine> &engines);
// "not read", "matched" or "not matched".
QString KeyFileCheckWord(KeyFileCheck check);

// Everything the program prints about one handled submission.
struct SubmitResult
{
    QString site;    // the address as sent (cleaned)
    QString email;   // as sent
    QString service; // the service's address
    QDateTime time;  // when the reply was handled
    bool dryRun = false;
    QList<EngineLine> engines; // the ticked engines, in slot order
    ReportSummary summary;
    SiteKeyInfo key;                               // the session's reply (SubmissionReply::key)
    KeyFileCheck keyCheck = KeyFileCheck::NotRead; // of key: the line is printed unless Matched
    SitePagesInfo pages;                           // the session's reply (SubmissionReply::pages)
    std::optional<PageListSummary> pageList;       // the session's page list, when it was read
    QString pageListFile; // where the list was written (--pages, else the data folder's); empty: nowhere
};

// The group word of an outcome.
QString OutcomeGroup(Wire::Outcome outcome);

// The ticked engines of the session's outcomes, in slot order, with their
// words; outcomes and slots are in the same order.
QList<EngineLine> EngineLines(const QList<EngineOutcome> &outcomes, const QList<EngineSlot> &slots);

// True when the reply named none of the ticked engines: it was no submission reply.
bool IsSubmissionReply(const QList<EngineLine> &engines);

// The text output: one line per ticked engine ("<name>: <words>. <advice>"),
// the summary line, then the page counts, and the key file when there is one
// and it did not hold the key or was not read.
QString TextOutput(const SubmitResult &result);
// The JSON document (see the README for its schema), indented, ending in a line feed.
QByteArray JsonOutput(const SubmitResult &result);

// 0 when no ticked engine is "not accepted", else 1.
int ExitCodeForResults(const QList<EngineLine> &engines);

// What a failed exchange comes to: exit 4 with the service's reason when the
// service refused the submission itself (400: the submission cannot be made,
// 429: its limit), exit 3 otherwise. unusableReply is the whole reply when
// there was one (ServiceExchange::UnusableReply); message is the session's.
struct FailureVerdict
{
    int exitCode = SubmitExit::NoService;
    QString message;
};
FailureVerdict ClassifyFailure(const QByteArray &unusableReply, const QString &message);
