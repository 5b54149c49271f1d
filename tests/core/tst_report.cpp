/*
 * Checks the submission report from single helpers up to the shipped template. Template lines are
 * joined, FillPlaceholders puts in seven values, ReportHead and ReportTail cut the text at the
 * data markers, FillReportParts fills the optional parts of each piece, and ReportFileBytes puts
 * the engine rows between them. Other slots check how lines of Results.dat become rows and
 * outcomes, and how page counts, checks and the page list are read from the service's answers.
 * Fixtures and the template are read from directories given by macros at build time.
 */
#include "service_client/SubmissionReport.h"

#include "service_client/PageListSummary.h"
#include "service_client/SubmissionRun.h"
#include "shared/TextFile.h"
#include "wire/PageList.h"
#include "wire/StatusWords.h"

#include <QSet>

#include <QTest>
#include <QTimeZone>

namespace {

// No value holds a placeholder word or a character that HTML escaping changes, so a plain
// replacement gives the expected text. Rows that need such values alter their own copy.
ReportValues SampleValues()
{
    ReportValues values;
    values.dateTime = QStringLiteral("Monday, 2 June 2025 10:11:12");
    values.siteName = QStringLiteral("Norvexa");
    values.siteAddress = QStringLiteral("www.norvexa.example");
    values.softwareVersion = QStringLiteral("3.0.2");
    values.profileVersion = QStringLiteral("01/06/2025 09:00:00");
    values.submissionUrl = QStringLiteral("www.site.example");
    values.email = QStringLiteral("me@site.example");
    return values;
}

} // namespace

// Keeps no state between slots; what the tests share comes from SampleValues, the data columns and
// the files on disk.
class TestReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void escapeHtml()
    {
        // The expected text has &lt; and not &amp;lt;, so ampersands added by the escaping must
        // not be escaped a second time.
        QCOMPARE(EscapeHtml(QStringLiteral("<a href=\"x\">Tom's & Jerry</a>")),
                 QStringLiteral("&lt;a href=&quot;x&quot;&gt;Tom&#39;s &amp; Jerry&lt;/a&gt;"));
        QCOMPARE(EscapeHtml(QStringLiteral("plain caf\u00e9")), QStringLiteral("plain caf\u00e9"));
    }

    // The line break goes in front of each line, not behind it. The joined text therefore starts
    // with CRLF and ends without one, and those two leading characters count when ReportHead cuts
    // by length.
    void joinTemplateLines()
    {
        QCOMPARE(JoinTemplateLines({QStringLiteral("A"), QStringLiteral("B")}), QStringLiteral("\r\nA\r\nB"));
        QCOMPARE(JoinTemplateLines({}), QString());
    }

    void fillPlaceholders_data()
    {
        QTest::addColumn<QString>("templateText");
        QTest::addColumn<ReportValues>("values");
        QTest::addColumn<QString>("filled");
        const ReportValues values = SampleValues();

        QTest::newRow("all seven") << QStringLiteral(
            "Date|SiteName|SiteAddress|Software Version|Profile Version|SubmissionURL|Email")
                                   << values
                                   << QStringLiteral("Monday, 2 June 2025 10:11:12|Norvexa|www.norvexa.example|3.0.2|"
                                                     "01/06/2025 09:00:00|www.site.example|me@site.example");
        // Placeholders are plain text without word boundaries: ValiDate and Emails are changed in
        // part, while Updated stays because its "date" is in lower case.
        QTest::newRow("every occurrence, inside words too")
            << QStringLiteral("<h1>Email Date</h1>ValiDate: Date; Updated; Emails") << values
            << QStringLiteral(
                   "<h1>me@site.example Monday, 2 June 2025 10:11:12</h1>"
                   "ValiMonday, 2 June 2025 10:11:12: Monday, 2 June 2025 10:11:12; Updated; me@site.examples");
        QTest::newRow("case-sensitive") << QStringLiteral("date EMAIL email") << values
                                        << QStringLiteral("date EMAIL email");
        {
            // The inserted address holds Email and Date, and the inserted date holds SiteName.
            // Replacing one placeholder after another over the whole text would rewrite them, so
            // the text has to be gone through once, from the template only.
            ReportValues v = values;
            v.submissionUrl = QStringLiteral("Email.example/Date");
            v.dateTime = QStringLiteral("SiteName");
            QTest::newRow("inserted text is not looked at again")
                << QStringLiteral("[SubmissionURL] [Date] [Email]") << v
                << QStringLiteral("[Email.example/Date] [SiteName] [me@site.example]");
        }
        {
            // Only the inserted values are escaped; the row with the h1 tags shows that the
            // template's own markup is kept.
            ReportValues v = values;
            v.submissionUrl = QStringLiteral("x.example/?a=1&b=<script>");
            v.email = QStringLiteral("\"me\"@x");
            QTest::newRow("values escaped") << QStringLiteral("SubmissionURL Email") << v
                                            << QStringLiteral("x.example/?a=1&amp;b=&lt;script&gt; &quot;me&quot;@x");
        }
        {
            ReportValues v = values;
            v.email.clear();
            QTest::newRow("empty value removes the placeholder")
                << QStringLiteral("<Email>") << v << QStringLiteral("<>");
        }
    }
    void fillPlaceholders()
    {
        QFETCH(QString, templateText);
        QFETCH(ReportValues, values);
        QFETCH(QString, filled);
        QCOMPARE(FillPlaceholders(templateText, values), filled);
    }

    // The head runs one character past the begin marker and the tail starts two characters before
    // the end marker, so the two pieces can overlap. The rows pin these offsets down, as the
    // report's line breaks depend on them.
    void headAndTail_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("head");
        QTest::addColumn<bool>("hasTail");
        QTest::addColumn<QString>("tail");
        // The begin marker stands at offset 5 and is 17 characters long, so the head has 5 + 17 +
        // 1 = 23 characters and ends with the CR. The tail starts at that same CR, which is
        // therefore in both pieces.
        QTest::newRow("markers on their own lines")
            << QStringLiteral("\r\nA\r\n<!--Begin Data-->\r\n<!--End Data-->\r\nB")
            << QStringLiteral("\r\nA\r\n<!--Begin Data-->\r") << true << QStringLiteral("\r\n<!--End Data-->\r\nB");
        // The x is the one character past the begin marker and also lies within the two before the
        // end marker, so it is in the head and in the tail. Both pieces keep the markers' own
        // case.
        QTest::newRow("markers in other case")
            << QStringLiteral("\r\n<!--BEGIN data-->x<!--end DATA-->") << QStringLiteral("\r\n<!--BEGIN data-->x")
            << true << QStringLiteral(">x<!--end DATA-->");
        // 17 is the length of the begin marker: here CRLF and the 15 characters from 0 to e.
        QTest::newRow("no begin marker: the first 17 characters")
            << QStringLiteral("\r\n0123456789abcdefghij\r\n<!--End Data-->") << QStringLiteral("\r\n0123456789abcde")
            << true << QStringLiteral("\r\n<!--End Data-->");
        QTest::newRow("no end marker") << QStringLiteral("\r\n<!--Begin Data-->\r\nB")
                                       << QStringLiteral("\r\n<!--Begin Data-->\r") << false << QString();
        // Nothing stands before the end marker, so the tail starts at the beginning of the text.
        // The head would take 17 characters, but the text has only 16 and is taken whole.
        QTest::newRow("end marker at the very start")
            << QStringLiteral("<!--End Data-->B") << QStringLiteral("<!--End Data-->B") << true
            << QStringLiteral("<!--End Data-->B");
    }
    void headAndTail()
    {
        QFETCH(QString, text);
        QFETCH(QString, head);
        QFETCH(bool, hasTail);
        QFETCH(QString, tail);
        QCOMPARE(ReportHead(text), head);
        // The optional tells a missing end marker from an empty tail. Without a tail the last
        // column is not compared, so its empty string in the data says nothing.
        const std::optional<QString> cut = ReportTail(text);
        QCOMPARE(cut.has_value(), hasTail);
        if (hasTail)
            QCOMPARE(*cut, tail);
    }

    // The name is trimmed and escaped, and the row says Successful whatever name it is given, so
    // callers must pass only engines that were accepted.
    void engineRow()
    {
        QCOMPARE(EngineRow(QStringLiteral("  Alpha Search ")),
                 QStringLiteral("          <tr>\r\n"
                                "            <td width=\"60%\"><font size=\"3\" face=\"Verdana\" "
                                "color=\"#000080\">&nbsp;Alpha Search</font></td>\r\n"
                                "            <td width=\"40%\"><font size=\"3\" face=\"Verdana\" "
                                "color=\"Green\">&nbsp;Successful</font></td>\r\n"
                                "          </tr>\r\n"));
        QVERIFY(EngineRow(QStringLiteral("<b>X</b>")).contains(QStringLiteral("&nbsp;&lt;b&gt;X&lt;/b&gt;</font>")));
    }

    // Lines come in pairs of name and status. A pair gives a row when the status contains "succ"
    // in any case and at least one more line follows the pair.
    void reportRows_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("engines");
        // The status "suc" misses the second c and does not count. The empty string at the end is
        // the line that has to follow the last pair.
        QTest::newRow("SUCCESS and Succ count, suc does not")
            << QStringList {QStringLiteral("A"),   QStringLiteral("SUCCESS"), QStringLiteral("B"),
                            QStringLiteral("suc"), QStringLiteral("C"),       QStringLiteral("Succ"),
                            QStringLiteral("D"),   QStringLiteral("fail"),    QString()}
            << QStringList {QStringLiteral("A"), QStringLiteral("C")};
        // B's pair is the end of the list, so it is dropped although it succeeded; A counts
        // because B's name follows it.
        QTest::newRow("last pair without a line after it is not used")
            << QStringList {QStringLiteral("A"), QStringLiteral("succ"), QStringLiteral("B"), QStringLiteral("succ")}
            << QStringList {QStringLiteral("A")};
        // The status only has to contain "succ", and B, a name without a status, is enough as the
        // line after A's pair.
        QTest::newRow("odd line after the last pair")
            << QStringList {QStringLiteral("A"), QStringLiteral("xsuccx"), QStringLiteral("B")}
            << QStringList {QStringLiteral("A")};
        QTest::newRow("empty") << QStringList {} << QStringList {};
        QTest::newRow("one pair only") << QStringList {QStringLiteral("A"), QStringLiteral("succ")} << QStringList {};
    }
    void reportRows()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, engines);
        QString expected;
        for (const QString &engine : std::as_const(engines))
            expected += EngineRow(engine);
        QCOMPARE(ReportRows(lines), expected);
    }

    // Results.dat of a submission, read as the file's lines, gives a row for
    // each engine that succeeded, the fortieth slot included.
    void rowsFromResultsFile()
    {
        QStringList captions;
        QList<QByteArray> statuses;
        for (int i = 0; i < 40; ++i) {
            captions.append(QStringLiteral("Engine %1").arg(i));
            // Slots 0, 13, 26 and 39 succeed, which takes in the first and the last one. The
            // capital S also needs the match to ignore case.
            statuses.append(i % 13 == 0 || i == 39 ? QByteArray("Succ") : QByteArray("Fail"));
        }
        const QStringList lines = TextFile::SplitLines(ResultsFileBytes(captions, statuses));
        // 40 pairs give 80 lines, and one more follows them. Without that line the pair at indexes
        // 78 and 79 would be the end of the list and Engine 39 would lose its row.
        QCOMPARE(lines.size(), 81);
        const QString rows = ReportRows(lines);
        QCOMPARE(rows,
                 EngineRow(QStringLiteral("Engine 0")) + EngineRow(QStringLiteral("Engine 13"))
                     + EngineRow(QStringLiteral("Engine 26")) + EngineRow(QStringLiteral("Engine 39")));
    }

    void workedExample()
    {
        // None of the four lines holds a placeholder: the markers say Data, not Date, so they
        // reach the cut unchanged.
        const QString text = FillPlaceholders(
            JoinTemplateLines({QStringLiteral("A"), QStringLiteral("<!--Begin Data-->"),
                               QStringLiteral("<!--End Data-->"), QStringLiteral("B")}),
            SampleValues());
        const QString rows = EngineRow(QStringLiteral("Alpha"));
        const std::optional<QString> tail = ReportTail(text);
        QVERIFY(tail);
        const QByteArray report = ReportFileBytes(ReportHead(text), rows, *tail);
        // The head already ends with the CR after the begin marker, and ReportFileBytes adds CRLF,
        // hence CR CR LF. Behind the rows it adds another CRLF, and the tail brings its own in
        // front of the end marker, hence two breaks there.
        const QByteArray expected = "\r\nA\r\n<!--Begin Data-->\r\r\n" + rows.toUtf8()
            + "\r\n\r\n<!--End Data-->\r\nB\r\n";
        QCOMPARE(report, expected);
    }

    void reportWithoutTailEndsAfterRows()
    {
        // An empty tail still gets its closing CRLF, so the file ends with an empty line after the
        // rows.
        QCOMPARE(ReportFileBytes(QStringLiteral("H"), QStringLiteral("R"), QString()), QByteArray("H\r\nR\r\n\r\n"));
    }

    // Every status the service sends has words and advice of its own; only
    // "succ" counts as accepted, and the words never read as a success.
    void statusTable()
    {
        // Collects the words seen so far, so that two codes described by the same words are
        // noticed.
        QSet<QString> words;
        for (const Wire::StatusWords &entry : Wire::AllStatusWords()) {
            QCOMPARE(entry.code.size(), Wire::StatusLength);
            QVERIFY2(!entry.advice.isEmpty(), entry.code.constData());
            QVERIFY2(!words.contains(entry.words), qPrintable(entry.words));
            words.insert(entry.words);
            QCOMPARE(entry.outcome == Wire::Outcome::Accepted, entry.code == Wire::Status::Received);
            // The lookup functions must agree with the table they are compared with here, for the
            // outcome as well as the words.
            QCOMPARE(OutcomeOfStatus(QString::fromLatin1(entry.code)), entry.outcome);
            QCOMPARE(StatusWordsOf(QString::fromLatin1(entry.code)), entry.words);
        }
        // Fails when a status is added or removed, so the other expectations about codes get
        // looked at together with the table.
        QCOMPARE(Wire::AllStatusWords().size(), 12);
    }

    void outcomeOfStatus_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("words");
        QTest::newRow("succ") << QStringLiteral("succ") << int(Wire::Outcome::Accepted) << QStringLiteral("received");
        // The outcome ignores case for "succ", as ReportRows does, so the counts and the rows
        // agree. The words are looked up exactly, so the code itself is shown instead of
        // "received".
        QTest::newRow("SUCCESS counts as the rows count it")
            << QStringLiteral("SUCC") << int(Wire::Outcome::Accepted) << QStringLiteral("SUCC");
        QTest::newRow("pend") << QStringLiteral("pend") << int(Wire::Outcome::Pending)
                              << QStringLiteral("received and waiting for the key check");
        QTest::newRow("nkey") << QStringLiteral("nkey") << int(Wire::Outcome::NotAccepted)
                              << QStringLiteral("key file not found");
        QTest::newRow("refu") << QStringLiteral("refu") << int(Wire::Outcome::NotAccepted) << QStringLiteral("refused");
        QTest::newRow("rate") << QStringLiteral("rate") << int(Wire::Outcome::NotAccepted)
                              << QStringLiteral("rate-limited, try later");
        QTest::newRow("tout") << QStringLiteral("tout") << int(Wire::Outcome::NotAccepted)
                              << QStringLiteral("timed out");
        QTest::newRow("down") << QStringLiteral("down") << int(Wire::Outcome::NotAccepted)
                              << QStringLiteral("could not be reached");
        QTest::newRow("fail") << QStringLiteral("fail") << int(Wire::Outcome::NotAccepted) << QStringLiteral("failed");
        QTest::newRow("none") << QStringLiteral("none") << int(Wire::Outcome::NotSent)
                              << QStringLiteral("no public channel, nothing was sent");
        QTest::newRow("nfed") << QStringLiteral("nfed") << int(Wire::Outcome::NotSent)
                              << QStringLiteral("no feed found");
        // A code the table does not know counts as not accepted and serves as its own description,
        // so the user still sees what the service sent.
        QTest::newRow("unknown code as it stands")
            << QStringLiteral("wxyz") << int(Wire::Outcome::NotAccepted) << QStringLiteral("wxyz");
        // Only "succ" is matched without regard to case; any other code in capitals is treated as
        // unknown.
        QTest::newRow("codes are exact") << QStringLiteral("PEND") << int(Wire::Outcome::NotAccepted)
                                         << QStringLiteral("PEND");
        // An empty status means the service said nothing of this engine, which counts as not sent
        // and not as a refusal.
        QTest::newRow("not reported") << QString() << int(Wire::Outcome::NotSent)
                                      << QStringLiteral("not reported by the service");
    }
    void outcomeOfStatus()
    {
        QFETCH(QString, status);
        QFETCH(int, outcome);
        QFETCH(QString, words);
        QCOMPARE(int(OutcomeOfStatus(status)), outcome);
        QCOMPARE(StatusWordsOf(status), words);
        // Unknown and empty statuses need advice too, so the report never shows an engine without
        // any.
        QVERIFY(!StatusAdviceOf(status).isEmpty());
    }

    // Results.dat's pairs with the slots' ticks: only ticked engines are
    // counted and listed, in groups, and the counts add up to the ticked ones.
    void outcomesFromResults()
    {
        const QStringList captions {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                                    QStringLiteral("E"), QStringLiteral("F"), QStringLiteral("G")};
        // E has no status and G succeeded, but neither is ticked below, so neither may show up in
        // the counts or the list.
        const QList<QByteArray> statuses {"none", "succ", "pend", "refu", "", "fail", "succ"};
        // This variable name compiles only while Qt's slots macro is switched off, which is also
        // why the class header has to say Q_SLOTS.
        QList<EngineSlot> slots;
        for (const QString &caption : captions)
            slots.append({caption,
                          caption == QLatin1String("E") || caption == QLatin1String("G") ? TickState::Clear
                                                                                         : TickState::Ticked});
        // Outcomes come in the order of the slots, unticked ones included, so index 2 is C and
        // index 4 is E.
        const QList<EngineOutcome> outcomes = OutcomesFromResults(
            TextFile::SplitLines(ResultsFileBytes(captions, statuses)), slots);
        QCOMPARE(outcomes.size(), captions.size());
        QCOMPARE(outcomes.at(2).caption, QStringLiteral("C"));
        QCOMPARE(outcomes.at(2).status, QStringLiteral("pend"));
        QVERIFY(!outcomes.at(4).ticked);

        const ReportSummary summary = SummariseOutcomes(outcomes);
        // 1 accepted (B) + 1 pending (C) + 2 not accepted (D and F) + 1 not sent (A) = 5 ticked.
        // G's success is left out because G is not ticked.
        QCOMPARE(summary.ticked, 5);
        QCOMPARE(summary.accepted, 1);
        QCOMPARE(summary.pending, 1);
        QCOMPARE(summary.notAccepted, 2);
        QCOMPARE(summary.notSent, 1);

        QStringList listed;
        for (const EngineOutcome &outcome : NotAcceptedOutcomes(outcomes))
            listed.append(outcome.caption);
        // The list goes by group and not by slot: pending first, then not accepted, then not sent,
        // with the slots' order kept inside a group. A comes first among the slots but is last
        // here, and the accepted B is missing.
        QCOMPARE(listed,
                 QStringList({QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("F"), QStringLiteral("A")}));
        QVERIFY(NeedsKeyFile(outcomes));
        // C's "pend" is what asked for the key file, so unticking C settles it. Giving the ticked
        // D the status "nkey" asks for it again; the plain refusal D had before did not.
        QList<EngineOutcome> noKeyTrouble = outcomes;
        noKeyTrouble[2].ticked = false;
        QVERIFY(!NeedsKeyFile(noKeyTrouble));
        noKeyTrouble[3].status = QStringLiteral("nkey");
        QVERIFY(NeedsKeyFile(noKeyTrouble));
    }

    void fillReportParts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<QString>("filled");
        // Holds each of the four top-level parts once, with the row part nested inside Not
        // Accepted. The dot at the end shows that text behind the last part is kept.
        const QString parts = QStringLiteral(
            "<!--Begin Summary-->[{{ticked}}={{accepted}}+{{pending}}+{{notaccepted}}+{{notsent}}]<!--End Summary-->"
            "<!--Begin Not Accepted-->(<!--Begin Not Accepted Row-->{{caption}}|{{status}}|{{code}}|{{kind}};"
            "<!--End Not Accepted Row-->)<!--End Not Accepted-->"
            "<!--Begin Key-->{{keyfile}}:{{key}}@{{keyaddress}}<!--End Key-->"
            "<!--Begin Previous-->{{previouslink}} {{previoustime}}<!--End Previous-->.");
        // Worked from the outcomes in fillReportParts(): A is accepted and only counted, B is
        // pending, C has an unknown status and D was not sent, so 4 = 1+1+1+1. E is not ticked and
        // appears nowhere. Captions and unknown codes are escaped.
        const QString rows = QStringLiteral(
            "[4=1+1+1+1](B &amp; Co|received and waiting for the key check|pend|pending;"
            "&lt;i&gt;C|&lt;b&gt;|&lt;b&gt;|notaccepted;D|no public channel, nothing "
            "was sent|none|notsent;)");
        QTest::newRow("every part") << parts << true
                                    << rows
                + QStringLiteral("k.txt:0a1b2c3d@http://s.example/k.txt"
                                 "History/Report-1.htm &quot;then&quot;.");
        // Without a key the whole key part goes, markers included, although the pending B would
        // call for it.
        QTest::newRow("no key known: no key part")
            << parts << false << rows + QStringLiteral("History/Report-1.htm &quot;then&quot;.");
        // The same part may occur more than once and is filled each time: 4 ticked in the first, 1
        // not sent in the second.
        QTest::newRow("markers in any case, twice")
            << QStringLiteral("<!--BEGIN summary-->{{ticked}}<!--end SUMMARY--> <!--Begin Summary-->"
                              "{{notsent}}<!--End Summary-->")
            << false << QStringLiteral("4 1");
        // The Summary markers go because that part is complete. An unknown field, a field without
        // closing braces and a part without its end marker stay as written, even though a key is
        // known here.
        QTest::newRow("unknown fields and unended parts stay")
            << QStringLiteral("<!--Begin Summary-->{{other}} {{ticked<!--End Summary--><!--Begin Key-->{{key}}") << true
            << QStringLiteral("{{other}} {{ticked<!--Begin Key-->{{key}}");
        // Fields are filled only inside a part, so braces elsewhere in a template are left as they
        // are.
        QTest::newRow("a template without parts is left alone")
            << QStringLiteral("\r\n<p>{{ticked}} Not accepted</p>\r\n") << true
            << QStringLiteral("\r\n<p>{{ticked}} Not accepted</p>\r\n");
    }
    void fillReportParts()
    {
        QFETCH(QString, text);
        QFETCH(bool, withKey);
        QFETCH(QString, filled);
        ReportExtras extras;
        // One outcome for each case: "Succ" in mixed case, a pending one, an unknown status
        // holding markup, one never sent and one not ticked.
        extras.outcomes = {{QStringLiteral(" A "), QStringLiteral("Succ"), true},
                           {QStringLiteral("B & Co"), QStringLiteral("pend"), true},
                           {QStringLiteral("<i>C"), QStringLiteral("<b>"), true},
                           {QStringLiteral("D"), QStringLiteral("none"), true},
                           {QStringLiteral("E"), QStringLiteral("refu"), false}};
        if (withKey)
            extras.key = {QStringLiteral("0a1b2c3d"), QStringLiteral("k.txt"),
                          QStringLiteral("http://s.example/k.txt")};
        extras.previousLink = QStringLiteral("History/Report-1.htm");
        extras.previousTime = QStringLiteral("\"then\"");
        QCOMPARE(FillReportParts(text, extras), filled);
    }

    void parseSitePages_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("found");
        QTest::addColumn<qint64>("waiting");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("problems");
        QTest::addColumn<QString>("keyProblem");
        // Values are percent-encoded, so %20 comes out as a blank in the reason and the retry
        // time. Fields are separated by semicolons.
        const QByteArray counts = "<!--gfdpages=\"found=25000;due=25001;sent=20000;unchanged=3;dropped=7;"
                                  "waiting=5001;reason=not%20on%20the%20site;retry=2031-01-01%2000:02:00%20UTC;"
                                  "nositemap=0\"-->";
        QTest::newRow("no markers: an older service")
            << QByteArray("<p>hello</p>") << false << qint64(0) << qint64(0) << QString() << QStringList() << QString();
        QTest::newRow("counts") << counts << true << qint64(25000) << qint64(5001) << "not on the site" << QStringList()
                                << QString();
        // The second problem encodes its quote and the closing angle bracket; written plainly they
        // would form the marker's own end and cut the value short. Decoded, the text holds comma,
        // quote and end sign as they were.
        QTest::newRow("markers in any case, problems and the key")
            << QByteArray(
                   "<!--GFDPAGES=\"found=0;due=1;sent=0;nositemap=1\"-->\n<!--gfdsitemapproblem=\"http://s.example/"
                   "a.xml: not found\"-->\n<!--GfdSitemapProblem=\"http://s.example/b.xml%3A %2C%22--%3E\"-->"
                   "<!--gfdkeyproblem=\"http://s.example/k.txt holds %22x%22 instead of the key\"-->")
            << true << qint64(0) << qint64(0) << QString()
            << QStringList {QStringLiteral("http://s.example/a.xml: not found"),
                            QStringLiteral("http://s.example/b.xml: ,\"-->")}
            << QStringLiteral("http://s.example/k.txt holds \"x\" instead of the key");
        // One bad count makes the whole marker count as absent; the valid due=1 is not kept on its
        // own.
        QTest::newRow("a count that is no number") << QByteArray("<!--gfdpages=\"found=12a;due=1\"-->") << false
                                                   << qint64(0) << qint64(0) << QString() << QStringList() << QString();
        QTest::newRow("a negative count") << QByteArray("<!--gfdpages=\"found=-1\"-->") << false << qint64(0)
                                          << qint64(0) << QString() << QStringList() << QString();
        QTest::newRow("not closed") << QByteArray("<!--gfdpages=\"found=1") << false << qint64(0) << qint64(0)
                                    << QString() << QStringList() << QString();
        QByteArray many = counts;
        QStringList ten;
        // Twelve problems are added and only the first ones, up to the limit, are expected, in
        // page order. The row tests the limit only while twelve is more than it.
        for (int i = 0; i < 12; ++i) {
            many += "<!--gfdsitemapproblem=\"f" + QByteArray::number(i) + "\"-->";
            if (i < Wire::MaxSitemapProblemMarkers)
                ten.append(QStringLiteral("f%1").arg(i));
        }
        QTest::newRow("problem files capped")
            << many << true << qint64(25000) << qint64(5001) << "not on the site" << ten << QString();
    }
    void parseSitePages()
    {
        QFETCH(QByteArray, page);
        const SitePagesInfo info = ParseSitePages(page);
        // QTEST fetches the named column itself, so its text has to match the name given to
        // addColumn.
        QTEST(info.present, "present");
        QTEST(info.found, "found");
        QTEST(info.waiting, "waiting");
        QTEST(info.droppedReason, "reason");
        QTEST(info.problemFiles, "problems");
        QTEST(info.keyProblem, "keyProblem");
        // These fields have no column because a single row sets them. The check is tied to that
        // row's name, so renaming the row would silently skip it.
        if (QTest::currentDataTag() == QByteArray("counts")) {
            QCOMPARE(info.due, 25001);
            QCOMPARE(info.sent, 20000);
            QCOMPARE(info.unchanged, 3);
            QCOMPARE(info.dropped, 7);
            QCOMPARE(info.retryAfter, QStringLiteral("2031-01-01 00:02:00 UTC"));
            QVERIFY(!info.noSitemap);
        }
    }

    // The pages live though no longer listed, and the checks since the last
    // submission: read when the reply has them, passed over by a reply
    // without them, and left alone when a value cannot be taken.
    void parseChecksSince_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<bool>("present"); // the page counts
        QTest::addColumn<qint64>("live");
        // "from|checked|announced|moved|removed|unchanged|noindex|canonical|failed"; empty: not present
        QTest::addColumn<QString>("since");
        const QByteArray pages = "<!--gfdpages=\"found=9;due=3;sent=2;live=4;nositemap=0\"-->\n";
        // The counts add up: 7 announced + 100 unchanged + 3 noindex + 2 canonical + 8 failed =
        // 120 checked. Moved and removed are part of the 7 announced. The %2D sequences decode to
        // the dashes of the date.
        const QByteArray since = "<!--gfdsince=\"from=2027%2D01%2D02 10:00:00 UTC;checked=120;announced=7;moved=2;"
                                 "removed=1;unchanged=100;noindex=3;canonical=2;failed=8\"-->\n";
        // The time comes back as ISO text with a Z, so it must have been read as UTC; the counts
        // follow in the order of the column comment above.
        const QString read = QStringLiteral("2027-01-02T10:00:00Z|120|7|2|1|100|3|2|8");
        QTest::newRow("both") << pages + since << true << qint64(4) << read;
        QTest::newRow("an older service: neither")
            << QByteArray("<!--gfdpages=\"found=9;due=3;sent=2;nositemap=0\"-->") << true << qint64(0) << QString();
        // The replacement works on a temporary copy, so the rows do not affect one another.
        // Services may add fields such as later=x without breaking this reader.
        QTest::newRow("fields not known passed over")
            << pages + QByteArray(since).replace("checked=120;", "checked=120;later=x;") << true << qint64(4) << read;
        QTest::newRow("marker in any case")
            << pages + QByteArray(since).replace("gfdsince", "GfdSince") << true << qint64(4) << read;
        // A bad count in the pages marker drops that marker, and the checks go with it although
        // their own marker is sound.
        QTest::newRow("a live count that is no number")
            << QByteArray("<!--gfdpages=\"found=9;live=x\"-->") + since << false << qint64(0) << QString();
        // The other way round, a bad value in the checks drops only the checks; the page counts
        // stay, with 4 live pages. The rows down to the unclosed marker follow this rule.
        QTest::newRow("a negative count since")
            << pages + QByteArray(since).replace("failed=8", "failed=-8") << true << qint64(4) << QString();
        // Qt's number parsing would take +2 as 2, so a sign has to be refused separately.
        QTest::newRow("a count since with a sign")
            << pages + QByteArray(since).replace("moved=2", "moved=+2") << true << qint64(4) << QString();
        QTest::newRow("a time that is no time")
            << pages + QByteArray(since).replace("10:00:00", "25:00:00") << true << qint64(4) << QString();
        // A time without its zone could be taken for local time, so it is refused instead of being
        // guessed.
        QTest::newRow("a time without its zone")
            << pages + QByteArray(since).replace(" UTC", "") << true << qint64(4) << QString();
        QTest::newRow("no time") << pages + QByteArray(since).replace("from=2027%2D01%2D02 10:00:00 UTC;", "") << true
                                 << qint64(4) << QString();
        // Zero checks leave nothing to tell, so the part counts as absent even though the other
        // counts are set.
        QTest::newRow("none checked") << pages + QByteArray(since).replace("checked=120", "checked=0") << true
                                      << qint64(4) << QString();
        // The last 5 characters are the closing quote, the three characters of the comment's end
        // and the line feed, so the marker is left open.
        QTest::newRow("not closed") << pages + since.left(since.size() - 5) << true << qint64(4) << QString();
        QTest::newRow("without the page counts") << since << false << qint64(0) << QString();
    }
    void parseChecksSince()
    {
        QFETCH(QByteArray, page);
        const SitePagesInfo info = ParseSitePages(page);
        QTEST(info.present, "present");
        QTEST(info.live, "live");
        const ChecksSinceInfo &s = info.since;
        // All values are put into one string, so a failure shows the whole set at once. An empty
        // string stands for checks that are not present.
        const QString since = s.present
            ? QStringList {s.from.toString(Qt::ISODate), QString::number(s.checked),   QString::number(s.announced),
                           QString::number(s.moved),     QString::number(s.removed),   QString::number(s.unchanged),
                           QString::number(s.noindex),   QString::number(s.canonical), QString::number(s.failed)}
                  .join(QLatin1Char('|'))
            : QString();
        QTEST(since, "since");
    }

    void checksSinceText_data()
    {
        QTest::addColumn<QList<qint64>>(
            "counts"); // checked, announced, moved, removed, unchanged, noindex, canonical, failed
        QTest::addColumn<QString>("text");
        const QString on = QStringLiteral("Since your last submission on 2027-01-02 10:00 UTC, ");
        // Moved and removed stand in brackets behind announced because they are included in it: 7
        // announced, of which 2 moved and 1 was removed.
        QTest::newRow("everything") << QList<qint64> {120, 7, 2, 1, 100, 3, 2, 8}
                                    << on
                + QStringLiteral("120 pages were checked: 7 announced (2 moved, 1 removed), "
                                 "100 unchanged, 3 noindex, 2 canonical elsewhere, 8 failed.");
        // A count of 0 takes its words with it, inside the brackets too; the row after this one
        // loses the brackets altogether.
        QTest::newRow("counts of 0 left out")
            << QList<qint64> {5, 2, 0, 2, 3, 0, 0, 0}
            << on + QStringLiteral("5 pages were checked: 2 announced (2 removed), 3 unchanged.");
        QTest::newRow("announced, none moved or removed")
            << QList<qint64> {4, 4, 0, 0, 0, 0, 0, 0} << on + QStringLiteral("4 pages were checked: 4 announced.");
        // With no other count the sentence ends after the number checked, without a colon, and one
        // page takes the singular.
        QTest::newRow("one page, nothing to say of it")
            << QList<qint64> {1, 0, 0, 0, 0, 0, 0, 0} << on + QStringLiteral("1 page was checked.");
        // An empty list leaves the struct in its default state, with present false, and that gives
        // no text.
        QTest::newRow("not present") << QList<qint64>() << QString();
    }
    void checksSinceText()
    {
        QFETCH(QList<qint64>, counts);
        ChecksSinceInfo since;
        if (!counts.isEmpty()) {
            // 11:00:59 at one hour ahead of UTC is told as 10:00 UTC, with the seconds cut off and
            // not rounded up.
            since.present = true;
            // A time given in another zone is told in UTC.
            since.from = QDateTime(QDate(2027, 1, 2), QTime(11, 0, 59), QTimeZone(3600));
            // Pointers in the order of the data column, so that the loop can fill the fields by
            // index. A row must not hold more than these eight counts.
            qint64 *fields[] = {&since.checked,   &since.announced, &since.moved,     &since.removed,
                                &since.unchanged, &since.noindex,   &since.canonical, &since.failed};
            for (qsizetype i = 0; i < counts.size(); ++i)
                *fields[i] = counts.at(i);
        }
        QTEST(ChecksSinceText(since), "text");
    }

    // A submission's own checks in a sentence, counts of 0 left out.
    void pageChecksText_data()
    {
        QTest::addColumn<QList<qint64>>("counts"); // checked, moved, removed, noindex, canonical, failed, waiting
        QTest::addColumn<QString>("text");
        QTest::newRow("everything")
            << QList<qint64> {120, 2, 1, 3, 2, 8, 5}
            << QStringLiteral("120 pages were checked before they were announced: 2 announced as moved, 1 announced "
                              "as removed, 3 skipped as noindex, 2 skipped as their canonical address is another "
                              "page, 8 with no usable answer. 5 pages wait for a check; they go once checked.");
        QTest::newRow("all announced") << QList<qint64> {4, 0, 0, 0, 0, 0, 0}
                                       << QStringLiteral("4 pages were checked before they were announced.");
        // Each sentence takes its own singular: "was checked before it was announced" and "waits
        // for a check; it goes once checked".
        QTest::newRow("one, and one waiting")
            << QList<qint64> {1, 0, 0, 1, 0, 0, 1}
            << QStringLiteral("1 page was checked before it was announced: 1 skipped as noindex. 1 page waits for "
                              "a check; it goes once checked.");
        // Waiting pages alone are reason enough for a text, so the first sentence then speaks of 0
        // pages in the plural.
        QTest::newRow("none checked, some waiting")
            << QList<qint64> {0, 0, 0, 0, 0, 0, 3}
            << QStringLiteral("0 pages were checked before they were announced. 3 pages wait for a check; they go "
                              "once checked.");
        // Only when nothing was checked and nothing waits is there no text at all.
        QTest::newRow("no checks") << QList<qint64> {0, 0, 0, 0, 0, 0, 0} << QString();
    }
    void pageChecksText()
    {
        QFETCH(QList<qint64>, counts);
        SitePagesInfo pages;
        pages.present = true;
        // Same order as the counts column; a field moved here without moving it there would put
        // numbers under the wrong words.
        qint64 *fields[] = {&pages.checked,   &pages.moved,       &pages.removed,     &pages.noindex,
                            &pages.canonical, &pages.checkFailed, &pages.checkWaiting};
        for (qsizetype i = 0; i < counts.size(); ++i)
            *fields[i] = counts.at(i);
        QTEST(PageChecksText(pages), "text");
    }

    void fillPagesPart_data()
    {
        QTest::addColumn<bool>("noSitemap");
        QTest::addColumn<qint64>("waiting");
        QTest::addColumn<bool>("trouble");
        QTest::addColumn<QString>("filled");
        // The brackets read found, sent/due, unchanged and dropped. Dropped is not set in this
        // test, so it shows 0 and the part about dropped pages is left out.
        QTest::newRow("everything sent") << false << qint64(0) << false << "[9 3/4 5 0]";
        QTest::newRow("no sitemap") << true << qint64(0) << false << "[9 3/4 5 0](none)";
        // The retry part is nested in the waiting part and appears only with a retry time; its
        // ampersand is escaped.
        QTest::newRow("waiting, after a date")
            << false << qint64(1) << false << "[9 3/4 5 0](1 until 2031-01-01 &amp; later)";
        // The outer angle brackets come from the template and stay plain, while those around k
        // come from the key problem and are escaped. The row part is repeated for each problem
        // file.
        QTest::newRow("key file and problem files")
            << false << qint64(0) << true << "[9 3/4 5 0]!&lt;k&gt;!<a.xml: gone;b.xml: &quot;bad&quot;;>";
    }
    void fillPagesPart()
    {
        QFETCH(bool, noSitemap);
        QFETCH(qint64, waiting);
        QFETCH(bool, trouble);
        ReportExtras extras;
        extras.pages.present = true;
        extras.pages.found = 9;
        extras.pages.sent = 3;
        extras.pages.due = 4;
        extras.pages.unchanged = 5;
        extras.pages.noSitemap = noSitemap;
        extras.pages.waiting = waiting;
        if (waiting > 0)
            extras.pages.retryAfter = QStringLiteral("2031-01-01 & later");
        if (trouble) {
            extras.pages.keyProblem = QStringLiteral("<k>");
            extras.pages.problemFiles = {QStringLiteral("a.xml: gone"), QStringLiteral("b.xml: \"bad\"")};
        }
        // The parts are nested, and a part goes with everything inside it when its condition is
        // not met. The outer Pages part depends on whether the reply had page counts.
        const QString text = QStringLiteral(
            "<!--Begin Pages-->[{{found}} {{sent}}/{{due}} {{unchanged}} {{dropped}}]"
            "<!--Begin Pages No Sitemap-->(none)<!--End Pages No Sitemap-->"
            "<!--Begin Pages Dropped-->{{dropped}} {{droppedreason}}<!--End Pages Dropped-->"
            "<!--Begin Pages Waiting-->({{waiting}}<!--Begin Pages Retry--> until {{retryafter}}<!--End Pages Retry-->)"
            "<!--End Pages Waiting-->"
            "<!--Begin Pages Key Problem-->!{{keyproblem}}!<!--End Pages Key Problem-->"
            "<!--Begin Pages Problem Files--><<!--Begin Pages Problem File Row-->{{problemfile}};"
            "<!--End Pages Problem File Row-->><!--End Pages Problem Files-->"
            "<!--End Pages-->");
        QTEST(FillReportParts(text, extras), "filled");
        // A template without the live pages and the checks since the last
        // submission gives what it gave before they were told.
        ReportExtras told = extras;
        told.pages.live = 2;
        // Filled by position: 3 checked, 1 announced, 2 unchanged. The eight counts share one
        // type, so reordering the struct's fields would still compile but change what these
        // numbers mean.
        told.pages.since = {true, QDateTime(QDate(2027, 1, 2), QTime(10, 0), Qt::UTC), 3, 1, 0, 0, 2, 0, 0, 0};
        QTEST(FillReportParts(text, told), "filled");
        // One with them shows them, each part only when it has something to tell.
        const QString parts = QStringLiteral(
            "<!--Begin Pages-->{{live}}<!--Begin Pages Live-->(live)<!--End Pages Live-->"
            "<!--Begin Pages Since-->[{{since}}]<!--End Pages Since-->"
            "<!--End Pages-->");
        QCOMPARE(FillReportParts(parts, told),
                 QStringLiteral("2(live)[Since your last submission on 2027-01-02 10:00 UTC, 3 pages were checked: 1 "
                                "announced, 2 unchanged.]"));
        // The bare live field still prints its 0, while the parts for live pages and for the
        // checks are gone because they have nothing to tell.
        QCOMPARE(FillReportParts(parts, extras), QStringLiteral("0"));
        // Without the counts in the reply the part goes, markers and all.
        extras.pages.present = false;
        QCOMPARE(FillReportParts(QStringLiteral("a") + text + QStringLiteral("b"), extras), QStringLiteral("ab"));
    }

    // The grouped table of the pages that did not go, from a fixture reply
    // and the list its token fetched: refused first, then not sent in the
    // contract's order of reasons, then a word the contract does not know;
    // every value from the service escaped, its braces too.
    void pageListTable()
    {
        const TextFile::ReadResult reply = TextFile::ReadBytes(
            QStringLiteral(QUILLOMAT_FIXTURES_DIR "/PageListReply.htm"));
        QVERIFY(reply.ok());
        // The counts and the token are both read from the fixture reply. The token is only
        // compared here; the list itself comes from a file next to the reply.
        const SubmissionReply read = ReadSubmissionReply(reply.bytes, {}, QStringLiteral("www.site.example"));
        QCOMPARE(read.pageListToken, QByteArray("0123456789abcdef0123456789abcdef"));
        const TextFile::ReadResult csv = TextFile::ReadBytes(QStringLiteral(QUILLOMAT_FIXTURES_DIR "/Pages.csv"));
        QVERIFY(csv.ok());
        QString problem;
        const std::optional<PageListSummary> list = SummarisePageList(csv.bytes, &problem);
        QVERIFY2(list, qPrintable(problem));
        // 2 pages taken and 7 not taken, the latter spread over the six groups expected below.
        QCOMPARE(list->rows, 9);

        ReportExtras extras;
        extras.pages = read.pages;
        extras.pageList = list;
        extras.pageListLink = QStringLiteral("Pages.csv");
        // Each reason starts on a new line, and its pages are separated by semicolons with tildes
        // between their fields, so an empty detail or date shows up as two tildes side by side.
        const QString text = QStringLiteral(
            "<!--Begin Pages-->P{{found}}<!--Begin Pages List-->[{{pagelistrows}}<!--Begin Pages List File-->"
            "|{{pagelistlink}}<!--End Pages List File-->]<!--Begin Pages Not Taken--><!--Begin Pages Reason-->"
            "\n({{outcome}}/{{reasonword}}/{{reason}}:{{reasoncount}}<!--Begin Pages Reason Row--> "
            "{{url}}~{{detail}}~{{lastmod}}~{{time}};<!--End Pages Reason Row--><!--Begin Pages Reason More--> "
            "+{{more}}<!--End Pages Reason More-->)<!--End Pages Reason--><!--End Pages Not Taken-->"
            "<!--End Pages List--><!--Begin Pages List Problem-->!{{pagelistproblem}}!<!--End Pages List Problem-->"
            "<!--End Pages-->");
        // The service's own braces come out as character references, so text such as {{more}}
        // cannot be taken for a field of the template. A line break inside a detail is kept. The
        // last reason has no wording of its own and is shown as it was sent.
        const QString expected = QStringLiteral(
            "P9[9|Pages.csv]"
            "\n(refused/422/refused by the endpoint (422):1 https://www.site.example/q?a=1,2&amp;b=&lt;x&gt;~"
            "the endpoint said &quot;no&quot; &#123;&#123;more&#125;&#125;\r\nsecond line~2027-01-01~"
            "2027-01-03T06:50:02Z;)"
            "\n(refused/403/refused by the endpoint (403):1 https://www.site.example/caf%C3%A9~Forbidden~2027-01-02~"
            "2027-01-03T06:50:02Z;)"
            "\n(not sent/unchanged/not changed since it was last taken:1 https://www.site.example/old.html~~"
            "2026-11-30~2027-01-03T06:50:01Z;)"
            "\n(not sent/robots/blocked by robots.txt:2 https://www.site.example/private/~Disallow: /private/~"
            "2026-12-01~2027-01-03T06:50:01Z; https://www.site.example/private/a.html~Disallow: /private/~"
            "2026-12-01~2027-01-03T06:50:01Z;)"
            "\n(not sent/over a cap/over the number of pages sent at a time:1 "
            "https://www.site.example/&lt;script&gt;alert(1)&lt;/script&gt;~cap 500 met~~2027-01-03T06:50:03Z;)"
            "\n(not sent/a reason to come/a reason to come:1 https://www.site.example/later.html~~~"
            "2027-01-03T06:50:04Z;)");
        QCOMPARE(FillReportParts(text, extras), expected);

        // Every page counted by its reason, taken ones too.
        const QList<std::pair<QString, qint64>> byReason = {
            {QStringLiteral("changed"), 1}, {QStringLiteral("new"), 1},
            {QStringLiteral("robots"), 2},  {QStringLiteral("unchanged"), 1},
            {QStringLiteral("422"), 1},     {QStringLiteral("over a cap"), 1},
            {QStringLiteral("403"), 1},     {QStringLiteral("a reason to come"), 1}};
        QCOMPARE(list->byReason, byReason);

        // Pages.csv not written: no link. The list not fetched: only the problem.
        extras.pageListLink.clear();
        // Only the link part goes; the row count and the groups behind it stay.
        QVERIFY(FillReportParts(text, extras).startsWith(QLatin1String("P9[9]\n(refused/422/")));
        // Dropping the list removes its whole part, and the problem takes its place with the
        // service's text escaped.
        extras.pageList.reset();
        extras.pageListProblem = QStringLiteral("HTTP/1.1 404 <Not Found>");
        QCOMPARE(FillReportParts(text, extras), QStringLiteral("P9!HTTP/1.1 404 &lt;Not Found&gt;!"));
    }

    // A reason with more pages than the report lists shows the first ones and
    // how many more; a list whose pages all went shows no table.
    void pageListShowsTheFirstHundred()
    {
        QByteArray csv = Wire::PageListCsvHeader();
        // Three pages over the limit, so the expected remainder is 3 whatever the limit is.
        const int count = PagesShownPerReason + 3;
        for (int i = 0; i < count; ++i)
            csv += Wire::PageRowCsv({QStringLiteral("https://s.example/%1").arg(i), QStringLiteral("not sent"),
                                     QStringLiteral("robots"), QString(), QString(), QStringLiteral("t")});
        ReportExtras extras;
        extras.pages.present = true;
        extras.pageList = SummarisePageList(csv);
        QVERIFY(extras.pageList);
        const QString text = QStringLiteral(
            "<!--Begin Pages--><!--Begin Pages List--><!--Begin Pages Not Taken-->"
            "<!--Begin Pages Reason-->{{reasoncount}}:<!--Begin Pages Reason Row-->"
            "{{url}} <!--End Pages Reason Row--><!--Begin Pages Reason More-->+{{more}}"
            "<!--End Pages Reason More--><!--End Pages Reason--><!--End Pages Not Taken-->"
            "<!--End Pages List--><!--End Pages-->");
        const QString filled = FillReportParts(text, extras);
        // The group's count is the full number of pages, not the number listed.
        QVERIFY(filled.startsWith(QStringLiteral("%1:https://s.example/0 ").arg(count)));
        // Addresses are numbered from 0, so the last one shown is one below the limit, directly
        // followed by the remainder.
        QVERIFY(filled.contains(QStringLiteral("https://s.example/%1 +3").arg(PagesShownPerReason - 1)));
        // The first page beyond the limit. The blank behind the number keeps a longer number that
        // starts with the same digits from matching.
        QVERIFY(!filled.contains(QStringLiteral("https://s.example/%1 ").arg(PagesShownPerReason)));
        QCOMPARE(filled.count(QLatin1String("https://")), PagesShownPerReason);

        // A list with only taken pages is still a valid list, but with no group to show even the
        // outer markers leave nothing behind.
        QByteArray taken = Wire::PageListCsvHeader()
            + Wire::PageRowCsv({QStringLiteral("https://s.example/"), QStringLiteral("taken"), QStringLiteral("new"),
                                QString(), QString(), QStringLiteral("t")});
        extras.pageList = SummarisePageList(taken);
        QVERIFY(extras.pageList);
        QCOMPARE(FillReportParts(text, extras), QString());
    }

    // A template without the page list's parts gives the report it gave
    // before, byte for byte, whatever the list holds; the shipped template
    // shows the table and the link.
    void templateWithoutListMarkersIsUnchanged()
    {
        const std::optional<QStringList> lines = TextFile::ReadLines(
            QStringLiteral(QUILLOMAT_ASSETS_DIR "/ReportTemplate.htm"));
        QVERIFY(lines);
        const QString shipped = FillPlaceholders(JoinTemplateLines(*lines), SampleValues());
        // The template as it was before the list: its parts cut out, lines and all.
        const qsizetype from = shipped.indexOf(QLatin1String("\r\n<!--Begin Pages List-->"));
        const QString lastEnd = QStringLiteral("<!--End Pages List Problem-->");
        const qsizetype to = shipped.indexOf(lastEnd);
        // indexOf gives -1 for a marker that is not found, so a renamed marker in the template
        // fails here instead of cutting at a wrong place.
        QVERIFY(from > 0 && to > from);
        // The cut starts at the line break before the first marker and ends directly behind the
        // last one. The break after it stays, so no empty line is left where the parts were.
        const QString older = shipped.left(from) + shipped.mid(to + lastEnd.size());
        QVERIFY(!older.contains(QLatin1String("Pages List")));

        // The two sets of values differ only in the list, its link and its problem, so a
        // difference in the older template's report could come only from these.
        ReportExtras without;
        without.outcomes = {{QStringLiteral("Alpha"), QStringLiteral("succ"), true},
                            {QStringLiteral("Bravo"), QStringLiteral("refu"), true}};
        without.pages = ParseSitePages("<!--gfdpages=\"found=9;due=3;sent=2;unchanged=1;dropped=6;reason=robots\"-->");
        ReportExtras with = without;
        const TextFile::ReadResult csv = TextFile::ReadBytes(QStringLiteral(QUILLOMAT_FIXTURES_DIR "/Pages.csv"));
        QVERIFY(csv.ok());
        with.pageList = SummarisePageList(csv.bytes);
        QVERIFY(with.pageList);
        with.pageListLink = QStringLiteral("Pages.csv");
        with.pageListProblem = QStringLiteral("a problem");
        // Builds the report as head, no rows and tail. The tail is used without a check, so the
        // text passed in must hold the end marker.
        const auto report = [](const QString &text, const ReportExtras &extras) {
            return ReportFileBytes(FillReportParts(ReportHead(text), extras), QString(),
                                   FillReportParts(*ReportTail(text), extras));
        };
        QCOMPARE(report(older, with), report(older, without));
        // Shows that the pages part was really filled; otherwise the comparison above could hold
        // for two reports that both lack it.
        QVERIFY(report(older, with).contains("found in the sitemaps"));

        with.pageListProblem.clear();
        const QByteArray full = report(shipped, with);
        QVERIFY(full.contains("<a href=\"Pages.csv\">Pages.csv</a>"));
        QVERIFY(full.contains("<b>1</b> refused: refused by the endpoint (422)"));
        QVERIFY(full.contains("<td>https://www.site.example/&lt;script&gt;alert(1)&lt;/script&gt;</td>"));
        QVERIFY(!full.contains("{{"));
        QVERIFY(!full.contains("<!--Begin Pages"));
        // No reason in the fixture has more pages than the report lists, so the line about further
        // pages must be gone.
        QVERIFY(!full.contains("more, listed in the file"));
    }

    // When every ticked engine accepted, the table and the key box go, and
    // without an earlier report so does the link.
    void partsLeftOut()
    {
        // B is pending but not ticked, so it calls for neither the table nor the key box. The key
        // is known and still not shown, as no ticked engine needs it.
        ReportExtras extras;
        extras.outcomes = {{QStringLiteral("A"), QStringLiteral("succ"), true},
                           {QStringLiteral("B"), QStringLiteral("pend"), false}};
        extras.key = {QStringLiteral("0a1b2c3d"), QStringLiteral("k.txt"), QStringLiteral("http://s.example/k.txt")};
        QCOMPARE(FillReportParts(QStringLiteral("a<!--Begin Not Accepted-->x<!--Begin Not Accepted Row-->{{caption}}"
                                                "<!--End Not Accepted Row--><!--End Not Accepted-->b<!--Begin Key-->"
                                                "{{key}}<!--End Key-->c<!--Begin Previous-->{{previouslink}}"
                                                "<!--End Previous-->d"),
                                 extras),
                 QStringLiteral("abcd"));
    }

    // The template that comes with the program: its parts are filled after
    // the seven replacements, and the accepted rows sit where they always did.
    void shippedTemplate()
    {
        const std::optional<QStringList> lines = TextFile::ReadLines(
            QStringLiteral(QUILLOMAT_ASSETS_DIR "/ReportTemplate.htm"));
        QVERIFY(lines);
        const QString text = FillPlaceholders(JoinTemplateLines(*lines), SampleValues());
        const std::optional<QString> tail = ReportTail(text);
        QVERIFY(tail);
        ReportExtras extras;
        // Two captions contain the placeholder words Date and Email. They are put in after
        // FillPlaceholders has run, so they must come out unchanged; filling in the other order
        // would rewrite them.
        extras.outcomes = {{QStringLiteral("Alpha Date"), QStringLiteral("succ"), true},
                           {QStringLiteral("Bravo Email"), QStringLiteral("pend"), true},
                           {QStringLiteral("Charlie"), QStringLiteral("rate"), true}};
        extras.key = {QStringLiteral("0a1b2c3d"), QStringLiteral("0a1b2c3d.txt"),
                      QStringLiteral("http://www.site.example/0a1b2c3d.txt")};
        // Only the accepted engine gets a row; the other two have to appear through the Not
        // Accepted table instead.
        const QString rows = ReportRows(TextFile::SplitLines(
            ResultsFileBytes({QStringLiteral("Alpha Date"), QStringLiteral("Bravo Email"), QStringLiteral("Charlie")},
                             {"succ", "pend", "rate"})));
        // The cut comes before the parts are filled, and each piece is filled on its own. A part
        // of the template must therefore lie wholly in the head or wholly in the tail, or its end
        // marker would not be found.
        const QString head = ReportHead(text);
        const QString report = QString::fromUtf8(
            ReportFileBytes(FillReportParts(head, extras), rows, FillReportParts(*tail, extras)));
        // The shipped template must have a CRLF directly behind the begin marker, so that the one
        // extra character of the head is the CR.
        QVERIFY(head.endsWith(QLatin1String("<!--Begin Data-->\r")));
        QVERIFY(report.contains(QStringLiteral("<!--Begin Data-->\r\r\n") + EngineRow(QStringLiteral("Alpha Date"))
                                + QStringLiteral("\r\n\r\n<!--End Data-->")));
        QVERIFY(report.contains(QStringLiteral("<td>Bravo Email</td>")));
        QVERIFY(report.contains(QStringLiteral("rate-limited, try later")));
        QVERIFY(report.contains(QStringLiteral("<code>0a1b2c3d</code>")));
        QVERIFY(report.contains(
            QStringLiteral("3 search engines ticked: 1 accepted, 1 pending, 1 not accepted, 0 not sent.")));
        QVERIFY(!report.contains(QStringLiteral("{{")));
        QVERIFY(!report.contains(QStringLiteral("<!--Begin Previous")));
        QVERIFY(!report.contains(QStringLiteral("<img")));
        // Without page counts in the reply: no Pages part.
        QVERIFY(!report.contains(QStringLiteral("found in the sitemaps")));

        extras.pages = ParseSitePages("<!--gfdpages=\"found=0;due=1;sent=1;unchanged=0;dropped=0;waiting=0;"
                                      "nositemap=1\"-->");
        QVERIFY(extras.pages.present);
        // Head and tail are filled again from the uncut template text with the new extras, because
        // the pieces used for the report have lost their fields. The rows are left out, as these
        // checks look only at the pages part.
        const QString withPages = FillReportParts(head, extras) + FillReportParts(*tail, extras);
        QVERIFY(withPages.contains(QStringLiteral("<b>0</b>found in the sitemaps")));
        QVERIFY(withPages.contains(QStringLiteral("<b>1</b>sent to IndexNow")));
        QVERIFY(withPages.contains(QStringLiteral("No sitemap was found on the site")));
        QVERIFY(!withPages.contains(QStringLiteral("could not be read")));
        QVERIFY(!withPages.contains(QStringLiteral("{{")));
        // This reply says nothing of live pages or earlier checks, so both parts must be absent
        // although the pages part around them is shown.
        QVERIFY(!withPages.contains(QStringLiteral("Since your last submission")));
        QVERIFY(!withPages.contains(QStringLiteral("no longer in the sitemaps")));
        // The live pages and the checks since the last submission, when told.
        extras.pages = ParseSitePages(
            "<!--gfdpages=\"found=9;due=1;sent=1;live=2\"-->"
            "<!--gfdsince=\"from=2027%2D01%2D02 10:00:00 UTC;checked=3;announced=1;unchanged=2\"-->");
        // Makes sure the marker was read, so that a failure below points to the template and not
        // to the parsing.
        QVERIFY(extras.pages.since.present);
        const QString told = FillReportParts(head, extras) + FillReportParts(*tail, extras);
        QVERIFY(told.contains(QStringLiteral("<p class=\"pages-note\">Since your last submission on 2027-01-02 10:00 "
                                             "UTC, 3 pages were checked: 1 announced, 2 unchanged.</p>")));
        QVERIFY(told.contains(QStringLiteral("2 pages are no longer in the sitemaps but still answer")));
        QVERIFY(!told.contains(QStringLiteral("{{")));
        QVERIFY(!told.contains(QStringLiteral("<!--Begin Pages")));
    }
};

QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
