// The main window without a mouse: the tab order, Space and Enter on the
// picture buttons and links, the window's shortcuts, the arrow keys among the
// engine boxes, the focus mark, and what assistive technology is told of each
// control. Message boxes and the shell are answered and watched through their
// seams; the update goes to a loopback service.
#include "desktop/MsgBox.h"
#include "desktop/Shell.h"
#include "main_window/ClickLabel.h"
#include "main_window/MainForm.h"
#include "shared/BuildInfo.h"
#include "shared/Clock.h"
#include "shared/DataFolder.h"
#include "support/DataFolderFixture.h"
#include "support/LoopbackServer.h"
#include "support/ServicePages.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace {

QString Name(const char *name) { return QString::fromLatin1(name); }

} // namespace

class TestMainFormKeyboard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void tabOrderFollowsTheLayout();
    void keysPressWhatTheMousePresses_data();
    void keysPressWhatTheMousePresses();
    void arrowKeysMoveAmongEngines_data();
    void arrowKeysMoveAmongEngines();
    void focusIsMarkedForTheKeyboardOnly();
    void toolTipsShowTheShortcuts();
    void assistiveTechnologyReadsEveryControl_data();
    void assistiveTechnologyReadsEveryControl();
    void countLineIsReadAsItChanges();

private:
    template <typename T>
    T *child(const char *name) const
    {
        auto *found = m_form->findChild<T *>(Name(name));
        if (!found)
            qFatal("no child %s", name);
        return found;
    }
    QString focusName() const
    {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
    }
    // What a key left behind, in one line.
    QString observed() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LoopbackServer> m_server;
    QPointer<MainForm> m_form;
    QList<MsgBox::Request> m_asked;
    QStringList m_opened;
    int m_aboutRequests = 0;
};

void TestMainFormKeyboard::init()
{
    QVERIFY(UseFreshDataFolder(m_dir, QStringLiteral(QUILLOMAT_ASSETS_DIR)));
    QFile profiles(DataFolder::File(QStringLiteral("Profiles.dat")));
    QVERIFY(profiles.open(QIODevice::WriteOnly));
    profiles.write(TestProfileFile());
    profiles.close();
    m_asked.clear();
    m_opened.clear();
    m_aboutRequests = 0;
    MsgBox::SetHandler([this](const MsgBox::Request &request) {
        m_asked.append(request);
        return request.buttons == MsgBox::Buttons::YesNo ? MsgBox::Answer::No : MsgBox::Answer::Ok;
    });
    Shell::SetHandler([this](const QString &target) { m_opened.append(target); });
    m_server.reset(new LoopbackServer);
    QVERIFY(m_server->start());
    m_server->setScript(LoopbackServer::reply(testUpdatePage(testWireNames())));

    m_form = new MainForm(m_server->serviceAddress());
    connect(m_form.data(), &MainForm::aboutRequested, this, [this] { ++m_aboutRequests; });
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form));
    m_form->loadDataFiles();
}

void TestMainFormKeyboard::cleanup()
{
    delete m_form;
    MsgBox::SetHandler({});
    Shell::SetHandler({});
    Clock::SetFixedTime(QDateTime());
    DataFolder::SetPath(QString());
    m_server.reset();
    m_dir.reset();
}

void TestMainFormKeyboard::tabOrderFollowsTheLayout()
{
    QStringList expected {Name("tbSubmit"), Name("tbEmail")};
    for (int row = 0; row < 10; ++row) {
        for (int column = 0; column < 4; ++column)
            expected.append(QStringLiteral("ChkSearchEngine_%1").arg(column * 10 + row));
    }
    for (const char *name : {"lblUpdate", "lblCheckAll", "lblUncheckAll", "lblGo", "tbSearchNorvexa", "lblSearch",
                             "lblNorvexa", "lblAdTitle", "lblProvidedBy", "lblAbout", "lblExit"})
        expected.append(Name(name));

    // The address box has the first focus; Tab goes forward, Shift+Tab back.
    QStringList forward {focusName()};
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward.append(focusName());
    }
    QCOMPARE(forward, expected);
    QStringList backward {focusName()};
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        backward.prepend(focusName());
    }
    QCOMPARE(backward, expected);
}

QString TestMainFormKeyboard::observed() const
{
    if (m_form.isNull())
        return QStringLiteral("closed");
    QStringList parts {m_form->findChild<QLabel *>(QStringLiteral("lblCount"))->text()};
    if (!m_opened.isEmpty())
        parts.append(QStringLiteral("opened ") + m_opened.join(QLatin1Char(' ')));
    if (m_aboutRequests > 0)
        parts.append(QStringLiteral("about"));
    for (const MsgBox::Request &request : m_asked)
        parts.append(QStringLiteral("asked ") + request.text);
    if (m_server->connectionCount() > 0)
        parts.append(QStringLiteral("service asked"));
    return parts.join(QStringLiteral("; "));
}

void TestMainFormKeyboard::keysPressWhatTheMousePresses_data()
{
    QTest::addColumn<QString>("control"); // focused before the key; empty: the address box
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("outcome");
    // Slot 0 is unticked before each key.
    const QString rest = QStringLiteral("39 of 40 Search Engines Selected");
    const QString home = QStringLiteral("opened ") + BuildInfo::PartnerHomePage();
    const QString search = QStringLiteral("opened http://") + BuildInfo::PartnerSearchHost()
        + QStringLiteral("/cgi-bin/search.cgi?term=");
    auto row = [](const char *tag, const char *control, const QKeySequence &keys, const QString &outcome) {
        QTest::newRow(tag) << Name(control) << keys << outcome;
    };
    row("Space on Check All", "lblCheckAll", QKeySequence(Qt::Key_Space),
        QStringLiteral("40 of 40 Search Engines Selected"));
    row("Return on Uncheck All", "lblUncheckAll", QKeySequence(Qt::Key_Return),
        QStringLiteral("0 of 40 Search Engines Selected"));
    row("Alt+C anywhere", "", QKeySequence(Qt::ALT | Qt::Key_C), QStringLiteral("40 of 40 Search Engines Selected"));
    row("Alt+N anywhere", "", QKeySequence(Qt::ALT | Qt::Key_N), QStringLiteral("0 of 40 Search Engines Selected"));
    row("Space on Submit", "lblGo", QKeySequence(Qt::Key_Space),
        rest + QStringLiteral("; ") + home + QStringLiteral("; asked You must enter a web site URL Address to submit"));
    row("Alt+S anywhere", "", QKeySequence(Qt::ALT | Qt::Key_S),
        rest + QStringLiteral("; ") + home + QStringLiteral("; asked You must enter a web site URL Address to submit"));
    row("Enter on Search", "lblSearch", QKeySequence(Qt::Key_Enter), rest + QStringLiteral("; ") + search);
    row("Alt+E anywhere", "", QKeySequence(Qt::ALT | Qt::Key_E), rest + QStringLiteral("; ") + search);
    row("Space on the partner link", "lblNorvexa", QKeySequence(Qt::Key_Space), rest + QStringLiteral("; ") + home);
    row("Return on the logo", "lblProvidedBy", QKeySequence(Qt::Key_Return), rest + QStringLiteral("; ") + home);
    row("Space on the sponsor", "lblAdTitle", QKeySequence(Qt::Key_Space),
        rest + QStringLiteral("; opened https://sponsor.example/offer"));
    row("Space on ?", "lblAbout", QKeySequence(Qt::Key_Space), rest + QStringLiteral("; about"));
    row("Alt+A anywhere", "", QKeySequence(Qt::ALT | Qt::Key_A), rest + QStringLiteral("; about"));
    row("Space on X", "lblExit", QKeySequence(Qt::Key_Space), QStringLiteral("closed"));
    row("Alt+X anywhere", "", QKeySequence(Qt::ALT | Qt::Key_X), QStringLiteral("closed"));
    row("Space on Update", "lblUpdate", QKeySequence(Qt::Key_Space),
        QStringLiteral("40 of 40 Search Engines Selected; service asked"));
    row("Alt+U anywhere", "", QKeySequence(Qt::ALT | Qt::Key_U),
        QStringLiteral("40 of 40 Search Engines Selected; service asked"));
    row("Ctrl+Space does nothing", "lblCheckAll", QKeySequence(Qt::CTRL | Qt::Key_Space), rest);
}

void TestMainFormKeyboard::keysPressWhatTheMousePresses()
{
    QFETCH(QString, control);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, outcome);
    m_form->engineBoxes().at(0)->setCheckState(Qt::Unchecked);
    QWidget *target = control.isEmpty() ? child<QWidget>("tbSubmit") : child<QWidget>(control.toLatin1().constData());
    target->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), target);
    QTest::keySequence(target, keys);
    // The update answers from the loopback service and ticks every engine.
    QTRY_COMPARE(observed(), outcome);
}

void TestMainFormKeyboard::arrowKeysMoveAmongEngines_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("to");
    QTest::newRow("down") << 0 << int(Qt::Key_Down) << 1;
    QTest::newRow("up") << 13 << int(Qt::Key_Up) << 12;
    QTest::newRow("right") << 13 << int(Qt::Key_Right) << 23;
    QTest::newRow("left") << 13 << int(Qt::Key_Left) << 3;
    QTest::newRow("up at the top stays") << 20 << int(Qt::Key_Up) << 20;
    QTest::newRow("down at the bottom stays") << 9 << int(Qt::Key_Down) << 9;
    QTest::newRow("left at the edge stays") << 5 << int(Qt::Key_Left) << 5;
    QTest::newRow("right at the edge stays") << 35 << int(Qt::Key_Right) << 35;
}

void TestMainFormKeyboard::arrowKeysMoveAmongEngines()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, to);
    const QList<QCheckBox *> boxes = m_form->engineBoxes();
    boxes.at(from)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(boxes.at(from), Qt::Key(key));
    QCOMPARE(QApplication::focusWidget(), boxes.at(to));
    // Moving ticks nothing; Space ticks the box that has the focus.
    QCOMPARE(m_form->findChild<QLabel *>(QStringLiteral("lblCount"))->text(),
             QStringLiteral("40 of 40 Search Engines Selected"));
    QTest::keyClick(boxes.at(to), Qt::Key_Space);
    QCOMPARE(boxes.at(to)->checkState(), Qt::Unchecked);
}

void TestMainFormKeyboard::focusIsMarkedForTheKeyboardOnly()
{
    auto *update = child<ClickLabel>("lblUpdate");
    const QColor mark(0, 0, 102);
    auto marked = [update, mark] {
        const QImage image = update->grab().toImage();
        int count = 0;
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < image.width(); ++x)
                count += QColor(image.pixel(x, y)) == mark ? 1 : 0;
        }
        return count;
    };
    QCOMPARE(marked(), 0);
    // A click does what it does and leaves the focus where it was.
    QTest::mouseClick(child<QWidget>("lblCheckAll"), Qt::LeftButton);
    QCOMPARE(focusName(), Name("tbSubmit"));
    update->setFocus(Qt::TabFocusReason);
    QVERIFY(marked() > update->width() / 4);
    child<QWidget>("tbEmail")->setFocus(Qt::TabFocusReason);
    QCOMPARE(marked(), 0);

    // The logo shows its focus lit up, as under the mouse.
    auto *highlight = child<QWidget>("Picture1");
    child<QWidget>("lblProvidedBy")->setFocus(Qt::TabFocusReason);
    QVERIFY(highlight->isVisibleTo(m_form));
    child<QWidget>("lblAbout")->setFocus(Qt::TabFocusReason);
    QVERIFY(!highlight->isVisibleTo(m_form));
}

void TestMainFormKeyboard::toolTipsShowTheShortcuts()
{
    QCOMPARE(child<ClickLabel>("lblUpdate")->shownToolTip(),
             QStringLiteral("Last Updated 12/14/26 9:00:00 AM\nShortcut: Alt+U"));
    QCOMPARE(child<ClickLabel>("lblGo")->shownToolTip(), QStringLiteral("Shortcut: Alt+S"));
    QCOMPARE(child<ClickLabel>("lblExit")->shownToolTip(), QStringLiteral("Shortcut: Alt+X"));
    QCOMPARE(child<ClickLabel>("lblNorvexa")->shownToolTip(), QString());
}

void TestMainFormKeyboard::assistiveTechnologyReadsEveryControl_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    auto row = [](const char *control, QAccessible::Role role, const QString &name) {
        QTest::newRow(control) << Name(control) << int(role) << name;
    };
    const QString partner = BuildInfo::CompanyName();
    row("tbSubmit", QAccessible::EditableText, QStringLiteral("URL / Web Address"));
    row("tbEmail", QAccessible::EditableText, QStringLiteral("Your Email Address"));
    row("tbSearchNorvexa", QAccessible::EditableText, QStringLiteral("Search ") + partner);
    row("lblGo", QAccessible::Button, QStringLiteral("Submit"));
    row("lblUpdate", QAccessible::Button, QStringLiteral("Update"));
    row("lblCheckAll", QAccessible::Button, QStringLiteral("Check All"));
    row("lblUncheckAll", QAccessible::Button, QStringLiteral("Uncheck All"));
    row("lblSearch", QAccessible::Button, QStringLiteral("Search"));
    row("lblAbout", QAccessible::Button, QStringLiteral("About"));
    row("lblExit", QAccessible::Button, QStringLiteral("Close"));
    row("lblNorvexa", QAccessible::Link, partner);
    row("lblAdTitle", QAccessible::Link, QStringLiteral("Sponsor Title"));
    row("lblProvidedBy", QAccessible::Link, partner + QStringLiteral(" home page"));
    row("Label2", QAccessible::Link, partner + QStringLiteral(" home page"));
    row("ChkSearchEngine_0", QAccessible::CheckBox, QStringLiteral("Engine 00"));
    row("ChkSearchEngine_39", QAccessible::CheckBox, QStringLiteral("Engine 39"));
    row("lblCount", QAccessible::StatusBar, QStringLiteral("40 of 40 Search Engines Selected"));
    row("Bar1", QAccessible::ProgressBar, QStringLiteral("Busy"));
}

void TestMainFormKeyboard::assistiveTechnologyReadsEveryControl()
{
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(child<QWidget>(control.toLatin1().constData()));
    QVERIFY(face);
    QCOMPARE(int(face->role()), role);
    QCOMPARE(face->text(QAccessible::Name), name);
    if (role == QAccessible::Button || role == QAccessible::Link) {
        // Pressed through assistive technology, it does what a click does.
        QAccessibleActionInterface *actions = face->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        QVERIFY(!face->text(QAccessible::Description).isEmpty());
        QSignalSpy clicked(qobject_cast<ClickLabel *>(face->object()), &ClickLabel::clicked);
        QObject::disconnect(face->object(), nullptr, m_form.data(), nullptr); // nothing else happens
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(clicked.count(), 1);
    }
}

void TestMainFormKeyboard::countLineIsReadAsItChanges()
{
    // The busy bar reports its width against its full width as its value.
    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(child<QWidget>("Bar1"));
    QVERIFY(bar && bar->valueInterface());
    QCOMPARE(bar->valueInterface()->maximumValue().toInt(), 150);
    QAccessibleInterface *count = QAccessible::queryAccessibleInterface(child<QWidget>("lblCount"));
    QTest::keyClick(child<QWidget>("tbSubmit"), Qt::Key_N, Qt::AltModifier);
    QCOMPARE(count->text(QAccessible::Name), QStringLiteral("0 of 40 Search Engines Selected"));
    QCOMPARE(count->text(QAccessible::Value), QStringLiteral("0 of 40 Search Engines Selected"));
}

QTEST_MAIN(TestMainFormKeyboard)
#include "tst_mainform_keyboard.moc"
