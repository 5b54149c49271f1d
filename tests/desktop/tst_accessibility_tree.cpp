// The program as a screen reader meets it: quillomat runs on a desktop of its
// own with the accessibility bus switched on, and its windows are read through
// AT-SPI (python3-pyatspi). Every control a user can act on must be there with
// its role and a name; the count line's changes must reach the reader; the
// launcher's windows must be named too.
#include "DesktopSession.h"
#include "shared/BuildInfo.h"
#include "support/ServicePages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace {

struct Node
{
    QString role;
    QString name;
    QStringList states;
    QStringList actions;
};

QList<Node> ReadNodes(const QByteArray &json)
{
    QList<Node> nodes;
    const QJsonArray array = QJsonDocument::fromJson(json).array();
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        Node node;
        node.role = object.value(QStringLiteral("role")).toString();
        node.name = object.value(QStringLiteral("name")).toString();
        for (const QJsonValue &state : object.value(QStringLiteral("states")).toArray())
            node.states.append(state.toString());
        for (const QJsonValue &action : object.value(QStringLiteral("actions")).toArray())
            node.actions.append(action.toString());
        nodes.append(node);
    }
    return nodes;
}

// Roles a user acts on; an object of these roles, or one that takes the focus
// or offers an action, must have a name.
const QStringList ActionableRoles {QStringLiteral("push button"),  QStringLiteral("check box"),
                                   QStringLiteral("radio button"), QStringLiteral("link"),
                                   QStringLiteral("text"),         QStringLiteral("password text"),
                                   QStringLiteral("combo box")};

} // namespace

class TestAccessibilityTree : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void controls_data();
    void controls();
    void everyActionableControlIsNamed_data();
    void everyActionableControlIsNamed();
    void countChangeReachesTheTree();
    void launcherIsNamed_data();
    void launcherIsNamed();

private:
    QByteArray probe(const QStringList &arguments, int *exitCode = nullptr, int timeoutMs = 40000) const;
    QList<Node> dump(const QString &app, const QString &window, const QString &minRole = QString());
    bool press(const QString &window, const QString &role, const QString &name);

    DesktopSession m_desktop;
    ProgramCopy m_copy;
    QProcess m_app;
    QHash<QString, QList<Node>> m_windows; // "agreement", "main", "about"
};

QByteArray TestAccessibilityTree::probe(const QStringList &arguments, int *exitCode, int timeoutMs) const
{
    return m_desktop.run(QStringLiteral("/usr/bin/python3"),
                         QStringList {QStringLiteral(QUILLOMAT_ATSPI_PROBE)} + arguments, exitCode, timeoutMs);
}

QList<Node> TestAccessibilityTree::dump(const QString &app, const QString &window, const QString &minRole)
{
    QStringList arguments {QStringLiteral("dump"), app, window};
    if (!minRole.isEmpty())
        arguments << QStringLiteral("--min-role") << minRole;
    int exitCode = -1;
    const QByteArray json = probe(arguments, &exitCode);
    return exitCode == 0 ? ReadNodes(json) : QList<Node>();
}

bool TestAccessibilityTree::press(const QString &window, const QString &role, const QString &name)
{
    int exitCode = -1;
    probe({QStringLiteral("press"), QStringLiteral("quillomat"), window, role, name}, &exitCode);
    return exitCode == 0;
}

void TestAccessibilityTree::initTestCase()
{
    if (const QString missing = DesktopSession::missingTools(true); !missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("not installed (scripts/install-deps.sh installs them): ") + missing));
    DesktopSession::Options options;
    options.accessibility = true;
    const QString trouble = m_desktop.start(options);
    QVERIFY2(trouble.isEmpty(), qPrintable(trouble));

    // First start with the engine names known: the agreement, then the main window.
    QVERIFY(m_copy.make(QStringLiteral(QUILLOMAT_PROGRAM), QStringLiteral(QUILLOMAT_TEMPLATE)));
    QVERIFY(m_copy.writeFile(QStringLiteral("Profiles.dat"), TestProfileFile()));
    m_app.setProcessEnvironment(m_desktop.environment());
    m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_app.start(m_copy.program(),
                {QStringLiteral("--service"), QStringLiteral("127.0.0.1:9/cgi-bin/quillo/quillomat.cgi")});
    QVERIFY(m_app.waitForStarted());

    const QString agreement = QStringLiteral("End User License Agreement");
    m_windows.insert(QStringLiteral("agreement"), dump(QStringLiteral("quillomat"), agreement));
    QVERIFY2(!m_windows.value(QStringLiteral("agreement")).isEmpty(), "the agreement window was not read");

    // Accept and go on, through the reader's own actions.
    QVERIFY(press(agreement, QStringLiteral("radio button"), QStringLiteral("Accept")));
    QVERIFY(press(agreement, QStringLiteral("push button"), QStringLiteral("Continue")));
    m_windows.insert(QStringLiteral("main"),
                     dump(QStringLiteral("quillomat"), QStringLiteral("Quillomat"), QStringLiteral("check box=40")));
    QVERIFY2(!m_windows.value(QStringLiteral("main")).isEmpty(), "the main window was not read");

    // "?" opens the about window, whose title is the acceptance line.
    QVERIFY(press(QStringLiteral("Quillomat"), QStringLiteral("push button"), QStringLiteral("About")));
    m_windows.insert(QStringLiteral("about"), dump(QStringLiteral("quillomat"), QStringLiteral("EULA Agreed to on ")));
    QVERIFY2(!m_windows.value(QStringLiteral("about")).isEmpty(), "the about window was not read");
    QVERIFY(press(QStringLiteral("EULA Agreed to on "), QStringLiteral("push button"), QStringLiteral("OK")));
}

void TestAccessibilityTree::cleanupTestCase()
{
    if (m_app.state() != QProcess::NotRunning) {
        m_app.terminate();
        if (!m_app.waitForFinished(10000))
            m_app.kill();
        m_app.waitForFinished(5000);
    }
}

void TestAccessibilityTree::controls_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("name");
    auto row = [](const char *window, const char *role, const QString &name) {
        QTest::addRow("%s: %s %s", window, role, qPrintable(name))
            << QString::fromLatin1(window) << QString::fromLatin1(role) << name;
    };
    const QString partner = BuildInfo::CompanyName();

    row("agreement", "text", QStringLiteral("End User License Agreement"));
    row("agreement", "radio button", QStringLiteral("Accept"));
    row("agreement", "radio button", QStringLiteral("Decline"));
    row("agreement", "push button", QStringLiteral("Continue"));

    row("main", "text", QStringLiteral("URL / Web Address"));
    row("main", "text", QStringLiteral("Your Email Address"));
    row("main", "text", QStringLiteral("Search ") + partner);
    for (const char *button : {"Submit", "Update", "Check All", "Uncheck All", "Search", "About", "Close"})
        row("main", "push button", QString::fromLatin1(button));
    row("main", "link", partner);
    row("main", "link", QStringLiteral("Sponsor Title"));
    row("main", "link", partner + QStringLiteral(" home page"));
    row("main", "check box", QStringLiteral("Engine 00"));
    row("main", "check box", QStringLiteral("Engine 17"));
    row("main", "check box", QStringLiteral("Engine 39"));
    row("main", "status bar", QStringLiteral("40 of 40 Search Engines Selected"));

    row("about", "push button", QStringLiteral("Read EULA"));
    row("about", "push button", QStringLiteral("System Info..."));
    row("about", "push button", QStringLiteral("OK"));
    row("about", "link", QStringLiteral("Copyright \u00A9 2026 ") + partner);
}

void TestAccessibilityTree::controls()
{
    QFETCH(QString, window);
    QFETCH(QString, role);
    QFETCH(QString, name);
    const QList<Node> nodes = m_windows.value(window);
    QStringList seen;
    for (const Node &node : nodes) {
        if (node.role == role && node.name == name) {
            // A control the user acts on can take the focus or be pressed.
            if (role != QLatin1String("status bar"))
                QVERIFY2(node.states.contains(QStringLiteral("focusable")) || !node.actions.isEmpty(),
                         qPrintable(name));
            return;
        }
        if (node.role == role)
            seen.append(node.name);
    }
    QFAIL(qPrintable(QStringLiteral("no %1 \"%2\"; the %1s: %3").arg(role, name, seen.join(QStringLiteral(" | ")))));
}

void TestAccessibilityTree::everyActionableControlIsNamed_data()
{
    QTest::addColumn<QString>("window");
    for (const char *window : {"agreement", "main", "about"})
        QTest::newRow(window) << QString::fromLatin1(window);
}

void TestAccessibilityTree::everyActionableControlIsNamed()
{
    QFETCH(QString, window);
    const QList<Node> nodes = m_windows.value(window);
    QVERIFY(!nodes.isEmpty());
    int actionable = 0;
    for (const Node &node : nodes) {
        if (!node.states.contains(QStringLiteral("showing")))
            continue;
        const bool acts = ActionableRoles.contains(node.role) || node.states.contains(QStringLiteral("focusable"));
        if (!acts)
            continue;
        ++actionable;
        QVERIFY2(!node.name.trimmed().isEmpty(), qPrintable(QStringLiteral("a %1 without a name").arg(node.role)));
    }
    QVERIFY(actionable > 0);
}

void TestAccessibilityTree::countChangeReachesTheTree()
{
    // Pressed through the reader: the count line tells of the change as it happens.
    int exitCode = -1;
    const QByteArray reply = probe({QStringLiteral("press"), QStringLiteral("quillomat"), QStringLiteral("Quillomat"),
                                    QStringLiteral("push button"), QStringLiteral("Uncheck All"),
                                    QStringLiteral("--watch"),
                                    QStringLiteral("status bar=0 of 40 Search Engines Selected"),
                                    QStringLiteral("--timeout"), QStringLiteral("10")},
                                   &exitCode);
    QCOMPARE(exitCode, 0);
    const QJsonObject result = QJsonDocument::fromJson(reply).object();
    QVERIFY2(result.value(QStringLiteral("event")).toBool(), reply.constData());
    QCOMPARE(result.value(QStringLiteral("name")).toString(), QStringLiteral("0 of 40 Search Engines Selected"));

    // And the check boxes read as cleared.
    const QList<Node> nodes = dump(QStringLiteral("quillomat"), QStringLiteral("Quillomat"),
                                   QStringLiteral("check box=40"));
    int checked = 0;
    for (const Node &node : nodes)
        checked += node.role == QLatin1String("check box") && node.states.contains(QStringLiteral("checked")) ? 1 : 0;
    QCOMPARE(checked, 0);
}

void TestAccessibilityTree::launcherIsNamed_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("brand"); // the program's name on the accessibility bus
    QTest::newRow("partner") << QStringLiteral(TELLWAVE_PARTNER) << QStringLiteral(TELLWAVE_PARTNER_NAME);
    QTest::newRow("sponsor") << QStringLiteral(TELLWAVE_SPONSOR) << QStringLiteral(TELLWAVE_SPONSOR_NAME);
}

void TestAccessibilityTree::launcherIsNamed()
{
    QFETCH(QString, program);
    QFETCH(QString, brand);
    QProcess launcher;
    launcher.setProcessEnvironment(m_desktop.environment());
    launcher.start(program, {});
    QVERIFY(launcher.waitForStarted());
    // It closes itself after about four seconds.
    const QList<Node> nodes = dump(brand, QStringLiteral("Tellwave"));
    QVERIFY(launcher.waitForFinished(20000));
    QVERIFY2(!nodes.isEmpty(), "the launcher's window was not read");
    bool thanks = false;
    for (const Node &node : nodes) {
        if (node.role == QLatin1String("filler") && node.name.isEmpty())
            continue; // a bare container
        QVERIFY2(!node.name.trimmed().isEmpty(), qPrintable(QStringLiteral("a %1 without a name").arg(node.role)));
        thanks = thanks || node.name.startsWith(QStringLiteral("Thank you for your interest"));
    }
    QVERIFY(thanks);
}

QTEST_GUILESS_MAIN(TestAccessibilityTree)
#include "tst_accessibility_tree.moc"
