#include "service_client/SubmissionReport.h"

#include "service_client/SubmissionRun.h"
#include "shared/TextFile.h"

#include <QTest>

namespace {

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

class TestReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void escapeHtml()
    {
        QCOMPARE(EscapeHtml(QStringLiteral("<a href=\"x\">Tom's & Jerry</a>")),
                 QStringLiteral("&lt;a href=&quot;x&quot;&gt;Tom&#39;s &amp; Jerry&lt;/a&gt;"));
        QCOMPARE(EscapeHtml(QStringLiteral("plain caf\u00e9")), QStringLiteral("plain caf\u00e9"));
    }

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

        QTest::newRow("all seven")
            << QStringLiteral("Date|SiteName|SiteAddress|Software Version|Profile Version|SubmissionURL|Email")
            << values
            << QStringLiteral("Monday, 2 June 2025 10:11:12|Norvexa|www.norvexa.example|3.0.2|"
                              "01/06/2025 09:00:00|www.site.example|me@site.example");
        QTest::newRow("every occurrence, inside words too")
            << QStringLiteral("<h1>Email Date</h1>ValiDate: Date; Updated; Emails") << values
            << QStringLiteral("<h1>me@site.example Monday, 2 June 2025 10:11:12</h1>"
                              "ValiMonday, 2 June 2025 10:11:12: Monday, 2 June 2025 10:11:12; Updated; me@site.examples");
        QTest::newRow("case-sensitive") << QStringLiteral("date EMAIL email") << values
                                        << QStringLiteral("date EMAIL email");
        {
            ReportValues v = values;
            v.submissionUrl = QStringLiteral("Email.example/Date");
            v.dateTime = QStringLiteral("SiteName");
            QTest::newRow("inserted text is not looked at again")
                << QStringLiteral("[SubmissionURL] [Date] [Email]") << v
                << QStringLiteral("[Email.example/Date] [SiteName] [me@site.example]");
        }
        {
            ReportValues v = values;
            v.submissionUrl = QStringLiteral("x.example/?a=1&b=<script>");
            v.email = QStringLiteral("\"me\"@x");
            QTest::newRow("values escaped")
                << QStringLiteral("SubmissionURL Email") << v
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

    void headAndTail_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("head");
        QTest::addColumn<bool>("hasTail");
        QTest::addColumn<QString>("tail");
        QTest::newRow("markers on their own lines")
            << QStringLiteral("\r\nA\r\n<!--Begin Data-->\r\n<!--End Data-->\r\nB")
            << QStringLiteral("\r\nA\r\n<!--Begin Data-->\r") << true
            << QStringLiteral("\r\n<!--End Data-->\r\nB");
        QTest::newRow("markers in other case")
            << QStringLiteral("\r\n<!--BEGIN data-->x<!--end DATA-->")
            << QStringLiteral("\r\n<!--BEGIN data-->x") << true << QStringLiteral(">x<!--end DATA-->");
        QTest::newRow("no begin marker: the first 17 characters")
            << QStringLiteral("\r\n0123456789abcdefghij\r\n<!--End Data-->")
            << QStringLiteral("\r\n0123456789abcde") << true << QStringLiteral("\r\n<!--End Data-->");
        QTest::newRow("no end marker")
            << QStringLiteral("\r\n<!--Begin Data-->\r\nB") << QStringLiteral("\r\n<!--Begin Data-->\r")
            << false << QString();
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
        const std::optional<QString> cut = ReportTail(text);
        QCOMPARE(cut.has_value(), hasTail);
        if (hasTail)
            QCOMPARE(*cut, tail);
    }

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

    void reportRows_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("engines");
        QTest::newRow("SUCCESS and Succ count, suc does not")
            << QStringList{QStringLiteral("A"), QStringLiteral("SUCCESS"), QStringLiteral("B"),
                           QStringLiteral("suc"), QStringLiteral("C"), QStringLiteral("Succ"),
                           QStringLiteral("D"), QStringLiteral("fail"), QString()}
            << QStringList{QStringLiteral("A"), QStringLiteral("C")};
        QTest::newRow("last pair without a line after it is not used")
            << QStringList{QStringLiteral("A"), QStringLiteral("succ"), QStringLiteral("B"), QStringLiteral("succ")}
            << QStringList{QStringLiteral("A")};
        QTest::newRow("odd line after the last pair")
            << QStringList{QStringLiteral("A"), QStringLiteral("xsuccx"), QStringLiteral("B")}
            << QStringList{QStringLiteral("A")};
        QTest::newRow("empty") << QStringList{} << QStringList{};
        QTest::newRow("one pair only") << QStringList{QStringLiteral("A"), QStringLiteral("succ")}
                                       << QStringList{};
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
            statuses.append(i % 13 == 0 || i == 39 ? QByteArray("Succ") : QByteArray("Fail"));
        }
        const QStringList lines = TextFile::splitLines(ResultsFileBytes(captions, statuses));
        QCOMPARE(lines.size(), 81);
        const QString rows = ReportRows(lines);
        QCOMPARE(rows, EngineRow(QStringLiteral("Engine 0")) + EngineRow(QStringLiteral("Engine 13"))
                           + EngineRow(QStringLiteral("Engine 26")) + EngineRow(QStringLiteral("Engine 39")));
    }

    void workedExample()
    {
        const QString text = FillPlaceholders(
            JoinTemplateLines({QStringLiteral("A"), QStringLiteral("<!--Begin Data-->"),
                               QStringLiteral("<!--End Data-->"), QStringLiteral("B")}),
            SampleValues());
        const QString rows = EngineRow(QStringLiteral("Alpha"));
        const std::optional<QString> tail = ReportTail(text);
        QVERIFY(tail);
        const QByteArray report = ReportFileBytes(ReportHead(text), rows, *tail);
        const QByteArray expected = "\r\nA\r\n<!--Begin Data-->\r\r\n" + rows.toUtf8()
            + "\r\n\r\n<!--End Data-->\r\nB\r\n";
        QCOMPARE(report, expected);
    }

    void reportWithoutTailEndsAfterRows()
    {
        QCOMPARE(ReportFileBytes(QStringLiteral("H"), QStringLiteral("R"), QString()),
                 QByteArray("H\r\nR\r\n\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
