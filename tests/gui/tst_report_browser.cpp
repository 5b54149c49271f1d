// The shipped report template, filled for a submission with long captions and
// every kind of outcome, as a real browser lays it out at the width of an A4
// page: nothing wider than the page, no picture that does not load. Also
// leaves a screenshot and a printed PDF beside the report to look at.
// Skipped when headless Chromium is not installed.
#include "service_client/SubmissionReport.h"
#include "shared/TextFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// A4 at 96 dots per inch, less the page margins of the template's @page rule.
constexpr int PrintableWidth = 794 - 2 * 45;

QByteArray RunChromium(const QString &program, const QStringList &arguments, const QString &profile)
{
    QProcess chromium;
    chromium.start(program,
                   QStringList {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                                QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                                QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                                QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                                QStringLiteral("--user-data-dir=") + profile}
                       + arguments);
    if (!chromium.waitForFinished(60000)) {
        chromium.kill();
        chromium.waitForFinished();
        return {};
    }
    return chromium.readAllStandardOutput();
}

} // namespace

class TestReportBrowser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reportFitsAnA4Page()
    {
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty())
            QSKIP("headless Chromium (/usr/bin/chromium) is not installed");

        const std::optional<QStringList> lines = TextFile::ReadLines(
            QStringLiteral(QUILLOMAT_ASSETS_DIR "/ReportTemplate.htm"));
        QVERIFY(lines);
        ReportValues values;
        values.dateTime = QStringLiteral("Monday, 14 December 2026 09:30:05");
        values.siteName = QStringLiteral("Norvexa");
        values.siteAddress = QStringLiteral("www.norvexa.example");
        values.softwareVersion = QStringLiteral("3.0.2");
        values.profileVersion = QStringLiteral("12/14/26 9:00:00 AM");
        values.submissionUrl = QStringLiteral("www.a-rather-long-site-name-for-a-small-business.example/shop/"
                                              "catalogue/everything?page=1&sort=newest");
        values.email = QStringLiteral("owner@site.example");
        const QString text = FillPlaceholders(JoinTemplateLines(*lines), values);
        const std::optional<QString> tail = ReportTail(text);
        QVERIFY(tail);

        const QStringList captions {QStringLiteral("Alpha Search"),
                                    QStringLiteral("Bravo Find"),
                                    QStringLiteral("Supercalifragilisticexpialidocious Index"),
                                    QStringLiteral("Crane Pages"),
                                    QStringLiteral("Delta Seek"),
                                    QStringLiteral("Vale"),
                                    QStringLiteral("Odd One")};
        const QList<QByteArray> statuses {"succ", "pend", "nkey", "rate", "down", "none", "zq&x"};
        const QStringList results = TextFile::SplitLines(ResultsFileBytes(captions, statuses));
        QList<EngineSlot> slots;
        for (const QString &caption : captions)
            slots.append({caption, TickState::Ticked});
        ReportExtras extras;
        extras.outcomes = OutcomesFromResults(results, slots);
        extras.key = {QStringLiteral("c070fbdfd23a0d7797c4c6f871bc40adc070fbdfd23a0d7797c4c6f871bc40ad"),
                      QStringLiteral("c070fbdfd23a0d7797c4c6f871bc40adc070fbdfd23a0d7797c4c6f871bc40ad.txt"),
                      QStringLiteral("http://www.a-rather-long-site-name-for-a-small-business.example/"
                                     "c070fbdfd23a0d7797c4c6f871bc40adc070fbdfd23a0d7797c4c6f871bc40ad.txt")};
        // The site's pages, with what the checks after the last reply found
        // and live pages no longer in the sitemaps.
        extras.pages.present = true;
        extras.pages.found = 1204;
        extras.pages.due = 37;
        extras.pages.sent = 37;
        extras.pages.unchanged = 1100;
        extras.pages.neverSent = 40;
        extras.pages.blocked = 12;
        extras.pages.dropped = 15;
        extras.pages.droppedReason = QStringLiteral("blocked by robots.txt");
        extras.pages.checkFailed = 8;
        extras.pages.checkWaiting = 5;
        extras.pages.checked = 120;
        extras.pages.noindex = 3;
        extras.pages.canonical = 2;
        extras.pages.moved = 2;
        extras.pages.removed = 1;
        extras.pages.live = 4;
        extras.pages.since.present = true;
        extras.pages.since.from = QDateTime(QDate(2026, 12, 13), QTime(8, 0), Qt::UTC);
        extras.pages.since.checked = 120;
        extras.pages.since.announced = 7;
        extras.pages.since.moved = 2;
        extras.pages.since.removed = 1;
        extras.pages.since.unchanged = 100;
        extras.pages.since.noindex = 3;
        extras.pages.since.canonical = 2;
        extras.pages.since.failed = 8;
        extras.previousLink = QStringLiteral("History/Report-20261213-080000.htm");
        extras.previousTime = QStringLiteral("Sunday, 13 December 2026 08:00:00");

        // A measuring script after the page: the widest element and any picture
        // that did not load end up in the title, which --dump-dom shows.
        QString page = QString::fromUtf8(ReportFileBytes(FillReportParts(ReportHead(text), extras), ReportRows(results),
                                                         FillReportParts(*tail, extras)));
        const QString probe = QStringLiteral(
            "<script>window.addEventListener('load', function () {"
            " var widest = document.documentElement.scrollWidth;"
            " var broken = 0; for (var i = 0; i < document.images.length; ++i)"
            "  if (!document.images[i].complete || document.images[i].naturalWidth === 0) ++broken;"
            " document.title = 'probe widest=' + widest + ' broken=' + broken; });</script>");
        QVERIFY(page.contains(QLatin1String("</body>")));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString report = dir.filePath(QStringLiteral("Report.htm"));
        const QString probed = dir.filePath(QStringLiteral("Probe.htm"));
        for (const auto &[path, body] :
             {std::pair {report, page},
              std::pair {probed, QString(page).replace(QLatin1String("</body>"), probe + QStringLiteral("</body>"))}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(body.toUtf8());
        }

        const QByteArray dom = RunChromium(chromium,
                                           {QStringLiteral("--window-size=%1,1100").arg(PrintableWidth),
                                            QStringLiteral("--virtual-time-budget=2000"), QStringLiteral("--dump-dom"),
                                            QUrl::fromLocalFile(probed).toString()},
                                           dir.filePath(QStringLiteral("profile-1")));
        static const QRegularExpression measured(QStringLiteral("probe widest=(\\d+) broken=(\\d+)"));
        const QRegularExpressionMatch match = measured.match(QString::fromUtf8(dom));
        QVERIFY2(match.hasMatch(), dom.left(300).constData());
        QVERIFY2(match.captured(1).toInt() <= PrintableWidth, qPrintable(match.captured(0)));
        QCOMPARE(match.captured(2).toInt(), 0);

        // The pictures to look at: the screen and the printed pages.
        const QString shots = qEnvironmentVariableIsEmpty("QUILLOMAT_REPORT_SHOTS")
            ? dir.path()
            : qEnvironmentVariable("QUILLOMAT_REPORT_SHOTS");
        QDir().mkpath(shots);
        RunChromium(chromium,
                    {QStringLiteral("--hide-scrollbars"), QStringLiteral("--window-size=1000,1400"),
                     QStringLiteral("--screenshot=") + shots + QStringLiteral("/report.png"),
                     QUrl::fromLocalFile(report).toString()},
                    dir.filePath(QStringLiteral("profile-2")));
        RunChromium(chromium,
                    {QStringLiteral("--no-pdf-header-footer"),
                     QStringLiteral("--print-to-pdf=") + shots + QStringLiteral("/report.pdf"),
                     QUrl::fromLocalFile(report).toString()},
                    dir.filePath(QStringLiteral("profile-3")));
        QFile pdf(shots + QStringLiteral("/report.pdf"));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        // A4 is 595 by 842 points.
        QVERIFY(pdf.readAll().contains("/MediaBox [0 0 594.95996 841.91998]"));
        QVERIFY(QFile::exists(shots + QStringLiteral("/report.png")));
    }
};

QTEST_GUILESS_MAIN(TestReportBrowser)
#include "tst_report_browser.moc"
