/*
 * Drives the agreement/about window as a user would, by mouse and keyboard, and checks what ends
 * up on disk, in message boxes and on screen. StartupFixture supplies the surroundings: a
 * temporary data folder, a fixed clock, and handlers that record message boxes and opened
 * addresses. The state of EULA-Accepted.txt steers nearly everything: with no file the window
 * opens in its tall agreement layout, with a file present in the short about layout, and only a
 * first line in the accepted form lets the main window follow a plain close. Tests therefore
 * prepare the file first, then open the window, act on it, and look at the AppWindows bookkeeping
 * last. Closed windows are deleted later, from the event loop, so their disappearance is awaited
 * through QPointer and QTRY_VERIFY.
 */
#include "StartupTestSupport.h"

#include "main_window/MainForm.h"
#include "shared/BuildInfo.h"
#include "startup/StartupTexts.h"
#include "startup/frmAbout.h"
#include "startup/frmSplash.h"

#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

class TestAgreement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init() and cleanup() around every test function and every data row, so each row
    // starts with an empty folder, no recorded boxes and no windows.
    void init() { m_fx.prepare(); }
    void cleanup() { m_fx.tearDown(); }

    void aboutLayout();
    void acceptWritesTheLineAndShowsTheMainWindow();
    void acceptInAnUnwritableFolderStillShowsTheMainWindow();
    void declineEndsTheProgram_data();
    void declineEndsTheProgram();
    void titleBarCloseAtFirstStartEndsTheProgram();
    void closeRule_data();
    void closeRule();
    void readEula_data();
    void readEula();
    void openingTwiceKeepsTheLayout();
    void copyrightLinkOpensThePartnerSite();
    void keyboard_data();
    void keyboard();
    void mainWindowOpensTheAboutWindow();
    void mainWindowAsksOverItselfOnce();
    void everyWindowTakesTheSameFace();

private:
    frmAbout *openAbout();
    // Looks the control up anew in whichever about window is open. The result is null when no
    // window is open, or when no child has both this object name and type T.
    template <typename T>
    T *child(const char *name) const
    {
        return m_fx.windows->about() ? m_fx.windows->about()->findChild<T *>(QLatin1String(name)) : nullptr;
    }
    void click(const char *name);
    void chooseAccept();
    // Whether a control of the window lies inside its client area, where the user sees it.
    bool onScreen(const char *name) const;

    StartupFixture m_fx;
};

// The pointer is owned by the window bookkeeping and the window deletes itself on close, so tests
// that close it hold the result in a QPointer.
frmAbout *TestAgreement::openAbout()
{
    m_fx.windows->showAbout();
    return m_fx.windows->about();
}

// A failed QVERIFY2 in this helper returns only from the helper. The test is marked failed, yet
// the caller carries on with its next line.
void TestAgreement::click(const char *name)
{
    auto *button = child<QPushButton>(name);
    QVERIFY2(button, name);
    QTest::mouseClick(button, Qt::LeftButton);
}

void TestAgreement::chooseAccept()
{
    auto *accept = child<QRadioButton>("OptAccept");
    QVERIFY(accept);
    // A radio button reacts only to clicks on its indicator and caption, not on its full width.
    // Clicking 8 pixels from the left edge hits it however wide the control is; the default centre
    // point could miss.
    QTest::mouseClick(accept, Qt::LeftButton, {}, QPoint(8, accept->height() / 2));
    QVERIFY(accept->isChecked());
    // The two options must exclude each other: choosing one has to clear the other.
    QVERIFY(!child<QRadioButton>("OptDecline")->isChecked());
}

// Both tests are needed: a control placed below the window's bottom edge still counts as visible
// to the window, and only the rectangle check finds it cut off. The control must fit entirely.
// geometry() is relative to the parent, so the comparison suits direct children of the window.
bool TestAgreement::onScreen(const char *name) const
{
    auto *widget = child<QWidget>(name);
    return widget && widget->isVisibleTo(m_fx.windows->about())
        && m_fx.windows->about()->rect().contains(widget->geometry());
}

void TestAgreement::aboutLayout()
{
    m_fx.writeAcceptanceFile("  EULA Agreed to on 3/14/26 3:09:26 PM  \r\nsecond line\r\n");
    frmAbout *about = openAbout();
    QVERIFY(about);
    // The waits for a null QPointer in the other tests depend on this attribute; without it a
    // closed window would merely be hidden.
    QVERIFY(about->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(about->windowFlags().testFlag(Qt::WindowCloseButtonHint));

    // Title from the first line without its outer blanks; acceptance on record.
    QCOMPARE(about->windowTitle(), QStringLiteral("EULA Agreed to on 3/14/26 3:09:26 PM"));
    QVERIFY(about->acceptanceOnRecord());
    QCOMPARE(about->outerSize(), QSize(388, 316));
    QCOMPARE(about->width(), 382);

    // Gives a missing label a text of its own, so the comparison fails with a readable message
    // instead of following a null pointer.
    const auto text = [this](const char *name) {
        auto *label = child<QLabel>(name);
        return label ? label->text() : QStringLiteral("<missing>");
    };
    QCOMPARE(text("lblVersion"),
             FullVersionText(BuildInfo::VersionMajor(), BuildInfo::VersionMinor(), BuildInfo::VersionRevision()));
    // The comparison above ties the label to the build's numbers; this one pins the finished text,
    // so a change of version has to be made here as well.
    QCOMPARE(text("lblVersion"), QStringLiteral("Version 3.0.2"));
    QCOMPARE(text("lblTitle"), BuildInfo::CompanyName());
    QCOMPARE(text("lblTitleShad"), BuildInfo::CompanyName());
    QCOMPARE(text("lblps"), BuildInfo::AppTitle());
    QCOMPARE(text("lblPSShad"), BuildInfo::AppTitle());
    QCOMPARE(text("lblCopyright"), CopyrightLine(BuildInfo::CompanyName()));
    QCOMPARE(text("lblCompany"), QStringLiteral("All Rights Reserved"));
    QCOMPARE(text("lblTOS"), TermsLine());
    QCOMPARE(text("lblWarning"), WarningText());

    auto *copyright = child<QLabel>("lblCopyright");
    QVERIFY(copyright->font().underline());
    QCOMPARE(copyright->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    // Three widgets share this one object name, so findChild would return just one of them.
    QCOMPARE(about->findChildren<QWidget *>(QStringLiteral("Line1")).size(), 3);

    // The about content is visible; the agreement controls wait below it.
    for (const char *name : {"lblTitle", "lblps", "lblVersion", "lblCopyright", "lblCompany", "lblTOS", "lblWarning",
                             "cmdReadEULA", "cmdSysInfo", "cmdOK"})
        QVERIFY2(onScreen(name), name);
    for (const char *name : {"tbEULA", "OptAccept", "OptDecline", "cmdEULAContinue"})
        QVERIFY2(!onScreen(name), name);

    // Each button's caption fits in the button's designed size, "&System Info..." included.
    const QList<QPushButton *> buttons = about->findChildren<QPushButton *>();
    // Pins the count so the loop below cannot pass on an empty or shortened list.
    QCOMPARE(buttons.size(), 4);
    for (const QPushButton *button : buttons)
        QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(button->text()));
    QCOMPARE(child<QPushButton>("cmdSysInfo")->size(), QSize(81, 23));
}

void TestAgreement::acceptWritesTheLineAndShowsTheMainWindow()
{
    // First start: the splash finds no file and opens the agreement.
    m_fx.windows->start();
    // The tick is called directly, so the test does not wait for the splash's timer.
    m_fx.windows->splash()->Timer1Tick();
    QPointer<frmAbout> about = m_fx.windows->about();
    QVERIFY(about);
    QCOMPARE(about->outerSize(), QSize(388, 423));
    QVERIFY(about->windowTitle().isEmpty());
    // The empty title reaches the window system as a title that shows nothing,
    // not as the program's name.
    QVERIFY(about->isVisible());
    QCOMPARE(about->windowHandle()->title(), QString(QChar(0x200B)));

    chooseAccept();
    click("cmdEULAContinue");

    // The expected text is built after the click. It matches the moment of writing because the
    // fixture's clock stands still.
    const QString line = QStringLiteral("EULA Agreed to on ") + Clock::GeneralDateTime(Clock::Now());
    // The whole file is compared: exactly one UTF-8 line ending in CR LF, with nothing before or
    // after it.
    QCOMPARE(m_fx.acceptanceBytes(), line.toUtf8() + "\r\n");
    QTRY_VERIFY(about.isNull());
    QVERIFY(m_fx.windows->isMainWindowOpen());
    QVERIFY(m_fx.windows->mainWindow()->isEnabled());
    // Other boxes are allowed here, since the main window may ask about an update when it opens;
    // only the decline message must be absent.
    QVERIFY(!m_fx.boxTexts().contains(DeclineMessage()));

    // The next start goes straight to the main window.
    m_fx.windows = std::make_unique<AppWindows>();
    // Only the window bookkeeping was replaced. The data folder is the same, so this start finds
    // the acceptance line written above.
    m_fx.windows->start();
    QPointer<frmSplash> splash = m_fx.windows->splash();
    splash->Timer1Tick();
    QTRY_VERIFY(splash.isNull());
    QVERIFY(m_fx.windows->isMainWindowOpen());
    QVERIFY(!m_fx.windows->about());
}

void TestAgreement::acceptInAnUnwritableFolderStillShowsTheMainWindow()
{
    // Neither this folder nor its parents exist, so a file cannot be created in it. tearDown()
    // resets the data path afterwards.
    const QString missingFolder = m_fx.dir->filePath(QStringLiteral("no/such/folder"));
    DataFolder::SetPath(missingFolder);
    QPointer<frmAbout> about = openAbout();
    chooseAccept();
    click("cmdEULAContinue");

    // The path is spelled out because acceptancePath() still points into the fixture's own folder.
    // It also shows that the missing folders were not created on the way.
    QVERIFY(!QFile::exists(missingFolder + QStringLiteral("/EULA-Accepted.txt")));
    QTRY_VERIFY(about.isNull());
    QVERIFY(m_fx.windows->isMainWindowOpen());
    QVERIFY(!m_fx.boxTexts().contains(DeclineMessage()));
}

void TestAgreement::declineEndsTheProgram_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<bool>("mainWindowOpen");

    QTest::newRow("first start, no file") << false << false;
    // The file was emptied while the program ran; the about window comes from the main window.
    QTest::newRow("about window over the main window") << true << true;
}

void TestAgreement::declineEndsTheProgram()
{
    QFETCH(bool, fileExists);
    QFETCH(bool, mainWindowOpen);

    // An empty file exists but holds no acceptance: the window opens in the about layout, yet the
    // agreement can still be declined.
    if (fileExists)
        m_fx.writeAcceptanceFile("");
    QPointer<MainForm> main;
    if (mainWindowOpen) {
        m_fx.windows->showMainWindow();
        main = m_fx.windows->mainWindow();
        QVERIFY(main && main->isVisible());
    }
    QPointer<frmAbout> about = openAbout();
    // In the short layout the agreement controls lie out of reach, so the agreement has to be
    // opened first. Without a file the window already starts there.
    if (fileExists) {
        QCOMPARE(about->outerSize(), QSize(388, 316));
        click("cmdReadEULA");
    }
    // Decline is the preset choice, so pressing Continue without touching the options counts as
    // declining.
    QVERIFY(child<QRadioButton>("OptDecline")->isChecked());
    // Opening the main window may already have asked a question. Clearing the list makes the count
    // below cover the decline alone.
    m_fx.boxes.clear();

    click("cmdEULAContinue");

    QCOMPARE(m_fx.boxes.size(), 1);
    QCOMPARE(m_fx.boxes.first().text,
             QStringLiteral("You must Read and Accept the terms of the\r\n"
                            "End User License Agreement to use this software."));
    QCOMPARE(m_fx.boxes.first().caption, QStringLiteral("Quillomat"));
    QVERIFY(m_fx.boxes.first().buttons == MsgBox::Buttons::Ok);
    // Declining also removes a file that was there: in the second row the emptied one must be
    // gone.
    QVERIFY(!QFile::exists(m_fx.acceptancePath()));
    QTRY_VERIFY(about.isNull());
    // In the first row this pointer was never set, so the check passes at once; in the second it
    // waits for the main window to be deleted.
    QTRY_VERIFY(main.isNull());
    QVERIFY(!m_fx.windows->isMainWindowOpen());
    QCOMPARE(StartupFixture::visibleWindows(), QList<QWidget *>());
}

void TestAgreement::titleBarCloseAtFirstStartEndsTheProgram()
{
    m_fx.windows->start();
    m_fx.windows->splash()->Timer1Tick();
    QPointer<frmAbout> about = m_fx.windows->about();
    QVERIFY(about);
    chooseAccept(); // a choice without "Continue" records nothing

    QVERIFY(about->close());

    QTRY_VERIFY(about.isNull());
    QVERIFY(!QFile::exists(m_fx.acceptancePath()));
    QVERIFY(!m_fx.windows->mainWindow());
    QCOMPARE(StartupFixture::visibleWindows(), QList<QWidget *>());
}

void TestAgreement::closeRule_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("button"); // "" closes through the title bar
    QTest::addColumn<bool>("mainShown");

    QTest::newRow("OK with acceptance") << QByteArray("EULA Agreed to on earlier\r\n") << "cmdOK" << true;
    QTest::newRow("title bar with acceptance") << QByteArray("EULA Agreed to on earlier\r\n") << "" << true;
    // The match is case-sensitive: "EULA Agreed to on earlier" brings up the main window, "eula
    // agreed to on earlier" does not.
    QTest::newRow("OK with lower-case eula") << QByteArray("eula agreed to on earlier\r\n") << "cmdOK" << false;
    QTest::newRow("OK with an empty file") << QByteArray() << "cmdOK" << false;
}

void TestAgreement::closeRule()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, button);
    QFETCH(bool, mainShown);

    // Even empty content creates a file, so every row opens in the short layout, whether or not
    // the acceptance counts.
    m_fx.writeAcceptanceFile(content);
    QPointer<frmAbout> about = openAbout();
    QCOMPARE(about->outerSize(), QSize(388, 316));
    if (button.isEmpty())
        QVERIFY(about->close());
    else
        click(button.toLatin1().constData());

    QTRY_VERIFY(about.isNull());
    QCOMPARE(m_fx.windows->isMainWindowOpen(), mainShown);
    // Asked only when a main window is expected, since mainWindow() may be null otherwise.
    if (mainShown)
        QVERIFY(m_fx.windows->mainWindow()->isEnabled());
    QCOMPARE(m_fx.acceptanceBytes(), content); // closing never touches the file
}

void TestAgreement::readEula_data()
{
    // The options are offered exactly when no valid acceptance is on record; Continue appears in
    // either case.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("optionsShown");

    QTest::newRow("acceptance on record") << QByteArray("EULA Agreed to on earlier\r\n") << false;
    QTest::newRow("empty file") << QByteArray() << true;
    QTest::newRow("lower-case eula") << QByteArray("eula agreed\r\n") << true;
}

void TestAgreement::readEula()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, optionsShown);

    m_fx.writeAcceptanceFile(content);
    QPointer<frmAbout> about = openAbout();
    QCOMPARE(about->outerSize(), QSize(388, 316));
    QVERIFY(!onScreen("cmdEULAContinue"));

    click("cmdReadEULA");

    QCOMPARE(about->outerSize(), QSize(388, 423));
    // The frame accounts for the difference from the outer size: 388 - 382 = 6 pixels across and
    // 423 - 395 = 28 down.
    QCOMPARE(about->size(), QSize(382, 395));
    auto *eula = child<QPlainTextEdit>("tbEULA");
    QVERIFY(eula->isVisibleTo(about));
    // The text ends at 3 + 364 = 367, which leaves 28 of the 395 client pixels beneath it.
    QCOMPARE(eula->geometry(), QRect(3, 3, 377, 364));
    // QPlainTextEdit hands its text back with bare line feeds, so the CR LF pairs of the source
    // text are converted before comparing.
    QCOMPARE(eula->toPlainText(),
             AgreementText(BuildInfo::CompanyName()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QVERIFY(!eula->toPlainText().contains(QStringLiteral("XXX")));
    QVERIFY(onScreen("cmdEULAContinue"));
    QCOMPARE(onScreen("OptAccept"), optionsShown);
    QCOMPARE(onScreen("OptDecline"), optionsShown);

    if (!optionsShown) {
        // Continue only closes the window; the main window follows.
        click("cmdEULAContinue");
        QTRY_VERIFY(about.isNull());
        QVERIFY(m_fx.windows->isMainWindowOpen());
        QCOMPARE(m_fx.acceptanceBytes(), content);
        QVERIFY(m_fx.boxes.isEmpty() || !m_fx.boxTexts().contains(DeclineMessage()));
    }
}

void TestAgreement::openingTwiceKeepsTheLayout()
{
    m_fx.writeAcceptanceFile("");
    frmAbout *about = openAbout();
    click("cmdReadEULA");
    chooseAccept();
    QCOMPARE(about->outerSize(), QSize(388, 423));

    // Asking again must bring back the same window as the user left it: still tall, with Accept
    // still chosen. A rebuilt or re-laid window would return to 316 pixels and the preset Decline.
    m_fx.windows->showAbout();

    QCOMPARE(m_fx.windows->about(), about);
    QCOMPARE(about->outerSize(), QSize(388, 423));
    QVERIFY(child<QRadioButton>("OptAccept")->isChecked());
    QVERIFY(about->isVisible());
}

void TestAgreement::copyrightLinkOpensThePartnerSite()
{
    m_fx.writeAcceptanceFile("EULA Agreed to on earlier\r\n");
    frmAbout *about = openAbout();
    auto *copyright = child<QLabel>("lblCopyright");
    QTest::mouseClick(copyright, Qt::LeftButton);

    // Comparing with a one-element list also proves that a single click opens the address only
    // once. The fixture's handler records it, so no browser starts.
    QCOMPARE(m_fx.opened, QStringList {QStringLiteral("http://") + BuildInfo::PartnerHost()});
    QVERIFY(about->isVisible());
}

void TestAgreement::keyboard_data()
{
    // What a key does in the window, and what the window shows afterwards.
    QTest::addColumn<QByteArray>("acceptance"); // the file's content; empty: no file
    QTest::addColumn<QByteArray>("focused");    // the control the key goes to
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("open");      // the about window still open
    QTest::addColumn<bool>("mainShown"); // the main window shown
    QTest::addColumn<QStringList>("opened");
    const QByteArray accepted = "EULA Agreed to on earlier\r\n";
    const QStringList partner {QStringLiteral("http://") + BuildInfo::PartnerHost()};
    QTest::newRow("Escape in the about window")
        << accepted << QByteArray("cmdOK") << int(Qt::Key_Escape) << false << true << QStringList();
    QTest::newRow("Return on OK") << accepted << QByteArray("cmdOK") << int(Qt::Key_Return) << false << true
                                  << QStringList();
    QTest::newRow("Enter on Read EULA") << accepted << QByteArray("cmdReadEULA") << int(Qt::Key_Enter) << true << false
                                        << QStringList();
    QTest::newRow("Space on the copyright link")
        << accepted << QByteArray("lblCopyright") << int(Qt::Key_Space) << true << false << partner;
    QTest::newRow("Return on the copyright link")
        << accepted << QByteArray("lblCopyright") << int(Qt::Key_Return) << true << false << partner;
    // With no file, Escape acts like closing by the title bar: the window goes and no main window
    // follows.
    QTest::newRow("Escape at first start")
        << QByteArray() << QByteArray("tbEULA") << int(Qt::Key_Escape) << false << false << QStringList();
}

void TestAgreement::keyboard()
{
    QFETCH(QByteArray, acceptance);
    QFETCH(QByteArray, focused);
    QFETCH(int, key);
    QFETCH(bool, open);
    QFETCH(bool, mainShown);
    QFETCH(QStringList, opened);
    // Empty means no file at all here, unlike closeRule() and readEula(), where it means an empty
    // file. That difference selects the agreement layout.
    if (!acceptance.isEmpty())
        m_fx.writeAcceptanceFile(acceptance);
    const QPointer<frmAbout> about = openAbout();
    // Focus is settled only once the window is active, so the focus check and the key press have
    // to wait for this.
    QVERIFY(QTest::qWaitForWindowActive(about));
    // The about layout starts on OK; the agreement layout on its text.
    QCOMPARE(about->focusWidget()->objectName(), QString::fromLatin1(acceptance.isEmpty() ? "tbEULA" : "cmdOK"));

    auto *target = about->findChild<QWidget *>(QString::fromLatin1(focused));
    QVERIFY(target);
    target->setFocus(Qt::TabFocusReason);
    QTest::keyClick(target, Qt::Key(key));

    // The key may have closed the window. Until its deferred deletion runs the object still exists
    // but is hidden, so both states count as closed.
    QCOMPARE(!about.isNull() && about->isVisible(), open);
    QCOMPARE(m_fx.windows->isMainWindowOpen(), mainShown);
    QCOMPARE(m_fx.opened, opened);
}

void TestAgreement::mainWindowOpensTheAboutWindow()
{
    m_fx.writeAcceptanceFile("EULA Agreed to on earlier\r\n");
    m_fx.windows->showMainWindow();
    MainForm *main = m_fx.windows->mainWindow();
    QVERIFY(main);

    // Emits the request directly, which tests the connection to the window bookkeeping apart from
    // the menu or button that would trigger it.
    Q_EMIT main->aboutRequested();

    QVERIFY(m_fx.windows->about());
    QVERIFY(m_fx.windows->about()->isVisible());
    QVERIFY(main->isVisible()); // modeless: the main window stays
}

// The main window reads its data files once it is on screen: the update offer
// is asked over the shown window, and a request for the main window while the
// question is up finds that window instead of building another.
void TestAgreement::mainWindowAsksOverItselfOnce()
{
    QList<bool> shownWhileAsked;
    QList<MainForm *> foundWhileAsked;
    // This handler replaces the fixture's, so it has to record the request in m_fx.boxes itself.
    MsgBox::SetHandler([&](const MsgBox::Request &request) {
        m_fx.boxes.append(request);
        MainForm *main = m_fx.windows->mainWindow();
        shownWhileAsked.append(main && main->isVisible());
        // Asks for the main window from inside its own opening. If this built a second window,
        // another question could follow, and the box count below would show it.
        m_fx.windows->showMainWindow();
        foundWhileAsked.append(m_fx.windows->mainWindow());
        return MsgBox::Answer::No;
    });
    m_fx.windows->showMainWindow();
    MainForm *main = m_fx.windows->mainWindow();
    QVERIFY(main);
    QCOMPARE(m_fx.boxes.size(), 1);
    QVERIFY(m_fx.boxes.first().text.startsWith(QStringLiteral("You will need to get the latest update of")));
    QCOMPARE(shownWhileAsked, QList<bool> {true});
    QCOMPARE(foundWhileAsked, QList<MainForm *> {main});
    // Counts the real top-level widgets, because a surplus main window that the bookkeeping no
    // longer points to would escape the checks above.
    int mainWindows = 0;
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows)
        mainWindows += qobject_cast<MainForm *>(widget) ? 1 : 0;
    QCOMPARE(mainWindows, 1);
}

void TestAgreement::everyWindowTakesTheSameFace()
{
    m_fx.writeAcceptanceFile("EULA Agreed to on earlier\r\n");
    // Timer1Tick() is not called here: the splash has to stay alive, because its title label is
    // read again at the end.
    m_fx.windows->start();
    frmSplash *splash = m_fx.windows->splash();
    QVERIFY(splash);
    const QFont splashDefault = splash->findChild<QLabel *>(QStringLiteral("lblTOS"))->font();
    const QFont splashVersion = splash->findChild<QLabel *>(QStringLiteral("lblVersion"))->font();
    m_fx.windows->showMainWindow();
    MainForm *main = m_fx.windows->mainWindow();
    QVERIFY(main);
    frmAbout *about = openAbout();
    QVERIFY(about);

    const auto font = [](QWidget *window, const char *name) {
        return window->findChild<QWidget *>(QLatin1String(name))->font();
    };
    // The links named MS Sans Serif in both windows, and the controls that use
    // the window's default font.
    const QList<QFont> msSansSerif = {font(main, "lblNorvexa"),
                                      font(main, "lblURL"),
                                      font(main, "lblProvidedBy"),
                                      font(about, "lblCopyright"),
                                      font(about, "lblVersion"),
                                      font(about, "lblWarning"),
                                      splashDefault,
                                      splashVersion};
    // families() is what each font asks for and QFontInfo what the system really supplies.
    // Comparing both catches controls that request different names as well as ones that resolve
    // differently.
    for (const QFont &each : msSansSerif) {
        QCOMPARE(each.families(), msSansSerif.first().families());
        QCOMPARE(QFontInfo(each).family(), QFontInfo(msSansSerif.first()).family());
    }
    // 8.25 points is 11 pixels at 96 dots per inch (8.25 * 96 / 72), so the size is read as a
    // fraction; pointSize() would round it.
    QCOMPARE(font(main, "lblURL").pointSizeF(), 8.25);
    QCOMPARE(font(about, "lblVersion").pointSizeF(), 8.25);
    QCOMPARE(splashDefault.pointSizeF(), 8.25);

    // Verdana in the splash and the about window.
    const QFont splashTitle = splash->findChild<QLabel *>(QStringLiteral("lblTitle"))->font();
    QCOMPARE(font(about, "lblTitle").families(), splashTitle.families());
    // Without this check the test would also pass if the titles had fallen back to the common
    // face.
    QVERIFY(font(about, "lblTitle").families() != msSansSerif.first().families());
}

// The windows need the QApplication that this macro creates. The moc output is included at the end
// because the Q_OBJECT class is defined in this source file and must be complete by then.
QTEST_MAIN(TestAgreement)
#include "tst_agreement.moc"
