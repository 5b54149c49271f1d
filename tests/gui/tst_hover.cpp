#include "main_window/Hover.h"

#include <QMap>
#include <QTest>

Q_DECLARE_METATYPE(QList<HoverSetting>)
Q_DECLARE_METATYPE(HoverFamily)

namespace {

HoverSetting Rest(const char *control) { return {QString::fromLatin1(control), HoverAction::Rest}; }

HoverSetting Lit(const char *control) { return {QString::fromLatin1(control), HoverAction::Hover}; }

// The visible state of the window's highlightable controls, changed only by the settings of
// each mouse move, as the window applies them.
struct Highlights
{
    QMap<QString, bool> lit;
    bool pictureShown = false;

    void moveOver(const QString &control)
    {
        for (const HoverSetting &setting : HoverSettings(control)) {
            switch (setting.action) {
            case HoverAction::Rest: lit[setting.control] = false; break;
            case HoverAction::Hover: lit[setting.control] = true; break;
            case HoverAction::ShowPicture: pictureShown = true; break;
            case HoverAction::HidePicture: pictureShown = false; break;
            }
        }
    }

    QStringList litControls() const
    {
        QStringList names;
        for (auto it = lit.cbegin(); it != lit.cend(); ++it) {
            if (it.value())
                names.append(it.key());
        }
        return names; // QMap keeps them sorted
    }
};

} // namespace

class TestHover : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void settings_data();
    void settings();
    void families_data();
    void families();
    void settingsNameHighlightableControls();
    void moves_data();
    void moves();
};

void TestHover::settings_data()
{
    QTest::addColumn<QString>("movedOver");
    QTest::addColumn<QList<HoverSetting>>("expected");

    QTest::newRow("X") << QStringLiteral("lblExit") << QList<HoverSetting> {Lit("lblExit")};
    QTest::newRow("?") << QStringLiteral("lblAbout")
                       << QList<HoverSetting> {Rest("lblExit"), Lit("lblAbout"), Rest("lblUpdate")};
    QTest::newRow("Update") << QStringLiteral("lblUpdate")
                            << QList<HoverSetting> {Lit("lblUpdate"), Rest("lblAbout"), Rest("lblExit")};
    QTest::newRow("Check All") << QStringLiteral("lblCheckAll") << QList<HoverSetting> {Lit("lblCheckAll")};
    QTest::newRow("Uncheck All") << QStringLiteral("lblUncheckAll") << QList<HoverSetting> {Lit("lblUncheckAll")};
    QTest::newRow("Submit") << QStringLiteral("lblGo") << QList<HoverSetting> {Lit("lblGo")};
    QTest::newRow("Search") << QStringLiteral("lblSearch") << QList<HoverSetting> {Lit("lblSearch")};
    QTest::newRow("partner link") << QStringLiteral("lblNorvexa") << QList<HoverSetting> {Lit("lblNorvexa")};
    QTest::newRow("sponsor title") << QStringLiteral("lblAdTitle") << QList<HoverSetting> {Lit("lblAdTitle")};
    QTest::newRow("logo hot zone") << QStringLiteral("lblProvidedBy")
                                   << QList<HoverSetting> {{QStringLiteral("Picture1"), HoverAction::ShowPicture}};
    QTest::newRow("engine panel") << QStringLiteral(
        "FrameSE") << QList<HoverSetting> {Rest("lblCheckAll"), Rest("lblUncheckAll"), Rest("lblAdTitle"),
                                           Rest("lblNorvexa"),  Rest("lblExit"),       Rest("lblAbout"),
                                           Rest("lblUpdate"),   Rest("lblGo"),         Rest("lblSearch")};
    QTest::newRow("skin") << QStringLiteral("picMainSkin")
                          << QList<HoverSetting> {{QStringLiteral("Picture1"), HoverAction::HidePicture},
                                                  Rest("lblExit"),
                                                  Rest("lblAbout"),
                                                  Rest("lblUpdate")};
    QTest::newRow("logo highlight has no handler") << QStringLiteral("Picture1") << QList<HoverSetting>();
    QTest::newRow("check box has no handler") << QStringLiteral("ChkSearchEngine") << QList<HoverSetting>();
    QTest::newRow("text box has no handler") << QStringLiteral("tbSearchNorvexa") << QList<HoverSetting>();
    QTest::newRow("sponsor message has no handler") << QStringLiteral("lblAdMessage") << QList<HoverSetting>();
    QTest::newRow("count line has no handler") << QStringLiteral("lblCount") << QList<HoverSetting>();
    QTest::newRow("names are case-sensitive") << QStringLiteral("LBLEXIT") << QList<HoverSetting>();
    QTest::newRow("empty name") << QString() << QList<HoverSetting>();
}

void TestHover::settings()
{
    QFETCH(QString, movedOver);
    QFETCH(QList<HoverSetting>, expected);
    QCOMPARE(HoverSettings(movedOver), expected);
}

void TestHover::families_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<HoverFamily>("family");

    for (const char *name : {"lblExit", "lblAbout", "lblUpdate"})
        QTest::newRow(name) << QString::fromLatin1(name) << HoverFamily::Button;
    for (const char *name : {"lblCheckAll", "lblUncheckAll", "lblGo", "lblSearch"})
        QTest::newRow(name) << QString::fromLatin1(name) << HoverFamily::Command;
    for (const char *name : {"lblNorvexa", "lblAdTitle"})
        QTest::newRow(name) << QString::fromLatin1(name) << HoverFamily::Link;
    for (const char *name : {"Picture1", "lblProvidedBy", "FrameSE", "picMainSkin", "Label2", "lblAdMessage", ""})
        QTest::newRow(*name ? name : "empty") << QString::fromLatin1(name) << HoverFamily::None;
}

void TestHover::families()
{
    QFETCH(QString, control);
    QFETCH(HoverFamily, family);
    QCOMPARE(HoverFamilyOf(control), family);
}

// Colour settings only ever name a button, command or link, and picture settings only the
// logo highlight, so the window can carry out every row.
void TestHover::settingsNameHighlightableControls()
{
    const QStringList movers = {
        QStringLiteral("lblExit"),       QStringLiteral("lblAbout"),      QStringLiteral("lblUpdate"),
        QStringLiteral("lblCheckAll"),   QStringLiteral("lblUncheckAll"), QStringLiteral("lblGo"),
        QStringLiteral("lblSearch"),     QStringLiteral("lblNorvexa"),    QStringLiteral("lblAdTitle"),
        QStringLiteral("lblProvidedBy"), QStringLiteral("FrameSE"),       QStringLiteral("picMainSkin")};
    for (const QString &mover : movers) {
        const QList<HoverSetting> settings = HoverSettings(mover);
        QVERIFY2(!settings.isEmpty(), qPrintable(mover));
        for (const HoverSetting &setting : settings) {
            const bool picture = setting.action == HoverAction::ShowPicture
                || setting.action == HoverAction::HidePicture;
            if (picture)
                QCOMPARE(setting.control, QStringLiteral("Picture1"));
            else
                QVERIFY2(HoverFamilyOf(setting.control) != HoverFamily::None, qPrintable(setting.control));
        }
    }
}

void TestHover::moves_data()
{
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<QStringList>("lit");
    QTest::addColumn<bool>("pictureShown");

    QTest::newRow("? over the skin strip to X")
        << QStringList {"lblAbout", "picMainSkin", "lblExit"} << QStringList {"lblExit"} << false;
    QTest::newRow("? straight onto X") << QStringList {"lblAbout", "lblExit"} << QStringList {"lblAbout", "lblExit"}
                                       << false;
    QTest::newRow("X straight onto ?") << QStringList {"lblExit", "lblAbout"} << QStringList {"lblAbout"} << false;
    QTest::newRow("Update then ?") << QStringList {"lblUpdate", "lblAbout"} << QStringList {"lblAbout"} << false;
    QTest::newRow("? then Update") << QStringList {"lblAbout", "lblUpdate"} << QStringList {"lblUpdate"} << false;
    QTest::newRow("command onto a check box stays lit")
        << QStringList {"lblGo", "ChkSearchEngine"} << QStringList {"lblGo"} << false;
    QTest::newRow("command onto another command")
        << QStringList {"lblCheckAll", "lblUncheckAll"} << QStringList {"lblCheckAll", "lblUncheckAll"} << false;
    QTest::newRow("skin leaves commands and links lit")
        << QStringList {"lblGo", "lblNorvexa", "picMainSkin"} << QStringList {"lblGo", "lblNorvexa"} << false;
    QTest::newRow("panel puts everything to rest")
        << QStringList {"lblGo",     "lblNorvexa", "lblAdTitle", "lblCheckAll", "lblUncheckAll",
                        "lblSearch", "lblUpdate",  "lblAbout",   "lblExit",     "FrameSE"}
        << QStringList {} << false;
    QTest::newRow("repeated moves change nothing")
        << QStringList {"lblExit", "lblExit", "lblExit"} << QStringList {"lblExit"} << false;
    QTest::newRow("hot zone shows the highlight") << QStringList {"lblProvidedBy"} << QStringList {} << true;
    QTest::newRow("onto the shown highlight it stays")
        << QStringList {"lblProvidedBy", "Picture1"} << QStringList {} << true;
    QTest::newRow("over the panel it stays")
        << QStringList {"lblProvidedBy", "Picture1", "FrameSE"} << QStringList {} << true;
    QTest::newRow("over the skin it hides")
        << QStringList {"lblProvidedBy", "Picture1", "picMainSkin"} << QStringList {} << false;
}

void TestHover::moves()
{
    QFETCH(QStringList, path);
    QFETCH(QStringList, lit);
    QFETCH(bool, pictureShown);

    Highlights window;
    for (const QString &control : path)
        window.moveOver(control);
    QCOMPARE(window.litControls(), lit);
    QCOMPARE(window.pictureShown, pictureShown);
}

QTEST_GUILESS_MAIN(TestHover)
#include "tst_hover.moc"
