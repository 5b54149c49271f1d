// The main window as a user drives it: construction, the update and the
// submission against a loopback service, settings across a restart, hover,
// links and dragging. Message boxes and the shell are answered and watched
// through their seams.
#include "desktop/MsgBox.h"
#include "desktop/Shell.h"
#include "main_window/MainForm.h"
#include "service_client/Request.h"
#include "service_client/ServiceExchange.h"
#include "service_client/Winsock.h"
#include "shared/BuildInfo.h"
#include "shared/Clock.h"
#include "shared/DataFolder.h"
#include "support/DataFolderFixture.h"
#include "support/LoopbackServer.h"
#include "support/ServicePages.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

QStringList names(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *name : list)
        out.append(QString::fromLatin1(name));
    return out;
}

const QString OfferText = QStringLiteral("You will need to get the latest update of\r\n"
                                         "search engine profiles before using this\r\n"
                                         "software.  Do you want to get the latest\r\n"
                                         "update now?");

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestMainForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(UseFreshDataFolder(m_dir, QStringLiteral(QUILLOMAT_ASSETS_DIR)));
        m_asked.clear();
        m_answers.clear();
        m_opened.clear();
        m_countAtAsk.clear();
        MsgBox::SetHandler([this](const MsgBox::Request &request) {
            m_asked.append(request);
            // What the count label showed while the box was up.
            const QLabel *count = m_form ? m_form->findChild<QLabel *>(QStringLiteral("lblCount")) : nullptr;
            m_countAtAsk.append(count ? count->text() : QString());
            if (!m_answers.isEmpty())
                return m_answers.takeFirst();
            return request.buttons == MsgBox::Buttons::YesNo ? MsgBox::Answer::No : MsgBox::Answer::Ok;
        });
        Shell::SetHandler([this](const QString &target) { m_opened.append(target); });
        m_server.reset(new LoopbackServer);
        QVERIFY(m_server->start());
    }

    void cleanup()
    {
        delete m_form;
        MsgBox::SetHandler({});
        Shell::SetHandler({});
        Clock::SetFixedTime(QDateTime());
        DataFolder::SetPath(QString());
        Winsock::setFixedAddress(QStringLiteral("submit.quillomat.example"), QString());
        m_server.reset();
        m_dir.reset();
    }

    void constructionWithoutProfileOffersTheUpdate()
    {
        m_answers = {MsgBox::Answer::No};
        create();
        QCOMPARE(m_asked.size(), 1);
        QCOMPARE(m_asked.first().text, OfferText);
        QCOMPARE(m_asked.first().caption, BuildInfo::CompanyName() + QStringLiteral(" Quillomat"));
        QCOMPARE(m_asked.first().buttons, MsgBox::Buttons::YesNo);
        QCOMPARE(m_server->connectionCount(), 0);

        QCOMPARE(m_form->size(), QSize(636, 469));
        QVERIFY(m_form->windowFlags() & Qt::FramelessWindowHint);
        const QList<QCheckBox *> boxes = m_form->engineBoxes();
        QCOMPARE(boxes.size(), 40);
        for (QCheckBox *box : boxes) {
            QCOMPARE(box->text(), QStringLiteral("Search Engine"));
            QCOMPARE(box->checkState(), Qt::Checked);
        }
        // Slot i lies in column i div 10, row i mod 10.
        QCOMPARE(boxes.at(0)->geometry(), QRect(16, 64, 121, 17));
        QCOMPARE(boxes.at(13)->geometry(), QRect(152, 112, 121, 17));
        QCOMPARE(boxes.at(39)->geometry(), QRect(432, 208, 121, 17));
        QCOMPARE(label("lblCount")->text(), QStringLiteral("40 of 40 Search Engines Selected"));
        QVERIFY(!child<QWidget>("Picture1")->isVisibleTo(m_form));
        QCOMPARE(label("lblProvidedBy")->text(), QStringLiteral(" "));
        QCOMPARE(label("lblAdMessage")->text(), QStringLiteral("A word from our sponsor....."));
        QCOMPARE(label("lblAdTitle")->text(), BuildInfo::SponsorName());
        QCOMPARE(label("lblNorvexa")->text(), BuildInfo::CompanyName() + QLatin1Char(':'));
        QCOMPARE(m_form->session().kind(), OperationKind::Submission);

        // Rest colours.
        QCOMPARE(background("lblAbout"), QColor(254, 203, 2));
        QCOMPARE(background("lblGo"), QColor(254, 203, 2));
        QCOMPARE(text("lblAbout"), QColor(22, 22, 22));
        QCOMPARE(text("lblCount"), QColor(255, 255, 255));
        QCOMPARE(text("lblNorvexa"), QColor(0, 0, 255));
        QCOMPARE(text("ChkSearchEngine_5"), QColor(0, 0, 102));
        QCOMPARE(background("FrameSE"), QColor(255, 255, 255));

        // The menus exist but are never shown.
        for (const char *name : {"mnuUpdate", "mnuExit", "mnuAbout", "mnuLast", "mnuVersion"})
            QVERIFY2(child<QAction>(name)->isVisible(), name);
        for (const char *name : {"mnuSave", "mnuReload"})
            QVERIFY2(!child<QAction>(name)->isVisible(), name);
        QVERIFY(!child<QMenu>("mnuFile")->menuAction()->isVisible());
        QVERIFY(!child<QMenu>("mnuTopAbout")->menuAction()->isVisible());

        // The offer centres the window.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(m_form->pos(), QPoint(screen.width() / 2 - 318, screen.height() / 2 - 234));
    }

    void updateAtFirstStartWritesTheProfile()
    {
        // App.ini is read also in a start that accepted the update, so that
        // the next close keeps the user's address, e-mail and position.
        QByteArray ini = settingsFile("from.ini.example");
        ini.replace("9540\r\n1\r\n", "9540\r\n0\r\n"); // slot 0 unticked
        writeFile(DataFolder::File(QStringLiteral("App.ini")), ini);
        m_server->setScript(LoopbackServer::reply(testUpdatePage(testWireNames(), "popup on update")));
        m_answers = {MsgBox::Answer::Yes, MsgBox::Answer::Yes};
        create();
        QCOMPARE(child<QLineEdit>("tbSubmit")->text(), QStringLiteral("from.ini.example"));
        QCOMPARE(child<QLineEdit>("tbEmail")->text(), QStringLiteral("me@site.example"));
        QCOMPARE(m_form->pos(), QPoint(100, 100));
        QTRY_COMPARE(m_form->session().kind(), OperationKind::Submission);

        QByteArray expected = Clock::GeneralDateTime(Clock::Now()).toUtf8() + "\r\n";
        for (const QString &name : testWireNames())
            expected += name.toUtf8() + "\r\n";
        expected += "\r\nNew Sponsor\r\nhttps://new.sponsor.example/\r\nFresh words\r\npopup on update\r\n";
        QCOMPARE(readFile(DataFolder::File(QStringLiteral("Profiles.dat"))), expected);

        QCOMPARE(m_form->engineBoxes().at(0)->text(), QStringLiteral("Engine 00"));
        QCOMPARE(m_form->engineBoxes().at(39)->text(), QStringLiteral("Engine 39"));
        QCOMPARE(label("lblAdTitle")->text(), QStringLiteral("New Sponsor"));
        QCOMPARE(label("lblAdMessage")->text(), QStringLiteral("Fresh words"));
        QCOMPARE(m_form->SponsorLink(), QStringLiteral("https://new.sponsor.example/"));
        QCOMPARE(label("lblCount")->text(), QStringLiteral("40 of 40 Search Engines Selected"));
        QVERIFY(!child<QWidget>("Bar1")->isVisibleTo(m_form));
        // The popup asked with the sponsor's title; Yes opened its address.
        QCOMPARE(m_asked.last().caption, QStringLiteral("New Sponsor"));
        QCOMPARE(m_asked.last().text,
                 QStringLiteral("Fresh words\r\nWould you like to go to https://new.sponsor.example/ now?"));
        QCOMPARE(m_opened, QStringList {QStringLiteral("https://new.sponsor.example/")});
        QCOMPARE(m_server->requests().first(),
                 "GET /cgi-bin/quillo/quillomat.cgi HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_server->port())
                     + "\r\nConnection: close\r\nAccept: */*\r\n\r\n");

        // The update ticked every engine; the close keeps the rest of the user's settings.
        m_form->close();
        QTRY_VERIFY(m_form.isNull());
        QByteArray kept = "from.ini.example\r\nme@site.example\r\n1500\r\n1500\r\n9540\r\n";
        for (int i = 0; i < 40; ++i)
            kept += "1\r\n";
        QCOMPARE(readFile(DataFolder::File(QStringLiteral("App.ini"))), kept);
    }

    void updateTicksEveryEngine()
    {
        writeProfile();
        create();
        m_form->UncheckAllEngines();
        QCOMPARE(label("lblCount")->text(), QStringLiteral("0 of 40 Search Engines Selected"));
        m_server->setScript(LoopbackServer::reply(testUpdatePage(testWireNames())));
        QTest::mouseClick(child<QWidget>("lblUpdate"), Qt::LeftButton);
        QTRY_COMPARE(label("lblCount")->text(), QStringLiteral("40 of 40 Search Engines Selected"));
        QTRY_VERIFY(!child<QWidget>("Bar1")->isVisibleTo(m_form));
        QCOMPARE(m_asked.size(), 0); // no popup for a plain ad type
        QVERIFY(child<QWidget>("lblUpdate")->toolTip().startsWith(QStringLiteral("Last Updated ")));
    }

    void brokenUpdateKeepsTheProfile_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("count");
        QTest::newRow("error page") << QByteArray("<html><body>Internal error</body></html>") << QStringLiteral("0");
        QTest::newRow("39 names") << testUpdatePage(testWireNames().mid(0, 39)) << QStringLiteral("39");
    }

    void brokenUpdateKeepsTheProfile()
    {
        QFETCH(QByteArray, page);
        QFETCH(QString, count);
        writeProfile();
        create();
        const QByteArray before = readFile(DataFolder::File(QStringLiteral("Profiles.dat")));
        m_server->setScript(LoopbackServer::reply(page));
        m_form->StartProfileUpdate();
        QTRY_COMPARE(m_asked.size(), 1);
        QVERIFY2(m_asked.first().text.contains(count), qPrintable(m_asked.first().text));
        QVERIFY(m_asked.first().text.contains(QStringLiteral("not changed")));
        QCOMPARE(readFile(DataFolder::File(QStringLiteral("Profiles.dat"))), before);
        QCOMPARE(m_form->session().kind(), OperationKind::Submission);
        QCOMPARE(m_form->engineBoxes().at(0)->text(), QStringLiteral("Engine 00"));
        QCOMPARE(label("lblCount")->text(), QStringLiteral("40 of 40 Search Engines Selected"));
        QVERIFY(!child<QWidget>("Bar1")->isVisibleTo(m_form));
    }

    void failedExchangeRestoresTheWindow()
    {
        writeProfile();
        create();
        m_server->setScript(LoopbackServer::reply("boom", "500 Internal Server Error"));
        m_form->StartProfileUpdate();
        QTRY_COMPARE(m_asked.size(), 1);
        QCOMPARE(m_asked.first().text,
                 QStringLiteral("The submission service sent an unexpected reply: HTTP/1.1 500 Internal Server Error"));
        QCOMPARE(label("lblCount")->text(), QStringLiteral("40 of 40 Search Engines Selected"));
        QVERIFY(!child<QWidget>("Bar1")->isVisibleTo(m_form));
        QCOMPARE(m_form->cursor().shape(), Qt::ArrowCursor);
    }

    // The run's first exchange with a plain http service off this machine
    // holds the warning in the status line while it runs (the busy bar still
    // moves); the next exchange shows the socket's states as always. The
    // public name reaches the loopback server through the socket's fixed address.
    void unencryptedServiceIsWarnedOfInTheStatusLineOnce()
    {
        Winsock::setFixedAddress(QStringLiteral("submit.quillomat.example"), QStringLiteral("127.0.0.1"));
        writeProfile();
        create(QStringLiteral("http://submit.quillomat.example:%1/cgi-bin/quillo/quillomat.cgi").arg(m_server->port()));
        const QString count = QStringLiteral("40 of 40 Search Engines Selected");
        QCOMPARE(label("lblCount")->text(), count);
        // The reply waits after the request, so that the status line can be read meanwhile.
        m_server->setScript(QList<LoopbackServer::Step> {LoopbackServer::pause(1500)}
                            + LoopbackServer::reply(testUpdatePage(testWireNames())));
        QWidget *bar = child<QWidget>("Bar1");

        m_form->StartProfileUpdate();
        QTRY_COMPARE(m_server->requests().size(), 1);
        QTRY_VERIFY(bar->width() >= 2 * NextBarWidth(0)); // the status ticks go on
        QCOMPARE(label("lblCount")->text(), UnencryptedServiceWarning());
        QTRY_VERIFY(!bar->isVisibleTo(m_form));
        QCOMPARE(label("lblCount")->text(), count);

        m_form->StartProfileUpdate();
        QVERIFY(label("lblCount")->text() != UnencryptedServiceWarning());
        QTRY_COMPARE(m_server->requests().size(), 2);
        QTRY_COMPARE(label("lblCount")->text(), QStringLiteral("Connected "));
        QTRY_VERIFY(!bar->isVisibleTo(m_form));
        QCOMPARE(label("lblCount")->text(), count);
        QCOMPARE(m_asked.size(), 0);
    }

    void submissionEndToEnd_data()
    {
        QTest::addColumn<MsgBox::Answer>("answer");
        QTest::newRow("open the report") << MsgBox::Answer::Yes;
        QTest::newRow("leave it") << MsgBox::Answer::No;
    }

    void submissionEndToEnd()
    {
        QFETCH(MsgBox::Answer, answer);
        writeProfile();
        create();
        QStringList statuses;
        for (int i = 0; i < 40; ++i)
            statuses.append(i % 3 == 0 ? QStringLiteral("succ") : QStringLiteral("fail"));
        statuses[4] = QStringLiteral("SUCC");
        m_server->setScript(LoopbackServer::reply(testSubmissionPage(testWireNames().mid(0, 39), statuses)));
        child<QLineEdit>("tbSubmit")->setText(QStringLiteral("  http://my.site.example  "));
        child<QLineEdit>("tbEmail")->setText(QStringLiteral(" owner@site.example "));
        m_form->engineBoxes().at(1)->setCheckState(Qt::Unchecked);
        m_answers = {answer};

        QTest::mouseClick(child<QWidget>("lblGo"), Qt::LeftButton);
        QCOMPARE(m_opened.value(0), BuildInfo::PartnerHomePage());
        QCOMPARE(child<QLineEdit>("tbSubmit")->text(), QStringLiteral("my.site.example"));
        QCOMPARE(child<QLineEdit>("tbEmail")->text(), QStringLiteral("owner@site.example"));
        QTRY_COMPARE(m_asked.size(), 1);
        QCOMPARE(m_asked.first().text, QStringLiteral("Do you want to open the submission report now?"));
        QCOMPARE(m_asked.first().caption, BuildInfo::CompanyName() + QStringLiteral(" Quillomat"));

        QByteArray query = "?submit&timeout=15&email=owner@site.example&url=http://my.site.example";
        for (int i = 0; i < 40; ++i) {
            if (i != 1)
                query += "&" + testWireNames().at(i).toUtf8() + "=1";
        }
        QVERIFY(m_server->requests().first().startsWith("GET /cgi-bin/quillo/quillomat.cgi" + query + " HTTP/1.1\r\n"));

        // Every slot is written, the one the page does not mention with an empty status.
        QByteArray results;
        for (int i = 0; i < 40; ++i)
            results += testWireNames().at(i).toUtf8().replace('_', ' ') + "\r\n"
                + (i < 39 ? statuses.at(i).toUtf8() : QByteArray()) + "\r\n";
        results += "\r\n";
        QCOMPARE(readFile(DataFolder::File(QStringLiteral("Results.dat"))), results);

        const QByteArray report = readFile(DataFolder::File(QStringLiteral("Report.htm")));
        for (int i = 0; i < 39; ++i) {
            const QByteArray row = "&nbsp;Engine " + QByteArray::number(i).rightJustified(2, '0') + "</font></td>";
            QCOMPARE(report.contains(row), statuses.at(i).compare(QStringLiteral("succ"), Qt::CaseInsensitive) == 0);
        }
        QVERIFY(report.contains("my.site.example"));
        QVERIFY(report.contains("owner@site.example"));

        const QString reportPath = DataFolder::File(QStringLiteral("Report.htm"));
        QCOMPARE(m_opened.contains(reportPath), answer == MsgBox::Answer::Yes);
        QCOMPARE(label("lblCount")->text(), QStringLiteral("39 of 40 Search Engines Selected"));
        QVERIFY(!child<QWidget>("Bar1")->isVisibleTo(m_form));
    }

    void missingTemplateEndsWithTheFileError()
    {
        writeProfile();
        QVERIFY(QFile::remove(DataFolder::File(QStringLiteral("ReportTemplate.htm"))));
        writeFile(DataFolder::File(QStringLiteral("Report.htm")), "old report");
        create();
        submitToOneSucceedingEngine();
        QTRY_COMPARE(m_asked.size(), 1);
        QCOMPARE(m_asked.first().text, QStringLiteral("File Not Found, Unable to Complete Operation."));
        QCOMPARE(m_asked.first().caption, QStringLiteral("Quillomat"));
        QVERIFY(readFile(DataFolder::File(QStringLiteral("Results.dat"))).startsWith("Engine 00\r\nsucc\r\n"));
        QCOMPARE(readFile(DataFolder::File(QStringLiteral("Report.htm"))), QByteArray("old report"));
        QVERIFY(!child<QWidget>("Bar1")->isVisibleTo(m_form));
        // The request ends as every failure does: the status timer stops and
        // the count is back in the label.
        QVERIFY(!child<QTimer>("timWinSk")->isActive());
        QCOMPARE(label("lblCount")->text(), QStringLiteral("40 of 40 Search Engines Selected"));
        QCOMPARE(m_form->cursor().shape(), Qt::ArrowCursor);
    }

    void unwritableResultsStillReportThisReply()
    {
        writeProfile();
        // A folder in the way: Results.dat cannot be written.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Results.dat")));
        writeFile(DataFolder::File(QStringLiteral("Report.htm")), "old report");
        create();
        submitToOneSucceedingEngine();
        QTRY_COMPARE(m_asked.size(), 2);
        const QString resultsPath = QDir::toNativeSeparators(DataFolder::File(QStringLiteral("Results.dat")));
        QVERIFY2(m_asked.at(0).text.startsWith(QStringLiteral("75 Path/File access error: ") + resultsPath
                                               + QStringLiteral(" could not be written (")),
                 qPrintable(m_asked.at(0).text));
        QCOMPARE(m_asked.at(1).text, QStringLiteral("Do you want to open the submission report now?"));
        QVERIFY(readFile(DataFolder::File(QStringLiteral("Report.htm"))).contains("&nbsp;Engine 00</font></td>"));
        QVERIFY(!child<QWidget>("Bar1")->isVisibleTo(m_form));
        QCOMPARE(label("lblCount")->text(), QStringLiteral("40 of 40 Search Engines Selected"));
    }

    void submitRefusals_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("uncheckAll");
        QTest::addColumn<QString>("countLabel"); // what the count label shows; empty: the count
        QTest::addColumn<QString>("message");
        const QString noEngine = QStringLiteral("You must select at least 1 search engine to submit to");
        // The refusals themselves and their order are the session's (tst_session);
        // here: the message in a box with the program's title, the cleaned
        // texts back in their boxes, and no partner page for Enter.
        QTest::newRow("no address") << QStringLiteral(" http:// ") << QStringLiteral(" a@b.example ") << false
                                    << QString() << QStringLiteral("You must enter a web site URL Address to submit");
        // The ticks are counted, whatever status the label still shows.
        QTest::newRow("no engine, label reads Closed")
            << QStringLiteral("site.example") << QStringLiteral("a@b.example") << true << QStringLiteral("Closed")
            << noEngine;
        QTest::newRow("no engine, label reads Error") << QStringLiteral("site.example") << QStringLiteral("a@b.example")
                                                      << true << QStringLiteral("Error") << noEngine;
    }

    void submitRefusals()
    {
        QFETCH(QString, address);
        QFETCH(QString, email);
        QFETCH(bool, uncheckAll);
        QFETCH(QString, countLabel);
        QFETCH(QString, message);
        writeProfile();
        create();
        if (uncheckAll)
            m_form->UncheckAllEngines();
        if (!countLabel.isEmpty())
            label("lblCount")->setText(countLabel);
        child<QLineEdit>("tbSubmit")->setText(address);
        child<QLineEdit>("tbEmail")->setText(email);
        QTest::keyClick(child<QLineEdit>("tbEmail"), Qt::Key_Return);
        QCOMPARE(m_asked.size(), 1);
        QCOMPARE(m_asked.first().text, message);
        QCOMPARE(m_asked.first().caption, QStringLiteral("Quillomat"));
        QCOMPARE(child<QLineEdit>("tbSubmit")->text(), address.remove(QStringLiteral("http://")).trimmed());
        QCOMPARE(child<QLineEdit>("tbEmail")->text(), email.trimmed());
        QVERIFY(m_opened.isEmpty()); // Enter submits without the partner page
        QTest::qWait(20);
        QCOMPARE(m_server->connectionCount(), 0);
    }

    // A service that cannot be reached or never answers: the label reads
    // "Error" while the message is up, then the window is as before and a
    // later update works.
    void unreachableServiceLeavesAUsableWindow_data()
    {
        QTest::addColumn<QString>("service"); // "%1" stands for the loopback server's port
        QTest::addColumn<bool>("firstStart");
        QTest::addColumn<QString>("message");
        QTest::newRow("first start, refused")
            << QStringLiteral("127.0.0.1:%1/cgi-bin/quillo/quillomat.cgi") << true
            << QStringLiteral(
                   "The submission service at 127.0.0.1:%1 could not be reached: the connection was refused.");
        QTest::newRow("first start, unknown host")
            << QStringLiteral("http://submit.quillomat-test.invalid/cgi-bin/quillo/quillomat.cgi") << true
            << QStringLiteral("The submission service at submit.quillomat-test.invalid could not be reached: the "
                              "host was not found.");
        QTest::newRow("silent service") << QString() << false
                                        << QStringLiteral("The submission service at 127.0.0.1:%1 did not answer: "
                                                          "nothing came back for 0.3 seconds.");
    }

    void unreachableServiceLeavesAUsableWindow()
    {
        QFETCH(QString, service);
        QFETCH(bool, firstStart);
        QFETCH(QString, message);
        const quint16 port = m_server->port();
        message = message.arg(port);
        QString serviceAddress = m_server->serviceAddress();
        if (service.isEmpty()) {
            m_server->setScript({}); // takes the request and says nothing
        } else {
            m_server->stop();
            serviceAddress = service.arg(port);
        }
        if (firstStart) {
            m_answers = {MsgBox::Answer::Yes}; // the update offer
            create(serviceAddress);
        } else {
            writeProfile();
            create(serviceAddress);
            m_form->session().exchange().setAnswerLimit(300);
            m_form->StartProfileUpdate();
        }
        const int expectedAsks = firstStart ? 2 : 1;
        QTRY_COMPARE_WITH_TIMEOUT(m_asked.size(), expectedAsks, 20000);
        QCOMPARE(m_asked.last().text, message);
        QCOMPARE(m_asked.last().caption, QStringLiteral("Quillomat"));
        QCOMPARE(m_countAtAsk.last(), QStringLiteral("Error"));
        QCOMPARE(label("lblCount")->text(), QStringLiteral("40 of 40 Search Engines Selected"));
        QVERIFY(!child<QWidget>("Bar1")->isVisibleTo(m_form));
        QVERIFY(!child<QTimer>("timWinSk")->isActive());
        QCOMPARE(m_form->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(m_form->isVisible() && m_form->isEnabled());
        QTest::qWait(100);
        QCOMPARE(m_asked.size(), expectedAsks);

        // The service is back: Update from the same window fills the names.
        LoopbackServer back;
        QVERIFY(back.start());
        back.setScript(LoopbackServer::reply(testUpdatePage(testWireNames())));
        m_form->session().setServiceAddress(back.serviceAddress());
        QTest::mouseClick(child<QWidget>("lblUpdate"), Qt::LeftButton);
        QTRY_COMPARE(m_form->engineBoxes().at(39)->text(), QStringLiteral("Engine 39"));
        QTRY_VERIFY(!child<QWidget>("Bar1")->isVisibleTo(m_form));
        QCOMPARE(m_asked.size(), expectedAsks);
    }

    void submitWithoutProfileOnlyOffersTheUpdate()
    {
        create(); // offer answered No
        m_asked.clear();
        m_form->move(10, 10);
        child<QLineEdit>("tbSubmit")->setText(QStringLiteral(" http://x.example "));
        QTest::keyClick(child<QLineEdit>("tbSubmit"), Qt::Key_Return);
        QCOMPARE(m_asked.size(), 1);
        QCOMPARE(m_asked.first().text, OfferText);
        QCOMPARE(child<QLineEdit>("tbSubmit")->text(), QStringLiteral(" http://x.example "));
        // The offer centres the window.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(m_form->pos(), QPoint(screen.width() / 2 - 318, screen.height() / 2 - 234));
    }

    void settingsSurviveARestart()
    {
        writeProfile();
        create();
        child<QLineEdit>("tbSubmit")->setText(QStringLiteral("  my.site.example "));
        child<QLineEdit>("tbEmail")->setText(QStringLiteral("me@site.example"));
        m_form->engineBoxes().at(3)->setCheckState(Qt::Unchecked);
        m_form->engineBoxes().at(39)->setCheckState(Qt::Unchecked);
        m_form->move(120, 80);
        m_form->close();
        QTRY_VERIFY(m_form.isNull());

        const QByteArray ini = readFile(DataFolder::File(QStringLiteral("App.ini")));
        QVERIFY(ini.startsWith("my.site.example\r\nme@site.example\r\n1200\r\n1800\r\n9540\r\n1\r\n1\r\n1\r\n0\r\n"));
        QCOMPARE(ini.count("\r\n"), 45);

        create();
        QCOMPARE(child<QLineEdit>("tbSubmit")->text(), QStringLiteral("my.site.example"));
        QCOMPARE(child<QLineEdit>("tbEmail")->text(), QStringLiteral("me@site.example"));
        QCOMPARE(m_form->pos(), QPoint(120, 80));
        QCOMPARE(m_form->engineBoxes().at(3)->checkState(), Qt::Unchecked);
        QCOMPARE(m_form->engineBoxes().at(39)->checkState(), Qt::Unchecked);
        QCOMPARE(label("lblCount")->text(), QStringLiteral("38 of 40 Search Engines Selected"));
    }

    void greyedTickIsShownButNotCounted()
    {
        writeProfile();
        QByteArray ini = settingsFile("site.example");
        ini.replace("9540\r\n1\r\n", "9540\r\n2\r\n"); // slot 0 greyed
        writeFile(DataFolder::File(QStringLiteral("App.ini")), ini);
        create();
        QCOMPARE(m_form->engineBoxes().at(0)->checkState(), Qt::PartiallyChecked);
        QCOMPARE(label("lblCount")->text(), QStringLiteral("39 of 40 Search Engines Selected"));
        m_form->CheckAllEngines();
        QCOMPARE(m_form->engineBoxes().at(0)->checkState(), Qt::Checked);
        QCOMPARE(label("lblCount")->text(), QStringLiteral("40 of 40 Search Engines Selected"));
    }

    void unwritableFolderClosesSilently()
    {
        writeProfile();
        create();
        DataFolder::SetPath(m_dir->path() + QStringLiteral("/missing"));
        m_form->close();
        QTRY_VERIFY(m_form.isNull());
        QCOMPARE(m_asked.size(), 0);
    }

    void hoverRows_data()
    {
        QTest::addColumn<QStringList>("moves");
        QTest::addColumn<QStringList>("highlighted");
        QTest::newRow("? then skin then X") << names({"lblAbout", "picMainSkin", "lblExit"}) << names({"lblExit"});
        QTest::newRow("? then X directly") << names({"lblAbout", "lblExit"}) << names({"lblAbout", "lblExit"});
        QTest::newRow("X then ?") << names({"lblExit", "lblAbout"}) << names({"lblAbout"});
        QTest::newRow("command then panel") << names({"lblGo", "lblSearch", "FrameSE"}) << names({});
        QTest::newRow("commands stay over the skin")
            << names({"lblGo", "lblNorvexa", "picMainSkin"}) << names({"lblGo", "lblNorvexa"});
        QTest::newRow("update then skin") << names({"lblUpdate", "picMainSkin"}) << names({});
    }

    void hoverRows()
    {
        QFETCH(QStringList, moves);
        QFETCH(QStringList, highlighted);
        writeProfile();
        create();
        for (const QString &name : std::as_const(moves))
            moveOver(child<QWidget>(name.toLatin1().constData()));
        const QStringList all {"lblExit", "lblAbout",  "lblUpdate",  "lblCheckAll", "lblUncheckAll",
                               "lblGo",   "lblSearch", "lblNorvexa", "lblAdTitle"};
        for (const QString &name : all) {
            const bool link = name == QLatin1String("lblNorvexa") || name == QLatin1String("lblAdTitle");
            const bool lit = link ? text(name.toLatin1().constData()) == QColor(250, 20, 20)
                                  : background(name.toLatin1().constData()) == QColor(255, 255, 192);
            QVERIFY2(lit == highlighted.contains(name), qPrintable(name));
        }
    }

    void logoHighlightFollowsTheHotZone()
    {
        writeProfile();
        create();
        auto *picture = child<QWidget>("Picture1");
        moveOver(child<QWidget>("lblProvidedBy"));
        QVERIFY(picture->isVisibleTo(m_form));
        QCOMPARE(picture->pos(), QPoint(14, 12));
        QCOMPARE(picture->size(), QSize(299, 55));
        moveOver(picture); // no handler of its own
        QVERIFY(picture->isVisibleTo(m_form));
        moveOver(child<QWidget>("FrameSE"));
        QVERIFY(picture->isVisibleTo(m_form));
        moveOver(child<QWidget>("picMainSkin"));
        QVERIFY(!picture->isVisibleTo(m_form));
    }

    void searchAddresses_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("two inner blanks") << QStringLiteral("  free  tools ") << QStringLiteral("free++tools");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("ampersand") << QStringLiteral("AT&T") << QStringLiteral("AT%26T");
    }

    void searchAddresses()
    {
        QFETCH(QString, term);
        QFETCH(QString, encoded);
        writeProfile();
        create();
        child<QLineEdit>("tbSearchNorvexa")->setText(term);
        QTest::mouseClick(child<QWidget>("lblSearch"), Qt::LeftButton);
        QTest::keyClick(child<QLineEdit>("tbSearchNorvexa"), Qt::Key_Enter);
        const QString address = QStringLiteral("http://") + BuildInfo::PartnerSearchHost()
            + QStringLiteral("/cgi-bin/search.cgi?term=") + encoded;
        QCOMPARE(m_opened, (QStringList {address, address}));
        QCOMPARE(child<QLineEdit>("tbSearchNorvexa")->text(), term);
    }

    void sponsorTitleOpensOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << QStringLiteral("https://sponsor.example/a") << true;
        QTest::newRow("capital scheme") << QStringLiteral("HTTP://SPONSOR.EXAMPLE") << true;
        QTest::newRow("bare host") << QStringLiteral("www.sponsor.example") << false;
        QTest::newRow("local file") << QStringLiteral("C:\\Windows\\notepad.exe") << false;
        QTest::newRow("file scheme") << QStringLiteral("file:///etc/passwd") << false;
    }

    void sponsorTitleOpensOnlyWebAddresses()
    {
        QFETCH(QString, link);
        QFETCH(bool, opens);
        writeFile(DataFolder::File(QStringLiteral("Profiles.dat")), TestProfileFile(link));
        create();
        QTest::mouseClick(child<QWidget>("lblAdTitle"), Qt::LeftButton);
        QCOMPARE(m_opened, opens ? QStringList {link} : names({}));
    }

    void partnerLinksOpenTheHomePage()
    {
        writeProfile();
        create();
        for (const char *name : {"lblNorvexa", "Label2", "lblProvidedBy"})
            QTest::mouseClick(child<QWidget>(name), Qt::LeftButton);
        moveOver(child<QWidget>("lblProvidedBy"));
        QTest::mouseClick(child<QWidget>("Picture1"), Qt::LeftButton);
        QCOMPARE(m_opened, QStringList(4, BuildInfo::PartnerHomePage()));
    }

    void menuEntries()
    {
        writeProfile();
        create();
        child<QAction>("mnuLast")->trigger();
        child<QAction>("mnuVersion")->trigger();
        QCOMPARE(m_asked.size(), 2);
        QCOMPARE(m_asked.at(0).text, QStringLiteral("Last Update: 12/14/26 9:00:00 AM"));
        QCOMPARE(m_asked.at(0).caption, QStringLiteral("Quillomat"));
        QCOMPARE(m_asked.at(1).text, QStringLiteral("Software Version: 3.0.2"));
        QCOMPARE(m_asked.at(1).caption, BuildInfo::CompanyName() + QLatin1Char(' ') + BuildInfo::ProductName());

        QSignalSpy about(m_form.data(), &MainForm::aboutRequested);
        child<QAction>("mnuAbout")->trigger();
        QTest::mouseClick(child<QWidget>("lblAbout"), Qt::LeftButton);
        QCOMPARE(about.count(), 2);

        child<QAction>("mnuExit")->trigger();
        QTRY_VERIFY(m_form.isNull());
        QVERIFY(QFile::exists(DataFolder::File(QStringLiteral("App.ini"))));
    }

    void dragOnTheSkinMovesTheWindow()
    {
        writeProfile();
        create();
        m_form->move(100, 100);
        auto *skin = child<QWidget>("picMainSkin");
        const QPoint grip(330, 40); // bare header, clear of every label
        QVERIFY(!skin->childAt(grip));
        const QPoint global = skin->mapToGlobal(grip);
        QMouseEvent press(QEvent::MouseButtonPress, grip, global, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(skin, &press);
        QMouseEvent move(QEvent::MouseMove, grip + QPoint(30, 20), global + QPoint(30, 20), Qt::NoButton,
                         Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(skin, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, grip, global + QPoint(30, 20), Qt::RightButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(skin, &release);
        QCOMPARE(m_form->pos(), QPoint(130, 120));
    }

private:
    // The window as the program shows it: built, shown, then its data files read.
    void create(const QString &serviceAddress = QString())
    {
        m_form = new MainForm(serviceAddress.isEmpty() ? m_server->serviceAddress() : serviceAddress);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form));
        m_form->loadDataFiles();
    }

    void submitToOneSucceedingEngine()
    {
        m_server->setScript(
            LoopbackServer::reply(testSubmissionPage({QStringLiteral("Engine_00")}, {QStringLiteral("succ")})));
        child<QLineEdit>("tbSubmit")->setText(QStringLiteral("site.example"));
        child<QLineEdit>("tbEmail")->setText(QStringLiteral("me@site.example"));
        m_form->SubmitSite();
    }

    void writeProfile() { writeFile(DataFolder::File(QStringLiteral("Profiles.dat")), TestProfileFile()); }

    static QByteArray settingsFile(const QByteArray &address)
    {
        QByteArray ini = address + "\r\nme@site.example\r\n1500\r\n1500\r\n9540\r\n";
        for (int i = 0; i < 40; ++i)
            ini += "1\r\n";
        return ini;
    }

    template <typename T>
    T *child(const char *name)
    {
        auto *found = m_form->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no child %s", name);
        return found;
    }
    QLabel *label(const char *name) { return child<QLabel>(name); }
    QColor background(const char *name) { return child<QWidget>(name)->palette().color(QPalette::Window); }
    QColor text(const char *name) { return child<QWidget>(name)->palette().color(QPalette::WindowText); }

    // A mouse move over a bare point of the widget.
    void moveOver(QWidget *widget)
    {
        QPoint at(1, 1);
        if (widget->objectName() == QLatin1String("picMainSkin"))
            at = QPoint(330, 40);
        else if (widget->objectName() == QLatin1String("FrameSE"))
            at = QPoint(5, 330);
        QVERIFY(!widget->childAt(at));
        QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LoopbackServer> m_server;
    QPointer<MainForm> m_form;
    QList<MsgBox::Request> m_asked;
    QList<MsgBox::Answer> m_answers;
    QStringList m_countAtAsk;
    QStringList m_opened;
};

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
