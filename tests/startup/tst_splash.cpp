/*
 * Drives the splash window through the startup fixture and checks how it looks, which window
 * follows it, and that the choice is made a single time. The fixture is prepared before a test and
 * torn down after it. Most tests let m_fx.windows->start() create the splash, then either call
 * Timer1Tick() directly or shorten Timer1 and let the event loop fire it. The choice depends on
 * the acceptance file, so a test has to write that file before the tick. The last test hands
 * frmSplash a SlowHost instead, whose main window request turns a nested event loop.
 */
#include "StartupTestSupport.h"

#include "main_window/MainForm.h"
#include "shared/BuildInfo.h"
#include "startup/StartupHost.h"
#include "startup/StartupTexts.h"
#include "startup/SysInfo.h"
#include "startup/frmAbout.h"
#include "startup/frmSplash.h"

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <utility>

namespace {

// A host whose main window takes a while to build: it keeps the event loop
// running, as a question asked during the construction would.
class SlowHost : public StartupHost
{
public:
    int mainRequests = 0;
    int aboutRequests = 0;
    // Owned here because sysInfoPlatform() hands out a reference, which must stay valid as long as
    // the host does.
    std::unique_ptr<SysInfoPlatform> platform = CreateSysInfoPlatform();
    // Runs once inside the first request, while its event loop turns.
    std::function<void()> whileBuilding;

    void showMainWindow() override
    {
        ++mainRequests;
        // Twenty passes give a timer with interval 0 ample chances to fire again while this
        // request is still on the stack.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        // The exchange empties the member before the call, so a nested request made from inside
        // the callback finds nothing to run and cannot recurse through it.
        if (whileBuilding)
            std::exchange(whileBuilding, nullptr)();
    }
    void closeMainWindow() override { }
    // Answers true from the first request on, so already while that request is still turning its
    // event loop.
    bool isMainWindowOpen() const override { return mainRequests > 0; }
    void showAbout() override { ++aboutRequests; }
    const SysInfoPlatform &sysInfoPlatform() const override { return *platform; }
};

} // namespace

class TestSplash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { m_fx.prepare(); }
    void cleanup() { m_fx.tearDown(); }

    void splashWindow();
    void startDecision_data();
    void startDecision();
    void timerOpensTheNextWindow();
    void decisionIsTakenOnce();

private:
    StartupFixture m_fx;
};

void TestSplash::splashWindow()
{
    m_fx.windows->start();
    frmSplash *splash = m_fx.windows->splash();
    QVERIFY(splash);
    QVERIFY(splash->isVisible());
    // With this attribute closing the window also deletes it; the other tests rely on that when
    // they wait for their QPointer to become null.
    QVERIFY(splash->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(splash->size(), QSize(398, 286));
    QVERIFY(splash->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(splash->cursor().shape(), Qt::WaitCursor);

    auto *frame = splash->findChild<QGroupBox *>(QStringLiteral("fraMainFrame"));
    QVERIFY(frame);
    QCOMPARE(frame->geometry(), QRect(5, 0, 388, 281));
    QVERIFY(frame->title().isEmpty());

    const auto text = [splash](const char *name) {
        auto *label = splash->findChild<QLabel *>(QLatin1String(name));
        // A label that is not found yields this text, so the comparison fails with a readable
        // difference instead of dereferencing null.
        return label ? label->text() : QStringLiteral("<missing>");
    };
    QCOMPARE(text("lblVersion"), SplashVersionText(BuildInfo::VersionMajor(), BuildInfo::VersionMinor()));
    // Pins the number itself: the comparison above takes both sides from BuildInfo and would pass
    // for whatever version that holds.
    QCOMPARE(text("lblVersion"), QStringLiteral("Version 3.0"));
    QCOMPARE(text("lblTitle"), BuildInfo::CompanyName());
    QCOMPARE(text("lblTitleShad"), BuildInfo::CompanyName());
    QCOMPARE(text("lblps"), BuildInfo::AppTitle());
    QCOMPARE(text("lblPSShad"), BuildInfo::AppTitle());
    QCOMPARE(text("lblCopyright"), CopyrightLine(BuildInfo::CompanyName()));
    QCOMPARE(text("lblTOS"), TermsLine());
    QCOMPARE(text("lblWarning"), WarningText());

    // Each shadow lies behind the label it shades, offset and grey.
    auto *title = splash->findChild<QLabel *>(QStringLiteral("lblTitle"));
    auto *shadow = splash->findChild<QLabel *>(QStringLiteral("lblTitleShad"));
    QCOMPARE(title->geometry(), QRect(7, 7, 377, 33));
    QCOMPARE(shadow->geometry(), QRect(8, 9, 375, 39));
    // Qt paints sibling widgets in child order, so the lower index is what puts the shadow
    // underneath the title.
    QVERIFY(frame->children().indexOf(shadow) < frame->children().indexOf(title));
    QCOMPARE(shadow->palette().color(QPalette::WindowText), QColor(128, 128, 128));
    QVERIFY(title->font().bold());
    QCOMPARE(title->font().pointSizeF(), 18.0);
    auto *ps = splash->findChild<QLabel *>(QStringLiteral("lblps"));
    QVERIFY(ps->font().italic());
    QVERIFY(ps->alignment().testFlag(Qt::AlignRight));
    // Two widgets share this object name, so findChildren is needed; findChild would return just
    // one of them.
    QCOMPARE(splash->findChildren<QWidget *>(QStringLiteral("Line1")).size(), 2);

    auto *timer = splash->findChild<QTimer *>(QStringLiteral("Timer1"));
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 2000);
}

void TestSplash::startDecision_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("opensMain");
    QTest::addColumn<int>("aboutOuterHeight"); // when the agreement/about window opens
    QTest::addColumn<QString>("aboutTitle");

    // Without a file the taller window (423) is expected; a file whose first line is empty leads
    // to the shorter one (316).
    QTest::newRow("no file") << false << QByteArray() << false << 423 << "";
    QTest::newRow("acceptance line") << true << QByteArray("EULA Agreed to on 3/14/26 3:09:26 PM\r\n") << true << 0
                                     << "";
    // One space on the first line is enough to open the main window, so the line must not be
    // trimmed before it is tested for emptiness.
    QTest::newRow("single blank") << true << QByteArray(" \r\n") << true << 0 << "";
    QTest::newRow("empty file") << true << QByteArray() << false << 316 << "";
    // The text on the second line does not help: the first line alone decides.
    QTest::newRow("empty first line") << true << QByteArray("\r\nEULA Agreed to on later\r\n") << false << 316 << "";
    // Any character opens the main window; the case of the word does not matter to the splash.
    QTest::newRow("lower-case eula") << true << QByteArray("eula agreed\r\n") << true << 0 << "";
}

void TestSplash::startDecision()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, content);
    QFETCH(bool, opensMain);
    QFETCH(int, aboutOuterHeight);
    QFETCH(QString, aboutTitle);

    if (fileExists)
        m_fx.writeAcceptanceFile(content);

    m_fx.windows->start();
    // The splash deletes itself, so a plain pointer would dangle; the QPointer turns null and can
    // be waited on.
    QPointer<frmSplash> splash = m_fx.windows->splash();
    QVERIFY(splash);
    // Called directly to skip the 2000 ms wait. The deletion that follows needs the event loop,
    // hence the QTRY_VERIFY after it.
    splash->Timer1Tick();

    // The chosen window is up and the splash has gone.
    QTRY_VERIFY(splash.isNull());
    QCOMPARE(m_fx.windows->isMainWindowOpen(), opensMain);
    frmAbout *about = m_fx.windows->about();
    QCOMPARE(about != nullptr, !opensMain);
    // No about window exists in this case, so the checks below would dereference null;
    // aboutOuterHeight is a mere 0 in these rows.
    if (opensMain) {
        QVERIFY(m_fx.windows->mainWindow()->isEnabled());
        return;
    }
    QVERIFY(about->isVisible());
    QCOMPARE(about->outerSize(), QSize(388, aboutOuterHeight));
    QCOMPARE(about->windowTitle(), aboutTitle);
    QVERIFY(!about->acceptanceOnRecord());
    auto *decline = about->findChild<QRadioButton *>(QStringLiteral("OptDecline"));
    QVERIFY(decline->isChecked());
}

void TestSplash::timerOpensTheNextWindow()
{
    m_fx.windows->start();
    QPointer<frmSplash> splash = m_fx.windows->splash();
    auto *timer = splash->findChild<QTimer *>(QStringLiteral("Timer1"));
    // Changing the interval of a running QTimer restarts it, so it fires on the next pass of the
    // event loop without another start().
    timer->setInterval(0);
    QTRY_VERIFY(splash.isNull());
    QVERIFY(m_fx.windows->about());
    QVERIFY(m_fx.windows->about()->isVisible());
    QVERIFY(!m_fx.windows->isMainWindowOpen());
}

void TestSplash::decisionIsTakenOnce()
{
    m_fx.writeAcceptanceFile("EULA Agreed to on earlier\r\n");
    SlowHost host;
    QPointer<frmSplash> splash = new frmSplash(host);
    splash->show();
    // Ticks as fast as the event loop turns: every pass of the main window's
    // nested loop would tick again if the decision could be taken twice.
    QTimer *timer = splash->findChild<QTimer *>(QStringLiteral("Timer1"));
    timer->setInterval(0);
    // A tick that arrives while the main window is still being built.
    bool timerStoppedMeanwhile = false;
    // The result goes into a bool because the timer is a child of the splash and is gone by the
    // time the test can check it.
    host.whileBuilding = [&]() {
        timerStoppedMeanwhile = !timer->isActive();
        splash->Timer1Tick();
    };

    QTRY_VERIFY(splash.isNull());
    QVERIFY(timerStoppedMeanwhile);
    // A second decision, from the timer or from the explicit tick, would raise this count to 2 or
    // more.
    QCOMPARE(host.mainRequests, 1);
    QCOMPARE(host.aboutRequests, 0);
}

QTEST_MAIN(TestSplash)
#include "tst_splash.moc"
