// quillomat-submit's logic: the command line, the engine names, the output
// and the exit code, as plain functions of values.
#include "profiles/ProfileFile.h"
#include "service_client/Request.h"
#include "service_client/SubmissionReply.h"
#include "submit/CommandView.h"
#include "submit/SubmitCommand.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cstdio>

namespace {

// Gives every slot the clear tick state and keeps the order of the captions, so a slot's number is
// its position in the given list. Tests that need ticked engines set tickState afterwards.
QList<EngineSlot> Slots(const QStringList &captions)
{
    QList<EngineSlot> slots;
    for (const QString &caption : captions)
        slots.append({caption, TickState::Clear});
    return slots;
}

// Puts the program's name in front, since ParseSubmitArguments() takes a full argument list whose
// first entry is not an option.
QStringList Program(const QStringList &rest) { return QStringList {QStringLiteral("quillomat-submit")} + rest; }

} // namespace

// Most tests come in pairs: the slot ending in _data fills a table and QtTest runs the slot of the
// same name once for each row. QFETCH and QTEST find a column by its name and need exactly the
// type given to addColumn, so both halves have to change together.
class TestSubmitCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesArguments_data();
    void parsesArguments();
    void refusesUsage_data();
    void refusesUsage();
    void helpAndVersion();
    void choosesEngines_data();
    void choosesEngines();
    void listsKnownEnginesForUnknownNames();
    void resultsAndExitCode_data();
    void resultsAndExitCode();
    void textOutput();
    void jsonOutput();
    void keyLineOnlyWhenNotMatched_data();
    void keyLineOnlyWhenNotMatched();
    void checksSinceOutput_data();
    void checksSinceOutput();
    void readsPageCounts_data();
    void readsPageCounts();
    void classifiesFailures_data();
    void classifiesFailures();
    void dryRunOnlyWhenAsked();
    void viewAnswersOnlyTheUpdateOnce();
    void viewPrintsTheWarningAtOnce();
};

void TestSubmitCommand::parsesArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("service"); // "-" for none
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("engines"); // "-" for none
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("dryRun");
    QTest::addColumn<QString>("dataDir");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QString>("site");

    // The e-mail address and the site are all that is required; the other columns show the
    // defaults.
    QTest::newRow("least") << QStringList {"--email", "a@b.example", "www.site.example/"} << "-"
                           << "a@b.example"
                           << "-" << false << false << "" << DefaultTimeoutSeconds << "www.site.example/";
    // Covers both ways to give a value, as a separate argument and after an equals sign, and keeps
    // the engine list as typed, without splitting it or changing its case.
    QTest::newRow("everything") << QStringList {"--service",
                                                "http://127.0.0.1:9/x.cgi",
                                                "--email=o@s.example",
                                                "--engines",
                                                "Alpha,beta",
                                                "--json",
                                                "--dry-run",
                                                "--data-dir",
                                                "/tmp/d",
                                                "--timeout",
                                                "7",
                                                "http://s.example/"}
                                << "http://127.0.0.1:9/x.cgi"
                                << "o@s.example"
                                << "Alpha,beta" << true << true << "/tmp/d" << 7 << "http://s.example/";
    // A repeated option is no error: the timeouts 3 and 9 give 9, and the second e-mail address
    // replaces the first.
    QTest::newRow("last value counts") << QStringList {"--email", "x@y.example", "--email", "z@y.example", "--timeout",
                                                       "3",       "--timeout",   "9",       "s.example"}
                                       << "-"
                                       << "z@y.example"
                                       << "-" << false << false << "" << 9 << "s.example";
    // An empty list must stay distinct from a missing one: ChooseEngines() takes empty as no
    // engine and missing as all of them.
    QTest::newRow("empty engine list kept")
        << QStringList {"--email", "a@b.example", "--engines", "", "s.example"} << "-"
        << "a@b.example"
        << "" << false << false << "" << DefaultTimeoutSeconds << "s.example";
}

void TestSubmitCommand::parsesArguments()
{
    QFETCH(QStringList, arguments);
    const SubmitCommand command = ParseSubmitArguments(Program(arguments));
    QCOMPARE(command.action, SubmitCommand::Action::Run);
    // Passing the error as the message makes a failing row print what the parser objected to.
    QVERIFY2(command.error.isEmpty(), qPrintable(command.error));
    const SubmitOptions &o = command.options;
    QFETCH(QString, service);
    // The dash stands for an unset optional, so a row can tell "not given" from "given but empty".
    QCOMPARE(o.service.value_or(QStringLiteral("-")), service);
    QFETCH(QString, email);
    QCOMPARE(o.email, email);
    QFETCH(QString, engines);
    QCOMPARE(o.engines.value_or(QStringLiteral("-")), engines);
    QFETCH(bool, json);
    QCOMPARE(o.json, json);
    QFETCH(bool, dryRun);
    QCOMPARE(o.dryRun, dryRun);
    QFETCH(QString, dataDir);
    QCOMPARE(o.dataDir, dataDir);
    QFETCH(int, timeout);
    QCOMPARE(o.timeoutSeconds, timeout);
    QFETCH(QString, site);
    QCOMPARE(o.site, site);
}

void TestSubmitCommand::refusesUsage_data()
{
    // Each row holds one mistake, and the second column a fragment that the error text must
    // contain to point at it.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");

    QTest::newRow("unknown option") << QStringList {"--email", "a@b.example", "--bogus", "s.example"} << "bogus";
    QTest::newRow("no site") << QStringList {"--email", "a@b.example"} << "site's address is missing";
    // The complaint has to name the surplus address, here the second one.
    QTest::newRow("two sites") << QStringList {"--email", "a@b.example", "a.example", "b.example"} << "b.example";
    QTest::newRow("no e-mail") << QStringList {"s.example"} << "--email is required";
    QTest::newRow("timeout not a number") << QStringList {"--email", "a@b", "--timeout", "soon", "s.example"} << "soon";
    // Zero is a valid number but lies below the accepted range, so the message states the range
    // instead of repeating the value.
    QTest::newRow("timeout zero") << QStringList {"--email", "a@b", "--timeout", "0", "s.example"} << "1 to 3600";
    QTest::newRow("empty data dir") << QStringList {"--email", "a@b", "--data-dir", "", "s.example"}
                                    << "--data-dir needs a folder";
    QTest::newRow("empty pages file") << QStringList {"--email", "a@b", "--pages", "", "s.example"}
                                      << "--pages needs a file";
    // Here --email is the last argument, so nothing is left to serve as its value.
    QTest::newRow("option without value") << QStringList {"s.example", "--email"} << "email";
}

void TestSubmitCommand::refusesUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    const SubmitCommand command = ParseSubmitArguments(Program(arguments));
    QCOMPARE(command.action, SubmitCommand::Action::Usage);
    // The error is complete as it stands: program name in front, and a closing hint with its own
    // line end, so it can be printed unchanged.
    QVERIFY2(command.error.startsWith(QStringLiteral("quillomat-submit: ")), qPrintable(command.error));
    QVERIFY2(command.error.contains(says), qPrintable(command.error));
    QVERIFY(command.error.endsWith(QStringLiteral("Try 'quillomat-submit --help' for more information.\n")));
}

void TestSubmitCommand::helpAndVersion()
{
    const SubmitCommand help = ParseSubmitArguments(Program({"--help"}));
    QCOMPARE(help.action, SubmitCommand::Action::Help);
    QVERIFY(help.output.startsWith(QStringLiteral("Usage: quillomat-submit [--service ADDRESS] --email EMAIL")));
    // These are words that scripts and users depend on finding in the help; the text around them
    // may change freely.
    for (const char *word : {"--engines", "--json", "--dry-run", "--data-dir", "--timeout", "--pages FILE", ".jsonl",
                             "QUILLOMAT_SERVICE", "Exit status"})
        QVERIFY2(help.output.contains(QLatin1String(word)), word);
    const SubmitCommand version = ParseSubmitArguments(Program({"--version"}));
    QCOMPARE(version.action, SubmitCommand::Action::Version);
    QVERIFY(version.output.startsWith(QStringLiteral("quillomat-submit ")));
}

void TestSubmitCommand::choosesEngines_data()
{
    QTest::addColumn<QString>("spec"); // "-" for no --engines
    // Slot numbers are positions in the list the test passes: Alpha is 0, Alta Vista 1 and Zeta 2.
    QTest::addColumn<QList<int>>("slots");
    QTest::addColumn<QStringList>("unknown");

    QTest::newRow("not given: all") << "-" << QList<int> {0, 1, 2} << QStringList();
    // Blanks around the word and its case are ignored, so this equals giving no list at all.
    QTest::newRow("all in any case") << " ALL " << QList<int> {0, 1, 2} << QStringList();
    QTest::newRow("caption, any case") << "alta vista" << QList<int> {1} << QStringList();
    // The wire name is the caption with an underscore for the blank; both forms select the same
    // slot, in any case.
    QTest::newRow("wire name") << "ALTA_VISTA" << QList<int> {1} << QStringList();
    // The result follows the slots, not the typing: Zeta (2) comes first in the list, yet 0
    // precedes 2, and the second zeta adds nothing.
    QTest::newRow("slot order, once") << "Zeta, Alpha ,zeta" << QList<int> {0, 2} << QStringList();
    // Unknown names do not hide the known one. They keep the order and spelling in which they
    // first appear, and "nope" counts as a repeat of "Nope".
    QTest::newRow("unknown kept in order")
        << "Nope,Alpha,Other,nope" << QList<int> {0} << QStringList {"Nope", "Other"};
    QTest::newRow("empty: none") << "" << QList<int>() << QStringList();
    // Entries that are empty after trimming are skipped, not reported as unknown names.
    QTest::newRow("only commas: none") << " , ," << QList<int>() << QStringList();
}

void TestSubmitCommand::choosesEngines()
{
    QFETCH(QString, spec);
    QFETCH(QList<int>, slots);
    QFETCH(QStringList, unknown);
    const QList<EngineSlot> all = Slots({"Alpha", "Alta Vista", "Zeta"});
    // Turns the table's dash back into an unset optional, the form the parser delivers when
    // --engines is absent.
    const EngineChoice choice = ChooseEngines(spec == QLatin1String("-") ? std::nullopt : std::optional<QString>(spec),
                                              all);
    QCOMPARE(choice.slots, slots);
    QCOMPARE(choice.unknown, unknown);
}

void TestSubmitCommand::listsKnownEnginesForUnknownNames()
{
    const QString message = UnknownEnginesMessage({"Nope"}, Slots({"Alpha", "Alta Vista"}));
    // The wire name follows in brackets only where it differs from the caption: Alpha has none,
    // Alta Vista shows Alta_Vista.
    QCOMPARE(message, QStringLiteral("no engine is named \"Nope\". The engines are: Alpha, Alta Vista (Alta_Vista)."));
}

void TestSubmitCommand::resultsAndExitCode_data()
{
    QTest::addColumn<QStringList>("statuses"); // one per ticked slot of three (slot 2 is never ticked)
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<int>("exitCode");

    // The exit code is 1 as soon as one ticked engine falls into the "not accepted" group, and 0
    // otherwise. Pending and unsent engines do not count as refusals.
    QTest::newRow("all received") << QStringList {"succ", "succ"} << QStringList {"accepted", "accepted"} << 0;
    QTest::newRow("pending is not refused") << QStringList {"succ", "pend"} << QStringList {"accepted", "pending"} << 0;
    QTest::newRow("not sent is not refused")
        << QStringList {"none", "dryr"} << QStringList {"not sent", "not sent"} << 0;
    QTest::newRow("one refused") << QStringList {"succ", "refu"} << QStringList {"accepted", "not accepted"} << 1;
    QTest::newRow("rate-limited") << QStringList {"rate", "succ"} << QStringList {"not accepted", "accepted"} << 1;
    // A code the program does not know is treated as not accepted, so an unexpected answer cannot
    // pass for success.
    QTest::newRow("unknown code") << QStringList {"zzzz", "succ"} << QStringList {"not accepted", "accepted"} << 1;
    // An empty status means the reply did not name the engine; that counts as not sent and leaves
    // the exit code at 0.
    QTest::newRow("not named") << QStringList {"", "succ"} << QStringList {"not sent", "accepted"} << 0;
}

void TestSubmitCommand::resultsAndExitCode()
{
    QFETCH(QStringList, statuses);
    QFETCH(QStringList, groups);
    QFETCH(int, exitCode);
    QList<EngineSlot> slots = Slots({"Alpha", "Alta Vista", "Zeta"});
    slots[0].tickState = TickState::Ticked;
    slots[1].tickState = TickState::Ticked;
    // Zeta is refused in every row but its slot stays clear. If it were counted, the rows that
    // expect exit code 0 would all give 1.
    const QList<EngineOutcome> outcomes = {
        {"Alpha", statuses.at(0), true}, {"Alta Vista", statuses.at(1), true}, {"Zeta", QStringLiteral("refu"), false}};
    const QList<EngineLine> results = EngineLines(outcomes, slots);
    QCOMPARE(results.size(), 2); // the unticked refusal is neither shown nor counted
    QCOMPARE(results.at(1).wire, QStringLiteral("Alta_Vista"));
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(results.at(i).status, statuses.at(i));
        QCOMPARE(results.at(i).group, groups.at(i));
        // Compared with the lookup function rather than fixed text, so the wording may change
        // without touching this table.
        QCOMPARE(results.at(i).words, StatusWordsOf(statuses.at(i)));
    }
    QCOMPARE(ExitCodeForResults(results), exitCode);
}

namespace {

// A complete result whose numbers fit together: 3 engines ticked are 1 accepted, 1 pending and 1
// not accepted; 12 pages found are 5 due and 7 unchanged; of the 5 due, 4 were sent and 1 dropped.
// The output tests quote these values literally, so a change here means changing them too.
SubmitResult SampleResult()
{
    SubmitResult result;
    result.site = QStringLiteral("www.site.example/");
    result.email = QStringLiteral("owner@site.example");
    result.service = QStringLiteral("http://127.0.0.1:8080/cgi-bin/quillo/quillomat.cgi");
    // Single-digit month, day and times make the JSON test show that the fields are padded with
    // zeros.
    result.time = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    result.engines = {{"Alpha", "Alpha", "succ", "accepted", "received", "Nothing to do."},
                      {"Alta Vista", "Alta_Vista", "refu", "not accepted", "refused", "Check it."},
                      {"Zeta", "Zeta", "pend", "pending", "waiting", "Place the key."}};
    result.summary = {3, 1, 1, 1, 0};
    result.key = {QStringLiteral("0123456789abcdef"), QStringLiteral("0123456789abcdef.txt"),
                  QStringLiteral("http://www.site.example/0123456789abcdef.txt")};
    result.pages.present = true;
    result.pages.found = 12;
    result.pages.due = 5;
    result.pages.sent = 4;
    result.pages.unchanged = 7;
    result.pages.dropped = 1;
    result.pages.droppedReason = QStringLiteral("over the batch size");
    return result;
}

} // namespace

void TestSubmitCommand::textOutput()
{
    // The text ends with a line break, so the split yields an empty last entry; that is the
    // seventh of the seven.
    const QStringList lines = TextOutput(SampleResult()).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 7); // three engines, summary, pages, key, and the end of the last line
    QCOMPARE(lines.at(0), QStringLiteral("Alpha: received. Nothing to do."));
    QCOMPARE(lines.at(1), QStringLiteral("Alta Vista: refused. Check it."));
    QCOMPARE(lines.at(3), QStringLiteral("3 engines ticked: 1 accepted, 1 pending, 1 not accepted, 0 not sent."));
    QCOMPARE(lines.at(4),
             QStringLiteral("Pages: 12 found in the sitemaps, 5 due, 4 sent, 7 unchanged, 1 left out "
                            "(over the batch size)."));
    QCOMPARE(lines.at(5),
             QStringLiteral("Key file: place a file named 0123456789abcdef.txt holding the line "
                            "0123456789abcdef at http://www.site.example/0123456789abcdef.txt"));
    QCOMPARE(lines.at(6), QString());

    // Without key and pages their two lines vanish altogether: three engines, the summary and the
    // empty last entry make five.
    SubmitResult bare = SampleResult();
    bare.key = {};
    bare.pages = {};
    bare.dryRun = true;
    const QStringList bareLines = TextOutput(bare).split(QLatin1Char('\n'));
    QCOMPARE(bareLines.size(), 5);
    QVERIFY(bareLines.at(3).endsWith(QStringLiteral(" (dry run: nothing was sent).")));
}

void TestSubmitCommand::jsonOutput()
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(JsonOutput(SampleResult()), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject o = document.object();
    QCOMPARE(o.value("site").toString(), QStringLiteral("www.site.example/"));
    QCOMPARE(o.value("email").toString(), QStringLiteral("owner@site.example"));
    QCOMPARE(o.value("service").toString(), QStringLiteral("http://127.0.0.1:8080/cgi-bin/quillo/quillomat.cgi"));
    QCOMPARE(o.value("time").toString(), QStringLiteral("2026-03-04T05:06:07Z"));
    // The default of true makes a missing field fail the test; with the usual default of false it
    // would pass unnoticed.
    QCOMPARE(o.value("dryRun").toBool(true), false);
    const QJsonArray engines = o.value("engines").toArray();
    QCOMPARE(engines.size(), 3);
    const QJsonObject second = engines.at(1).toObject();
    QCOMPARE(second.value("name").toString(), QStringLiteral("Alta Vista"));
    QCOMPARE(second.value("wire").toString(), QStringLiteral("Alta_Vista"));
    QCOMPARE(second.value("status").toString(), QStringLiteral("refu"));
    QCOMPARE(second.value("group").toString(), QStringLiteral("not accepted"));
    QCOMPARE(second.value("words").toString(), QStringLiteral("refused"));
    const QJsonObject summary = o.value("summary").toObject();
    QCOMPARE(summary.value("ticked").toInt(), 3);
    QCOMPARE(summary.value("accepted").toInt(), 1);
    QCOMPARE(summary.value("pending").toInt(), 1);
    QCOMPARE(summary.value("notAccepted").toInt(), 1);
    QCOMPARE(summary.value("notSent").toInt(), 0);
    const QJsonObject key = o.value("keyFile").toObject();
    QCOMPARE(key.value("name").toString(), QStringLiteral("0123456789abcdef.txt"));
    QCOMPARE(key.value("content").toString(), QStringLiteral("0123456789abcdef"));
    QCOMPARE(key.value("address").toString(), QStringLiteral("http://www.site.example/0123456789abcdef.txt"));
    const QJsonObject pages = o.value("pages").toObject();
    QCOMPARE(pages.value("found").toInt(), 12);
    QCOMPARE(pages.value("sent").toInt(), 4);
    QCOMPARE(pages.value("reason").toString(), QStringLiteral("over the batch size"));
    {
        // The checks' counts, as the reply's page marker gives them.
        SubmitResult checked = SampleResult();
        // The marker's flat counts are regrouped on output: checked, checkwaiting and checkfailed
        // become done, waiting and failed inside "checks", while noindex, canonical, moved and
        // removed stay directly below "pages".
        checked.pages = ParseSitePages(
            QByteArray("<!--gfdpages=\"found=9;due=3;sent=3;unchanged=0;checked=8;checkwaiting=2;checkfailed=1;"
                       "noindex=2;canonical=1;moved=1;removed=4;dropped=0;reason=;nositemap=0\"-->\n"));
        QVERIFY(checked.pages.present);
        const QJsonObject c = QJsonDocument::fromJson(JsonOutput(checked)).object().value("pages").toObject();
        const QJsonObject checks = c.value("checks").toObject();
        QCOMPARE(checks.value("done").toInt(), 8);
        QCOMPARE(checks.value("waiting").toInt(), 2);
        QCOMPARE(checks.value("failed").toInt(), 1);
        QCOMPARE(c.value("noindex").toInt(), 2);
        QCOMPARE(c.value("canonical").toInt(), 1);
        QCOMPARE(c.value("moved").toInt(), 1);
        QCOMPARE(c.value("removed").toInt(), 4);
        QCOMPARE(c.value("found").toInt(), 9);
    }

    SubmitResult bare = SampleResult();
    bare.key = {};
    bare.pages = {};
    const QJsonObject b = QJsonDocument::fromJson(JsonOutput(bare)).object();
    // The keys stay in the object with the value null, so a program reading the output can rely on
    // their presence.
    QVERIFY(b.contains("keyFile") && b.value("keyFile").isNull());
    QVERIFY(b.contains("pages") && b.value("pages").isNull());

    // Without a page list: byReason and file are there, and null.
    QVERIFY(pages.contains("byReason") && pages.value("byReason").isNull());
    QVERIFY(pages.contains("file") && pages.value("file").isNull());
    SubmitResult listed = SampleResult();
    // pageList is optional: it has to be given a value before its members may be set through the
    // arrow below.
    listed.pageList = PageListSummary {};
    listed.pageList->rows = 3;
    // The reasons become the keys of a JSON object, and their counts add up to the rows: 1 and 2
    // make 3.
    listed.pageList->byReason = {{QStringLiteral("new"), 1}, {QStringLiteral("over a cap"), 2}};
    listed.pageListFile = QStringLiteral("/tmp/pages.jsonl");
    const QJsonObject l = QJsonDocument::fromJson(JsonOutput(listed)).object().value("pages").toObject();
    QCOMPARE(l.value("byReason").toObject(), (QJsonObject {{"new", 1}, {"over a cap", 2}}));
    QCOMPARE(l.value("file").toString(), QStringLiteral("/tmp/pages.jsonl"));
    QVERIFY(TextOutput(listed).contains(QStringLiteral("Page list: 3 pages, written to /tmp/pages.jsonl\n")));
    QVERIFY(!TextOutput(SampleResult()).contains(QStringLiteral("Page list")));
    // Only the last extension decides, in any case: P.JSONL qualifies, pages.jsonl.csv does not.
    QVERIFY(WantsJsonLines(QStringLiteral("out/P.JSONL")));
    QVERIFY(!WantsJsonLines(QStringLiteral("out/pages.jsonl.csv")));
}

void TestSubmitCommand::keyLineOnlyWhenNotMatched_data()
{
    QTest::addColumn<QByteArray>("page");      // the markers of the reply page
    QTest::addColumn<QStringList>("statuses"); // of the ticked engines
    QTest::addColumn<QString>("check");        // keyFile.check
    // The shared counts marker is valid and holds no key problem; the rows add the problem marker
    // or an engine's nkey status to it.
    const QByteArray counts = "<!--gfdpages=\"found=3;due=1;sent=1;unchanged=2;dropped=0;reason=;nositemap=0\"-->\n";
    const QByteArray problem = "<!--gfdkeyproblem=\"http://www.site.example/k.txt answered 404\"-->\n";
    // A match takes readable page counts with neither a key problem marker nor an engine reporting
    // nkey.
    QTest::newRow("checked and taken") << counts << QStringList {"succ", "succ"} << "matched";
    // Neither a pending nor a refusing engine speaks against the key file; of the statuses in this
    // table, only nkey does.
    QTest::newRow("checked, an engine still to check it") << counts << QStringList {"pend", "refu"} << "matched";
    QTest::newRow("key problem marker") << QByteArray(counts + problem) << QStringList {"nkey", "succ"}
                                        << "not matched";
    // One engine with nkey is enough to overrule the page counts, which carry no problem marker
    // here.
    QTest::newRow("an engine did not confirm it") << counts << QStringList {"succ", "nkey"} << "not matched";
    // The page reader takes a key problem only beside the page counts; the line stays.
    QTest::newRow("a key problem without page counts") << problem << QStringList {"succ"} << "not read";
    QTest::newRow("no page counts: not read") << QByteArray() << QStringList {"succ", "pend"} << "not read";
    // A count that is not a number makes the whole marker unusable, so the outcome equals having
    // none.
    QTest::newRow("unreadable page counts")
        << QByteArray("<!--gfdpages=\"found=x1\"-->\n") << QStringList {"succ"} << "not read";
}

// The key-file line is for an owner who still has to place the file: never
// when the service found the key in it.
void TestSubmitCommand::keyLineOnlyWhenNotMatched()
{
    QFETCH(QByteArray, page);
    QFETCH(QStringList, statuses);
    QFETCH(QString, check);
    SubmitResult result = SampleResult();
    // The sample's engines would mix their own statuses into the check, so the row's statuses
    // replace them; the empty fields play no part in it.
    result.engines.clear();
    for (const QString &status : statuses)
        result.engines.append({"Zeta", "Zeta", status, "", "", ""});
    // The check combines two sources: the markers parsed from the reply page and the statuses of
    // the engines.
    result.keyCheck = KeyFileCheckOf(ParseSitePages("<html>\n" + page + "<h1>Submission</h1>"), result.engines);
    QCOMPARE(KeyFileCheckWord(result.keyCheck), check);
    // The line is left out only for a match. "Not read" still shows it, because nothing proves
    // that the file is in place.
    const bool shown = check != QLatin1String("matched");
    const QString text = TextOutput(result);
    QCOMPARE(text.contains(QLatin1String("Key file: place a file named 0123456789abcdef.txt")), shown);
    // The shorter search makes sure that a matched key leaves no other mention of the key file in
    // the text.
    QCOMPARE(text.contains(QLatin1String("Key file")), shown);
    const QJsonObject key = QJsonDocument::fromJson(JsonOutput(result)).object().value("keyFile").toObject();
    QCOMPARE(key.value("check").toString(), check);
    QCOMPARE(key.value("name").toString(), QStringLiteral("0123456789abcdef.txt")); // the file is named either way
}

void TestSubmitCommand::checksSinceOutput_data()
{
    QTest::addColumn<QByteArray>("markers"); // after the page counts of the sample
    QTest::addColumn<QString>("pagesEnd");   // how the pages line ends
    QTest::addColumn<QString>("sinceLine");  // the line after it; empty: none
    QTest::addColumn<int>("live");
    QTest::addColumn<QByteArray>("since"); // pages.since as compact JSON
    // The hyphens of the date are percent-encoded in the marker and must be decoded:
    // 2027%2D01%2D02 gives 2027-01-02.
    const QByteArray since = "<!--gfdsince=\"from=2027%2D01%2D02 10:00:00 UTC;checked=120;announced=7;moved=2;"
                             "removed=1;unchanged=100;noindex=3;canonical=2;failed=8\"-->";
    // The counts add up: 7 announced, 100 unchanged, 3 noindex, 2 canonical and 8 failed make 120.
    // The 2 moved and 1 removed are part of the 7, which is why they stand in brackets. The text
    // drops the seconds of the time.
    const QString sentence = QStringLiteral("Since your last submission on 2027-01-02 10:00 UTC, 120 pages were "
                                            "checked: 7 announced (2 moved, 1 removed), 100 unchanged, 3 noindex, 2 "
                                            "canonical elsewhere, 8 failed.");
    // Qt writes the keys of a JSON object in alphabetical order, so the expected bytes follow that
    // order and not the marker's.
    const QByteArray json = "{\"announced\":7,\"canonical\":2,\"checked\":120,\"failed\":8,\"from\":\"2027-01-02T10:00:"
                            "00Z\",\"moved\":2,\"noindex\":3,\"removed\":1,\"unchanged\":100}";
    QTest::newRow("a reply without them")
        << QByteArray() << QStringLiteral("1 left out.") << QString() << 0 << QByteArray("null");
    // Stays inside the page counts marker, which the test closes; the live pages extend the pages
    // line instead of adding a line.
    QTest::newRow("live pages") << QByteArray(";live=3")
                                << QStringLiteral("; 3 no longer in the sitemaps but still "
                                                  "answering.")
                                << QString() << 3 << QByteArray("null");
    // Closes the page counts marker itself and appends the second one without its last four
    // characters, the quote and the comment's end, because the test adds those to whatever a row
    // supplies.
    QTest::newRow("checks since") << QByteArray(";live=0\"-->") + since.left(since.size() - 4)
                                  << QStringLiteral("1 left out.") << sentence << 0 << json;
    // Begins with the end of the first marker and leaves the second open for the test to close.
    // The text uses the singular and omits counts of zero, whereas the JSON lists all of them,
    // including those the marker did not give.
    QTest::newRow("one check, nothing found")
        << QByteArray("\"--><!--gfdsince=\"from=2027%2D01%2D02 10:00:00 UTC;checked=1;announced=0")
        << QStringLiteral("1 left out.")
        << QStringLiteral("Since your last submission on 2027-01-02 10:00 UTC, 1 page was checked.") << 0
        << QByteArray("{\"announced\":0,\"canonical\":0,\"checked\":1,\"failed\":0,\"from\":\"2027-01-02T10:00:00Z\","
                      "\"moved\":0,\"noindex\":0,\"removed\":0,\"unchanged\":0}");
}

void TestSubmitCommand::checksSinceOutput()
{
    // The sample's page counts as a reply writes them, what the row adds,
    // and the marker closed.
    QFETCH(QByteArray, markers);
    QFETCH(QString, pagesEnd);
    QFETCH(QString, sinceLine);
    SubmitResult result = SampleResult();
    result.pages = ParseSitePages("<!--gfdpages=\"found=12;due=5;sent=4;unchanged=7;dropped=1" + markers + "\"-->");
    QVERIFY(result.pages.present);
    const QStringList lines = TextOutput(result).split(QLatin1Char('\n'));
    // Index 4 is the pages line, after three engines and the summary. Checking both ends proves
    // that nothing follows the expected ending.
    QVERIFY2(lines.at(4).startsWith(QStringLiteral("Pages: 12 found")) && lines.at(4).endsWith(pagesEnd),
             qPrintable(lines.at(4)));
    if (sinceLine.isEmpty()) {
        // With no checks to report, the key line has to follow the pages line directly, without an
        // empty line between them.
        QVERIFY(lines.at(5).startsWith(QStringLiteral("Key file:")));
    } else {
        QCOMPARE(lines.at(5), sinceLine);
        QVERIFY(lines.at(6).startsWith(QStringLiteral("Key file:")));
    }
    const QJsonObject pages = QJsonDocument::fromJson(JsonOutput(result)).object().value("pages").toObject();
    // The default of -1 tells a missing field from a count of 0, so "live" must be written even
    // when the marker does not mention it.
    QTEST(pages.value("live").toInt(-1), "live");
    const QJsonValue since = pages.value("since");
    // A missing key gives an undefined value, which is neither null nor an object, so this line
    // fails if "since" is left out.
    QVERIFY(since.isNull() || since.isObject());
    QTEST(since.isNull() ? QByteArray("null") : QJsonDocument(since.toObject()).toJson(QJsonDocument::Compact),
          "since");
}

void TestSubmitCommand::readsPageCounts_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("present");
    QTest::addColumn<qint64>("found");
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("noSitemap");

    QTest::newRow("none") << QByteArray("<html>no marker</html>") << false << qint64(0) << qint64(0) << "" << false;
    // The marker may stand anywhere in the page, and its reason is percent-decoded:
    // over%20the%20limit becomes "over the limit".
    QTest::newRow("whole") << QByteArray("x<!--gfdpages=\"found=30;due=4;sent=3;unchanged=26;dropped=1;"
                                         "reason=over%20the%20limit;nositemap=0\"-->y")
                           << true << qint64(30) << qint64(3) << "over the limit" << false;
    // Zero pages found can still go with one sent; nositemap is a flag of its own and is not
    // derived from the count.
    QTest::newRow("no sitemap") << QByteArray("<!--gfdpages=\"found=0;due=1;sent=1;unchanged=0;dropped=0;reason=;"
                                              "nositemap=1\"-->")
                                << true << qint64(0) << qint64(1) << "" << true;
    // Without the closing quote and comment end nothing is taken, not even the readable found=3.
    QTest::newRow("unclosed") << QByteArray("<!--gfdpages=\"found=3") << false << qint64(0) << qint64(0) << "" << false;
    // A count below zero is no count the service writes: the marker is not
    // trusted at all, as in the report.
    QTest::newRow("negative spoils the marker")
        << QByteArray("<!--gfdpages=\"found=-5;sent=2\"-->") << false << qint64(0) << qint64(0) << "" << false;
    // The marker's name is matched in any case, and fields it does not mention keep their defaults
    // instead of spoiling it.
    QTest::newRow("marker in another case")
        << QByteArray("<!--GfdPages=\"found=7;sent=2\"-->") << true << qint64(7) << qint64(2) << "" << false;
}

// The program prints the page counts of the session's reply, read once with
// the rest of it.
void TestSubmitCommand::readsPageCounts()
{
    QFETCH(QByteArray, page);
    // Goes through the reader of the whole reply, not the marker parser alone, so this also covers
    // that the counts are passed on.
    const SitePagesInfo counts = ReadSubmissionReply(page, Slots({"Alpha"}), QStringLiteral("www.site.example/")).pages;
    QTEST(counts.present, "present");
    QTEST(counts.found, "found");
    QTEST(counts.sent, "sent");
    QTEST(counts.droppedReason, "reason");
    QTEST(counts.noSitemap, "noSitemap");
}

void TestSubmitCommand::classifiesFailures_data()
{
    // The reply is the raw HTTP answer, status line and headers included, since the verdict
    // depends on the status code.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    // Exit code 3 means that the service could not do its work; 4 means that it answered and
    // turned the submission down.
    QTest::newRow("no reply") << QByteArray() << 3 << "could not be reached";
    // The message is built from the status and the paragraph, not the heading, and the opening
    // bracket lies outside the searched fragment.
    QTest::newRow("limit") << QByteArray("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 9\r\n\r\n<h1>Too many "
                                         "submissions</h1>\n<p>This address may make 2 submissions a minute. "
                                         "Please try again in 9 seconds.</p>")
                           << 4 << "429 Too Many Requests): This address may make 2 submissions a minute.";
    // The paragraph is HTML, so its entities are decoded for the terminal: &amp; is printed as a
    // plain ampersand.
    QTest::newRow("refused address") << QByteArray(
        "HTTP/1.1 400 Bad Request\r\n\r\n<h1>x</h1><p>The web site address may name the port 80 "
        "only &amp; nothing else.</p>")
                                     << 4 << "The web site address may name the port 80 only & nothing else.";
    // For 500, 404 and 503 the page's own words are not used: an answer of this kind is reported
    // like an unreachable service.
    QTest::newRow("server error") << QByteArray("HTTP/1.1 500 Internal Server Error\r\n\r\n<p>oops</p>") << 3
                                  << "could not be reached";
    QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\n\r\n<p>Not here</p>") << 3
                               << "could not be reached";
    QTest::newRow("busy") << QByteArray("HTTP/1.1 503 Service Unavailable\r\n\r\n<p>later</p>") << 3
                          << "could not be reached";
}

void TestSubmitCommand::classifiesFailures()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    // The second argument is the sentence to fall back on. The rows that expect "could not be
    // reached" look for words from it.
    const FailureVerdict verdict = ClassifyFailure(
        reply, QStringLiteral("The submission service at x could not be reached: refused."));
    QCOMPARE(verdict.exitCode, exitCode);
    QVERIFY2(verdict.message.contains(says), qPrintable(verdict.message));
}

void TestSubmitCommand::dryRunOnlyWhenAsked()
{
    QList<EngineSlot> slots = Slots({"Alpha", "Beta"});
    // One ticked engine and one clear one, so that the query is built from an ordinary mixed
    // selection.
    slots[1].tickState = TickState::Ticked;
    const QByteArray plain = BuildSubmissionQuery(QStringLiteral("a@b.example"), QStringLiteral("s.example/"), slots);
    QVERIFY(!plain.contains("dryrun"));
    // The flag is appended at the very end and changes nothing before it, so a dry run submits the
    // same fields as a real one.
    QCOMPARE(BuildSubmissionQuery(QStringLiteral("a@b.example"), QStringLiteral("s.example/"), slots, true),
             plain + "&dryrun=1");
}

void TestSubmitCommand::viewAnswersOnlyTheUpdateOnce()
{
    // With no stream given for the progress line, this view has nowhere to print one.
    CommandView view(QStringLiteral("s"), nullptr);
    // Nobody is there to answer, so a question other than the profile update gets "no" and does
    // not count as an update offer.
    QVERIFY(!view.askYesNo(QStringLiteral("Do you want to open the submission report now?"), QStringLiteral("Q")));
    QVERIFY(!view.updateOffered());
    QVERIFY(view.askYesNo(OfferProfileUpdateText(), QStringLiteral("Q")));
    QVERIFY(view.updateOffered());
    // The same question asked again gets "no": the update is agreed to once per view, while
    // updateOffered() remembers the first time.
    QVERIFY(!view.askYesNo(OfferProfileUpdateText(), QStringLiteral("Q")));
    // Refused questions are logged as well, so all three appear here.
    QCOMPARE(view.questions().size(), 3);
    view.showMessage(QStringLiteral("one"));
    // Taking the messages empties the list, which keeps a message from being printed twice.
    QCOMPARE(view.takeMessages(), QStringList {QStringLiteral("one")});
    QVERIFY(view.takeMessages().isEmpty());
    QCOMPARE(CommandView::progressText(12, QStringLiteral("http://h/x")),
             QStringLiteral("Waiting for http://h/x ... 12 s"));
}

namespace {

// Everything written to a temporary stream so far.
QByteArray StreamText(std::FILE *stream)
{
    // Flushes first so that the buffered output is in the file. The size comes from the current
    // position, so the position must be at the end when this is called.
    std::fflush(stream);
    const long size = std::ftell(stream);
    QByteArray bytes(size, '\0');
    // Reading moves the position, and C wants a repositioning call between a read and a later
    // write on the same stream. A caller that goes on writing therefore seeks to the end first.
    std::rewind(stream);
    if (size > 0 && std::fread(bytes.data(), 1, size_t(size), stream) != size_t(size))
        return "(unreadable)";
    return bytes;
}

} // namespace

// A status warning goes to its stream at once, on a line of its own, and is
// no message (which the program prints only at the end).
void TestSubmitCommand::viewPrintsTheWarningAtOnce()
{
    const QString warning = UnencryptedServiceWarning();
    // The expected output in full: the program's name, the warning as UTF-8 and one line end.
    const QByteArray line = "quillomat-submit: " + warning.toUtf8() + "\n";
    std::FILE *errors = std::tmpfile();
    QVERIFY(errors);
    {
        // The inner block ends the view's life before the stream it was given is closed.
        CommandView view(QStringLiteral("http://s.example/q"), nullptr, errors);
        view.showStatusWarning(warning);
        QCOMPARE(StreamText(errors), line);
        // The warning is also kept in a list of its own, apart from the messages, so it is not
        // repeated with them at the end.
        QCOMPARE(view.warnings(), QStringList {warning});
        QVERIFY(view.takeMessages().isEmpty());
    }
    std::fclose(errors);

    // On a terminal the progress line shares the stream: it is wiped first.
    std::FILE *terminal = std::tmpfile();
    QVERIFY(terminal);
    {
        // The same file serves as progress and error stream, as both do when they lead to one
        // terminal.
        CommandView view(QStringLiteral("http://s.example/q"), terminal, terminal);
        view.SetBusy(true);
        // SetBusy(true) writes the first progress line at once, so it can be read without waiting
        // for a timer.
        const QByteArray progress = StreamText(terminal);
        QVERIFY(progress.contains("Waiting for http://s.example/q"));
        std::fseek(terminal, 0, SEEK_END);
        view.showStatusWarning(warning);
        // The carriage return goes to the start of the line and the escape sequence erases it to
        // its end, so the warning does not run into the progress text. A file keeps all the bytes,
        // hence the old progress at the front.
        QCOMPARE(StreamText(terminal), progress + "\r\033[K" + line);
        std::fseek(terminal, 0, SEEK_END);
        // Ends the busy state while the stream is still open, since the view may write to it until
        // then.
        view.SetBusy(false);
    }
    std::fclose(terminal);
}

// The guiless main creates just a QCoreApplication, so the tests run without a display; code that
// needs widgets cannot be tested here.
QTEST_GUILESS_MAIN(TestSubmitCommand)
#include "tst_submit_command.moc"
