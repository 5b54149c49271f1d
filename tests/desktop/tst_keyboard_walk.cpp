// A user who works with the keyboard alone, from the first start to the close:
// accept the agreement, refuse the update offer, fetch the engines with
// Update, type the address and the e-mail address, untick and tick engines,
// submit against a loopback service, open the report and close. Only key
// presses reach the real program (xdotool on a desktop of its own); the data
// files it leaves are those a mouse user's same walk leaves.
#include "DesktopSession.h"
#include "shared/BuildInfo.h"
#include "support/LoopbackServer.h"
#include "support/ServicePages.h"
#include "support/TestFiles.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

QStringList Repeat(const QString &key, int times) { return QStringList(times, key); }

} // namespace

class TestKeyboardWalk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void walkFromTheFirstStart();

private:
    // The focused window is the one with this title and client size.
    bool focusedOn(const QString &title, const QSize &size) const;
    DesktopSession m_desktop;
};

void TestKeyboardWalk::initTestCase()
{
    if (const QString missing = DesktopSession::missingTools(false); !missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("not installed (scripts/install-deps.sh installs them): ") + missing));
    const QString trouble = m_desktop.start({});
    QVERIFY2(trouble.isEmpty(), qPrintable(trouble));
}

bool TestKeyboardWalk::focusedOn(const QString &title, const QSize &size) const
{
    const DesktopSession::Window window = m_desktop.focusedWindow();
    if (!window.valid || window.title != title)
        return false;
    return !size.isValid() || window.geometry.size() == size;
}

void TestKeyboardWalk::walkFromTheFirstStart()
{
    ProgramCopy copy;
    QVERIFY(copy.make(QStringLiteral(QUILLOMAT_PROGRAM), QStringLiteral(QUILLOMAT_TEMPLATE)));
    LoopbackServer service;
    QVERIFY(service.start());
    service.setScript(LoopbackServer::reply(testUpdatePage(testWireNames())));

    QProcess app;
    app.setProcessEnvironment(m_desktop.environment());
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(copy.program(), {QStringLiteral("--service"), service.serviceAddress()});
    QVERIFY(app.waitForStarted());
    const QString boxTitle = BuildInfo::CompanyName() + QLatin1Char(' ') + BuildInfo::AppTitle();

    // The agreement, after the splash: its text has the focus. Tab to "Accept",
    // Space selects it, Tab to "Continue", Space presses it.
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop.focusedWindow().geometry.size() == QSize(382, 395), 20000);
    m_desktop.keepScreenshot(QStringLiteral("walk-1-agreement"));
    QVERIFY(m_desktop.keys(
        {QStringLiteral("Tab"), QStringLiteral("space"), QStringLiteral("Tab"), QStringLiteral("space")}));

    // No engine names yet: the update is offered. Escape says No.
    QTRY_VERIFY_WITH_TIMEOUT(focusedOn(boxTitle, QSize()), 20000);
    QVERIFY(QFileInfo::exists(copy.file(QStringLiteral("EULA-Accepted.txt"))));
    m_desktop.keepScreenshot(QStringLiteral("walk-2-offer"));
    QVERIFY(m_desktop.keys({QStringLiteral("Escape")}));

    // The main window has the keyboard, in the address box. Past the e-mail
    // box and the forty engines, Tab reaches Update; Space presses it.
    QTRY_VERIFY_WITH_TIMEOUT(focusedOn(BuildInfo::AppTitle(), QSize(636, 469)), 20000);
    QCOMPARE(service.connectionCount(), 0);
    QVERIFY(m_desktop.keys(Repeat(QStringLiteral("Tab"), 42) << QStringLiteral("space")));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(copy.file(QStringLiteral("Profiles.dat"))), 20000);
    QCOMPARE(service.requests().size(), 1);
    m_desktop.keepScreenshot(QStringLiteral("walk-3-updated"));

    // Back to the address box the same way, then the address, the e-mail
    // address, and into the engines: untick the first, Right to the one
    // beside it and untick it, Down to the one below that, untick and tick it.
    QStringList steps = Repeat(QStringLiteral("shift+Tab"), 42);
    QVERIFY(m_desktop.keys(steps));
    QVERIFY(m_desktop.type(QStringLiteral("my.site.example")));
    QVERIFY(m_desktop.keys({QStringLiteral("Tab")}));
    QVERIFY(m_desktop.type(QStringLiteral("owner@site.example")));
    QVERIFY(m_desktop.keys({QStringLiteral("Tab"), QStringLiteral("space"), QStringLiteral("Right"),
                            QStringLiteral("space"), QStringLiteral("Down"), QStringLiteral("space"),
                            QStringLiteral("space")}));
    m_desktop.keepScreenshot(QStringLiteral("walk-4-ticks"));

    // Alt+S submits; the report is offered, and Return opens it.
    QStringList statuses;
    for (int i = 0; i < 40; ++i)
        statuses.append(i % 3 == 0 ? QStringLiteral("succ") : QStringLiteral("fail"));
    service.setScript(LoopbackServer::reply(testSubmissionPage(testWireNames(), statuses)));
    QVERIFY(m_desktop.keys({QStringLiteral("alt+s")}));
    QTRY_VERIFY_WITH_TIMEOUT(focusedOn(boxTitle, QSize()), 20000);
    m_desktop.keepScreenshot(QStringLiteral("walk-5-report-offer"));
    QVERIFY(m_desktop.keys({QStringLiteral("Return")}));

    // Alt+X closes the window, and with it the program.
    QTRY_VERIFY_WITH_TIMEOUT(focusedOn(BuildInfo::AppTitle(), QSize(636, 469)), 20000);
    QVERIFY(m_desktop.keys({QStringLiteral("alt+x")}));
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);

    // What went to the service: the update, then the submission of every
    // engine but the two left unticked (slots 0 and 10).
    QCOMPARE(service.requests().size(), 2);
    QVERIFY(service.requests().at(0).startsWith("GET /cgi-bin/quillo/quillomat.cgi HTTP/1.1\r\n"));
    QByteArray query = "?submit&timeout=15&email=owner@site.example&url=http://my.site.example";
    for (int i = 0; i < 40; ++i) {
        if (i != 0 && i != 10)
            query += "&" + testWireNames().at(i).toUtf8() + "=1";
    }
    QVERIFY2(service.requests().at(1).startsWith("GET /cgi-bin/quillo/quillomat.cgi" + query + " HTTP/1.1\r\n"),
             service.requests().at(1).constData());

    // The data files.
    const QByteArray acceptance = readFile(copy.file(QStringLiteral("EULA-Accepted.txt")));
    QVERIFY2(acceptance.startsWith("EULA Agreed to on ") && acceptance.endsWith("\r\n")
                 && acceptance.count("\r\n") == 1,
             acceptance.constData());

    QByteArray engines;
    for (const QString &name : testWireNames())
        engines += name.toUtf8() + "\r\n";
    const QByteArray profiles = readFile(copy.file(QStringLiteral("Profiles.dat")));
    QCOMPARE(profiles.mid(profiles.indexOf("\r\n") + 2),
             engines + "\r\nNew Sponsor\r\nhttps://new.sponsor.example/\r\nFresh words\r\nplain\r\n");

    QByteArray results;
    for (int i = 0; i < 40; ++i)
        results += testWireNames().at(i).toUtf8().replace('_', ' ') + "\r\n" + statuses.at(i).toUtf8() + "\r\n";
    QCOMPARE(readFile(copy.file(QStringLiteral("Results.dat"))), results + "\r\n");
    // The reply body, ended by the line end the saving adds.
    QCOMPARE(readFile(copy.file(QStringLiteral("Source.htm"))), testSubmissionPage(testWireNames(), statuses) + "\r\n");

    const QByteArray report = readFile(copy.file(QStringLiteral("Report.htm")));
    QVERIFY(report.contains("my.site.example"));
    QVERIFY(report.contains("owner@site.example"));
    QVERIFY(report.contains("&nbsp;Engine 03</font></td>"));
    QVERIFY(!report.contains("&nbsp;Engine 01</font></td>"));

    // App.ini: the inputs, the window's place (centred, as the first start
    // left it) and width, and the ticks.
    const QList<QByteArray> ini = readFile(copy.file(QStringLiteral("App.ini"))).split('\n');
    QCOMPARE(ini.size(), 46); // 45 lines and the empty rest after the last CR LF
    QCOMPARE(ini.at(0), QByteArray("my.site.example\r"));
    QCOMPARE(ini.at(1), QByteArray("owner@site.example\r"));
    QCOMPARE(ini.at(4), QByteArray("9540\r"));
    for (int slot = 0; slot < 40; ++slot)
        QCOMPARE(ini.at(5 + slot), QByteArray(slot == 0 || slot == 10 ? "0\r" : "1\r"));

    // Submit opened the partner's home page; Return opened the report.
    const QStringList opened = m_desktop.openedAddresses();
    QCOMPARE(opened.size(), 2);
    QCOMPARE(QUrl(opened.at(0)), QUrl(BuildInfo::PartnerHomePage()));
    QCOMPARE(QUrl(opened.at(1)).toLocalFile(), copy.file(QStringLiteral("Report.htm")));
}

QTEST_GUILESS_MAIN(TestKeyboardWalk)
#include "tst_keyboard_walk.moc"
