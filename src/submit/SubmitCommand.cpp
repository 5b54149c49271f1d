#include "submit/SubmitCommand.h"

#include "shared/BuildInfo.h"
#include "wire/StatusWords.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

QString SubmitProgramName() { return QStringLiteral("quillomat-submit"); }

QString SubmitUsageError(const QString &message)
{
    return SubmitProgramName() + QStringLiteral(": ") + message + QLatin1Char('\n')
        + QStringLiteral("Try '%1 --help' for more information.\n").arg(SubmitProgramName());
}

namespace {

SubmitCommand Refuse(const QString &message)
{
    SubmitCommand command;
    command.action = SubmitCommand::Action::Usage;
    command.error = SubmitUsageError(message);
    return command;
}

// The last value of an option given more than once counts.
QString LastValue(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    return parser.values(option).constLast();
}

} // namespace

SubmitCommand ParseSubmitArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Submits one web site to the search engines of a submission service, as the quillomat "
                       "window does, and prints what each engine did."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption service(
        QStringLiteral("service"),
        QStringLiteral("The submission service, e.g. http://127.0.0.1:8080/cgi-bin/quillo/quillomat.cgi. Without "
                       "it, the environment variable QUILLOMAT_SERVICE, else the build's address (%1).")
            .arg(BuildInfo::ServiceAddress()),
        QStringLiteral("address"));
    const QCommandLineOption email(QStringLiteral("email"), QStringLiteral("The site's contact e-mail (required)."),
                                   QStringLiteral("email"));
    const QCommandLineOption engines(
        QStringLiteral("engines"),
        QStringLiteral("\"all\" (the default) or engine names separated by commas, by caption or wire name, in "
                       "any case."),
        QStringLiteral("all|name,name..."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print one JSON document instead of text."));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"),
                                    QStringLiteral("Let the service work out what it would send, sending nothing."));
    const QCommandLineOption dataDir(
        QStringLiteral("data-dir"),
        QStringLiteral("Keep the engine profile, Results.dat, Report.htm and the history in this folder "
                       "(otherwise a temporary folder is used and removed)."),
        QStringLiteral("dir"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("Give up when the service sends nothing for this many seconds (default %1).")
            .arg(DefaultTimeoutSeconds),
        QStringLiteral("seconds"));
    const QCommandLineOption pages(
        QStringLiteral("pages"),
        QStringLiteral("Write what became of each of the site's pages to this file: CSV, or JSON lines when its "
                       "name ends in .jsonl (when the service keeps the page list)."),
        QStringLiteral("file"));
    for (const QCommandLineOption &option : {service, email, engines, json, dryRun, dataDir, timeout, pages})
        parser.addOption(option);
    parser.addPositionalArgument(QStringLiteral("site"), QStringLiteral("The web site's address."));

    if (!parser.parse(arguments))
        return Refuse(parser.errorText());

    SubmitCommand command;
    if (parser.isSet(help)) {
        command.action = SubmitCommand::Action::Help;
        QString text = parser.helpText();
        const qsizetype usageEnd = text.indexOf(QLatin1Char('\n'));
        text.replace(0, usageEnd,
                     QStringLiteral("Usage: %1 [--service ADDRESS] --email EMAIL [--engines all|NAME,NAME...] "
                                    "[--json] [--dry-run] [--data-dir DIR] [--timeout SECONDS] [--pages FILE] SITE")
                         .arg(SubmitProgramName()));
        text += QStringLiteral(
            "\nEnvironment:\n  QUILLOMAT_SERVICE        The submission service when --service is not given.\n"
            "\nExit status:\n  0  no ticked engine is \"not accepted\"\n  1  at least one ticked engine is \"not "
            "accepted\"\n  2  usage or input error\n  3  the service could not be reached, did not answer in "
            "time, or sent no submission reply\n  4  the service refused the submission itself\n");
        command.output = text;
        return command;
    }
    if (parser.isSet(version)) {
        command.action = SubmitCommand::Action::Version;
        command.output = SubmitProgramName() + QLatin1Char(' ') + BuildInfo::VersionText() + QLatin1Char('\n');
        return command;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return Refuse(QStringLiteral("the site's address is missing."));
    if (positional.size() > 1)
        return Refuse(
            QStringLiteral("unexpected argument \"%1\"; one site is submitted at a time.").arg(positional.at(1)));
    if (!parser.isSet(email))
        return Refuse(QStringLiteral("--email is required."));

    SubmitOptions &options = command.options;
    options.site = positional.constFirst();
    options.email = LastValue(parser, email);
    if (parser.isSet(service))
        options.service = LastValue(parser, service);
    if (parser.isSet(engines))
        options.engines = LastValue(parser, engines);
    options.json = parser.isSet(json);
    options.dryRun = parser.isSet(dryRun);
    if (parser.isSet(dataDir)) {
        options.dataDir = LastValue(parser, dataDir);
        if (options.dataDir.isEmpty())
            return Refuse(QStringLiteral("--data-dir needs a folder."));
    }
    if (parser.isSet(timeout)) {
        bool ok = false;
        const QString text = LastValue(parser, timeout);
        const int seconds = text.toInt(&ok);
        if (!ok || seconds < 1 || seconds > 3600)
            return Refuse(QStringLiteral("--timeout \"%1\" is not a number of seconds from 1 to 3600.").arg(text));
        options.timeoutSeconds = seconds;
    }
    if (parser.isSet(pages)) {
        options.pagesFile = LastValue(parser, pages);
        if (options.pagesFile.isEmpty())
            return Refuse(QStringLiteral("--pages needs a file."));
    }
    return command;
}

bool WantsJsonLines(const QString &pagesFile)
{
    return pagesFile.endsWith(QLatin1String(".jsonl"), Qt::CaseInsensitive);
}

EngineChoice ChooseEngines(const std::optional<QString> &spec, const QList<EngineSlot> &slots)
{
    EngineChoice choice;
    if (!spec || spec->trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
        for (int slot = 0; slot < slots.size(); ++slot)
            choice.slots.append(slot);
        return choice;
    }
    QList<bool> ticked(slots.size(), false);
    for (const QString &part : spec->split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        if (name.isEmpty())
            continue;
        bool found = false;
        for (int slot = 0; slot < slots.size(); ++slot) {
            const EngineSlot &s = slots.at(slot);
            if (name.compare(s.caption.trimmed(), Qt::CaseInsensitive) == 0
                || name.compare(s.wireName(), Qt::CaseInsensitive) == 0) {
                ticked[slot] = true;
                found = true;
            }
        }
        if (!found && !choice.unknown.contains(name, Qt::CaseInsensitive))
            choice.unknown.append(name);
    }
    for (int slot = 0; slot < slots.size(); ++slot) {
        if (ticked.at(slot))
            choice.slots.append(slot);
    }
    return choice;
}

QString UnknownEnginesMessage(const QStringList &unknown, const QList<EngineSlot> &slots)
{
    QStringList known;
    for (const EngineSlot &slot : slots) {
        const QString caption = slot.caption.trimmed();
        if (caption.isEmpty())
            continue;
        known.append(caption == slot.wireName() ? caption : QStringLiteral("%1 (%2)").arg(caption, slot.wireName()));
    }
    QStringList quoted;
    for (const QString &name : unknown)
        quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
    return QStringLiteral("no engine is named %1. The engines are: %2.")
        .arg(quoted.join(QStringLiteral(", ")), known.join(QStringLiteral(", ")));
}

QString OutcomeGroup(Wire::Outcome outcome)
{
    switch (outcome) {
    case Wire::Outcome::Accepted: return QStringLiteral("accepted");
    case Wire::Outcome::Pending: return QStringLiteral("pending");
    case Wire::Outcome::NotAccepted: return QStringLiteral("not accepted");
    case Wire::Outcome::NotSent: break;
    }
    return QStringLiteral("not sent");
}

QList<EngineLine> EngineLines(const QList<EngineOutcome> &outcomes, const QList<EngineSlot> &slots)
{
    QList<EngineLine> results;
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        const EngineOutcome &outcome = outcomes.at(i);
        if (!outcome.ticked)
            continue;
        EngineLine result;
        result.name = outcome.caption.trimmed();
        result.wire = i < slots.size() ? slots.at(i).wireName() : WireName(outcome.caption);
        result.status = outcome.status;
        result.group = OutcomeGroup(OutcomeOfStatus(outcome.status));
        result.words = StatusWordsOf(outcome.status);
        result.advice = StatusAdviceOf(outcome.status);
        results.append(result);
    }
    return results;
}

KeyFileCheck KeyFileCheckOf(const SitePagesInfo &pages, const QList<EngineLine> &engines)
{
    if (!pages.keyProblem.isEmpty())
        return KeyFileCheck::NotMatched;
    for (const EngineLine &engine : engines) {
        if (engine.status == QLatin1String(Wire::Status::KeyInvalid))
            return KeyFileCheck::NotMatched;
    }
    return pages.present ? KeyFileCheck::Matched : KeyFileCheck::NotRead;
}

QString KeyFileCheckWord(KeyFileCheck check)
{
    switch (check) {
    case KeyFileCheck::Matched: return QStringLiteral("matched");
    case KeyFileCheck::NotMatched: return QStringLiteral("not matched");
    case KeyFileCheck::NotRead: break;
    }
    return QStringLiteral("not read");
}

bool IsSubmissionReply(const QList<EngineLine> &engines)
{
    for (const EngineLine &engine : engines) {
        if (!engine.status.isEmpty())
            return true;
    }
    return false;
}

QString TextOutput(const SubmitResult &result)
{
    QString text;
    for (const EngineLine &engine : result.engines) {
        text += QStringLiteral("%1: %2.").arg(engine.name, engine.words);
        if (!engine.advice.isEmpty())
            text += QLatin1Char(' ') + engine.advice;
        text += QLatin1Char('\n');
    }
    const ReportSummary &s = result.summary;
    text += QStringLiteral("%1 engines ticked: %2 accepted, %3 pending, %4 not accepted, %5 not sent%6.\n")
                .arg(s.ticked)
                .arg(s.accepted)
                .arg(s.pending)
                .arg(s.notAccepted)
                .arg(s.notSent)
                .arg(result.dryRun ? QStringLiteral(" (dry run: nothing was sent)") : QString());
    if (result.pages.present) {
        const SitePagesInfo &p = result.pages;
        text += QStringLiteral("Pages: %1 found in the sitemaps, %2 due, %3 sent, %4 unchanged, %5 left out")
                    .arg(p.found)
                    .arg(p.due)
                    .arg(p.sent)
                    .arg(p.unchanged)
                    .arg(p.dropped);
        if (!p.droppedReason.isEmpty())
            text += QStringLiteral(" (%1)").arg(p.droppedReason);
        if (p.noSitemap)
            text += QStringLiteral("; the site has no sitemap");
        if (p.live > 0)
            text += QStringLiteral("; %1 no longer in the sitemaps but still answering").arg(p.live);
        text += QStringLiteral(".\n");
        if (const QString checks = PageChecksText(p); !checks.isEmpty())
            text += checks + QLatin1Char('\n');
        if (p.since.present)
            text += ChecksSinceText(p.since) + QLatin1Char('\n');
    }
    if (result.pageList && !result.pageListFile.isEmpty())
        text +=
            QStringLiteral("Page list: %1 pages, written to %2\n").arg(result.pageList->rows).arg(result.pageListFile);
    if (!result.key.isEmpty() && result.keyCheck != KeyFileCheck::Matched) {
        text += QStringLiteral("Key file: place a file named %1 holding the line %2 at %3\n")
                    .arg(result.key.fileName, result.key.key, result.key.address);
    }
    return text;
}

QByteArray JsonOutput(const SubmitResult &result)
{
    QJsonObject document;
    document.insert(QStringLiteral("site"), result.site);
    document.insert(QStringLiteral("email"), result.email);
    document.insert(QStringLiteral("service"), result.service);
    document.insert(QStringLiteral("time"), result.time.toUTC().toString(Qt::ISODate));
    document.insert(QStringLiteral("dryRun"), result.dryRun);
    QJsonArray engines;
    for (const EngineLine &engine : result.engines) {
        QJsonObject item;
        item.insert(QStringLiteral("name"), engine.name);
        item.insert(QStringLiteral("wire"), engine.wire);
        item.insert(QStringLiteral("status"), engine.status);
        item.insert(QStringLiteral("group"), engine.group);
        item.insert(QStringLiteral("words"), engine.words);
        item.insert(QStringLiteral("advice"), engine.advice);
        engines.append(item);
    }
    document.insert(QStringLiteral("engines"), engines);
    QJsonObject summary;
    summary.insert(QStringLiteral("ticked"), result.summary.ticked);
    summary.insert(QStringLiteral("accepted"), result.summary.accepted);
    summary.insert(QStringLiteral("pending"), result.summary.pending);
    summary.insert(QStringLiteral("notAccepted"), result.summary.notAccepted);
    summary.insert(QStringLiteral("notSent"), result.summary.notSent);
    document.insert(QStringLiteral("summary"), summary);
    if (result.key.isEmpty()) {
        document.insert(QStringLiteral("keyFile"), QJsonValue::Null);
    } else {
        QJsonObject key;
        key.insert(QStringLiteral("name"), result.key.fileName);
        key.insert(QStringLiteral("content"), result.key.key);
        key.insert(QStringLiteral("address"), result.key.address);
        key.insert(QStringLiteral("check"), KeyFileCheckWord(result.keyCheck));
        document.insert(QStringLiteral("keyFile"), key);
    }
    if (!result.pages.present) {
        document.insert(QStringLiteral("pages"), QJsonValue::Null);
    } else {
        QJsonObject pages;
        pages.insert(QStringLiteral("found"), result.pages.found);
        pages.insert(QStringLiteral("due"), result.pages.due);
        pages.insert(QStringLiteral("sent"), result.pages.sent);
        pages.insert(QStringLiteral("unchanged"), result.pages.unchanged);
        pages.insert(QStringLiteral("neverSent"), result.pages.neverSent);
        pages.insert(QStringLiteral("blocked"), result.pages.blocked);
        QJsonObject checks;
        checks.insert(QStringLiteral("done"), result.pages.checked);
        checks.insert(QStringLiteral("waiting"), result.pages.checkWaiting);
        checks.insert(QStringLiteral("failed"), result.pages.checkFailed);
        pages.insert(QStringLiteral("checks"), checks);
        pages.insert(QStringLiteral("noindex"), result.pages.noindex);
        pages.insert(QStringLiteral("canonical"), result.pages.canonical);
        pages.insert(QStringLiteral("moved"), result.pages.moved);
        pages.insert(QStringLiteral("removed"), result.pages.removed);
        pages.insert(QStringLiteral("dropped"), result.pages.dropped);
        pages.insert(QStringLiteral("reason"), result.pages.droppedReason);
        pages.insert(QStringLiteral("noSitemap"), result.pages.noSitemap);
        pages.insert(QStringLiteral("live"), result.pages.live);
        const ChecksSinceInfo &s = result.pages.since;
        if (s.present) {
            QJsonObject since;
            since.insert(QStringLiteral("from"), s.from.toUTC().toString(Qt::ISODate));
            since.insert(QStringLiteral("checked"), s.checked);
            since.insert(QStringLiteral("announced"), s.announced);
            since.insert(QStringLiteral("moved"), s.moved);
            since.insert(QStringLiteral("removed"), s.removed);
            since.insert(QStringLiteral("unchanged"), s.unchanged);
            since.insert(QStringLiteral("noindex"), s.noindex);
            since.insert(QStringLiteral("canonical"), s.canonical);
            since.insert(QStringLiteral("failed"), s.failed);
            pages.insert(QStringLiteral("since"), since);
        } else {
            pages.insert(QStringLiteral("since"), QJsonValue::Null);
        }
        if (result.pageList) {
            QJsonObject byReason;
            for (const auto &[reason, count] : result.pageList->byReason)
                byReason.insert(reason, count);
            pages.insert(QStringLiteral("byReason"), byReason);
        } else {
            pages.insert(QStringLiteral("byReason"), QJsonValue::Null);
        }
        pages.insert(QStringLiteral("file"),
                     result.pageListFile.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(result.pageListFile));
        document.insert(QStringLiteral("pages"), pages);
    }
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

int ExitCodeForResults(const QList<EngineLine> &engines)
{
    for (const EngineLine &engine : engines) {
        if (engine.group == QLatin1String("not accepted"))
            return SubmitExit::SomeRefused;
    }
    return SubmitExit::AllAccepted;
}

namespace {

// The text of the first <p> of an error page, its entities read back.
QString FirstParagraph(const QByteArray &body)
{
    static const QRegularExpression paragraph(QStringLiteral("<p>(.*?)</p>"),
                                              QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = paragraph.match(QString::fromUtf8(body));
    if (!match.hasMatch())
        return QString();
    QString text = match.captured(1);
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&#39;"), QLatin1String("'"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text.simplified();
}

} // namespace

FailureVerdict ClassifyFailure(const QByteArray &unusableReply, const QString &message)
{
    FailureVerdict verdict;
    verdict.message = message;
    const qsizetype lineEnd = unusableReply.indexOf("\r\n");
    if (lineEnd < 0)
        return verdict;
    const QList<QByteArray> statusLine = unusableReply.left(lineEnd).split(' ');
    const int status = statusLine.value(1).toInt();
    if (status != 400 && status != 429)
        return verdict;
    const qsizetype headerEnd = unusableReply.indexOf("\r\n\r\n");
    const QString reason = headerEnd < 0 ? QString() : FirstParagraph(unusableReply.mid(headerEnd + 4));
    verdict.exitCode = SubmitExit::ServiceRefused;
    verdict.message = QStringLiteral("The submission service refused the submission (%1)%2")
                          .arg(QString::fromLatin1(unusableReply.left(lineEnd)),
                               reason.isEmpty() ? QStringLiteral(".") : QString(QStringLiteral(": ") + reason));
    return verdict;
}
